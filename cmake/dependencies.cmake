# The installed libraries, as the targets dep::apr, dep::ssl, dep::crypto, dep::zlib, dep::yajl,
# dep::cares and dep::http_parser.

find_package(PkgConfig REQUIRED)

function(ov_find_dependency name package)
  pkg_check_modules(${name} REQUIRED IMPORTED_TARGET GLOBAL ${package})
  add_library(dep::${name} ALIAS PkgConfig::${name})
endfunction()

ov_find_dependency(apr apr-1)
ov_find_dependency(ssl libssl)
ov_find_dependency(crypto libcrypto)
ov_find_dependency(zlib zlib)
ov_find_dependency(yajl yajl)
ov_find_dependency(cares libcares)

find_library(HTTP_PARSER_LIBRARY http_parser REQUIRED)
find_path(HTTP_PARSER_INCLUDE_DIR http_parser.h REQUIRED)
add_library(dep::http_parser INTERFACE IMPORTED GLOBAL)
target_link_libraries(dep::http_parser INTERFACE ${HTTP_PARSER_LIBRARY})
target_include_directories(dep::http_parser INTERFACE ${HTTP_PARSER_INCLUDE_DIR})

find_package(GTest REQUIRED)
include(GoogleTest)

# Debian's own interpreter: it is the one that sees python3-pysnmp4.
find_program(OV_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
