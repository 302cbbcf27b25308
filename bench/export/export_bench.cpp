// export_bench FOLDER OUT: the catalogue export of the installation in FOLDER with all six columns
// into the document OUT, as the program runs it (base, query, lyrics files, document, save).
// Timed from outside by farm-bench against python_docx_peer.py (see README.md).
#include <QCoreApplication>
#include <cstdio>

#include "Module_Export.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 3) {
    std::fputs("usage: export_bench FOLDER OUT\n", stderr);
    return 2;
  }
  singara::ExportOptions options;
  options.start_confirmed = true;
  options.lyricist = options.composer = options.first_line = true;
  options.file_name = QString::fromLocal8Bit(argv[2]);
  const singara::ExportResult r = singara::RunExport(QString::fromLocal8Bit(argv[1]), options, {});
  if (!r.ok) {
    std::fprintf(stderr, "%s\n", r.error.toLocal8Bit().constData());
    return 1;
  }
  std::printf("%ld songs\n", r.songs);
  return 0;
}
