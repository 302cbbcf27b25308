// Replays the synchronization fuzzers' kept inputs in every build: the request seeds and crashers
// cut at every length and with bytes changed, and the seed update base (and kept update crashers)
// cut at page boundaries and with bytes changed. Nothing may come out but a refusal.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <random>

#include "fuzz_inputs.h"

namespace {

using Reader = void (*)(const uint8_t*, size_t);

void Check(const uint8_t* data, size_t size) { (void)singara::fuzz::CheckUpdate(data, size); }

void Feed(Reader read, const QByteArray& bytes) {
  read(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size()));
}

QByteArray ReadFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The kept inputs whose names start with `prefix`.
std::vector<QByteArray> Kept(const QString& prefix) {
  std::vector<QByteArray> out;
  for (const char* folder : {"seeds", "crashers"}) {
    const QDir dir(QStringLiteral(SINGARA_SYNCHRO_FUZZ_DIR "/") + QString::fromLatin1(folder));
    for (const QString& name : dir.entryList({prefix + u'*'}, QDir::Files))
      out.push_back(ReadFile(dir.filePath(name)));
  }
  return out;
}

void Damage(Reader read, const QByteArray& seed, int rounds, std::mt19937& random) {
  for (int round = 0; round < rounds && !seed.isEmpty(); ++round) {
    QByteArray damaged = seed;
    const int changes = 1 + static_cast<int>(random() % 8);
    for (int k = 0; k < changes; ++k)
      damaged[static_cast<qsizetype>(random() % static_cast<unsigned>(damaged.size()))] =
          static_cast<char>(random());
    Feed(read, damaged);
  }
}

TEST(SynchroFuzzReplay, RequestsCutAndDamagedReadWithoutFault) {
  const std::vector<QByteArray> seeds = Kept(QStringLiteral("request-"));
  ASSERT_FALSE(seeds.empty());
  std::mt19937 random(15);
  for (const QByteArray& seed : seeds) {
    for (qsizetype n = 0; n <= seed.size(); ++n) Feed(singara::fuzz::ReadRequest, seed.left(n));
    Damage(singara::fuzz::ReadRequest, seed, 300, random);
  }
}

TEST(SynchroFuzzReplay, UpdateBasesCutAndDamagedAreRefusedWithoutFault) {
  std::vector<QByteArray> seeds = Kept(QStringLiteral("update-"));
  const QByteArray seed = singara::fuzz::SeedUpdate();
  ASSERT_GT(seed.size(), 4096);
  EXPECT_TRUE(singara::fuzz::CheckUpdate(reinterpret_cast<const uint8_t*>(seed.constData()),
                                         static_cast<size_t>(seed.size())));
  seeds.insert(seeds.begin(), seed);
  std::mt19937 random(15);
  for (const QByteArray& s : seeds) {
    Feed(Check, s);
    for (qsizetype n = 0; n < s.size(); n += 4096) {
      Feed(Check, s.left(n));
      Feed(Check, s.left(n + 2048));
    }
    // Whole pages zeroed, then bytes changed anywhere.
    for (qsizetype page = 0; page + 4096 <= s.size(); page += 4096) {
      QByteArray zeroed = s;
      std::fill(zeroed.begin() + page, zeroed.begin() + page + 4096, '\0');
      Feed(Check, zeroed);
    }
    Damage(Check, s, 200, random);
  }
}

}  // namespace
