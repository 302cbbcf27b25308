// A temporary installation holding the built player in Player/, with the sound font pinned to
// TimGM6mb in Singara.ini, and helpers to run it and read what it rendered.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cmath>
#include <vector>

#include "Module_IniFunc.h"

namespace singara::testing {

// Sets up a throwaway folder laid out as an installation, runs the player in it as a separate
// process and turns the WAV it writes into numbers. A test writes its song into the folder and
// gets the WAV bytes from Render; DecodeWav splits them into channels, which Magnitude,
// PeakFrequency and Rms then measure. The temporary folder is deleted together with the
// PlayerInstallation, so paths taken from it must not outlive the object.
inline const char kTimGM6mb[] = "/usr/share/sounds/sf2/TimGM6mb.sf2";

struct RunResult {
  int status = -1;  // exit status; -1 when it crashed or hung
  QString errors;   // stderr
};

struct Wav {
  std::vector<float> left, right;  // -1..1
  size_t Frames() const { return left.size(); }
};

class PlayerInstallation {
 public:
  PlayerInstallation() {
    QDir(dir_.path()).mkpath(QStringLiteral("Player"));
    QFile::copy(QStringLiteral(SINGARA_BIN_DIR "/Player/Playdeck"), Player());
    Write_Setting(Folder() + QStringLiteral("/Singara.ini"), QStringLiteral("Player"),
                  QStringLiteral("SoundFont"), QString::fromLatin1(kTimGM6mb));
  }
  QString Folder() const { return dir_.path(); }
  QString Player() const { return dir_.filePath(QStringLiteral("Player/Playdeck")); }
  QString Path(const QString& name) const { return dir_.filePath(name); }

  QString Write(const QString& name, const QByteArray& bytes) const {
    QFile f(Path(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return f.fileName();
  }

  RunResult Run(const QStringList& arguments, const QStringList& environment = {},
                int timeout_ms = 120000) const {
    QProcess p;
    p.setProgram(Player());
    p.setArguments(arguments);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // An entry is NAME=value. Only the first "=" divides it: "A=b=c" sets A to "b=c", and "A="
    // leaves A set to an empty value instead of removing it.
    for (const QString& e : environment)
      env.insert(e.section(QLatin1Char('='), 0, 0), e.section(QLatin1Char('='), 1));
    p.setProcessEnvironment(env);
    p.start();
    RunResult r;
    if (!p.waitForFinished(timeout_ms)) {
      // The second wait collects the killed process, so that QProcess is not destroyed while it
      // still runs. The status stays -1.
      p.kill();
      p.waitForFinished();
      r.errors = QStringLiteral("hung");
      return r;
    }
    r.errors = QString::fromUtf8(p.readAllStandardError());
    // An exit code means something only after a normal exit; a crash keeps -1, which matches no
    // status a test expects.
    if (p.exitStatus() == QProcess::NormalExit) r.status = p.exitCode();
    return r;
  }

  // Renders `song` (a file name in the installation) with `switches`; the WAV's bytes.
  QByteArray Render(const QString& song, const QStringList& switches = {}) const {
    // The counter gives each render a new file, "trio.mid.1.wav", then "trio.mid.2.wav", so a
    // render that writes nothing cannot pass off an earlier WAV as its own.
    const QString out =
        Path(song + QStringLiteral(".") + QString::number(++renders_) + QStringLiteral(".wav"));
    const RunResult r =
        Run(QStringList{Path(song)} + switches + QStringList{QStringLiteral("--render"), out});
    EXPECT_EQ(r.status, 0) << r.errors.toStdString();
    QFile f(out);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
  }

 private:
  QTemporaryDir dir_;
  mutable int renders_ = 0;
};

inline Wav DecodeWav(const QByteArray& bytes) {
  Wav w;
  // The header is skipped, not read: the samples are taken to be 16-bit stereo starting at byte
  // 44. Shorter input gives an empty Wav, and an incomplete last frame is dropped.
  if (bytes.size() < 44) return w;
  for (qsizetype at = 44; at + 4 <= bytes.size(); at += 4) {
    auto sample = [&](qsizetype i) {
      // Low byte first. The casts to uint8_t keep a negative char from spreading its sign into the
      // high byte: FF 7F gives 32767, so 1.0.
      return static_cast<float>(static_cast<int16_t>(static_cast<uint8_t>(bytes[i]) |
                                                     (static_cast<uint8_t>(bytes[i + 1]) << 8))) /
             32767.0f;
    };
    w.left.push_back(sample(at));
    w.right.push_back(sample(at + 2));
  }
  return w;
}

// The magnitude of frequency `f` (Hz) in left+right over frames [from, to), Hann-windowed.
inline double Magnitude(const Wav& w, double f, size_t from, size_t to, double rate = 44100) {
  // One term of a Fourier transform, taken at exactly `f`, which need not fit a whole number of
  // periods. The caller keeps from < to <= w.Frames(); neither is checked here.
  double re = 0, im = 0;
  const double n = static_cast<double>(to - from);
  for (size_t i = from; i < to; ++i) {
    const double k = static_cast<double>(i - from);
    const double window = 0.5 - 0.5 * std::cos(2 * M_PI * k / n);
    const double x = (w.left[i] + w.right[i]) * window;
    re += x * std::cos(2 * M_PI * f * k / rate);
    im -= x * std::sin(2 * M_PI * f * k / rate);
  }
  // Dividing by the length makes ranges of different sizes comparable: a steady sine of amplitude
  // 0.5 in both channels gives about 0.25.
  return std::sqrt(re * re + im * im) / n;
}

// The strongest frequency within ±3% of `near` over frames [from, to), to 0.01 Hz.
inline double PeakFrequency(const Wav& w, double near, size_t from, size_t to) {
  // No magnitude is below 0, so -1 marks the first pass, before anything has been found.
  double best = near, best_m = -1;
  // Three passes, each finer and around the last best. For 440 Hz: ±13.2 in steps of 0.44, then
  // ±0.88 in steps of 0.044, then ±0.2 in steps of 0.01.
  for (double step : {near * 0.001, near * 0.0001, 0.01}) {
    const double centre = best_m < 0 ? near : best;
    const double span = best_m < 0 ? near * 0.03 : step * 20;
    for (double f = centre - span; f <= centre + span; f += step) {
      const double m = Magnitude(w, f, from, to);
      if (m > best_m) {
        best_m = m;
        best = f;
      }
    }
  }
  return best;
}

inline double Rms(const Wav& w) {
  double sum = 0;
  for (size_t i = 0; i < w.Frames(); ++i) sum += w.left[i] * w.left[i] + w.right[i] * w.right[i];
  // Two samples a frame, hence the 2; an empty Wav gives 0 and not 0/0.
  return w.Frames() ? std::sqrt(sum / (2.0 * static_cast<double>(w.Frames()))) : 0;
}

}  // namespace singara::testing
