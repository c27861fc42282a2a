# The kinds of target that the project has. Test, fuzz and benchmark programs are built only when
# their group (`tests`, `fuzzers`, `benchmarks`) or they themselves are asked for.

add_custom_target(tests)
add_custom_target(fuzzers)
add_custom_target(benchmarks)

# ov_add_library(NAME SOURCES ... [LIBRARIES ...]): code that runs inside the host.
function(ov_add_library name)
  cmake_parse_arguments(arg "" "" "SOURCES;LIBRARIES" ${ARGN})
  add_library(${name} STATIC ${arg_SOURCES})
  target_link_libraries(${name} PUBLIC ${arg_LIBRARIES} ov_support ov_host)
endfunction()

# ov_add_plugin(NAME LIBRARY): bin/NAME.so or NAME.dll, made from the library that defines
# ov_NAME_module. That descriptor is all it exports.
function(ov_add_plugin name library)
  add_library(${name} MODULE)
  target_sources(${name} PRIVATE $<TARGET_OBJECTS:${library}>)
  target_link_libraries(${name} PRIVATE ${library})
  set_target_properties(${name} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${OV_BIN_DIR})
  if(NOT WIN32)
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}.exports)
    file(CONFIGURE OUTPUT ${script} CONTENT "{ global: ov_${name}_module; local: *; };\n")
    target_link_options(${name} PRIVATE LINKER:--version-script=${script})
    if(NOT OV_FUZZ) # clang leaves the sanitizers' symbols to the program
      target_link_options(${name} PRIVATE LINKER:--no-undefined)
    endif()
  endif()
endfunction()

function(ov_add_program name group)
  cmake_parse_arguments(arg "" "" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${name} EXCLUDE_FROM_ALL ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES} ov_fixture)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/${group})
  add_dependencies(${group} ${name})
endfunction()

# ov_add_test(NAME SOURCES ... [LIBRARIES ...]): a GoogleTest program. It runs in the project's root.
function(ov_add_test name)
  ov_add_program(${name} tests ${ARGN})
  target_link_libraries(${name} PRIVATE GTest::gmock_main)
  if(WIN32) # Wine takes too long to start for a process per case
    add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  endif()
endfunction()

# ov_add_system_test(NAME): NAME.py, a unittest module that drives ovrun.
function(ov_add_system_test name)
  add_test(NAME system.${name} COMMAND ${OV_PYTHON} -B ${CMAKE_CURRENT_SOURCE_DIR}/${name}.py -v
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  set_tests_properties(system.${name} PROPERTIES ENVIRONMENT "OVRUN=$<TARGET_FILE:ovrun>")
endfunction()

# ov_add_system_test_cases(NAME CLASS): the same, with each test method of CLASS as an entry of its
# own, system.NAME.METHOD, so that the cases run side by side; under Wine, whose registry they
# share, one after the other.
function(ov_add_system_test_cases name class)
  set(source ${CMAKE_CURRENT_SOURCE_DIR}/${name}.py)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(STRINGS ${source} methods REGEX "^    def test_[A-Za-z0-9_]+\\(")
  foreach(line IN LISTS methods)
    string(REGEX REPLACE "^    def (test_[A-Za-z0-9_]+)\\(.*" "\\1" method "${line}")
    add_test(NAME system.${name}.${method}
      COMMAND ${OV_PYTHON} -B ${source} -v ${class}.${method} WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
    set_tests_properties(system.${name}.${method} PROPERTIES ENVIRONMENT "OVRUN=$<TARGET_FILE:ovrun>")
    if(WIN32)
      set_tests_properties(system.${name}.${method} PROPERTIES RESOURCE_LOCK system.${name})
    endif()
  endforeach()
endfunction()

# ov_add_fuzzer(NAME SOURCES ... [LIBRARIES ...]): a libFuzzer target whose inputs are in
# fuzz/corpus/NAME. Without libFuzzer it is a test that replays them.
function(ov_add_fuzzer name)
  if(OV_FUZZ)
    ov_add_program(${name}_fuzz fuzzers ${ARGN})
    target_link_options(${name}_fuzz PRIVATE -fsanitize=fuzzer)
  else()
    ov_add_program(${name}_fuzz tests ${ARGN})
    target_link_libraries(${name}_fuzz PRIVATE ov_fuzz_replay)
    add_test(NAME corpus.${name} COMMAND ${name}_fuzz ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  endif()
endfunction()

# ov_add_benchmark(NAME SOURCES ... [LIBRARIES ...]): a program that prints rows for scripts/bench.
function(ov_add_benchmark name)
  ov_add_program(${name}_bench benchmarks ${ARGN})
  target_link_libraries(${name}_bench PRIVATE ov_bench)
endfunction()
