cmake_minimum_required(VERSION 3.25)
# Shows that the layer check refuses what it must: each case is a small tree holding one forbidden
# include (and one allowed one), and the check must fail naming it
# (cmake -DCHECK=<LayerCheck.cmake> -DWORK=<scratch folder> -P LayerCheckRefuses.cmake). An include in
# angle brackets is a system header; any other is written in quotes.
set(_cases
  "engine reaches start-up|launcher/src/engine/bad.cpp|startup/env.hpp"
  "start-up beyond main reaches the console|launcher/src/startup/cli.cpp|console/headless.hpp"
  "console reaches start-up's command line|launcher/src/console/headless.cpp|startup/cli.hpp"
  "status reaches the engine|launcher/src/status/status.cpp|engine/http.hpp"
  "include without its folder|launcher/src/texts/texts.cpp|update_types.hpp"
  "library reaches the launcher|libs/tls/src/x.cpp|engine/fetch.hpp"
  "release tool reaches start-up|tools/release-tool/src/verify.cpp|startup/env.hpp"
  "status reaches the sockets|launcher/src/status/status.cpp|<sys/socket.h>"
  "engine reaches unistd|launcher/src/engine/http.cpp|<unistd.h>"
  "a header reaches arpa|launcher/src/texts/texts.hpp|<arpa/inet.h>"
  "start-up main reaches fcntl|launcher/src/startup/main.cpp|<fcntl.h>"
  "the window reaches windows.h in any case|launcher/src/gui/gui.cpp|<Windows.h>"
  "the console reaches winsock2|launcher/src/console/headless.cpp|<winsock2.h>"
  "a row names another header|libs/release_manifest/src/descriptor_posix.cpp|<fcntl.h>"
  "library reaches netinet|libs/tls/src/x.cpp|<netinet/in.h>"
  "library header reaches poll|libs/tls/include/tls/x.hpp|<poll.h>"
  "release tool reaches signal|tools/release-tool/src/verify.cpp|<signal.h>"
  "engine reaches start-up in angle brackets|launcher/src/engine/bad.cpp|<startup/env.hpp>"
  "library reaches the launcher in angle brackets|libs/tls/src/x.cpp|<engine/fetch.hpp>"
  "an include climbs out of its folder|launcher/src/engine/bad.cpp|engine/../startup/env.hpp"
  "an include in angle brackets climbs|launcher/src/gui/gui.cpp|<engine/../startup/cli.hpp>"
  "a library's include climbs|libs/release_manifest/src/descriptor_posix.cpp|../src/descriptor.hpp"
  "status reaches curl|launcher/src/status/status.cpp|<curl/curl.h>"
  "the console reaches OpenSSL|launcher/src/console/headless.cpp|<openssl/ssl.h>"
  "the engine reaches GLFW in any case|launcher/src/engine/http.cpp|<glfw/glfw3.h>"
  "start-up reaches the toolkit|launcher/src/startup/main.cpp|<imgui.h>"
  "texts reach GL|launcher/src/texts/texts.cpp|<GL/gl.h>"
  "a library reaches curl|libs/tls/src/x.cpp|<curl/curl.h>"
  "a library without a row reaches OpenSSL|libs/i18n/src/x.cpp|<openssl/evp.h>"
  "release tool reaches OpenSSL|tools/release-tool/src/verify.cpp|<openssl/evp.h>"
  "start-up reaches the engine's response reader|launcher/src/startup/main.cpp|engine/body_reader.hpp"
  "the window reaches the engine's flush queue|launcher/src/gui/gui.cpp|<engine/flush_queue.hpp>"
  "the console reaches the engine's piece hash|launcher/src/console/headless.cpp|engine/piece_hash.hpp"
  "start-up reaches the status probe's TLS stream|launcher/src/startup/main.cpp|status/tls_stream.hpp"
  "release tool reaches a private engine header|tools/release-tool/src/verify.cpp|engine/body_reader.hpp"
  # platform's private headers, from the program and from tests of other folders
  "the engine reaches platform's NT file calls|launcher/src/engine/fsx.cpp|platform/file_handle_win.hpp"
  "start-up reaches platform's Win32 helpers|launcher/src/startup/launch.cpp|platform/system_error_win.hpp"
  "the window reaches platform's access lists|launcher/src/gui/settings_form.cpp|<platform/acl_win.hpp>"
  "start-up main reaches platform's process internals|launcher/src/startup/main.cpp|platform/process_win.hpp"
  "the engine reaches platform's shared file code|launcher/src/engine/scan.cpp|platform/fs_shared.hpp"
  "status reaches platform's shared socket code|launcher/src/status/status.cpp|platform/net_shared.hpp"
  "start-up reaches platform's Windows folder rule|launcher/src/startup/env.cpp|platform/trust_win.hpp"
  "a settings test reaches platform's POSIX folder rule|launcher/tests/config_posix_test.cpp|platform/trust_posix.hpp"
  "a console test reaches platform's Win32 helpers|launcher/tests/headless_test.cpp|platform/system_error_win.hpp"
  "a fixture of the engine reaches platform's access lists|launcher/tests/update_fixture.hpp|platform/acl_win.hpp"
  "a test row names another private header|launcher/tests/config_win_test.cpp|platform/system_error_win.hpp"
  "a platform test reaches the engine's piece hash|launcher/tests/trust_win_test.cpp|engine/piece_hash.hpp"
  "a benchmark of the console reaches the engine's flush queue|launcher/bench/console_bench.cpp|engine/flush_queue.hpp"
  "an end-to-end test reaches the status probe's TLS stream|tests/e2e/console_test.cpp|status/tls_stream.hpp"
  "a test server reaches platform's Win32 helpers|tests/support/net/src/sockets_win.cpp|<platform/system_error_win.hpp>"
  "a library's test reaches the launcher|libs/tls/tests/x_test.cpp|engine/fetch.hpp"
  # "..", in the tests too
  "a launcher test climbs|launcher/tests/fetch_test.cpp|../src/engine/fetch.hpp"
  "a fuzz target climbs|launcher/fuzz/state_fuzz.cpp|engine/../engine/state.hpp"
  "an end-to-end test climbs|tests/e2e/window_test.cpp|../../launcher/src/gui/layout.hpp"
  "a test server climbs in angle brackets|tests/support/nginx/nginx_server.cpp|<../net/include/test_net/sockets.hpp>"
  # the standard headers whose waits can hang in the Windows build, in the program and in the tests
  "the engine waits at a latch|launcher/src/engine/scan.cpp|<latch>"
  "a launcher test meets at a barrier|launcher/tests/lock_test.cpp|<barrier>"
  "an end-to-end test waits on a semaphore|tests/e2e/console_test.cpp|<semaphore>"
  "a library's test reaches stop_token|libs/common/tests/x_test.cpp|<stop_token>"
  # the operating system's headers that no list names: any header that is neither ours, standard nor
  # a third-party library's
  "the engine reaches winternl|launcher/src/engine/fsx.cpp|<winternl.h>"
  "start-up reaches aclapi|launcher/src/startup/env.cpp|<aclapi.h>"
  "the window reaches sddl|launcher/src/gui/settings_form.cpp|<sddl.h>"
  "the window reaches shellapi|launcher/src/gui/gui.cpp|<shellapi.h>"
  "start-up reaches io.h|launcher/src/startup/log_file.cpp|<io.h>"
  "the engine reaches pthread|launcher/src/engine/scan.cpp|<pthread.h>"
  "start-up reaches pwd|launcher/src/startup/env.cpp|<pwd.h>"
  "a library reaches grp|libs/i18n/src/x.cpp|<grp.h>"
  "a header reaches a system header no one has named yet|launcher/src/base/log.hpp|<sys/eventfd.h>"
  "a library's Windows side reaches another header|libs/release_manifest/src/descriptor_win.cpp|<windows.h>"
  "a library names a system header in quotes|libs/tls/src/x.cpp|unistd.h"
  "release tool reaches malloc|tools/release-tool/src/verify.cpp|<malloc.h>"
  # third-party libraries outside their rows
  "the engine reaches libsodium|launcher/src/engine/http.cpp|<sodium.h>"
  "a library without a row reaches libsodium|libs/protocol/src/x.cpp|<sodium.h>"
  "texts reach ICU|launcher/src/texts/texts.cpp|<unicode/uchar.h>"
  "a library reaches ICU|libs/tls/src/x.cpp|<unicode/ustring.h>"
  "the console reaches toml++|launcher/src/console/headless.cpp|<toml++/toml.h>"
  "the window reaches CLI11|launcher/src/gui/gui.cpp|<CLI/CLI.hpp>"
  "release tool reaches toml++|tools/release-tool/src/main.cpp|<toml++/toml.h>"
  "the engine reaches stb|launcher/src/engine/fsx.cpp|<stb/stb_image.h>"
  "the picture maker reaches GLFW|launcher/assets/make-pictures.cpp|<GLFW/glfw3.h>"
  "the picture maker reaches the launcher|launcher/assets/make-pictures.cpp|gui/theme.hpp"
  "the program reaches GoogleTest|launcher/src/engine/state.cpp|<gtest/gtest.h>"
  "a library reaches Google Benchmark|libs/text_util/src/x.cpp|<benchmark/benchmark.h>"
  # what the check cannot read
  "a macro include|launcher/src/engine/bad.cpp|#include TSM_HEADER"
  "a macro include in a test|launcher/tests/fetch_test.cpp|#  include HEADER(engine)"
  "an include_next|libs/tls/src/x.cpp|#include_next <openssl/ssl.h>"
  "an include split over two lines|tests/e2e/console_test.cpp|#include <engine/"
  "a file of a form the check does not read|launcher/src/engine/fetch.inl|"
  "a .cc file in a test folder|tests/support/x.cc|"
  "a source outside every part of the table|libs/tls/examples/x.cpp|"
  "a source at the top of launcher/src|launcher/src/x.cpp|")

