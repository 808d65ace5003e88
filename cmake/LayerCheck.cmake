cmake_minimum_required(VERSION 3.25)
# The launcher's layers: which part of the tree may include what, checked on every #include of the
# program's sources, its tools and its tests, quoted or in angle brackets (cmake -DROOT=<source tree>
# -P LayerCheck.cmake; -DCHECK_ROWS=ON also fails on a row that names a file the tree lacks). Fails,
# listing each file and include, on an include across a forbidden line and on what the check cannot
# read. Included by the build, it checks instead that each library of launcher/src links only what
# its row allows (tsm_check_layer_links, at the end of the configure step).
#
# What it reads: every file below launcher/, libs/, tools/ and tests/ whose name ends in .cpp, .hpp,
# .h or .c. A file of another C++ form (.inl, .ipp, .cc, ...) is refused, and so are a source outside
# the parts below and an #include line that names no header in quotes or angle brackets (a macro
# include, #include_next).
#
# The parts of the tree and their rules:
# - launcher/src/<folder>: the row of its folder in _layers (and _extra for single files): the
#   prefixes it may include besides its own folder, "x/" a whole folder (of the launcher or a
#   library), "x/y.hpp" one header; every row has libs/common ("common/"). Its includes name their
#   folder. Third-party headers only as _third_party_rows allows; the operating system's headers only
#   in platform/.
# - the program's other code (libs/<lib>/src and include, tools/<tool>/src, the build's picture maker
#   in launcher/assets): never the launcher (a tool only _tool_allowed), third-party headers as
#   _third_party_rows allows for libs/<lib>, tools/<tool> or launcher/assets, the operating system's
#   headers only in the files that a row of _system_extra names, with the headers it names.
# - the tests (launcher/tests, launcher/bench, launcher/fuzz, each library's and tool's tests, fuzz
#   and bench folders, and tests/): any system or third-party header and any header of ours that is
#   not private; a library's tests never the launcher. A folder's private headers (_private) only
#   in that folder's own tests: the files of launcher/tests, bench and fuzz whose name begins with
#   the name of the folder or of one of its headers, then "_" or "." (trust_win_test.cpp and
#   fs_fixture.hpp test platform, flush_queue_test.cpp the engine), and in the test files that a row
#   of _test_private names.
# Everywhere: no include climbs with "..", and none names a header of _waiting_headers.
# A header of the operating system is any header in angle brackets (or in quotes, where no file of
# that name is the including part's own: beside it, or in its library's or tool's src/ or include/)
# that is none of ours, not a C++ standard header, not a C standard header in its <cxxx> or <x.h> form
# (but <signal.h>, the operating system's signals), and not a third-party header of _third_party.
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
  "platform|platform/acl_win.hpp,platform/file_handle_win.hpp,platform/fs_shared.hpp,platform/net_shared.hpp,platform/path_form_win.hpp,platform/process_win.hpp,platform/small_file_win.hpp,platform/system_error_win.hpp,platform/trust_posix.hpp,platform/trust_shared.hpp,platform/trust_win.hpp"
  "engine|engine/body_reader.hpp,engine/piece_hash.hpp,engine/flush_queue.hpp,engine/http_agent.hpp,engine/http_request.hpp"
  "status|status/tls_stream.hpp")
# Test files that use the private headers of a folder they do not test: the Windows tests of the
# settings file and of the start-up environment build the facts and texts of an access list (the
# settings file's test judges them by the private-file rule too), and the tests' Windows child processes (and the self-update test beside them) convert UTF-16 text.
set(_test_private
  "launcher/tests/config_win_test.cpp|platform/acl_win.hpp,platform/small_file_win.hpp"
  "launcher/tests/env_win_test.cpp|platform/acl_win.hpp"
  "launcher/tests/self_update_win_test.cpp|platform/system_error_win.hpp"
  "launcher/tests/child_program_win.hpp|platform/system_error_win.hpp")
