cmake_minimum_required(VERSION 3.25)
# The launcher's layers: which folder of launcher/src may include what, checked on every #include of
# the sources, quoted or in angle brackets (cmake -DROOT=<source tree> -P LayerCheck.cmake), which
# third-party libraries each folder may use, which headers stay private to their folder, and where the
# operating system's headers may be included (_system_headers below). Fails, listing each file and
# include, when a file includes across a forbidden line.
#
# A row names the include prefixes a folder may use besides its own folder: "x/" is a whole folder (of
# the launcher or a library), "x/y.hpp" one header; every row has libs/common ("common/"). Includes
# inside launcher/src always name their folder, and no include anywhere climbs with "..".
set(_layers
  "platform|common/,text_util/"
  "base|common/,platform/,text_util/"
  "engine|common/,base/,platform/,release_manifest/,text_util/"
  "texts|common/,base/,platform/,engine/update_types.hpp,engine/http_error.hpp,i18n/,release_manifest/,text_util/"
  "status|common/,platform/,protocol/,tls/,text_util/"
  "startup|common/,base/,platform/,engine/,texts/,status/,release_manifest/,i18n/,protocol/,tls/,text_util/"
  "console|common/,base/,platform/,engine/,texts/,status/,release_manifest/,i18n/,text_util/,startup/env.hpp,startup/config.hpp,startup/launch.hpp"
  "gui|common/,base/,platform/,engine/,texts/,status/,release_manifest/,i18n/,text_util/,startup/env.hpp,startup/config.hpp,startup/launch.hpp")
# Files with more than their folder's row: only the executable's main includes the console and the window.
set(_extra "startup/main.cpp|console/,gui/")
# Headers private to their folder: no file of another folder includes them, whatever its row allows.
set(_private
  "engine|engine/body_reader.hpp,engine/piece_hash.hpp,engine/flush_queue.hpp"
  "status|status/tls_stream.hpp")
# What the release tool may use of the launcher.
set(_tool_allowed "engine/,platform/,base/")
# Third-party libraries that only some folders use: the prefix of their headers (in angle brackets,
# case ignored), and which folder of launcher/src or which library (libs/<name>) may include each.
set(_third_party "curl/" "openssl/" "imgui" "backends/imgui" "glfw/" "gl/")
set(_third_party_rows
  "engine|curl/"
  "gui|imgui,backends/imgui,glfw/,gl/"
  "status|openssl/"
  "libs/tls|openssl/"
  "libs/release_manifest|openssl/")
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

# Our own include prefixes: the launcher's folders and the libraries' include folders. An include in
# angle brackets that starts with one of them is held to the same rows as a quoted one.
set(_ours)
foreach(folder IN LISTS _folders)
  list(APPEND _ours "${folder}/")
