cmake_minimum_required(VERSION 3.25)
# cmake -DOBJDUMP=<objdump> -DEXE=<program.exe> [-DDELAYED=<dll,...>] -P CheckImports.cmake
# Fails unless the Windows program <program.exe> carries its own application manifest (an RT_MANIFEST
# resource 1 that runs it as the invoker, names Windows 10 and 11 and asks for long paths: without one,
# Windows reads "<program.exe>.manifest" beside it, which may send its DLLs to files of that folder),
# unless every DLL in its ordinary import table is one of Windows' known DLLs, which Windows maps from
# the system folder whatever lies beside the program (any other is delay-loaded:
# cmake/WindowsDelayLoad.cmake), and unless each DLL that DELAYED names is delay-loaded by it (its
# delay-import descriptor is in the program's symbols).

# HKLM\System\CurrentControlSet\Control\Session Manager\KnownDLLs of Windows 10 and 11, and ntdll,
# which the system maps into every process before the program.
set(known
    advapi32 clbcatq combase comdlg32 coml2 difxapi gdi32 gdiplus imagehlp imm32 kernel32 msctf msvcrt normaliz
    nsi ole32 oleaut32 psapi rpcrt4 sechost setupapi shcore shell32 shlwapi user32 wldap32 ws2_32 ntdll)

execute_process(COMMAND ${OBJDUMP} -p ${EXE} OUTPUT_VARIABLE headers RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${EXE} failed")
endif()

# The resource directory as objdump prints it: the type 24 (RT_MANIFEST), then its first name, 1.
set(type_24 "[0-9a-f]+   Entry: ID: 0x0*18, [^\n]*\n[^\n]*Name Table[^\n]*\n[0-9a-f]+     Entry: ID: 0x0*1,")
if(NOT headers MATCHES "${type_24}")
  message(FATAL_ERROR "${EXE} has no application manifest (RT_MANIFEST resource 1), so Windows reads one "
                      "beside it (cmake/WindowsResources.cmake)")
endif()
# What the manifest must say (its text is stored as it is, in UTF-8).
file(STRINGS ${EXE} manifest REGEX "requestedExecutionLevel|supportedOS|longPathAware")
foreach(wanted "level=\"asInvoker\"" "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"
               "<longPathAware[^>]*>true</longPathAware>")
  if(NOT manifest MATCHES "${wanted}")
    message(FATAL_ERROR "${EXE}: its application manifest lacks ${wanted}")
  endif()
endforeach()
string(REGEX MATCHALL "DLL Name: [^\r\n]+" names "${headers}")
if(NOT names)
  message(FATAL_ERROR "${EXE}: no import table read")
endif()
set(imported)
set(planted)
foreach(entry IN LISTS names)
  string(REGEX REPLACE "^DLL Name: " "" dll "${entry}")
  string(TOLOWER "${dll}" dll)
  string(REGEX REPLACE "\\.dll$" "" dll "${dll}")
  list(APPEND imported ${dll})
  if(NOT dll IN_LIST known)
    list(APPEND planted ${dll})
  endif()
endforeach()
if(planted)
  message(FATAL_ERROR "${EXE}: imports ${planted} at load time, which Windows looks for beside the program first "
                      "(not known DLLs: delay-load them, cmake/WindowsDelayLoad.cmake)")
endif()

execute_process(COMMAND ${OBJDUMP} -t ${EXE} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -t ${EXE} failed")
endif()
string(REGEX MATCHALL "__DELAY_IMPORT_DESCRIPTOR_lib[A-Za-z0-9_]+_a" descriptors "${symbols}")
set(delayed)
foreach(descriptor IN LISTS descriptors)
  string(REGEX REPLACE "^__DELAY_IMPORT_DESCRIPTOR_lib(.+)_a$" "\\1" dll "${descriptor}")
  list(APPEND delayed ${dll})
endforeach()
list(REMOVE_DUPLICATES delayed)
string(REPLACE "," ";" DELAYED "${DELAYED}")
foreach(dll IN LISTS DELAYED)
  if(NOT dll IN_LIST delayed)
    message(FATAL_ERROR "${EXE}: ${dll} is not delay-loaded (delay-loaded: ${delayed})")
  endif()
endforeach()
list(REMOVE_DUPLICATES imported)
message(STATUS "${EXE}: own application manifest; imports ${imported} (known DLLs); delay-loads ${delayed}")
