cmake_minimum_required(VERSION 3.25)
# The launcher's layers: which folder of launcher/src may include what, checked on every quoted
# #include of the sources (cmake -DROOT=<source tree> -P LayerCheck.cmake), and where the operating
# system's headers may be included (_system_headers below). Fails, listing each file and include, when
# a file includes across a forbidden line.
#
# A row names the include prefixes a folder may use besides its own folder: "x/" is a whole folder (of
# the launcher or a library), "x/y.hpp" one header. Includes inside launcher/src always name their folder.
set(_layers
  "platform|text_util/"
  "base|platform/,text_util/"
  "engine|base/,platform/,release_manifest/,text_util/"
  "texts|base/,platform/,engine/update_types.hpp,engine/http_error.hpp,i18n/,release_manifest/,text_util/"
  "status|platform/,protocol/,tls/,text_util/"
  "startup|base/,platform/,engine/,texts/,status/,release_manifest/,i18n/,protocol/,tls/,text_util/"
  "console|base/,platform/,engine/,texts/,status/,release_manifest/,i18n/,text_util/,startup/env.hpp,startup/config.hpp,startup/launch.hpp"
  "gui|base/,platform/,engine/,texts/,status/,release_manifest/,i18n/,text_util/,startup/env.hpp,startup/config.hpp,startup/launch.hpp")
# Files with more than their folder's row: only the executable's main includes the console and the window.
set(_extra "startup/main.cpp|console/,gui/")
# What the release tool may use of the launcher.
set(_tool_allowed "engine/,platform/,base/")
# The operating system's own headers: only launcher/src/platform includes them. Checked on the
# program's sources (launcher/src, and src/ and include/ of the libraries and tools; tests may use
# them); "x/" is a whole folder, case is ignored. A row of _system_extra lets one file include the
# headers it names, until its calls move into the platform layer.
set(_system_headers "windows.h" "winsock2.h" "ws2tcpip.h" "unistd.h" "sys/" "arpa/" "netinet/" "netdb.h"
                    "poll.h" "fcntl.h" "signal.h" "dirent.h" "spawn.h")
set(_system_extra
  "libs/release_manifest/src/posix/descriptor.cpp|unistd.h"
  "libs/tls/src/posix/address_text.hpp|arpa/inet.h"
  "libs/tls/src/windows/address_text.hpp|winsock2.h,ws2tcpip.h")

if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<source tree> -P LayerCheck.cmake")
endif()

set(_folders)
foreach(row IN LISTS _layers)
  string(REGEX REPLACE "\\|.*" "" folder "${row}")
  list(APPEND _folders ${folder})
endforeach()

# The quoted includes of `file` in `out`.
function(_includes file out)
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  set(result)
  foreach(line IN LISTS lines)
    string(REGEX MATCH "\"([^\"]+)\"" _ "${line}")
    list(APPEND result "${CMAKE_MATCH_1}")
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# TRUE in `out` when `path` starts with one of `prefixes` (a folder prefix) or equals one (a header).
function(_allowed path prefixes out)
  foreach(p IN LISTS prefixes)
    string(LENGTH "${p}" n)
    string(SUBSTRING "${path}" 0 ${n} head)
    if(head STREQUAL p)
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# The prefixes that the rows "file|a,b" of `rows` give `file`, appended to the list `out`.
function(_row_prefixes rows file out)
  set(result ${${out}})
  foreach(row IN LISTS ${rows})
    string(REGEX REPLACE "\\|.*" "" f "${row}")
    if(f STREQUAL file)
      string(REGEX REPLACE "^[^|]*\\|" "" more "${row}")
      string(REPLACE "," ";" more "${more}")
      list(APPEND result ${more})
    endif()
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# The system headers that `rel` (a path below the source tree) includes without a row naming them,
# in `out`.
function(_system_includes rel out)
  set(named)
  _row_prefixes(_system_extra "${rel}" named)
  file(STRINGS ${ROOT}/${rel} lines REGEX "^[ \t]*#[ \t]*include[ \t]*<")
  set(result)
  foreach(line IN LISTS lines)
    string(REGEX MATCH "<([^>]+)>" _ "${line}")
    string(TOLOWER "${CMAKE_MATCH_1}" header)
    _allowed("${header}" "${_system_headers}" system)
    if(system AND NOT header IN_LIST named)
      list(APPEND result "<${CMAKE_MATCH_1}>")
    endif()
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

