# The dependencies of a Windows build: static libraries from the prefix that scripts/build-windows-deps
# makes (TSM_WINDOWS_PREFIX, set by the toolchain file cmake/mingw-w64.cmake).
if(NOT TSM_WINDOWS_PREFIX OR NOT EXISTS "${TSM_WINDOWS_PREFIX}/.key")
  message(FATAL_ERROR "TSM_WINDOWS_PREFIX (${TSM_WINDOWS_PREFIX}) is not a prefix of scripts/build-windows-deps")
endif()
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(OPENSSL_ROOT_DIR "${TSM_WINDOWS_PREFIX}")

# ICU's common library with its stub data: headers declare the static library's symbols.
find_package(ICU REQUIRED COMPONENTS uc data)
set_property(TARGET ICU::uc APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS U_STATIC_IMPLEMENTATION)
set_property(TARGET ICU::uc APPEND PROPERTY INTERFACE_LINK_LIBRARIES ICU::data)