# An include line and the text the check's message must hold for it: "x" or <x> for a header, the
# line itself for a line that begins with "#", nothing (only the file is named) for no include.
function(_include_of inc line_out shown_out)
  set(shown "\"${inc}\"")
  set(line "#include ${shown}\n")
  if(inc MATCHES "^<")
    set(shown "${inc}")
    set(line "#include ${shown}\n")
  elseif(inc MATCHES "^#")
    set(shown "${inc}")
    set(line "${inc}\nfetch.hpp>\n")
  elseif(inc STREQUAL "")
    set(shown "")
    set(line "")
  endif()
  set(${shown_out} "${shown}" PARENT_SCOPE)
  set(${line_out} "${line}" PARENT_SCOPE)
endfunction()

# The allowed tree: only the platform layer includes the system's headers, a row names those of the
# records library's descriptor reads, and tests may use any; each third-party library is included where
# its row allows it, and a private header inside its own folder and in its folder's tests.
function(_write_allowed_tree)
  foreach(header platform/fs.hpp platform/trust.hpp platform/system_error_win.hpp platform/acl_win.hpp
                 platform/file_handle_win.hpp engine/flush_queue.hpp engine/state.hpp gui/layout.hpp status/status.hpp
                 startup/config.hpp)
    file(WRITE ${WORK}/launcher/src/${header} "#pragma once\n#include <string>\n")
  endforeach()
  file(WRITE ${WORK}/libs/tls/include/tls/client_config.hpp "#pragma once\n#include <openssl/types.h>\n")
  file(WRITE ${WORK}/libs/release_manifest/src/descriptor.hpp "#pragma once\n#include <cstdio>\n")
  file(WRITE ${WORK}/libs/tls/src/address_text_win.hpp "#include <winsock2.h>\n#include <ws2tcpip.h>\n")
  file(WRITE ${WORK}/libs/tls/src/address_text_posix.hpp "#include <arpa/inet.h>\n")
  file(WRITE ${WORK}/libs/tls/src/server_name.cpp
       "#include \"address_text_win.hpp\"\n#include \"address_text_posix.hpp\"\n#include \"tls/client_config.hpp\"\n")
  file(WRITE ${WORK}/libs/text_util/src/escape.cpp "#include <unicode/uchar.h>\n#include <string.h>\n")
  file(WRITE ${WORK}/libs/release_manifest/src/trust.cpp "#include <sodium.h>\n#include <cstdint>\n")
  file(WRITE ${WORK}/libs/release_manifest/src/descriptor_win.cpp "#include \"descriptor.hpp\"\n#include <io.h>\n")
  file(WRITE ${WORK}/tools/release-tool/src/main.cpp "#include <CLI/CLI.hpp>\n#include \"commands.hpp\"\n")
  file(WRITE ${WORK}/tools/release-tool/src/commands.hpp "#include <sodium.h>\n#include \"engine/release_check.hpp\"\n")
  file(WRITE ${WORK}/launcher/assets/make-pictures.cpp "#include <stb/stb_image_write.h>\n#include <cmath>\n")
  file(WRITE ${WORK}/launcher/src/startup/config.cpp "#include <toml++/toml.h>\n#include \"platform/fs.hpp\"\n")
  file(WRITE ${WORK}/launcher/src/startup/cli.cpp "#include <CLI/CLI.hpp>\n")
  file(WRITE ${WORK}/launcher/src/gui/paint.cpp "#include <unicode/uchar.h>\n#include <stb/stb_image.h>\n")
  file(WRITE ${WORK}/launcher/src/platform/fs_win.cpp
       "#include \"platform/file_handle_win.hpp\"\n#include <winternl.h>\n#include <aclapi.h>\n#include <io.h>\n")
  file(WRITE ${WORK}/launcher/src/platform/trust_posix.cpp "#include <pwd.h>\n#include <grp.h>\n#include <pthread.h>\n")
  file(WRITE ${WORK}/launcher/tests/fs_win_test.cpp
       "#include <gtest/gtest.h>\n#include \"platform/file_handle_win.hpp\"\n#include \"platform/system_error_win.hpp\"\n")
  file(WRITE ${WORK}/launcher/tests/trust_win_test.cpp
       "#include <windows.h>\n#include \"platform/acl_win.hpp\"\n#include \"access_list_win.hpp\"\n")
  file(WRITE ${WORK}/launcher/tests/platform_calls_test.cpp "#include \"platform/net_shared.hpp\"\n")
  file(WRITE ${WORK}/launcher/tests/config_win_test.cpp
       "#include \"platform/acl_win.hpp\"\n#include \"startup/config.hpp\"\n#include <sddl.h>\n")
  file(WRITE ${WORK}/launcher/tests/flush_queue_test.cpp "#include \"engine/flush_queue.hpp\"\n#include <unistd.h>\n")
  file(WRITE ${WORK}/launcher/tests/status_test.cpp "#include \"status/tls_stream.hpp\"\n#include <openssl/ssl.h>\n")
  file(WRITE ${WORK}/launcher/fuzz/state_fuzz.cpp "#include \"engine/state.hpp\"\n#include <sodium.h>\n")
  file(WRITE ${WORK}/launcher/bench/scan_bench.cpp "#include <benchmark/benchmark.h>\n#include <stdlib.h>\n")
  file(WRITE ${WORK}/tests/e2e/window_test.cpp "#include \"gui/layout.hpp\"\n#include <stb/stb_image.h>\n#include <spawn.h>\n")
  file(WRITE ${WORK}/tests/support/nginx/nginx_server.cpp "#include \"nginx_server.hpp\"\n#include <sys/wait.h>\n")
  file(WRITE ${WORK}/tests/support/net/src/sockets_win.cpp "#include <winsock2.h>\n#include \"test_net/sockets.hpp\"\n")
  file(WRITE ${WORK}/launcher/src/startup/main.cpp "#include \"console/headless.hpp\"\n#include <startup/env.hpp>\n")
  file(WRITE ${WORK}/launcher/src/engine/ok.cpp
       "#include \"engine/ok.hpp\"\n#include \"base/log.hpp\"\n#include \"engine/body_reader.hpp\"\n#include <curl/curl.h>\n#include <vector>\n")
  file(WRITE ${WORK}/launcher/src/gui/ok.cpp
       "#include \"engine/fetch.hpp\"\n#include <imgui.h>\n#include <backends/imgui_impl_glfw.h>\n#include <GLFW/glfw3.h>\n#include <GL/gl.h>\n")
  file(WRITE ${WORK}/launcher/src/status/ok.cpp "#include \"status/tls_stream.hpp\"\n#include <openssl/ssl.h>\n")
  file(WRITE ${WORK}/libs/tls/src/ok.cpp "#include \"tls/client_config.hpp\"\n#include <openssl/ssl.h>\n")
  file(WRITE ${WORK}/libs/release_manifest/src/digest.cpp "#include \"descriptor.hpp\"\n#include <openssl/evp.h>\n")
  file(WRITE ${WORK}/libs/i18n/tests/x_test.cpp "#include <openssl/evp.h>\n#include <curl/curl.h>\n")
  file(WRITE ${WORK}/launcher/src/platform/net_posix.cpp "#include <sys/socket.h>\n#include <unistd.h>\n")
  file(WRITE ${WORK}/launcher/src/platform/net_win.cpp "#include <winsock2.h>\n#include <windows.h>\n")
  file(WRITE ${WORK}/libs/release_manifest/src/descriptor_posix.cpp "#include <unistd.h>\n#include <cstdio>\n")
  file(WRITE ${WORK}/libs/tls/tests/x_test.cpp "#include <sys/socket.h>\n#include <unistd.h>\n")