endforeach()
file(GLOB _library_includes LIST_DIRECTORIES true ${ROOT}/libs/*/include/*)
foreach(dir IN LISTS _library_includes)
  if(IS_DIRECTORY ${dir})
    get_filename_component(name ${dir} NAME)
    list(APPEND _ours "${name}/")
  endif()
endforeach()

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

# Every include line of `file`, each as written: "x" or <x>, in `out`.
function(_include_lines file out)
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
  set(result)
  foreach(line IN LISTS lines)
    string(REGEX MATCH "(\"[^\"]+\"|<[^>]+>)" shown "${line}")
    if(shown)
      list(APPEND result "${shown}")
    endif()
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# The path inside an include as written, in `out`; `quoted` is TRUE for the "x" form.
function(_include_path shown out quoted)
  string(SUBSTRING "${shown}" 1 -1 path)
  string(REGEX REPLACE ".$" "" path "${path}")
  set(${out} "${path}" PARENT_SCOPE)
  if(shown MATCHES "^\"")
    set(${quoted} TRUE PARENT_SCOPE)
  else()
    set(${quoted} FALSE PARENT_SCOPE)
  endif()
endfunction()

# The includes of `file` held to the layer rows, as written, in `out`: every quoted include, and each
# in angle brackets that names one of our prefixes.
function(_includes file out)
  _include_lines(${file} lines)
  set(result)
  foreach(shown IN LISTS lines)
    _include_path("${shown}" path quoted)
    _allowed("${path}" "${_ours}" ours)
    if(quoted OR ours)
      list(APPEND result "${shown}")
    endif()
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# The key of a row "key|a,b" in `key_out` and its list a;b in `values_out`.
function(_row_split row key_out values_out)
  string(REGEX REPLACE "\\|.*" "" key "${row}")
  string(REGEX REPLACE "^[^|]*\\|" "" values "${row}")
  string(REPLACE "," ";" values "${values}")
  set(${key_out} "${key}" PARENT_SCOPE)
  set(${values_out} "${values}" PARENT_SCOPE)
endfunction()

# The prefixes that the rows "file|a,b" of `rows` give `file`, appended to the list `out`.
function(_row_prefixes rows file out)
  set(result ${${out}})
  foreach(row IN LISTS ${rows})
    _row_split("${row}" f more)
    if(f STREQUAL file)
      list(APPEND result ${more})
    endif()
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# The includes in angle brackets of `rel` (a path below the source tree) whose header, case ignored,
# starts with one of `guarded` and with none of `allowed`, as written, in `out`.
function(_guarded_includes rel guarded allowed out)
  file(STRINGS ${ROOT}/${rel} lines REGEX "^[ \t]*#[ \t]*include[ \t]*<")
  set(result)
  foreach(line IN LISTS lines)
    string(REGEX MATCH "<([^>]+)>" _ "${line}")
    string(TOLOWER "${CMAKE_MATCH_1}" header)
    _allowed("${header}" "${guarded}" is_guarded)
    _allowed("${header}" "${allowed}" ok)
    if(is_guarded AND NOT ok)
      list(APPEND result "<${CMAKE_MATCH_1}>")
    endif()
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# The system headers that `rel` includes without a row naming them, in `out`.
function(_system_includes rel out)
  set(named)
  _row_prefixes(_system_extra "${rel}" named)
  _guarded_includes("${rel}" "${_system_headers}" "${named}" result)
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# The third-party includes of `rel` that the row of `owner` (a launcher folder, or libs/<name>) does
# not allow, in `out`.
function(_third_party_includes rel owner out)
  set(named)
  _row_prefixes(_third_party_rows "${owner}" named)
  _guarded_includes("${rel}" "${_third_party}" "${named}" result)
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# The includes of `rel` that climb with "..", in `out`.
function(_climbing_includes rel out)
  _include_lines(${ROOT}/${rel} lines)
  set(result)
  foreach(shown IN LISTS lines)
    _include_path("${shown}" path quoted)
    if("/${path}/" MATCHES "/\\.\\./")
      list(APPEND result "${shown}")
    endif()
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# The private headers of folders other than `folder` (empty: of every folder), in `out`.
function(_foreign_private folder out)
  set(result)
  foreach(row IN LISTS _private)
    _row_split("${row}" owner headers)
    if(NOT owner STREQUAL folder)
      list(APPEND result ${headers})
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
  _foreign_private("${folder}" private)
  _includes(${_src}/${rel} incs)
  foreach(shown IN LISTS incs)
    _include_path("${shown}" inc quoted)
    if(NOT inc MATCHES "/")
      list(APPEND _violations "launcher/src/${rel}: #include ${shown} does not name its folder")
      continue()
    endif()
    _allowed("${inc}" "${allowed}" ok)
    if(NOT ok)
      list(APPEND _violations "launcher/src/${rel}: ${folder}/ may not include ${shown}")
    elseif(inc IN_LIST private)
      list(APPEND _violations "launcher/src/${rel}: ${shown} is private to its folder")
    endif()
  endforeach()
  _third_party_includes("launcher/src/${rel}" "${folder}" headers)
  foreach(header IN LISTS headers)
    list(APPEND _violations "launcher/src/${rel}: ${folder}/ may not include ${header}")
  endforeach()
endforeach()

# Launcher folders as include prefixes, for the code outside the launcher.
set(_launcher_prefixes)
foreach(folder IN LISTS _folders)
  list(APPEND _launcher_prefixes "${folder}/")
endforeach()

# The libraries never include the launcher; the release tool only its release check's layers, and no
# header private to a folder.
file(GLOB_RECURSE _lib_files RELATIVE ${ROOT} ${ROOT}/libs/*.hpp ${ROOT}/libs/*.cpp ${ROOT}/libs/*.h)
file(GLOB_RECURSE _tool_files RELATIVE ${ROOT} ${ROOT}/tools/*.hpp ${ROOT}/tools/*.cpp)
_foreign_private("" _all_private)
foreach(rel IN LISTS _lib_files _tool_files)
  set(allowed)
  if(rel MATCHES "^tools/")
    string(REPLACE "," ";" allowed "${_tool_allowed}")
  endif()
  _includes(${ROOT}/${rel} incs)
  foreach(shown IN LISTS incs)
    _include_path("${shown}" inc quoted)
    _allowed("${inc}" "${_launcher_prefixes}" launcher_header)
    if(NOT launcher_header)
      continue()
    endif()
    # A library's own folder of the same name (none today) would be found beside the file.
    get_filename_component(dir ${ROOT}/${rel} DIRECTORY)
    if(quoted AND EXISTS ${dir}/${inc})
      continue()
    endif()
    _allowed("${inc}" "${allowed}" ok)
    if(NOT ok)
      list(APPEND _violations "${rel}: may not include ${shown}")
    elseif(inc IN_LIST _all_private)
      list(APPEND _violations "${rel}: ${shown} is private to its folder")
    endif()
  endforeach()
endforeach()

# No include climbs out of its folder with "..".
set(_all_files ${_lib_files} ${_tool_files})
foreach(rel IN LISTS _files)
  list(APPEND _all_files "launcher/src/${rel}")
endforeach()
foreach(rel IN LISTS _all_files)
  _climbing_includes("${rel}" headers)
  foreach(header IN LISTS headers)
    list(APPEND _violations "${rel}: #include ${header} climbs with \"..\": name the header from an include folder")
  endforeach()
endforeach()

# The operating system's headers outside the platform layer, and the third-party libraries outside
# the libraries that may use them.
set(_program_files)
foreach(rel IN LISTS _files)
  if(NOT rel MATCHES "^platform/")
    list(APPEND _program_files "launcher/src/${rel}")
  endif()
endforeach()
set(_outside_files)
foreach(rel IN LISTS _lib_files _tool_files)
  if(rel MATCHES "^(libs|tools)/[^/]+/(src|include)/")
    list(APPEND _program_files "${rel}")
    list(APPEND _outside_files "${rel}")
  endif()
endforeach()
foreach(rel IN LISTS _program_files)
  _system_includes("${rel}" headers)
  foreach(header IN LISTS headers)
    list(APPEND _violations "${rel}: #include ${header} is the operating system's: only platform/ may include it")
  endforeach()
endforeach()
foreach(rel IN LISTS _outside_files)
  string(REGEX MATCH "^[^/]+/[^/]+" owner "${rel}")
  _third_party_includes("${rel}" "${owner}" headers)
  foreach(header IN LISTS headers)
    list(APPEND _violations "${rel}: ${owner} may not include ${header}")
  endforeach()
endforeach()

if(_violations)
  list(LENGTH _violations n)
  list(JOIN _violations "\n  " text)
  message(FATAL_ERROR "layer check: ${n} include(s) across a forbidden line:\n  ${text}")
endif()
list(LENGTH _files n)
message(STATUS "layer check: ${n} launcher files keep to their layers")
