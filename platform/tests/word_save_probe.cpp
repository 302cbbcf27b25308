// word_save_probe PATH COUNT: saves a document of COUNT paragraphs of 100 characters at PATH; exit
// status 1 with the reason on stderr when Save_As fails. The write tests run it where the folder
// is a small or read-only file system of its own.
#include <cstdint>
#include <cstdio>

#include "word_document.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  singara::Word_Document document;
  const int count = QString::fromLocal8Bit(argv[2]).toInt();
  uint32_t state = 12345;  // letters drawn by a fixed generator, so that the package hardly compresses
  for (int i = 0; i < count; ++i) {
    QString line;
    for (int k = 0; k < 100; ++k) {
      state = state * 1664525u + 1013904223u;
      line += QChar(0x0410 + static_cast<int>((state >> 16) % 64));
    }
    document.Insert_After(line);
    document.Insert_Paragraph_After();
  }
  QString error;
  if (!document.Save_As(QString::fromLocal8Bit(argv[1]), &error)) {
    std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
    return 1;
  }
  return 0;
}
