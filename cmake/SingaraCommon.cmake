# One interface target carries the language level, the warnings and Qt's strictness defines;
# every target of the suite links it.
add_library(singara_options INTERFACE)
target_compile_features(singara_options INTERFACE cxx_std_20)
target_compile_options(singara_options INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                       -Wcast-align -Woverloaded-virtual -Wimplicit-fallthrough)
target_compile_definitions(singara_options INTERFACE
    QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_CAST_FROM_BYTEARRAY QT_NO_URL_CAST_FROM_STRING
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT QT_NO_FOREACH QT_NO_KEYWORDS)
if(SINGARA_WERROR)
  # GCC 12 reports false "maybe uninitialized" warnings through std::optional at -O2; they stay
  # warnings.
  target_compile_options(singara_options INTERFACE -Werror -Wno-error=maybe-uninitialized)
endif()
if(SINGARA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

include(GoogleTest)

# singara_test(NAME SOURCES... [LIBS libs...] [ENVIRONMENT VAR=value...] [GUI] [APPLICATION])
# Builds one GoogleTest executable; CTest runs each of its cases as a test of its own (found when
# ctest starts), so `ctest -j` spreads a long program over the cores. Every case may take 600 s.
# GUI tests get Qt's offscreen platform (they run without a display) and the leak checker's
# suppressions for what fontconfig keeps. APPLICATION (a GUI test) runs under the main of
# singara_testing_gui, which makes the program's one QApplication. Tests find the corpus and
# mdb-reader through jet/testing/test_resources.h.
function(singara_test name)
  cmake_parse_arguments(T "GUI;APPLICATION" "" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  if(NOT GTest_FOUND)
    add_executable(${name} EXCLUDE_FROM_ALL ${T_SOURCES} ${T_UNPARSED_ARGUMENTS})
    return()
  endif()
  add_executable(${name} ${T_SOURCES} ${T_UNPARSED_ARGUMENTS})
  if(T_APPLICATION)
    set(T_GUI TRUE)
    set(test_main singara_testing_gui)
  else()
    set(test_main GTest::gtest_main)
  endif()
  target_link_libraries(${name} PRIVATE singara_options GTest::gtest ${test_main} ${T_LIBS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/jet/testing)
  target_compile_definitions(${name} PRIVATE
      SINGARA_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
      SINGARA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
      SINGARA_CORPUS_DIR="${CMAKE_SOURCE_DIR}/../shared/jet-corpus")
  set(env ${T_ENVIRONMENT})
  if(T_GUI)
    list(APPEND env "QT_QPA_PLATFORM=offscreen"
         "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/common/tests/lsan.supp")
  endif()
  # The environment goes in through `cmake -E env` in front of the test program (for the listing
  # of the cases too): a list of variables does not survive the discovered tests' properties.
  if(env)
    set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env ${env})
  endif()
  gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 120
      NO_PRETTY_VALUES
      PROPERTIES TIMEOUT 600)
endfunction()