endfunction()

set(_failures)

# One tree holds every case: the allowed tree, and each case's include added to its file. Each case
# must be refused on a line of its own that names its file and its include.
file(REMOVE_RECURSE ${WORK})
_write_allowed_tree()
foreach(case IN LISTS _cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 1 file)
  list(GET parts 2 inc)
  _include_of("${inc}" line shown)
  if(NOT EXISTS ${WORK}/${file})
    file(WRITE ${WORK}/${file} "#include <string>\n")
  endif()
  file(APPEND ${WORK}/${file} "${line}")
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${WORK} -P ${CHECK} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                ERROR_VARIABLE out)
string(REGEX MATCHALL "[^\n]+" _refusals "${out}")
foreach(case IN LISTS _cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 name)
  list(GET parts 1 file)
  list(GET parts 2 inc)
  _include_of("${inc}" line shown)
  set(found FALSE)
  foreach(refusal IN LISTS _refusals)
    string(STRIP "${refusal}" refusal)
    string(FIND "${refusal}" "${file}: " at_file)
    string(FIND "${refusal}" "${shown}" at_inc)
    if(at_file EQUAL 0 AND NOT at_inc EQUAL -1)
      set(found TRUE)
    endif()
  endforeach()
  if(rc EQUAL 0 OR NOT found)
    list(APPEND _failures "${name}: not refused (exit ${rc})")
  endif()