# What the release tool may use of the launcher.
set(_tool_allowed "engine/,platform/,base/")
# Third-party libraries: the prefix of their headers (case ignored), and which folder of launcher/src,
# library (libs/<name>), tool (tools/<name>) or other part of the program may include each. The tests
# may include any.
set(_third_party "curl/" "openssl/" "sodium" "unicode/" "toml++/" "cli/" "stb/" "imgui" "backends/imgui" "glfw/"
                 "gl/" "gtest/" "gmock/" "benchmark/")
set(_third_party_rows
  "engine|curl/"
  "gui|imgui,backends/imgui,glfw/,gl/,unicode/,stb/"
  "status|openssl/"
  "startup|toml++/,cli/"
  "libs/tls|openssl/"
  "libs/release_manifest|openssl/,sodium"
  "libs/text_util|unicode/"
  "tools/release-tool|sodium,cli/"
  "launcher/assets|stb/")
# Files of the program outside launcher/src/platform that include the operating system's headers
# named, until their calls move into the platform layer: each library's system side.
set(_system_extra
  "libs/release_manifest/src/descriptor_posix.cpp|unistd.h"
  "libs/release_manifest/src/descriptor_win.cpp|io.h"
  "libs/tls/src/address_text_posix.hpp|arpa/inet.h"
  "libs/tls/src/address_text_win.hpp|winsock2.h,ws2tcpip.h")
# The standard headers that any file may include: C++'s, and C's in both forms.
set(_standard_headers
  algorithm any array atomic barrier bit bitset charconv chrono codecvt compare complex concepts
  condition_variable coroutine deque exception execution expected filesystem flat_map flat_set format
  forward_list fstream functional future generator initializer_list iomanip ios iosfwd iostream istream
  iterator latch limits list locale map mdspan memory memory_resource mutex new numbers numeric optional
  ostream print queue random ranges ratio regex scoped_allocator semaphore set shared_mutex
  source_location span spanstream sstream stack stacktrace stdexcept stdfloat stop_token streambuf string
  string_view strstream syncstream system_error thread tuple type_traits typeindex typeinfo unordered_map
  unordered_set utility valarray variant vector version
  cassert ccomplex cctype cerrno cfenv cfloat cinttypes ciso646 climits clocale cmath csetjmp csignal
  cstdalign cstdarg cstdbool cstddef cstdint cstdio cstdlib cstring ctgmath ctime cuchar cwchar cwctype
  assert.h complex.h ctype.h errno.h fenv.h float.h inttypes.h iso646.h limits.h locale.h math.h setjmp.h
  stdalign.h stdarg.h stdatomic.h stdbool.h stddef.h stdint.h stdio.h stdlib.h string.h tgmath.h time.h
  uchar.h wchar.h wctype.h)
# Standard headers whose waits can hang in the Windows build: MinGW-w64's libstdc++ 12 has no futex
# and compares the awaited value before taking the lock that the wake-up needs, so a wake-up between
# the two is lost. A mutex and a condition variable wait soundly on every system.
set(_waiting_headers barrier latch semaphore stop_token)
# Files of a C++ form that the check does not read.
set(_unread_extensions inl ipp tpp txx ixx cppm mpp cc cxx c++ hh hxx h++ inc ii)

# What each launcher library may link, from the same rows (tsm_check_layer_links): another launcher
# library where the row names its folder or a header of its sources, a library of libs/ where the row
# names its folder, a third-party library (by its CMake target) where its row names the headers, the
# threads of the C++ library anywhere; any other library (the system's) only in platform/ and where
# _link_extra names it.
set(_third_party_links
  "CURL::libcurl|curl/" "OpenSSL::SSL|openssl/" "OpenSSL::Crypto|openssl/" "PkgConfig::SODIUM|sodium"
  "ICU::uc|unicode/" "PkgConfig::IMGUI|imgui" "PkgConfig::GLFW3|glfw/" "OpenGL::GL|gl/")
