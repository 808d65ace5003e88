# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (the posix-threads variant of GCC, so that
# std::thread and std::mutex work). The prefix of the cross-built dependencies
# (scripts/build-windows-deps) is TSM_WINDOWS_PREFIX, from the cache or the environment; programs built
# here run through Wine (the tests' emulator).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TSM_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TSM_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TSM_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TSM_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${TSM_MINGW_TRIPLE}-gcc-ar-posix)
set(CMAKE_RANLIB ${TSM_MINGW_TRIPLE}-gcc-ranlib-posix)
set(CMAKE_OBJDUMP ${TSM_MINGW_TRIPLE}-objdump)
set(CMAKE_STRIP ${TSM_MINGW_TRIPLE}-strip)

if(NOT TSM_WINDOWS_PREFIX AND DEFINED ENV{TSM_WINDOWS_PREFIX})
  set(TSM_WINDOWS_PREFIX "$ENV{TSM_WINDOWS_PREFIX}")
endif()
set(TSM_WINDOWS_PREFIX "${TSM_WINDOWS_PREFIX}" CACHE PATH "Prefix of the cross-built dependencies")
# Try-compile projects see the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TSM_WINDOWS_PREFIX)

# Only the MinGW sysroot and the dependency prefix: the host's own headers and libraries never.
set(CMAKE_FIND_ROOT_PATH /usr/${TSM_MINGW_TRIPLE} ${TSM_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "${TSM_WINDOWS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Everything is linked statically: one executable that needs no DLL beyond the system's.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
