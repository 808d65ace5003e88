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
  "a row names another header|libs/release_manifest/src/posix/descriptor.cpp|<fcntl.h>"
  "library reaches netinet|libs/tls/src/x.cpp|<netinet/in.h>"
  "library header reaches poll|libs/tls/include/tls/x.hpp|<poll.h>"
  "release tool reaches signal|tools/release-tool/src/verify.cpp|<signal.h>"
  "engine reaches start-up in angle brackets|launcher/src/engine/bad.cpp|<startup/env.hpp>"
  "library reaches the launcher in angle brackets|libs/tls/src/x.cpp|<engine/fetch.hpp>"
  "an include climbs out of its folder|launcher/src/engine/bad.cpp|engine/../startup/env.hpp"
  "an include in angle brackets climbs|launcher/src/gui/gui.cpp|<engine/../startup/cli.hpp>"
  "a library's include climbs|libs/release_manifest/src/posix/descriptor.cpp|../descriptor.hpp"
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
  "release tool reaches a private engine header|tools/release-tool/src/verify.cpp|engine/body_reader.hpp")

# An include line and the text the check's message must hold for it.
function(_include_of inc line_out shown_out)
  set(shown "\"${inc}\"")
  if(inc MATCHES "^<")
    set(shown "${inc}")
  endif()
  set(${shown_out} "${shown}" PARENT_SCOPE)
  set(${line_out} "#include ${shown}\n" PARENT_SCOPE)
endfunction()

# The allowed tree: only the platform layer includes the system's headers, a row names those of the
# records library's descriptor reads, and tests may use any; each third-party library is included where
# its row allows it, and a private header inside its own folder.
function(_write_allowed_tree)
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
  file(WRITE ${WORK}/libs/release_manifest/src/posix/descriptor.cpp "#include <unistd.h>\n#include <cstdio>\n")
  file(WRITE ${WORK}/libs/tls/tests/x_test.cpp "#include <sys/socket.h>\n#include <unistd.h>\n")
endfunction()

set(_failures)
foreach(case IN LISTS _cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 name)
  list(GET parts 1 file)
  list(GET parts 2 inc)
  file(REMOVE_RECURSE ${WORK})
  # Allowed includes beside the forbidden one, so that only the forbidden one can fail the check.
  _write_allowed_tree()
  _include_of("${inc}" line shown)
  file(WRITE ${WORK}/${file} "#include <string>\n${line}")
  execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${WORK} -P ${CHECK} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE out)
  string(FIND "${out}" "${file}" at)
  string(FIND "${out}" "${shown}" at_inc)
  if(rc EQUAL 0 OR at EQUAL -1 OR at_inc EQUAL -1)
    list(APPEND _failures "${name}: not refused (exit ${rc}):\n${out}")
  endif()
endforeach()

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
