# Helpers shared by every library, program, test, fuzzer and benchmark of the project.

set(TSM_WARNINGS -Wall -Wextra -Wpedantic)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC 12's optimiser reports -Wrestrict and -Wmaybe-uninitialized inside libstdc++'s own string and
  # variant code (GCC bugs 105329 and 105562); they say nothing about our code.
  list(APPEND TSM_WARNINGS -Wno-restrict -Wno-maybe-uninitialized)
endif()
if(TSM_WERROR)
  list(APPEND TSM_WARNINGS -Werror)
endif()

# tsm_own_system_files(<list variable>): drops from the list the files of the other system's side. A file
# that only one system builds ends its name in _posix or _win (a test in _posix_test or _win_test).
function(tsm_own_system_files var)
  set(files ${${var}})
  if(WIN32)
    list(FILTER files EXCLUDE REGEX "_posix(_test)?\\.cpp$")
  else()
    list(FILTER files EXCLUDE REGEX "_win(_test)?\\.cpp$")
  endif()
  set(${var} ${files} PARENT_SCOPE)
endfunction()

# Hardening of every program and library, as the distributions build their packages: stack protector,
# stack clash protection, libstdc++'s cheap precondition checks, and a read-only relocation table
# resolved at start-up. No control-flow protection (CET): the system only turns it on for a program
# whose every linked object carries the IBT/SHSTK marking, and Debian's C start-up files and
# libimgui.a carry none, so the linker drops the marking whatever our own objects have. _FORTIFY_SOURCE needs
# optimisation and gets in the way of the sanitizers' own checks, so only optimised builds without them
# get it.
include(CheckCXXCompilerFlag)
add_compile_options(-fstack-protector-strong -D_GLIBCXX_ASSERTIONS)
set(_tsm_probed_flags -fstack-clash-protection)
if(MINGW)
  # MinGW's GCC 12 accepts stack clash protection but fails with an internal error on SEH stack
  # allocations (in <expected> and <variant>): Windows probes its stack pages by itself anyway.
  list(REMOVE_ITEM _tsm_probed_flags -fstack-clash-protection)
endif()
foreach(flag IN LISTS _tsm_probed_flags)
  string(MAKE_C_IDENTIFIER "TSM_HAS${flag}" has_flag)
  check_cxx_compiler_flag(${flag} ${has_flag})
  if(${has_flag})
    add_compile_options(${flag})
  endif()
endforeach()
if(NOT TSM_SANITIZE AND NOT TSM_FUZZ)
  add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
endif()
if(MINGW)
  # On MinGW the stack protector and the fortified functions live in libssp, which the driver links
  # when it sees the flag. A PE executable has no RELRO; dynamic base, NX and high-entropy addresses are
  # the linker's defaults (checked by cmake/CheckHardening.cmake). Static libstdc++ with C++23 defines
  # std::type_info::operator== twice as soon as two typeids are compared (GCC bug 110572).
  add_link_options(-fstack-protector-strong LINKER:--dynamicbase LINKER:--nxcompat LINKER:--high-entropy-va
                   LINKER:--allow-multiple-definition)
else()
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()

if(TSM_SANITIZE AND WIN32)
  message(FATAL_ERROR "TSM_SANITIZE: MinGW has no AddressSanitizer")
