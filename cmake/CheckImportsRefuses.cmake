cmake_minimum_required(VERSION 3.25)
# cmake -DOBJDUMP=<objdump> -DOBJCOPY=<objcopy> -DEXE=<program.exe> -DCOPY=<copy.exe> -P CheckImportsRefuses.cmake
# The check of CheckImports.cmake itself: <copy.exe>, <program.exe> (which passes it) without its
# resources and so without its application manifest, is refused for that.

execute_process(COMMAND ${OBJCOPY} --remove-section .rsrc ${EXE} ${COPY} RESULT_VARIABLE copied ERROR_VARIABLE why)
if(NOT copied EQUAL 0)
  message(FATAL_ERROR "cannot copy ${EXE} without its resources: ${why}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${OBJDUMP} -DEXE=${COPY} -P ${CMAKE_CURRENT_LIST_DIR}/CheckImports.cmake
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0)
  message(FATAL_ERROR "${COPY}, which has no application manifest, passed: ${out}")
endif()
# (CMake wraps the message across lines.)
if(NOT err MATCHES "has[ \n]+no[ \n]+application[ \n]+manifest")
  message(FATAL_ERROR "${COPY}, which has no application manifest, was refused for another reason: ${err}")
endif()
message(STATUS "${COPY}, without an application manifest, is refused")
