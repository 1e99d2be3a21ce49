# Helpers shared by the folders' CMakeLists.
include(${CMAKE_CURRENT_LIST_DIR}/TavrinTestScratch.cmake)

# tavrin_add_test(NAME <name> SOURCES <files...> LIBS <targets...> [ENV <VAR=value...>] [TIMEOUT <s>]
#                 [LABELS <labels...>])
# A GoogleTest program whose tests ctest discovers one by one. Each test runs
# without a display (Qt's offscreen platform), with its own runtime folder and
# with the build's test scratch folder as TMPDIR (TavrinTestScratch.cmake).
# LABELS, and the program's name, go on every test of the program. The label
# "threaded" marks programs whose tests run threads against each other and
# pass the thread sanitizer:
# the thread-sanitizer build (TAVRIN_TSAN) of the test command builds only
# those programs (target "threaded_tests") and runs them with
# `ctest -L threaded`.
function(tavrin_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  tavrin_use_test_pch(${T_NAME} ${T_LIBS})
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT})
  if("threaded" IN_LIST T_LABELS)
    set_property(GLOBAL APPEND PROPERTY TAVRIN_THREADED_TESTS ${T_NAME})
  endif()
  # gtest_discover_tests hands PROPERTIES on as a flat list, so an ENVIRONMENT
  # of several variables would keep only the first. Set it (and the labels) on
  # each discovered test from a file ctest reads after the discovery.
  set(test_env QT_QPA_PLATFORM=offscreen TAVRIN_BIN_DIR=${CMAKE_BINARY_DIR}/bin TAVRIN_SOURCE_DIR=${PROJECT_SOURCE_DIR}
               TMPDIR=${TAVRIN_TEST_SCRATCH} ${T_ENV})
  # The program's name is a label too: `ctest -L '^net_tests$'` runs one program's tests.
  set(labels ${T_NAME} ${T_LABELS})
  set(env_file ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_env.cmake)
  file(WRITE ${env_file}
       "foreach(test IN LISTS ${T_NAME}_TESTS)\n  set_tests_properties(\"\${test}\" PROPERTIES ENVIRONMENT \"${test_env}\" LABELS \"${labels}\" FIXTURES_REQUIRED tavrin_scratch)\nendforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${env_file})
endfunction()
