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

# singara_test(NAME SOURCES... [LIBS libs...] [GUI])
# Registers one GoogleTest executable with CTest. GUI tests get Qt's offscreen platform so they
# run without a display.
function(singara_test name)
  cmake_parse_arguments(T "GUI" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE singara_options GTest::gtest GTest::gtest_main ${T_LIBS})
  target_compile_definitions(${name} PRIVATE
      SINGARA_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
      SINGARA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
      SINGARA_CORPUS_DIR="${CMAKE_SOURCE_DIR}/../shared/jet-corpus")
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
  if(T_GUI)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
endfunction()
