# qwk_add_test(<name> SOURCES <files...> LIBS <libraries...>)
# Builds one GoogleTest program into build/bin/ and registers its cases with CTest.
find_package(GTest REQUIRED)
include(GoogleTest)

function(qwk_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
    # Two properties of one value each: a list value would be split apart on its way to CTest.
    PROPERTIES ENVIRONMENT "QWK_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
               ENVIRONMENT_MODIFICATION "QWK_BIN_DIR=set:${CMAKE_BINARY_DIR}/bin"
               # The program's name, so that a suite can pick whole programs (ctest -L).
               LABELS ${name})
endfunction()

# qwk_add_test_folder(<name> LIBS <libraries...>)
# One test program per tests/ folder, made of every *_test.cpp in it.
function(qwk_add_test_folder name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(sources)
    qwk_add_test(${name} SOURCES ${sources} LIBS ${ARG_LIBS})
  endif()
endfunction()
