# The Windows launcher's console mode under Wine (included by tests/e2e/CMakeLists.txt when
# TSM_WINDOWS_BUILD_DIR names a Windows build folder). Each case runs in a process of its own; all of
# them share one Wine prefix, made fresh in the Windows build folder by the fixture test that comes
# first, whose Wine server stays up until the fixture's last test stops it.
find_program(TSM_WINE wine REQUIRED)
set(_tsm_wine_prefix ${TSM_WINDOWS_BUILD_DIR}/wine-e2e)
# Drive T: of the prefix: the tests' temporary folders (TMPDIR), in a folder that only its owner may
# change, as the launcher's trust rules ask of every folder above an install folder.
set(_tsm_wine_drive ${TSM_WINDOWS_BUILD_DIR}/wine-e2e-files)

add_library(tsm_wine_support STATIC wine_support.cpp)
target_link_libraries(tsm_wine_support PUBLIC tsm_e2e_support)
target_compile_definitions(tsm_wine_support PRIVATE
                           TSM_WINE_PROGRAM="${TSM_WINE}"
                           TSM_WINE_WINDOWS_BUILD="${TSM_WINDOWS_BUILD_DIR}"
                           TSM_WINE_PREFIX="${_tsm_wine_prefix}"
                           TSM_WINE_DRIVE_T="${_tsm_wine_drive}")
tsm_target_defaults(tsm_wine_support)

add_executable(e2e_wine_console_test wine_console_test.cpp)
target_link_libraries(e2e_wine_console_test PRIVATE tsm_wine_support tsm_http_test_server GTest::gtest
                                                    GTest::gtest_main)
target_compile_definitions(e2e_wine_console_test PRIVATE TSM_E2E_LAUNCHER_VERSION="${PROJECT_VERSION}")
tsm_target_defaults(e2e_wine_console_test)
# A case runs the launcher under Wine some 20 times, a few MB each way: the time limit only bounds a hang.
gtest_discover_tests(e2e_wine_console_test DISCOVERY_TIMEOUT 60
                     PROPERTIES LABELS wine TIMEOUT 900 FIXTURES_REQUIRED wine_e2e_prefix
                                ENVIRONMENT TMPDIR=${_tsm_wine_drive})

# The window of launcher.exe under Wine, each test with an Xvfb of its own; the pictures are compared
# with the Linux window's goldens. A test starts the launcher once or twice: the limit bounds a hang
# (make windows-test runs each test again once, as Wine has been seen to hang at a process's exit).
# They run one at a time (beside the console tests): the prefix's Wine server has one foreground
# window for all of its displays, and a window shown by another test would take the keys a test types.
add_executable(e2e_wine_window_test wine_window_test.cpp)
target_link_libraries(e2e_wine_window_test PRIVATE tsm_wine_support tsm_window_driver GTest::gtest GTest::gtest_main)
tsm_target_defaults(e2e_wine_window_test)
gtest_discover_tests(e2e_wine_window_test DISCOVERY_TIMEOUT 60
                     PROPERTIES LABELS wine TIMEOUT 60 FIXTURES_REQUIRED wine_e2e_prefix
                                RESOURCE_LOCK wine_e2e_foreground ENVIRONMENT TMPDIR=${_tsm_wine_drive})

add_test(NAME wine_e2e_prefix_start
         COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/wine-session start ${_tsm_wine_prefix} ${_tsm_wine_drive})
add_test(NAME wine_e2e_prefix_stop
         COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/wine-session stop ${_tsm_wine_prefix})
set_tests_properties(wine_e2e_prefix_start PROPERTIES FIXTURES_SETUP wine_e2e_prefix LABELS wine TIMEOUT 300)
set_tests_properties(wine_e2e_prefix_stop PROPERTIES FIXTURES_CLEANUP wine_e2e_prefix LABELS wine TIMEOUT 60)
