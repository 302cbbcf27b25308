// What each setting does to the sound, measured from renders of small fixtures with TimGM6mb;
// a key change while a note is held; the cues against the tempo map and the melody's notes.
#include "Sound.h"

#include <gtest/gtest.h>

#include <QFile>
#include <cmath>

#include "demo_data/catalogue.h"
#include "demo_data/kar.h"
#include "player_fixture.h"
#include "smf_builder.h"
#include "song_reader.h"

namespace singara {
namespace {

using testing::DecodeWav;
using testing::Smf;
using testing::TrackBuilder;
using testing::Wav;

constexpr size_t kRate = 44100;

// A flute note (melody, with one syllable), a bass note and hi-hat hits, all over two seconds.
QByteArray HeldNotes(int melody_key, bool drums) {
  TrackBuilder words, tune, bass, hat;
  words.Text(0, QStringLiteral("Ааа"));
  tune.Name(QStringLiteral("Melody")).Event(0, {0xC0, 73}).Note(0, 0, melody_key, 1920);
  bass.Event(0, {0xC1, 33}).Note(0, 1, 33, 1920);
  for (int i = 0; i < 8; ++i) hat.Note(i == 0 ? 0 : 0, 9, 42, 240);
  std::vector<QByteArray> tracks{words.Chunk(), tune.Chunk(), bass.Chunk()};
  if (drums) tracks.push_back(hat.Chunk());
  return Smf(1, 480, tracks);
}

// The first and the last moment (in frames) a sound starts after at least 50 ms below the line.
std::pair<size_t, size_t> FirstAndLastOnset(const Wav& w) {
  const float line = 0.02f;
  size_t quiet = kRate, first = 0, last = 0;
  bool any = false;
  for (size_t i = 0; i < w.Frames(); ++i) {
    const bool loud = std::fabs(w.left[i]) > line || std::fabs(w.right[i]) > line;
    if (loud && quiet >= kRate / 20) {
      if (!any) first = i;
      last = i;
      any = true;
    }
    quiet = loud ? 0 : quiet + 1;
  }
  return {first, last};
}

class PlayerSound : public ::testing::Test {
 protected:
  testing::PlayerInstallation in_;
};

TEST_F(PlayerSound, KeyMovesFundamentalsButNotDrums) {
  in_.Write(QStringLiteral("held.mid"), HeldNotes(69, true));
  const Wav plain = DecodeWav(in_.Render(QStringLiteral("held.mid")));
  const Wav up = DecodeWav(in_.Render(QStringLiteral("held.mid"), {QStringLiteral("/O:2")}));
  ASSERT_GT(plain.Frames(), 2 * kRate);
  ASSERT_GT(up.Frames(), 2 * kRate);
  const double f0 = testing::PeakFrequency(plain, 440.0, kRate / 2, 3 * kRate / 2);
  const double f1 = testing::PeakFrequency(up, 440.0 * std::pow(2.0, 2.0 / 12), kRate / 2, 3 * kRate / 2);
  EXPECT_NEAR(f1 / f0, std::pow(2.0, 2.0 / 12), std::pow(2.0, 2.0 / 12) * 0.001) << f0 << " → " << f1;
  const double b0 = testing::PeakFrequency(plain, 55.0, kRate / 2, 3 * kRate / 2);
  const double b1 = testing::PeakFrequency(up, 55.0 * std::pow(2.0, 2.0 / 12), kRate / 2, 3 * kRate / 2);
  EXPECT_NEAR(b1 / b0, std::pow(2.0, 2.0 / 12), std::pow(2.0, 2.0 / 12) * 0.001) << b0 << " → " << b1;

  // Channel 10 alone: the same sound at any key.
  TrackBuilder hat;
  for (int i = 0; i < 8; ++i) hat.Note(0, 9, 42 + i, 240);
  in_.Write(QStringLiteral("drums.mid"), Smf(0, 480, {hat.Chunk()}));
  EXPECT_TRUE(in_.Render(QStringLiteral("drums.mid")) ==
              in_.Render(QStringLiteral("drums.mid"), {QStringLiteral("/O:5")}));
}

TEST_F(PlayerSound, TempoShortensTheSongByItsFactor) {
  TrackBuilder clicks;
  for (int i = 0; i < 9; ++i) clicks.Note(i == 0 ? 0 : 360, 9, 37, 120);
  in_.Write(QStringLiteral("clicks.mid"), Smf(0, 480, {clicks.Chunk()}));
  const auto [a0, z0] = FirstAndLastOnset(DecodeWav(in_.Render(QStringLiteral("clicks.mid"))));
  const auto [a1, z1] =
      FirstAndLastOnset(DecodeWav(in_.Render(QStringLiteral("clicks.mid"), {QStringLiteral("/T:25")})));
  ASSERT_GT(z0, a0 + kRate);
  const double ratio = static_cast<double>(z0 - a0) / static_cast<double>(z1 - a1);
  EXPECT_NEAR(ratio, 1.25, 1.25 * 0.005) << (z0 - a0) << " / " << (z1 - a1);
}

TEST_F(PlayerSound, MelodyOffSilencesTheMelodyAndKeepsTheBass) {
  in_.Write(QStringLiteral("duo.mid"), HeldNotes(77, false));  // F5, clear of the bass's harmonics
  const Wav on = DecodeWav(in_.Render(QStringLiteral("duo.mid")));
  const Wav off = DecodeWav(in_.Render(QStringLiteral("duo.mid"), {QStringLiteral("/M:off")}));
  const size_t from = kRate / 3, to = 3 * kRate / 2;
  const double f = 440.0 * std::pow(2.0, 8.0 / 12);
  const double melody_drop =
      20 * std::log10(testing::Magnitude(off, f, from, to) / testing::Magnitude(on, f, from, to));
  const double bass_change =
      20 * std::log10(testing::Magnitude(off, 55.0, from, to) / testing::Magnitude(on, 55.0, from, to));
  EXPECT_LE(melody_drop, -40.0);
  EXPECT_LE(std::fabs(bass_change), 0.5);
}

TEST_F(PlayerSound, HalfVolumeHalvesTheLevel) {
  in_.Write(QStringLiteral("trio.mid"), testing::Trio());
  const double full = testing::Rms(DecodeWav(in_.Render(QStringLiteral("trio.mid"))));
  const double half =
      testing::Rms(DecodeWav(in_.Render(QStringLiteral("trio.mid"), {QStringLiteral("/V:50")})));
  ASSERT_GT(full, 0.001);
  EXPECT_NEAR(half / full, 0.5, 0.005);
}

TEST(PlayerSoundLive, KeyChangeDuringAHeldNoteStillEndsIt) {
  // A flute (which sounds as long as it is held) for two seconds; the key moves after one.
  const Song song = ReadSong(HeldNotes(69, false)).song;
  PlayerSettings settings;
  QString error;
  auto performance =
      FluidPerformance::Create(song, settings, QString::fromLatin1(testing::kTimGM6mb), &error);
  ASSERT_TRUE(performance) << error.toStdString();
  performance->Play();
  std::vector<float> sound;
  std::vector<float> block(2 * 1024);
  bool moved = false;
  for (size_t frames;
       (frames = performance->Render(block.data(), 1024)) > 0 && sound.size() < 2 * 60 * kRate;) {
    sound.insert(sound.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(2 * frames));
    if (!moved && sound.size() >= 2 * kRate) {
      settings.ton = 3;
      settings.transposition = -5;
      performance->Apply(settings);
      moved = true;
    }
  }
  ASSERT_TRUE(moved);
  // The render ended soon after the song, and in silence.
  EXPECT_LT(sound.size(), 2 * 6 * kRate);
  float last = 0;
  for (size_t i = sound.size() - std::min<size_t>(sound.size(), 2 * kRate / 5); i < sound.size(); ++i)
    last = std::max(last, std::fabs(sound[i]));
  EXPECT_LT(last, 1.0f / 32767);
}

TEST_F(PlayerSound, CuesFollowTheTempoMapAndTheMelody) {
  // Three tempos: 500000 µs a quarter, 300000 from tick 960, 800000 from tick 1920.
  TrackBuilder conductor, words;
  conductor.Tempo(0, 500000).Tempo(960, 300000).Tempo(960, 800000);
  const uint32_t ticks[] = {0, 480, 1200, 1920, 2400, 3000};
  uint32_t now = 0;
  for (uint32_t t : ticks) {
    words.Text(t - now, QStringLiteral("ля"));
    now = t;
  }
  in_.Write(QStringLiteral("tempo.mid"), Smf(1, 480, {conductor.Chunk(), words.Chunk()}));
  const double expected_ms[] = {
      0, 500, 1000 + 240 * 300.0 / 480, 1600, 1600 + 480 * 800.0 / 480, 1600 + 1080 * 800.0 / 480};
  const testing::RunResult r = in_.Run({in_.Path(QStringLiteral("tempo.mid")), QStringLiteral("/T:-20"),
                                        QStringLiteral("--cues"), in_.Path(QStringLiteral("tempo.txt")),
                                        QStringLiteral("--render"), in_.Path(QStringLiteral("tempo.wav"))});
  ASSERT_EQ(r.status, 0) << r.errors.toStdString();
  QFile cues(in_.Path(QStringLiteral("tempo.txt")));
  ASSERT_TRUE(cues.open(QIODevice::ReadOnly));
  const QList<QByteArray> lines = cues.readAll().split('\n');
  ASSERT_EQ(lines.size(), 7);  // and the empty rest after the last line break
  for (int i = 0; i < 6; ++i) {
    EXPECT_NEAR(lines[i].split('\t')[0].toDouble(), expected_ms[i] / 0.8, 1.0) << i;
    EXPECT_EQ(lines[i].split('\t')[1], QByteArray("ля"));
  }

  // A demo song: every cue falls within 60 ms of a note of the melody starting in the render.
  const demo::Catalogue catalogue = demo::sampleCatalogue();
  in_.Write(QStringLiteral("demo.kar"),
            demo::karFile(catalogue.songs.front(), demo::performerName(catalogue, catalogue.songs.front())));
  ASSERT_EQ(in_.Run({in_.Path(QStringLiteral("demo.kar")), QStringLiteral("--cues"),
                     in_.Path(QStringLiteral("demo.txt")), QStringLiteral("--render"),
                     in_.Path(QStringLiteral("demo.wav"))})
                .status,
            0);
  // The melody on a piano (/I:1), whose notes start sharply.
  const Wav with = DecodeWav(in_.Render(QStringLiteral("demo.kar"), {QStringLiteral("/I:1")}));
  const Wav without =
      DecodeWav(in_.Render(QStringLiteral("demo.kar"), {QStringLiteral("/I:1"), QStringLiteral("/M:off")}));
  ASSERT_GE(with.Frames(), without.Frames());  // the melody's last note rings on
  EXPECT_GT(testing::Rms(without), 0.003);     // bass, chords and drums play on without it
  // The melody alone is the difference of the two renders; its level in 5 ms steps.
  std::vector<double> level;
  for (size_t k = 0; (k + 1) * kRate / 200 <= with.Frames(); ++k) {
    const size_t at = k * kRate / 200, end = (k + 1) * kRate / 200;
    double sum = 0;
    for (size_t i = at; i < end; ++i) {
      const bool both = i < without.Frames();
      const double d =
          (with.left[i] - (both ? without.left[i] : 0)) + (with.right[i] - (both ? without.right[i] : 0));
      sum += d * d;
    }
    level.push_back(std::sqrt(sum / static_cast<double>(end - at)));
  }
  QFile demo_cues(in_.Path(QStringLiteral("demo.txt")));
  ASSERT_TRUE(demo_cues.open(QIODevice::ReadOnly));
  int checked = 0;
  for (const QByteArray& line : demo_cues.readAll().split('\n')) {
    if (line.isEmpty()) continue;
    const double ms = line.split('\t')[0].toDouble();
    // An onset: the level grows by more than half within 20 ms, somewhere within 60 ms of the
    // cue.
    bool onset = false;
    for (double t = std::max(0.0, ms - 60); t <= ms + 60 && !onset; t += 5) {
      const auto k = static_cast<size_t>(t / 5);
      if (k + 4 >= level.size()) break;
      onset = level[k + 4] > 0.005 && level[k + 4] > 1.5 * level[k];
    }
    EXPECT_TRUE(onset) << "no melody onset near the cue at " << ms << " ms: " << line.toStdString();
    ++checked;
  }
  EXPECT_GT(checked, 10);
}

}  // namespace
}  // namespace singara
