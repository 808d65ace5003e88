# ELF: cmake -DREADELF=<readelf> -DEXE=<program> -DFORTIFIED=ON|OFF -P CheckHardening.cmake
#   Fails unless <program> has a read-only relocation table resolved at start-up (GNU_RELRO and BIND_NOW).
# PE:  cmake -DOBJDUMP=<objdump> -DEXE=<program.exe> -DFORTIFIED=ON|OFF [-DGUI=ON] -P CheckHardening.cmake
#   Fails unless the Windows program may be loaded at a random address (DYNAMIC_BASE) with high-entropy
#   addresses (HIGH_ENTROPY_VA) and keeps its data from running (NX_COMPAT); with GUI, unless it is a
#   window program (no console of its own).
# Both: fails unless the program uses the stack protector and, with FORTIFIED, calls at least one checked
# C library function.

# The output of `<tool> <options...> <EXE>` in `out`.
function(dump out tool)
  execute_process(COMMAND ${tool} ${ARGN} ${EXE} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${tool} ${ARGN} ${EXE} failed")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# `symbols` must name the stack protector and, with FORTIFIED, a call matching `checked_call`.
function(check_protector symbols checked_call)
  if(NOT symbols MATCHES "__stack_chk_fail")
    message(FATAL_ERROR "${EXE}: no stack protector (-fstack-protector-strong)")
  endif()
  if(FORTIFIED AND NOT symbols MATCHES "${checked_call}")
    message(FATAL_ERROR "${EXE}: no fortified C library call (-D_FORTIFY_SOURCE=2)")
  endif()
endfunction()

function(check_elf)
  dump(segments ${READELF} -W -l)
  if(NOT segments MATCHES "GNU_RELRO")
    message(FATAL_ERROR "${EXE}: no GNU_RELRO segment (link with -z relro)")
  endif()
  dump(dynamic ${READELF} -W -d)
  if(NOT dynamic MATCHES "BIND_NOW" AND NOT dynamic MATCHES "FLAGS[^\n]*NOW")
    message(FATAL_ERROR "${EXE}: relocations are not resolved at start-up (link with -z now)")
  endif()
  dump(symbols ${READELF} -W --dyn-syms)
  check_protector("${symbols}" "__[a-z_]+_chk@")
  message(STATUS "${EXE}: RELRO, BIND_NOW, stack protector, fortified: ${FORTIFIED}")
endfunction()

function(check_pe)
  dump(headers ${OBJDUMP} -p)
  foreach(flag DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT)
    if(NOT headers MATCHES "[\n\t ]${flag}[\n\r]")
      message(FATAL_ERROR "${EXE}: DllCharacteristics lack ${flag}")
    endif()
  endforeach()
  if(GUI AND NOT headers MATCHES "Subsystem[\t ]+0*2[\t ]")
    message(FATAL_ERROR "${EXE}: not a window program (link with -mwindows)")
  endif()
  # A static program: the C library's functions are in its own symbol table.
  dump(symbols ${OBJDUMP} -t)
  check_protector("${symbols}" "__[a-z_]+_chk[\n\r]")
  message(STATUS "${EXE}: DYNAMIC_BASE, HIGH_ENTROPY_VA, NX_COMPAT, stack protector, fortified: ${FORTIFIED}")
endfunction()

if(OBJDUMP)
  check_pe()
else()
  check_elf()
endif()
