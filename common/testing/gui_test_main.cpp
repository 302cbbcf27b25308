// The main of the test programs that show windows: one QApplication for the whole program, made
// on the main thread before the first test and gone after the last (Qt allows one a process).
// Listing the tests needs none.
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