endforeach()
if(_failures)
  list(APPEND _failures "the check said:\n${out}")
endif()

# A row that names a file the tree lacks (a header renamed, a test removed) fails with CHECK_ROWS: in
# the small tree, the start-up main that _extra names is missing.
file(REMOVE_RECURSE ${WORK})
_write_allowed_tree()
execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${WORK} -DCHECK_ROWS=ON -P ${CHECK} RESULT_VARIABLE rc
                OUTPUT_VARIABLE out ERROR_VARIABLE out)
string(FIND "${out}" "a row names launcher/src/platform/process_win.hpp, which does not exist" at)
if(rc EQUAL 0 OR at EQUAL -1)
  list(APPEND _failures "a row naming a missing file: not refused (exit ${rc}):\n${out}")
endif()

# The link check of the configure step: a small project whose launcher libraries link what their
# rows allow (a library that holds a header the row names, a third-party library of the row, the
# system's libraries in platform/), and in each case one link that a row does not allow.
set(_link_cases
  "the texts link the whole engine|texts|launcher_engine"
  "the console links the window|console|launcher_gui"
  "status links curl|status|CURL::libcurl"
  "the engine links a system library|engine|ws2_32"
  "the console links a library its row does not name|console|protocol")
set(_link_folders
  "platform|launcher_platform|fs.cpp|text_util ws2_32 Threads::Threads"
  "engine|launcher_release_check|update_types.cpp|launcher_platform"
  "engine|launcher_engine|http.cpp|launcher_release_check launcher_platform CURL::libcurl"
  "texts|launcher_texts|texts.cpp|launcher_release_check launcher_platform"
  "status|launcher_status|status.cpp|launcher_platform protocol"
  "console|launcher_console|headless.cpp|launcher_engine launcher_texts launcher_status common"
  "gui|launcher_gui|gui.cpp|launcher_engine launcher_texts PkgConfig::IMGUI dl")

