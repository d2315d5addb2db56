# kortan_test(NAME SOURCES... LIBS libs...): one GoogleTest executable under
# build/tests, registered with ctest.
function(kortan_test name)
  if(NOT KORTAN_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  # Tests that drive POSIX-only test doubles (pipes with fork, an HTTP test
  # server from a Linux-only library) are left out of the Windows build; the
  # code they test runs there through the black-box runs under wine.
  if(KORTAN_WINDOWS_CROSS AND name IN_LIST KORTAN_POSIX_ONLY_TESTS)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  # Under wine the tests are listed when ctest runs, not while building.
  set(mode POST_BUILD)
  if(KORTAN_WINDOWS_CROSS)
    set(mode PRE_TEST)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 DISCOVERY_MODE ${mode}
                       PROPERTIES ENVIRONMENT "KORTAN_BUILD_DIR=${PROJECT_BINARY_DIR}")
endfunction()

# kortan_library(NAME [DIR dir] [EXCLUDE files...] LIBS libs... [TEST_LIBS libs...]):
# a static library from every .cc in the directory except *_test.cc, plus a
# test executable NAME_test from the *_test.cc files when there are any.
# Adding a source file to a directory needs no edit here.
function(kortan_library name)
  cmake_parse_arguments(L "" "DIR" "EXCLUDE;LIBS;TEST_LIBS" ${ARGN})
  if(NOT L_DIR)
    set(L_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(GLOB all CONFIGURE_DEPENDS ${L_DIR}/*.cc)
  file(GLOB tests CONFIGURE_DEPENDS ${L_DIR}/*_test.cc)
  set(srcs ${all})
  if(tests)
    list(REMOVE_ITEM srcs ${tests})
  endif()
  foreach(ex ${L_EXCLUDE})
    list(REMOVE_ITEM srcs ${L_DIR}/${ex})
  endforeach()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${L_LIBS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${L_LIBS})
  endif()
  if(tests)
    kortan_test(${name}_test SOURCES ${tests} LIBS ${name} ${L_TEST_LIBS})
  endif()
endfunction()
