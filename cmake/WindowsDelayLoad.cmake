# Windows: the system DLLs that the build's programs import and that are not among Windows' known DLLs
# (HKLM\System\CurrentControlSet\Control\Session Manager\KnownDLLs, which Windows always maps from the
# system folder) are delay-loaded. Windows resolves a program's ordinary imports while it loads the
# program, before its first instruction runs, and looks for a DLL that is not a known one in the
# program's own folder first: a file of that name left beside the program (in a browser's download
# folder, say) would run inside it. A delay-loaded DLL is loaded on the first call into it, through
# LoadLibrary, which by then searches the system folder only (platform::restrict_library_search, the
# first statement of the launcher's main).
#
# Each of them gets an import library made with `dlltool --output-delaylib` from the functions of
# MinGW's own import library, in a folder that every link and every find_library() (pkg-config's
# imported targets turn `-l<name>` into a found path) searches before MinGW's. The delay-load helper, __delayLoadHelper2, is MinGW's (libmingwex);
# the code between a function's stub and that helper is ours (cmake/delay-tail-merge.S.in), as
# dlltool's loses floating-point arguments. cmake/CheckImports.cmake fails a program whose ordinary
# imports name another DLL than a known one.
set(TSM_DELAY_LOADED_DLLS opengl32 crypt32 bcrypt)

find_program(TSM_DLLTOOL ${TSM_MINGW_TRIPLE}-dlltool REQUIRED)
find_program(TSM_NM ${TSM_MINGW_TRIPLE}-nm REQUIRED)
find_program(TSM_OBJCOPY ${TSM_MINGW_TRIPLE}-objcopy REQUIRED)
set(_tsm_delay_root ${CMAKE_BINARY_DIR}/delay-load)
set(TSM_DELAY_LOAD_DIR ${_tsm_delay_root}/lib)
file(MAKE_DIRECTORY ${TSM_DELAY_LOAD_DIR})

# _tsm_run(<output variable> <command...>): the command's standard output, run in the delay-load
# folder; a failure stops the configure step.
function(_tsm_run out)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${TSM_DELAY_LOAD_DIR} OUTPUT_VARIABLE text ERROR_VARIABLE error
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed: ${error}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# tsm_delay_import_library(<name> <file.def>): lib<name>.a in TSM_DELAY_LOAD_DIR, the delay-import
# library of the functions that <file.def> lists (its LIBRARY line names the DLL), with our own code
# between the functions' stubs and the delay-load helper. Made again when the .def file, this file or
# the template is newer.
function(tsm_delay_import_library name def)
  set(lib lib${name}.a)
  set(out ${TSM_DELAY_LOAD_DIR}/${lib})
  set(template ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/delay-tail-merge.S.in)
  set(stale FALSE)
  foreach(input ${def} ${CMAKE_CURRENT_FUNCTION_LIST_FILE} ${template})
    if(NOT EXISTS ${out} OR ${input} IS_NEWER_THAN ${out})
      set(stale TRUE)
    endif()
  endforeach()
  if(NOT stale)
    return()
  endif()
  file(STRINGS ${def} library REGEX "^LIBRARY ")
  string(REGEX REPLACE "^LIBRARY +" "" TSM_DELAY_DLL "${library}")
  file(REMOVE ${out})
  # dlltool names the library's own symbols after the output file: lib<name>_a.
  string(MAKE_C_IDENTIFIER ${lib} TSM_DELAY_LIB)
  _tsm_run(ignored ${TSM_DLLTOOL} --input-def ${def} --dllname ${TSM_DELAY_DLL} --output-delaylib ${lib})
  # The head member's own tail merge stays inside it, unused; every stub reaches ours.
  set(head ${TSM_DELAY_LIB}_h.o)
  _tsm_run(ignored ${CMAKE_AR} x ${lib} ${head})
  _tsm_run(ignored ${TSM_OBJCOPY} --localize-symbol=__tailMerge_${TSM_DELAY_LIB} ${head})
  configure_file(${template} ${TSM_DELAY_LOAD_DIR}/${name}-tail-merge.S @ONLY)
  _tsm_run(ignored ${CMAKE_C_COMPILER} -c ${name}-tail-merge.S -o ${TSM_DELAY_LIB}_tsm_merge.o)
  _tsm_run(ignored ${CMAKE_AR} rs ${lib} ${head} ${TSM_DELAY_LIB}_tsm_merge.o)
  file(REMOVE ${TSM_DELAY_LOAD_DIR}/${head} ${TSM_DELAY_LOAD_DIR}/${TSM_DELAY_LIB}_tsm_merge.o)
endfunction()

# _tsm_system_def(<name>): <name>.def in TSM_DELAY_LOAD_DIR, every function (not data) that MinGW's
# lib<name>.a imports, with its DLL; written only when its text changes.
function(_tsm_system_def name)
  set(import /usr/${TSM_MINGW_TRIPLE}/lib/lib${name}.a)
  if(NOT EXISTS ${import})
    message(FATAL_ERROR "${import} is missing: the MinGW-w64 import library of ${name}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${import})
  _tsm_run(dll ${TSM_DLLTOOL} --identify ${import})
  string(STRIP "${dll}" dll)
  # An import library's member for a function defines its stub (T) beside its import slot (I).
  _tsm_run(symbols ${TSM_NM} --extern-only --defined-only ${import})
  string(REGEX MATCHALL "[\n] *[0-9a-fA-F]* T [^\n]+" stubs "\n${symbols}")
  if(NOT stubs)
    message(FATAL_ERROR "${import}: no function found")
  endif()
  set(def "LIBRARY ${dll}\nEXPORTS\n")
  foreach(stub IN LISTS stubs)
    string(REGEX REPLACE ".* T " "" function "${stub}")
    string(APPEND def "${function}\n")
  endforeach()
  set(file ${TSM_DELAY_LOAD_DIR}/${name}.def)
  if(EXISTS ${file})
    file(READ ${file} old)
    if(old STREQUAL def)
      return()
    endif()
  endif()
  file(WRITE ${file} "${def}")
endfunction()

foreach(dll IN LISTS TSM_DELAY_LOADED_DLLS)
  _tsm_system_def(${dll})
  tsm_delay_import_library(${dll} ${TSM_DELAY_LOAD_DIR}/${dll}.def)
endforeach()
add_link_options(-L${TSM_DELAY_LOAD_DIR})
# find_library() looks below each root in turn: the folder's root comes first. A path found before
# (in the cache of a build folder made without it) is looked for again.
list(PREPEND CMAKE_FIND_ROOT_PATH ${_tsm_delay_root})
get_cmake_property(_tsm_cached CACHE_VARIABLES)
foreach(dll IN LISTS TSM_DELAY_LOADED_DLLS)
  foreach(variable IN LISTS _tsm_cached)
    if(variable MATCHES "^pkgcfg_lib_.*_${dll}$" AND NOT "${${variable}}" MATCHES "^${TSM_DELAY_LOAD_DIR}/")
      unset(${variable} CACHE)
    endif()
  endforeach()
endforeach()
