# How everything in the project is compiled.

option(OV_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(OV_FUZZ "Link the fuzz targets with libFuzzer (needs clang)" OFF)

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

# Chooses between the source files *_windows.cpp and *_posix.cpp.
if(WIN32)
  set(OV_PLATFORM windows)
else()
  set(OV_PLATFORM posix)
endif()

# bin/ holds what is shipped, and works wherever it is copied.
set(OV_BIN_DIR ${PROJECT_BINARY_DIR}/bin)
set(CMAKE_BUILD_RPATH_USE_ORIGIN ON)
if(WIN32)
  file(GLOB dependency_dlls ${OV_WINDOWS_PREFIX}/bin/*.dll)
  file(COPY ${dependency_dlls} DESTINATION ${OV_BIN_DIR})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${dependency_dlls})
endif()

include_directories(${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
add_compile_options(
  -Wall -Wextra -Wconversion -Wno-sign-conversion -Wshadow -Wformat=2 -Wno-format-nonliteral
  -Wimplicit-fallthrough -Wmissing-declarations -Wnon-virtual-dtor -Werror
  -fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)

if(OV_SANITIZE)
  set(sanitizers -fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all)
  add_compile_options(${sanitizers} -fno-omit-frame-pointer)
  add_compile_definitions(_GLIBCXX_ASSERTIONS)
  add_link_options(${sanitizers})
endif()
if(OV_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