# Writes the small project, with `folder`'s library also linking `lib` (none when empty).
function(_write_link_project folder lib)
  set(top "cmake_minimum_required(VERSION 3.25)\nproject(layer_links NONE)\ninclude(${CHECK})\n")
  string(APPEND top "foreach(t CURL::libcurl PkgConfig::IMGUI text_util protocol common)\n")
  string(APPEND top "  add_library(\${t} INTERFACE IMPORTED)\nendforeach()\n")
  set(seen)
  foreach(row IN LISTS _link_folders)
    string(REPLACE "|" ";" parts "${row}")
    list(GET parts 0 f)
    list(GET parts 1 target)
    list(GET parts 2 source)
    list(GET parts 3 links)
    set(dir ${WORK}/launcher/src/${f})
    file(WRITE ${dir}/${source} "")
    set(text "add_library(${target} INTERFACE ${source})\ntarget_link_libraries(${target} INTERFACE ${links})\n")
    if(f STREQUAL folder AND lib)
      string(APPEND text "target_link_libraries(${target} INTERFACE ${lib})\n")
      set(lib "")
    endif()
    file(APPEND ${dir}/CMakeLists.txt "${text}")
    if(NOT f IN_LIST seen)
      list(APPEND seen ${f})
      string(APPEND top "add_subdirectory(launcher/src/${f})\n")
    endif()
  endforeach()
  string(APPEND top "cmake_language(DEFER CALL tsm_check_layer_links)\n")
  file(WRITE ${WORK}/CMakeLists.txt "${top}")