# Dear ImGui's OpenGL loader opens the system's GL library at run time.
set(_link_extra "gui|dl")

if(_tsm_layer_tables_only)
  return()
endif()

# ---- Helpers of both checks ---------------------------------------------------------------------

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

# The key of a row "key|a,b" in `key_out` and its list a;b in `values_out`.
function(_row_split row key_out values_out)
  string(REGEX REPLACE "\\|.*" "" key "${row}")
  string(REGEX REPLACE "^[^|]*\\|" "" values "${row}")
  string(REPLACE "," ";" values "${values}")
  set(${key_out} "${key}" PARENT_SCOPE)
  set(${values_out} "${values}" PARENT_SCOPE)
endfunction()

# The values that the rows "key|a,b" of the list named `rows` give `key`, appended to the list `out`.
function(_row_values rows key out)
  set(result ${${out}})
  foreach(row IN LISTS ${rows})
    _row_split("${row}" k more)
    if(k STREQUAL key)
      list(APPEND result ${more})
    endif()
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# The prefixes that the folder `folder` of launcher/src may include: its own folder and its row.
function(_folder_prefixes folder out)
  set(result "${folder}/")
  _row_values(_layers "${folder}" result)
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# ---- The link check (the build's configure step) -----------------------------------------------

if(NOT CMAKE_SCRIPT_MODE_FILE)
  set_property(GLOBAL PROPERTY TSM_LAYER_CHECK_FILE ${CMAKE_CURRENT_LIST_FILE})

  # The folder of launcher/src (in the project `root`) that defines `target`, in `out`; empty for a
  # target defined elsewhere or for no target.
  function(_link_folder target root out)
    set(${out} "" PARENT_SCOPE)
    if(NOT TARGET ${target})
      return()
    endif()
    get_target_property(aliased ${target} ALIASED_TARGET)
    if(aliased)
      set(target ${aliased})
    endif()
    get_target_property(imported ${target} IMPORTED)
    if(imported)
      return()
    endif()
    get_target_property(dir ${target} SOURCE_DIR)
    if(dir MATCHES "^${root}/launcher/src/([^/]+)$")
      set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
    endif()
  endfunction()

  # TRUE in `out` when one of `prefixes` names a header "f/x.hpp" of launcher/src whose x.cpp the
  # library `target` (of the folder `f`) compiles.
  function(_links_named_header target f prefixes out)
    set(${out} FALSE PARENT_SCOPE)
    get_target_property(sources ${target} SOURCES)
    foreach(p IN LISTS prefixes)
      if(NOT p MATCHES "^${f}/(.+)\\.hpp$")
        continue()
      endif()
      set(name "${CMAKE_MATCH_1}")
      foreach(source IN LISTS sources)
        get_filename_component(base "${source}" NAME_WE)
        if(base STREQUAL name)
          set(${out} TRUE PARENT_SCOPE)
          return()
        endif()
      endforeach()
    endforeach()
  endfunction()

  # TRUE in `out` when the library `folder` of launcher/src may link `lib` (a CMake target or a name
  # given to the linker); `root` is the project's source folder.
  function(_may_link folder lib root out)
    _folder_prefixes("${folder}" prefixes)
    _link_folder("${lib}" "${root}" lib_folder)
    if(lib_folder)
      set(ok FALSE)
      if(lib_folder STREQUAL folder OR "${lib_folder}/" IN_LIST prefixes)
        set(ok TRUE)
      else()
        _links_named_header("${lib}" "${lib_folder}" "${prefixes}" ok)
      endif()
      set(${out} ${ok} PARENT_SCOPE)
      return()
    endif()
    if(lib STREQUAL "common" OR lib STREQUAL "Threads::Threads" OR "${lib}/" IN_LIST prefixes)
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
    foreach(row IN LISTS _third_party_links)
      _row_split("${row}" target headers)
      if(target STREQUAL lib)
        set(named)
        _row_values(_third_party_rows "${folder}" named)
        _allowed("${headers}" "${named}" ok)
        set(${out} ${ok} PARENT_SCOPE)
        return()
      endif()
    endforeach()
    set(extra)
    _row_values(_link_extra "${folder}" extra)
    if(folder STREQUAL "platform" OR lib IN_LIST extra)
      set(${out} TRUE PARENT_SCOPE)
    else()
      set(${out} FALSE PARENT_SCOPE)
    endif()
  endfunction()

  # The libraries that `target` links (privately, publicly or only for its users) that its folder's
  # row does not allow, appended to the list `out`.
  function(_forbidden_links target folder root out)
    set(result ${${out}})
    get_target_property(own ${target} LINK_LIBRARIES)
    get_target_property(users ${target} INTERFACE_LINK_LIBRARIES)
    set(libs)
    foreach(lib IN LISTS own users)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" lib "${lib}")
      if(lib AND NOT lib MATCHES "-NOTFOUND$" AND NOT lib IN_LIST libs)
        list(APPEND libs "${lib}")
      endif()
    endforeach()
    foreach(lib IN LISTS libs)
      _may_link("${folder}" "${lib}" "${root}" ok)
      if(NOT ok)
        list(APPEND result "${target} (launcher/src/${folder}) links ${lib}")
      endif()
    endforeach()
    set(${out} "${result}" PARENT_SCOPE)
  endfunction()

  # Fails the configure step when a library of a folder of launcher/src links a library that the
  # folder's row does not allow. Call it once every target is defined (cmake_language(DEFER)).
  function(tsm_check_layer_links)
    get_property(check_file GLOBAL PROPERTY TSM_LAYER_CHECK_FILE)
    set(_tsm_layer_tables_only ON)
    include(${check_file})
    set(root ${PROJECT_SOURCE_DIR})
    set(violations)
    file(GLOB folders LIST_DIRECTORIES true ${root}/launcher/src/*)
    foreach(dir IN LISTS folders)
      if(NOT IS_DIRECTORY ${dir})
        continue()
      endif()
      get_filename_component(folder ${dir} NAME)
      get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
      foreach(target IN LISTS targets)
        if(target MATCHES "^launcher_")
          _forbidden_links(${target} "${folder}" "${root}" violations)
        endif()
      endforeach()
    endforeach()
    if(violations)
      list(JOIN violations "\n  " text)
      message(FATAL_ERROR "layer check: a library links what its layer may not use (cmake/LayerCheck.cmake):\n  ${text}")
    endif()
  endfunction()
  return()
endif()

# ---- The include check (cmake -P) ---------------------------------------------------------------

if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<source tree> [-DCHECK_ROWS=ON] -P LayerCheck.cmake")
endif()

set(_folders)
foreach(row IN LISTS _layers)
  _row_split("${row}" folder _)
  list(APPEND _folders ${folder})
endforeach()

# Our own include prefixes: the launcher's folders, the libraries and their include folders, and the
# test servers' and helpers' include folders. An include in angle brackets that starts with one of
# them is held to the same rows as a quoted one.
set(_launcher_prefixes)
foreach(folder IN LISTS _folders)
  list(APPEND _launcher_prefixes "${folder}/")
endforeach()
set(_ours ${_launcher_prefixes})
file(GLOB _include_dirs LIST_DIRECTORIES true ${ROOT}/libs/* ${ROOT}/libs/*/include/* ${ROOT}/tests/support/*/include/*)
foreach(dir IN LISTS _include_dirs)
  if(IS_DIRECTORY ${dir})
    get_filename_component(name ${dir} NAME)
    list(APPEND _ours "${name}/")
  endif()
endforeach()

# The private headers that a file of the part `owner` may not include, in `out`: those of every
# folder but `owner` (a launcher folder, or anything else for all of them).
function(_foreign_private owner out)
  set(result)
  foreach(row IN LISTS _private)
    _row_split("${row}" folder headers)
    if(NOT folder STREQUAL owner)
      list(APPEND result ${headers})
    endif()
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# Each folder of launcher/src with the names of its headers: "folder|name,name".
set(_modules)
foreach(folder IN LISTS _folders)
  file(GLOB headers RELATIVE ${ROOT}/launcher/src/${folder} ${ROOT}/launcher/src/${folder}/*.hpp)
  string(REPLACE ".hpp" "" names "${headers}")
  string(REPLACE ";" "," names "${names}")
  list(APPEND _modules "${folder}|${names}")
endforeach()

# The folders of launcher/src that the file `rel` of launcher/tests, bench or fuzz tests, by its name
# (see the top), in `out`.
function(_tested_folders rel out)
  get_filename_component(name "${rel}" NAME)
  set(result)
  foreach(row IN LISTS _modules)
    _row_split("${row}" folder names)
    foreach(module IN LISTS folder names)
      if(name MATCHES "^${module}[_.]")
        list(APPEND result ${folder})
        break()
      endif()
    endforeach()
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# TRUE in `out` when the quoted include `path` of `rel` names a file beside `rel` or one of its owner's
# own (`owner` a library or tool: in its src/ or include/).
function(_own_header rel owner path out)
  get_filename_component(dir ${ROOT}/${rel} DIRECTORY)
  set(dirs ${dir})
  if(owner MATCHES "/")
    list(APPEND dirs ${ROOT}/${owner}/src ${ROOT}/${owner}/include)
  endif()
  foreach(d IN LISTS dirs)
    if(EXISTS ${d}/${path} AND NOT IS_DIRECTORY ${d}/${path})
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# The kind of the header `path` of an include in `rel` (of the owner `owner`), in `out`: "beside"
# (quoted, and a file of its own, see _own_header), "ours", "standard", "third" (a third-party
# library) or "system".
function(_header_kind rel owner path quoted out)
  string(TOLOWER "${path}" lower)
  _allowed("${path}" "${_ours}" ours)
  _allowed("${lower}" "${_third_party}" third)
  set(own FALSE)
  if(quoted)
    _own_header("${rel}" "${owner}" "${path}" own)
  endif()
  if(own)
    set(kind beside)
  elseif(ours)
    set(kind ours)
  elseif(lower IN_LIST _standard_headers)
    set(kind standard)
  elseif(third)
    set(kind third)
  else()
    set(kind system)
  endif()
  set(${out} ${kind} PARENT_SCOPE)
endfunction()

# The part of the tree that `rel` belongs to, in `part_out`: "src" (launcher/src, with its folder in
# `owner_out`), "program" (the owner libs/<lib>, tools/<tool> or launcher/assets), "test" (the owner
# "launcher" for launcher/tests, bench and fuzz, libs/<lib> for a library's, tools/<tool> for a tool's,
# "tests" for tests/) or "" for a file of no part.
function(_part_of rel part_out owner_out)
  set(part "")
  set(owner "")
  if(rel MATCHES "^launcher/src/([^/]+)/")
    set(part src)
    set(owner "${CMAKE_MATCH_1}")
    if(NOT owner IN_LIST _folders)
      set(part "")
    endif()
  elseif(rel MATCHES "^((libs|tools)/[^/]+)/(src|include)/")
    set(part program)
    set(owner "${CMAKE_MATCH_1}")
  elseif(rel MATCHES "^launcher/assets/")
    set(part program)
    set(owner launcher/assets)
  elseif(rel MATCHES "^launcher/(tests|bench|fuzz)/")
    set(part test)
    set(owner launcher)
  elseif(rel MATCHES "^((libs|tools)/[^/]+)/(tests|fuzz|bench)/")
    set(part test)
    set(owner "${CMAKE_MATCH_1}")
  elseif(rel MATCHES "^tests/")
    set(part test)
    set(owner tests)
  endif()
  set(${part_out} "${part}" PARENT_SCOPE)
  set(${owner_out} "${owner}" PARENT_SCOPE)
endfunction()

# The violations of one include of ours, `path` (shown as `shown`), in the file `rel` of launcher/src's
# folder `folder`, appended to the list `out`.
function(_check_src_ours rel folder path shown out)
  set(result ${${out}})
  _folder_prefixes("${folder}" allowed)
  string(REGEX REPLACE "^launcher/src/" "" inside "${rel}")
  _row_values(_extra "${inside}" allowed)
  _foreign_private("${folder}" private)
  _allowed("${path}" "${allowed}" ok)
  if(NOT path MATCHES "/")
    list(APPEND result "${rel}: #include ${shown} does not name its folder")
  elseif(NOT ok)
    list(APPEND result "${rel}: ${folder}/ may not include ${shown}")
  elseif(path IN_LIST private)
    list(APPEND result "${rel}: ${shown} is private to its folder")
  endif()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# TRUE in `out` when the file `rel` (of launcher/tests, bench or fuzz when `owner` is "launcher") may
# include the private header `path`: it tests the header's folder, or a row of _test_private names it.
function(_may_use_private rel owner path out)
  set(named)
  _row_values(_test_private "${rel}" named)
  set(tested)
  if(owner STREQUAL "launcher")
    _tested_folders("${rel}" tested)
  endif()
  set(ok FALSE)
  if(path IN_LIST named)
    set(ok TRUE)
  endif()
  foreach(folder IN LISTS tested)
    _foreign_private("${folder}" others)
    if(NOT path IN_LIST others)
      set(ok TRUE)
    endif()
  endforeach()
  set(${out} ${ok} PARENT_SCOPE)
endfunction()

# The violations of one include of ours, `path` (shown as `shown`), in the file `rel` of the part
# `part` ("program" or "test") whose owner is `owner`, appended to the list `out`: the libraries and
# the picture maker never include the launcher, a tool only what _tool_allowed names; a private
# header only where _may_use_private allows it.
function(_check_outside_ours rel part owner path shown out)
  set(result ${${out}})
  _allowed("${path}" "${_launcher_prefixes}" launcher_header)
  string(REPLACE "," ";" tool_allowed "${_tool_allowed}")
  _allowed("${path}" "${tool_allowed}" tool_ok)
  _foreign_private("" private)
  set(refused FALSE)
  if(launcher_header AND (owner MATCHES "^libs/" OR owner STREQUAL "launcher/assets"))
    set(refused TRUE)
  elseif(launcher_header AND owner MATCHES "^tools/" AND NOT tool_ok)
    set(refused TRUE)
  endif()
  if(refused)
    list(APPEND result "${rel}: may not include ${shown}")
  elseif(path IN_LIST private)
    _may_use_private("${rel}" "${owner}" "${path}" ok)
    if(NOT ok)
      list(APPEND result "${rel}: ${shown} is private to its folder")
    endif()
  endif()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# The violations of one include of a third-party or system header `path` (shown as `shown`, of the
# kind `kind`) in the file `rel` of the part `part` whose owner is `owner`, appended to the list `out`.
function(_check_outside_headers rel part owner kind path shown out)
  set(result ${${out}})
  string(TOLOWER "${path}" lower)
  if(part STREQUAL "test")
    return()
  elseif(kind STREQUAL "third")
    set(named)
    _row_values(_third_party_rows "${owner}" named)
    _allowed("${lower}" "${named}" ok)
    if(NOT ok)
      list(APPEND result "${rel}: ${owner} may not include ${shown}")
    endif()
  elseif(kind STREQUAL "system" AND NOT owner STREQUAL "platform")
    set(named)
    _row_values(_system_extra "${rel}" named)
    _allowed("${lower}" "${named}" ok)
    if(NOT ok)
      list(APPEND result "${rel}: #include ${shown} is the operating system's: only platform/ may include it")
    endif()
  endif()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# The violations of the include lines of `rel` (a path below the source tree), appended to `out`.
function(_check_file rel out)
  set(result ${${out}})
  _part_of("${rel}" part owner)
  if(NOT part)
    list(APPEND result "${rel}: not in a part of the tree that the layer table knows")
    set(${out} "${result}" PARENT_SCOPE)
    return()
  endif()
  file(STRINGS ${ROOT}/${rel} lines REGEX "^[ \t]*#[ \t]*(include|import)")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*(\"[^\"]+\"|<[^>]+>)")
      string(STRIP "${line}" line)
      list(APPEND result "${rel}: cannot read `${line}`: name the header in quotes or in angle brackets")
      continue()
    endif()
    set(shown "${CMAKE_MATCH_1}")
    string(REGEX REPLACE "^.(.*).$" "\\1" path "${shown}")
    set(quoted FALSE)
    if(shown MATCHES "^\"")
      set(quoted TRUE)
    endif()
    if("/${path}/" MATCHES "/\\.\\./")
      list(APPEND result "${rel}: #include ${shown} climbs with \"..\": name the header from an include folder")
      continue()
    endif()
    if(NOT quoted AND path IN_LIST _waiting_headers)
      list(APPEND result "${rel}: #include ${shown} can miss its wake-up in the Windows build: wait with a mutex and a condition variable")
      continue()
    endif()
    _header_kind("${rel}" "${owner}" "${path}" ${quoted} kind)
    if(part STREQUAL "src" AND (quoted OR kind STREQUAL "ours"))
      _check_src_ours("${rel}" "${owner}" "${path}" "${shown}" result)
    elseif(kind STREQUAL "ours")
      _check_outside_ours("${rel}" "${part}" "${owner}" "${path}" "${shown}" result)
    elseif(part STREQUAL "src")
      _check_outside_headers("${rel}" "program" "${owner}" "${kind}" "${path}" "${shown}" result)
    elseif(NOT kind STREQUAL "beside")
      _check_outside_headers("${rel}" "${part}" "${owner}" "${kind}" "${path}" "${shown}" result)
    endif()
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# The files a row names that the tree lacks, appended to `out` (with CHECK_ROWS only: the refusal
# test's small trees hold none of them).
function(_check_rows out)
  set(result ${${out}})
  set(named)
  foreach(row IN LISTS _private)
    _row_split("${row}" _ headers)
    foreach(header IN LISTS headers)
      list(APPEND named "launcher/src/${header}")
    endforeach()
  endforeach()
  foreach(row IN LISTS _test_private _system_extra)
    _row_split("${row}" file _)
    list(APPEND named "${file}")
  endforeach()
  foreach(row IN LISTS _extra)
    _row_split("${row}" file _)
    list(APPEND named "launcher/src/${file}")
  endforeach()
  foreach(file IN LISTS named)
    if(NOT EXISTS ${ROOT}/${file})
      list(APPEND result "cmake/LayerCheck.cmake: a row names ${file}, which does not exist")
    endif()
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

set(_violations)
set(_read)
foreach(top launcher libs tools tests)
  file(GLOB_RECURSE files RELATIVE ${ROOT} ${ROOT}/${top}/*)
  foreach(rel IN LISTS files)
    get_filename_component(ext "${rel}" LAST_EXT)
    string(TOLOWER "${ext}" ext)
    string(REGEX REPLACE "^\\." "" ext "${ext}")
    if(ext MATCHES "^(cpp|hpp|h|c)$")
      list(APPEND _read "${rel}")
      _check_file("${rel}" _violations)
    elseif(ext IN_LIST _unread_extensions)
      list(APPEND _violations "${rel}: the layer check does not read .${ext} files: name it .hpp or .cpp")
    endif()
  endforeach()
endforeach()
if(CHECK_ROWS)
  _check_rows(_violations)
endif()

if(_violations)
  list(LENGTH _violations n)
  list(JOIN _violations "\n  " text)
  message(FATAL_ERROR "layer check: ${n} include(s) across a forbidden line or past the check:\n  ${text}")
endif()
list(LENGTH _read n)
message(STATUS "layer check: ${n} files keep to their layers")
