// Writes the fuzzer's seeds into the folder given: every demo song's karaoke file and the twins'
// fixture of the player's tests.
#include <QDir>
#include <QFile>
#include <cstdio>

#include "demo_data/catalogue.h"
#include "demo_data/kar.h"
#include "smf_builder.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: player_fuzz_seeds FOLDER\n", stderr);
    return 2;
  }
  const QDir dir(QString::fromLocal8Bit(argv[1]));
  auto write = [&](const QString& name, const QByteArray& bytes) {
    QFile f(dir.filePath(name));
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
  };
  const singara::demo::Catalogue catalogue = singara::demo::SampleCatalogue();
  int n = 0;
  for (const singara::demo::Song& song : catalogue.songs)
    if (!write(QStringLiteral("demo%1.kar").arg(++n),
               singara::demo::KarFile(song, singara::demo::PerformerName(catalogue, song))))
      return 1;
  return write(QStringLiteral("trio.mid"), singara::testing::Trio()) ? 0 : 1;
}