endfunction()

foreach(case IN LISTS _link_cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 name)
  list(GET parts 1 folder)
  list(GET parts 2 lib)
  file(REMOVE_RECURSE ${WORK})
  _write_link_project(${folder} ${lib})
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${WORK} -B ${WORK}/build RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE out)
  string(FIND "${out}" "(launcher/src/${folder}) links ${lib}" at)
  if(rc EQUAL 0 OR at EQUAL -1)
    list(APPEND _failures "${name}: not refused by the link check (exit ${rc}):\n${out}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
_write_link_project("" "")
execute_process(COMMAND ${CMAKE_COMMAND} -S ${WORK} -B ${WORK}/build RESULT_VARIABLE rc OUTPUT_VARIABLE out
                ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  list(APPEND _failures "allowed links refused:\n${out}")
endif()

# And the allowed tree alone passes.
file(REMOVE_RECURSE ${WORK})
_write_allowed_tree()
file(WRITE ${WORK}/launcher/src/console/headless.cpp "#include \"startup/env.hpp\"\n#include \"texts/texts.hpp\"\n")
execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${WORK} -P ${CHECK} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  list(APPEND _failures "allowed tree refused:\n${out}")
endif()
file(REMOVE_RECURSE ${WORK})

if(_failures)
  list(JOIN _failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
message(STATUS "layer check refuses every forbidden case")
