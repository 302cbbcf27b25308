// Replays the kept seeds and crashers of the page fuzzer, and deterministic damages of each seed
// (cut at every length, bytes flipped), in every build.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <random>

#include "read_pages.h"

namespace {

TEST(PageFuzzReplay, KeptInputsAndTheirDamagesReadWithoutFault) {
  const QDir dir(QStringLiteral(SINGARA_BAR_SEEDS_DIR));
  const QStringList seeds = dir.entryList(QDir::Files);
  ASSERT_FALSE(seeds.isEmpty());
  std::mt19937 random(7);
  for (const QString& name : seeds) {
    QFile f(dir.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray seed = f.readAll();
    for (qsizetype n = 0; n <= seed.size(); ++n)
      singara::bar::ReadEverything(reinterpret_cast<const uint8_t*>(seed.constData()),
                                   static_cast<size_t>(n));
    for (int round = 0; round < 300 && !seed.isEmpty(); ++round) {
      QByteArray damaged = seed;
      for (int k = 0; k < 4; ++k)
        damaged[static_cast<qsizetype>(random() % static_cast<unsigned>(damaged.size()))] =
            static_cast<char>(random());
      singara::bar::ReadEverything(reinterpret_cast<const uint8_t*>(damaged.constData()),
                                   static_cast<size_t>(damaged.size()));
    }
  }
}

}  // namespace
