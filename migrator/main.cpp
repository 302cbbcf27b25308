// Migrator: start-up. The old base conversion records no version and knows no installation
// switch.
#include <QApplication>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  return 0;
}
