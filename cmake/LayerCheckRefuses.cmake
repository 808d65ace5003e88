cmake_minimum_required(VERSION 3.25)
# Shows that the layer check refuses what it must: each case is a small tree holding one forbidden
# include (and one allowed one), and the check must fail naming it
# (cmake -DCHECK=<LayerCheck.cmake> -DWORK=<scratch folder> -P LayerCheckRefuses.cmake).
set(_cases
  "engine reaches start-up|launcher/src/engine/bad.cpp|startup/env.hpp"
  "start-up beyond main reaches the console|launcher/src/startup/cli.cpp|console/headless.hpp"
  "console reaches start-up's command line|launcher/src/console/headless.cpp|startup/cli.hpp"
  "status reaches the engine|launcher/src/status/status.cpp|engine/http.hpp"
  "include without its folder|launcher/src/texts/texts.cpp|update_types.hpp"
  "library reaches the launcher|libs/tls/src/x.cpp|engine/fetch.hpp"
  "release tool reaches start-up|tools/release-tool/src/verify.cpp|startup/env.hpp")

set(_failures)
foreach(case IN LISTS _cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 name)
  list(GET parts 1 file)
  list(GET parts 2 inc)
  file(REMOVE_RECURSE ${WORK})
  # Allowed includes beside the forbidden one, so that only the forbidden one can fail the check.
  file(WRITE ${WORK}/launcher/src/startup/main.cpp "#include \"console/headless.hpp\"\n#include \"startup/env.hpp\"\n")
  file(WRITE ${WORK}/launcher/src/engine/ok.cpp "#include \"engine/ok.hpp\"\n#include \"base/log.hpp\"\n#include <vector>\n")
  file(WRITE ${WORK}/${file} "#include <string>\n#include \"${inc}\"\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${WORK} -P ${CHECK} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE out)
  string(FIND "${out}" "${file}" at)
  string(FIND "${out}" "\"${inc}\"" at_inc)
  if(rc EQUAL 0 OR at EQUAL -1 OR at_inc EQUAL -1)
    list(APPEND _failures "${name}: not refused (exit ${rc}):\n${out}")
  endif()
endforeach()

# And the allowed tree alone passes.
file(REMOVE_RECURSE ${WORK})
file(WRITE ${WORK}/launcher/src/startup/main.cpp "#include \"console/headless.hpp\"\n#include \"startup/env.hpp\"\n")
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
