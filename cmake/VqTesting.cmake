find_package(GTest REQUIRED)
include(GoogleTest)

# vq_add_gtest(name SOURCES ... [LIBS ...] [LABELS ...] [ENVIRONMENT ...])
# One executable per module; every test case runs as its own ctest test, in its
# own process, because much of the library's state is process-wide.
# Links the library's internals unless LIBS names vqagentapi (the shared object).
function(vq_add_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(NOT T_LIBS)
    set(T_LIBS vqagentapi_internal)
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  set(env "VQ_BUILD_DIR=${CMAKE_BINARY_DIR}" ${T_ENVIRONMENT})
  # The environment goes in through a launcher: gtest_discover_tests splits a
  # multi-entry ENVIRONMENT property apart, and every entry after the first
  # would be lost.
  set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env ${env})
  set(props TIMEOUT 120)
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${props})
endfunction()
