cmake_minimum_required(VERSION 3.25)
# cmake -DOBJDUMP=<objdump> -DEXE=<program.exe> -P CheckImportsRefuses.cmake
# The check of CheckImports.cmake itself: <program.exe>, a program that passes it but for its
# application manifest (launcher.exe without its resources), is refused for that.

execute_process(COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${OBJDUMP} -DEXE=${EXE} -P ${CMAKE_CURRENT_LIST_DIR}/CheckImports.cmake
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0)
  message(FATAL_ERROR "${EXE}, which has no application manifest, passed: ${out}")
endif()
# (CMake wraps the message across lines.)
if(NOT err MATCHES "has[ \n]+no[ \n]+application[ \n]+manifest")
  message(FATAL_ERROR "${EXE}, which has no application manifest, was refused for another reason: ${err}")
endif()
message(STATUS "${EXE}, without an application manifest, is refused")
