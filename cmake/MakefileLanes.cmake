cmake_minimum_required(VERSION 3.25)
# The Makefile's LANES, the number of builds that share the memory: a positive whole number sets the
# job count's share, anything else is refused with its error before any command runs
# (cmake -DMAKE=<make> -DSOURCE=<tree> -P MakefileLanes.cmake). Each case is `make -n`, which prints
# the commands and runs none of them.
function(run_make lanes result out err)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=MAKEFLAGS --unset=MFLAGS --unset=MAKELEVEL --unset=JOBS
                          ${MAKE} -n --no-print-directory -C ${SOURCE} "LANES=${lanes}" programs
                  RESULT_VARIABLE code OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr)
  set(${result} ${code} PARENT_SCOPE)
  set(${out} "${stdout}" PARENT_SCOPE)
  set(${err} "${stderr}" PARENT_SCOPE)
endfunction()

set(failures 0)
# The empty value is checked on its own: a list does not hold it reliably.
foreach(lanes IN ITEMS "<empty>" "0" "00" "x" "-1" "1.5" "1 2" "2x")
  if(lanes STREQUAL "<empty>")
    set(lanes "")
  endif()
  run_make("${lanes}" code out err)
  if(code EQUAL 0 OR NOT err MATCHES "LANES must be a positive whole number, not \"${lanes}\"")
    message(SEND_ERROR "LANES=\"${lanes}\" was not refused (exit ${code}): ${err}${out}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
foreach(lanes IN ITEMS "1" "2" "16")
  run_make("${lanes}" code out err)
  if(NOT code EQUAL 0 OR NOT out MATCHES "cmake --build build -j [1-9][0-9]* --target launcher release-tool")
    message(SEND_ERROR "LANES=${lanes} was not taken (exit ${code}): ${err}${out}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} LANES cases went wrong")
endif()
