// The player's logic.
#include "player_logic.h"

#include <QProcess>
#include <algorithm>
#include <cstdio>

namespace singara {

// Keeps the live settings of one playing song and turns its clock into what the screen shows. The
// constructor cuts the syllables into lines once; View then reads the performance's position and
// derives the whole picture from it, storing nothing. Press changes the settings and passes them
// to the performance. RecordSettings compares them with those the command brought and, when they
// differ, hands them to another program.
PlayerLogic::PlayerLogic(const Song& song, const PlayerCommand& command, Performance& performance)
    : song_(song),
      command_(command),
      performance_(performance),
      settings_(command.settings),
      notes_(command.notes) {
  for (size_t i = 0; i < song.syllables.size(); ++i) {
    // Lines are half-open index ranges: with new_line on syllables 0 and 3 of 5, they are 0 to 3
    // and 3 to 5. The first syllable opens a line even without the flag, so lines_.back() below
    // exists.
    if (lines_.empty() || song.syllables[i].new_line) lines_.push_back({i, i, song.syllables[i].paragraph});
    lines_.back().end = i + 1;
  }
  if (song.syllables.empty()) notes_.push_back(QStringLiteral("В файле нет текста"));
  if (song.melody_channel < 0) notes_.push_back(QStringLiteral("мелодия не найдена"));
  if (!performance.HasSound()) notes_.push_back(QStringLiteral("Нет звука"));
}

void PlayerLogic::Press(PlayerKey key) {
  PlayerSettings& s = settings_;
  auto step = [](int& value, const SettingRange& range, int sign) {
    // Clamping also serves values off the step grid: tempo 48 goes up to 50, then down to 45.
    value = std::clamp(value + sign * range.step, range.low, range.high);
  };
  switch (key) {
    case PlayerKey::kTempoUp:
      step(s.tempo, kTempoRange, 1);
      break;
    case PlayerKey::kTempoDown:
      step(s.tempo, kTempoRange, -1);
      break;
    case PlayerKey::kTonUp:
      step(s.ton, kTonRange, 1);
      break;
    case PlayerKey::kTonDown:
      step(s.ton, kTonRange, -1);
      break;
    case PlayerKey::kMelody:
      s.melody = !s.melody;
      break;
    case PlayerKey::kVolumeUp:
      step(s.volume, kVolumeRange, 1);
      break;
    case PlayerKey::kVolumeDown:
      step(s.volume, kVolumeRange, -1);
      break;
    case PlayerKey::kShiftUp:
      step(s.transposition, kTranspositionRange, 1);
      break;
    case PlayerKey::kShiftDown:
      step(s.transposition, kTranspositionRange, -1);
      break;
    case PlayerKey::kInstrumentUp:
      step(s.instrument, kInstrumentRange, 1);
      break;
    case PlayerKey::kInstrumentDown:
      step(s.instrument, kInstrumentRange, -1);
      break;
    case PlayerKey::kPause:
      paused_ = !paused_;
      performance_.SetPaused(paused_);
      // Pausing is no setting, so there is nothing to apply and Changed() stays as it was.
      return;
  }
  performance_.Apply(settings_);
}

PlayerView PlayerLogic::View() const {
  PlayerView v;
  v.title = song_.title;
  v.performer = song_.performer;
  v.finished = performance_.Finished();
  const int64_t now = performance_.HeardUs();
  const TempoMap& map = song_.tempo_map;
  if (!lines_.empty()) {
    const int64_t first = map.Microseconds(song_.syllables.front().tick);
    if (now < first) {
      // The difference is in song time; the tempo factor turns it into real seconds, and adding
      // 0.999 rounds up. 3.2 s at tempo 25 is 2.56 s and shows 3.
      const double seconds = static_cast<double>(first - now) / 1e6 / settings_.TempoFactor();
      v.countdown = static_cast<int>(seconds + 0.999);
    }
    // The current line: the last one whose first syllable has begun (the first line before that).
    size_t current = 0;
    for (size_t i = 0; i < lines_.size(); ++i)
      if (map.Microseconds(song_.syllables[lines_[i].first].tick) <= now) current = i;
    const Line& line = lines_[current];
    // A syllable is lit from its start tick on, so before the first line begins all of it is
    // unlit.
    for (size_t i = line.first; i < line.end; ++i)
      (map.Microseconds(song_.syllables[i].tick) <= now ? v.lit : v.unlit) += song_.syllables[i].text;
    // A line that opens a paragraph is held back until it becomes current, so next stays empty on
    // a paragraph's last line.
    if (current + 1 < lines_.size() && !lines_[current + 1].paragraph)
      for (size_t i = lines_[current + 1].first; i < lines_[current + 1].end; ++i)
        v.next += song_.syllables[i].text;
  }
  const PlayerSettings& s = settings_;
  auto sign = [](int n) { return n > 0 ? QStringLiteral("+") + QString::number(n) : QString::number(n); };
  QStringList status{QStringLiteral("Темп ") + sign(s.tempo) + QStringLiteral("%"),
                     QStringLiteral("Тон ") + sign(s.ton),
                     s.melody ? QStringLiteral("Мелодия вкл.") : QStringLiteral("Мелодия выкл."),
                     QStringLiteral("Громкость ") + QString::number(s.volume) + QStringLiteral("%"),
                     QStringLiteral("Сдвиг мелодии ") + sign(s.transposition),
                     s.instrument == 0 ? QStringLiteral("Инструмент из файла")
                                       : QStringLiteral("Инструмент ") + QString::number(s.instrument)};
  if (paused_) status.push_front(QStringLiteral("Пауза"));
  status += notes_;
  v.status = status.join(QStringLiteral(" · "));
  return v;
}

bool PlayerLogic::RecordSettings(const QString& installation_folder, int timeout_ms) const {
  // A user or song of 0, the value when its switch is absent, leaves nothing to record under, and
  // that counts as success.
  if (command_.user == 0 || command_.song == 0 || !Changed()) return true;
  QProcess recorder;
  recorder.setProgram(installation_folder + QStringLiteral("/Profile"));
  recorder.setArguments(ProfileArguments(command_.user, command_.song, settings_));
  recorder.setWorkingDirectory(installation_folder);
  // The recorder reads end of file instead of waiting on the player's terminal.
  recorder.setStandardInputFile(QProcess::nullDevice());
  recorder.setProcessChannelMode(QProcess::ForwardedChannels);
  recorder.start();
  QString failure;
  if (!recorder.waitForStarted(timeout_ms)) {
    failure = QStringLiteral("не запускается");
  } else if (!recorder.waitForFinished(timeout_ms)) {
    // The short wait lets the killed process be collected before recorder is destroyed. The two
    // waits above each have their own timeout_ms.
    recorder.kill();
    recorder.waitForFinished(1000);
    failure = QStringLiteral("не закончил работу вовремя");
  } else if (recorder.exitStatus() != QProcess::NormalExit || recorder.exitCode() != 0) {
    failure = QStringLiteral("закончил работу с ошибкой ") + QString::number(recorder.exitCode());
  }
  if (failure.isEmpty()) return true;
  std::fprintf(stderr, "%s\n",
               (QStringLiteral("Playdeck: настройки не сохранены: Profile ") + failure).toUtf8().constData());
  return false;
}

}  // namespace singara
