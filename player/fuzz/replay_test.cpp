// Replays the inputs kept in crashers/ (each once crashed or hung the reader) and a few thousand
// seeded damages of the twins' fixture through the reader and the writer.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <random>

#include "Song_Reader.h"
#include "smf_builder.h"

namespace singara {
namespace {

void Read_Both_Ways(const QByteArray& bytes) {
  const Song_Reading r = Read_Song(bytes);
  if (r.error != Song_Error::kNone) {
    EXPECT_FALSE(r.message.isEmpty());
    return;
  }
  EXPECT_EQ(Read_Song(Write_Song(r.song, 5)).error, Song_Error::kNone);
}

TEST(Song_Fuzz_Replay, KeptInputs) {
  const QDir dir(QStringLiteral(SINGARA_PLAYER_CRASHERS_DIR));
  for (const QString& name : dir.entryList(QDir::Files)) {
    if (name == QLatin1String("README.md")) continue;
    SCOPED_TRACE(name.toStdString());
    QFile f(dir.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    Read_Both_Ways(f.readAll());
  }
}

TEST(Song_Fuzz_Replay, SeededDamages) {
  const QByteArray base = testing::Trio();
  std::mt19937 random(17);
  for (int round = 0; round < 3000; ++round) {
    QByteArray bytes = base;
    const int changes = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < changes; ++i) {
      const auto at = static_cast<qsizetype>(random() % static_cast<uint32_t>(bytes.size()));
      switch (random() % 3) {
        case 0:
          bytes[at] = static_cast<char>(random());
          break;
        case 1:
          bytes.truncate(at);
          break;
        default:
          bytes.insert(at, static_cast<char>(random()));
          break;
      }
      if (bytes.isEmpty()) break;
    }
    Read_Both_Ways(bytes);
  }
}

}  // namespace
}  // namespace singara
