// Replays the inputs kept in crashers/ (each once crashed or hung the reader) and a few thousand
// seeded damages of the twins' fixture through the reader and the writer.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <random>

#include "smf_builder.h"
#include "song_reader.h"

namespace singara {
namespace {

void ReadBothWays(const QByteArray& bytes) {
  const SongReading r = ReadSong(bytes);
  if (r.error != SongError::kNone) {
    EXPECT_FALSE(r.message.isEmpty());
    return;
  }
  EXPECT_EQ(ReadSong(WriteSong(r.song, 5)).error, SongError::kNone);
}

TEST(SongFuzzReplay, KeptInputs) {
  const QDir dir(QStringLiteral(SINGARA_PLAYER_CRASHERS_DIR));
  for (const QString& name : dir.entryList(QDir::Files)) {
    if (name == QLatin1String("README.md")) continue;
    SCOPED_TRACE(name.toStdString());
    QFile f(dir.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    ReadBothWays(f.readAll());
  }
}

TEST(SongFuzzReplay, SeededDamages) {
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
    ReadBothWays(bytes);
  }
}

}  // namespace
}  // namespace singara
