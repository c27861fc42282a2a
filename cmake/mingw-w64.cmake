# Cross-compiles for 64-bit Windows with MinGW-w64. The environment variable OV_WINDOWS_PREFIX names
# the prefix that scripts/build-windows-deps prints.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

# Only the posix variant has std::thread and std::mutex.
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# Remembered, because a build may configure again where the variable is not set.
if(NOT "$ENV{OV_WINDOWS_PREFIX}" STREQUAL "")
  set(OV_WINDOWS_PREFIX "$ENV{OV_WINDOWS_PREFIX}" CACHE PATH "The Windows dependencies" FORCE)
endif()
if(NOT IS_DIRECTORY "${OV_WINDOWS_PREFIX}")
  message(FATAL_ERROR "Set OV_WINDOWS_PREFIX to the path that scripts/build-windows-deps prints.")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES OV_WINDOWS_PREFIX)

# Programs come from this machine; headers, libraries and packages never do.
set(CMAKE_FIND_ROOT_PATH "${OV_WINDOWS_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "${OV_WINDOWS_PREFIX}/lib/pkgconfig")
unset(ENV{PKG_CONFIG_PATH})

# WINEPATH lets a test program find the DLLs that are shipped.
set(CMAKE_CROSSCOMPILING_EMULATOR env "WINEPATH=${CMAKE_BINARY_DIR}/bin" wine)
