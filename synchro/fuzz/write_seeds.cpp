// Writes the update fuzzer's seed (a sound Update.mdb) into the folder given; scripts/fuzz.sh runs
// it before the fuzzer.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <cstdio>

#include "fuzz_inputs.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 1;
  }
  const QByteArray seed = singara::fuzz::SeedUpdate();
  QFile f(QDir(QString::fromLocal8Bit(argv[1])).filePath(QStringLiteral("update-seed.mdb")));
  if (seed.isEmpty() || !f.open(QIODevice::WriteOnly) || f.write(seed) != seed.size()) {
    std::fprintf(stderr, "cannot write the seed\n");
    return 1;
  }
  return 0;
}