set(_violations)

# launcher/src: each folder against its row.
set(_src ${ROOT}/launcher/src)
file(GLOB_RECURSE _files RELATIVE ${_src} ${_src}/*.hpp ${_src}/*.cpp ${_src}/*.h)
foreach(rel IN LISTS _files)
  string(REGEX MATCH "^[^/]+/" top "${rel}")
  string(REGEX REPLACE "/$" "" folder "${top}")
  if(NOT folder OR NOT folder IN_LIST _folders)
    list(APPEND _violations "launcher/src/${rel}: not in a folder of the layer table")
    continue()
  endif()
  set(allowed "${folder}/")
  foreach(row IN LISTS _layers)
    if(row MATCHES "^${folder}\\|(.*)$")
      string(REPLACE "," ";" more "${CMAKE_MATCH_1}")
      list(APPEND allowed ${more})
    endif()
  endforeach()
  _row_prefixes(_extra "${rel}" allowed)
  _includes(${_src}/${rel} incs)
  foreach(inc IN LISTS incs)
    if(NOT inc MATCHES "/")
      list(APPEND _violations "launcher/src/${rel}: #include \"${inc}\" does not name its folder")
      continue()
    endif()
    _allowed("${inc}" "${allowed}" ok)
    if(NOT ok)
      list(APPEND _violations "launcher/src/${rel}: ${folder}/ may not include \"${inc}\"")
    endif()
  endforeach()
endforeach()

# Launcher folders as include prefixes, for the code outside the launcher.
set(_launcher_prefixes)
foreach(folder IN LISTS _folders)
  list(APPEND _launcher_prefixes "${folder}/")
endforeach()

# The libraries never include the launcher; the release tool only its release check's layers.
file(GLOB_RECURSE _lib_files RELATIVE ${ROOT} ${ROOT}/libs/*.hpp ${ROOT}/libs/*.cpp ${ROOT}/libs/*.h)
file(GLOB_RECURSE _tool_files RELATIVE ${ROOT} ${ROOT}/tools/*.hpp ${ROOT}/tools/*.cpp)
foreach(rel IN LISTS _lib_files _tool_files)
  set(allowed)
  if(rel MATCHES "^tools/")
    string(REPLACE "," ";" allowed "${_tool_allowed}")
  endif()
  _includes(${ROOT}/${rel} incs)
  foreach(inc IN LISTS incs)
    _allowed("${inc}" "${_launcher_prefixes}" launcher_header)
    if(NOT launcher_header)
      continue()
    endif()
    # A library's own folder of the same name (none today) would be found beside the file.
    get_filename_component(dir ${ROOT}/${rel} DIRECTORY)
    if(EXISTS ${dir}/${inc})
      continue()
    endif()
    _allowed("${inc}" "${allowed}" ok)
    if(NOT ok)
      list(APPEND _violations "${rel}: may not include \"${inc}\"")
    endif()
  endforeach()
endforeach()

# The operating system's headers outside the platform layer.
set(_program_files)
foreach(rel IN LISTS _files)
  if(NOT rel MATCHES "^platform/")
    list(APPEND _program_files "launcher/src/${rel}")
  endif()
endforeach()
foreach(rel IN LISTS _lib_files _tool_files)
  if(rel MATCHES "^(libs|tools)/[^/]+/(src|include)/")
    list(APPEND _program_files "${rel}")
  endif()
endforeach()
foreach(rel IN LISTS _program_files)
  _system_includes("${rel}" headers)
  foreach(header IN LISTS headers)
    list(APPEND _violations "${rel}: #include ${header} is the operating system's: only platform/ may include it")
  endforeach()
endforeach()

if(_violations)
  list(LENGTH _violations n)
  list(JOIN _violations "\n  " text)
  message(FATAL_ERROR "layer check: ${n} include(s) across a forbidden line:\n  ${text}")
endif()
list(LENGTH _files n)
message(STATUS "layer check: ${n} launcher files keep to their layers")
