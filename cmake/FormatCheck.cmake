# Fails when a C++ file of the tree differs from what clang-format makes of it under .clang-format.
# cmake -DSOURCE=<tree> -DCLANG_FORMAT=<program> -P FormatCheck.cmake
file(GLOB_RECURSE files LIST_DIRECTORIES false
     "${SOURCE}/launcher/*.cpp" "${SOURCE}/launcher/*.hpp" "${SOURCE}/libs/*.cpp" "${SOURCE}/libs/*.hpp"
     "${SOURCE}/tools/*.cpp" "${SOURCE}/tools/*.hpp" "${SOURCE}/tests/*.cpp" "${SOURCE}/tests/*.hpp")
list(LENGTH files count)
if(count EQUAL 0)
  message(FATAL_ERROR "no C++ files under ${SOURCE}")
endif()
execute_process(COMMAND "${CLANG_FORMAT}" --style=file --dry-run --Werror ${files}
                WORKING_DIRECTORY "${SOURCE}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "these files are not formatted: run clang-format-14 -i on them")
endif()
message(STATUS "${count} files formatted as .clang-format says")