endif()
if(TSM_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(TSM_FUZZ)
  # clang 16 implements everything libstdc++ 12's <expected> needs but still reports the older
  # concepts level, which hides the header; state the level it really supports.
  add_compile_options(-D__cpp_concepts=202002L -Wno-builtin-macro-redefined
                      -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Each test's time limit: natively a bound for a hung test, as `make test` gives, far beyond any test's
# time on a loaded machine. Under Wine a test is retried once (make windows-test), since Wine has been
# seen to hang at a process's exit: a shorter limit there keeps such a hang cheap, which is still
# twice the longest test's time under Wine on two cores six times oversubscribed (a minute and a half).
if(CMAKE_CROSSCOMPILING)
  set(TSM_TEST_TIMEOUT 180)
else()
  set(TSM_TEST_TIMEOUT 300)
endif()

# tsm_target_defaults(<target>): warnings and language level for our own code.
function(tsm_target_defaults target)
  target_compile_options(${target} PRIVATE ${TSM_WARNINGS})
  target_compile_features(${target} PUBLIC cxx_std_23)
endfunction()

# tsm_release_definitions(<target> [TOOL]): the development release key for a program that publishes
# releases (DEV_RELEASE_SEED, DEV_RELEASE_PUBKEY); with TOOL also the path of the built release-tool
# (RELEASE_TOOL_PATH), which the target then depends on.
function(tsm_release_definitions target)
  cmake_parse_arguments(ARG "TOOL" "" "" ${ARGN})
  target_compile_definitions(${target} PRIVATE DEV_RELEASE_SEED="${TSM_DEV_RELEASE_SEED}"
                                               DEV_RELEASE_PUBKEY="${TSM_DEV_RELEASE_PUBKEY}")
  if(ARG_TOOL)
    target_compile_definitions(${target} PRIVATE RELEASE_TOOL_PATH="$<TARGET_FILE:release-tool>")
    add_dependencies(${target} release-tool)
  endif()
endfunction()

# tsm_add_library(<name> SOURCES ... [DEPS ...]): a static library with include/ as its public headers;
# every one may use the header-only helpers of libs/common. Of the sources named *_posix.cpp and *_win.cpp
# (one system's side), only those of the target system are built.
function(tsm_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  tsm_own_system_files(ARG_SOURCES)
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC common ${ARG_DEPS})
  tsm_target_defaults(${name})
endfunction()

# tsm_add_gtest(<name> SOURCES ... [DEPS ...] [LABELS ...]): a GoogleTest executable registered with CTest.
function(tsm_add_gtest name)
  if(TSM_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  tsm_target_defaults(${name})
  set(props TIMEOUT ${TSM_TEST_TIMEOUT})
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  # A cross-built test lists its cases when the tests run (under the emulator), not when it is built.
  set(mode)
  if(CMAKE_CROSSCOMPILING)
    set(mode DISCOVERY_MODE PRE_TEST)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 ${mode} PROPERTIES ${props})
endfunction()

# tsm_add_fuzzer(<name> SOURCE <file> CORPUS <dir> [DEPS ...]):
# with TSM_FUZZ a libFuzzer binary; otherwise a program that replays every file of the seed corpus
# through the same entry point, registered with CTest (so the sanitizer build checks the corpus).
function(tsm_add_fuzzer name)
  cmake_parse_arguments(ARG "" "SOURCE;CORPUS" "DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCE})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} tsm_fuzz_support)
  tsm_target_defaults(${name})
  if(TSM_FUZZ)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    if(NOT TARGET fuzzers)
      add_custom_target(fuzzers)
    endif()
    add_dependencies(fuzzers ${name})
  else()
    target_link_libraries(${name} PRIVATE tsm_fuzz_replay)
    add_test(NAME fuzz_replay.${name} COMMAND ${name} ${ARG_CORPUS})
    set_tests_properties(fuzz_replay.${name} PROPERTIES LABELS fuzz TIMEOUT 300)
  endif()
endfunction()

# tsm_add_benchmark(<name> SOURCES ... [DEPS ...]): a Google Benchmark program (not a test).
function(tsm_add_benchmark name)
  if(TSM_FUZZ OR NOT TSM_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  tsm_target_defaults(${name})
endfunction()

# tsm_embed_file(<target> <file> <symbol>): compiles <file> into <target> as
#   extern const unsigned char <symbol>[]; extern const std::size_t <symbol>_size;
# regenerated whenever the file changes.
function(tsm_embed_file target file symbol)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embed/${symbol}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${file} -DOUTPUT=${out} -DSYMBOL=${symbol}
            -P ${PROJECT_SOURCE_DIR}/cmake/EmbedFile.cmake
    DEPENDS ${file} ${PROJECT_SOURCE_DIR}/cmake/EmbedFile.cmake
    COMMENT "Embedding ${file}")
  target_sources(${target} PRIVATE ${out})
endfunction()

# tsm_glob_tests(<prefix> <dir> DEPS ...): every <dir>/*_test.cpp becomes the test program
# <prefix>_<name>, so a test file added by one change never breaks the build of another's. Files named
# *_posix_test.cpp or *_win_test.cpp test one system's side and are built for that system only.
function(tsm_glob_tests prefix dir)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  tsm_own_system_files(tests)
  foreach(test IN LISTS tests)
    get_filename_component(name ${test} NAME_WE)
    tsm_add_gtest(${prefix}_${name} SOURCES ${test} DEPS ${ARG_DEPS})
    if(TARGET ${prefix}_${name})
      target_include_directories(${prefix}_${name} PRIVATE ${dir})
    endif()
  endforeach()
endfunction()

# tsm_glob_fuzzers_and_benchmarks(DEPS ...): every fuzz/*_fuzz.cpp of the current folder becomes a fuzz
# target with its seed corpus fuzz/corpus/<name>/, every bench/*_bench.cpp a benchmark program.
function(tsm_glob_fuzzers_and_benchmarks)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB fuzzers CONFIGURE_DEPENDS fuzz/*_fuzz.cpp)
  foreach(fuzzer IN LISTS fuzzers)
    get_filename_component(name ${fuzzer} NAME_WE)
    tsm_add_fuzzer(${name} SOURCE ${fuzzer} CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${name}
                   DEPS ${ARG_DEPS})
  endforeach()
  file(GLOB benches CONFIGURE_DEPENDS bench/*_bench.cpp)
  foreach(bench IN LISTS benches)
    get_filename_component(name ${bench} NAME_WE)
    tsm_add_benchmark(${name} SOURCES ${bench} DEPS ${ARG_DEPS})
  endforeach()
endfunction()

# tsm_add_hardening_test(<test> <target> [GUI] [NO_CHECKED_CALLS]): a test that reads the hardening of
# the executable <target> back from its file (cmake/CheckHardening.cmake: ELF through readelf, Windows'
# PE through objdump, and with GUI that it is a window program). Calls of the fortified C library
# functions are expected of optimised builds without sanitizers, unless NO_CHECKED_CALLS says that the
# program's code makes none whose size the compiler cannot prove.
function(tsm_add_hardening_test test target)
  cmake_parse_arguments(ARG "GUI;NO_CHECKED_CALLS" "" "" ${ARGN})
  if(TSM_FUZZ)
    return()
  endif()
  set(fortified OFF)
  if(NOT TSM_SANITIZE AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug" AND NOT ARG_NO_CHECKED_CALLS)
    set(fortified ON)
  endif()
  if(WIN32 AND CMAKE_OBJDUMP)
    set(reader -DOBJDUMP=${CMAKE_OBJDUMP} -DGUI=${ARG_GUI})
  elseif(CMAKE_READELF)
    set(reader -DREADELF=${CMAKE_READELF})
  else()
    return()
  endif()
  add_test(NAME ${test}
           COMMAND ${CMAKE_COMMAND} ${reader} -DEXE=$<TARGET_FILE:${target}> -DFORTIFIED=${fortified}
                   -P ${PROJECT_SOURCE_DIR}/cmake/CheckHardening.cmake)
endfunction()
