// The player's command line.
#include "player_command.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>

#include "leading_number.h"
#include "player_switches.h"

namespace singara {

namespace {

// True when the whole value text reads as a number (a sign, digits, one point, an exponent).
bool IsPlainNumber(const QString& text) {
  // Anchored at both ends, so trailing text fails it: 5, -.5 and 1E3 match, while 5% and 1e3 do
  // not, the exponent letter being upper case.
  static const QRegularExpression kNumber(QStringLiteral("^[+-]?(\\d+\\.?\\d*|\\.\\d+)([ED][+-]?\\d+)?$"));
  return kNumber.match(text).hasMatch();
}

}  // namespace

// Splits the arguments in one pass into extras, song file and switch text, then looks up each
// switch in the joined line. Problems go to notes or usage_error and the parse still runs to its
// end, so the caller must test usage_error and an empty song_file.
PlayerCommand ReadPlayerCommand(const QStringList& arguments) {
  PlayerCommand command;
  QStringList switches;
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QString& a = arguments[i];
    if (a.isEmpty()) continue;
    if (a == QLatin1String("--render") || a == QLatin1String("--cues")) {
      if (i + 1 >= arguments.size() || arguments[i + 1].isEmpty()) {
        command.usage_error = QStringLiteral("После ") + a + QStringLiteral(" нужно имя файла");
        continue;
      }
      (a == QLatin1String("--render") ? command.render_file : command.cues_file) = arguments[++i];
    } else if (command.song_file.isEmpty()) {
      // Taken whatever it looks like, so a path that starts with a slash is not mistaken for a
      // switch. The song must therefore come before the switches.
      command.song_file = a;
    } else {
      switches.push_back(a);
    }
  }
  const QString line = Prepare_Switch_Line(switches.join(QLatin1Char(' ')));
  for (const QString& unknown : Unknown_Switches(line))
    command.notes.push_back(QStringLiteral("неизвестный ключ ") + unknown);

  // An absent switch gives the fallback without a note. A value is rounded and then clamped, and
  // only clamping that changes it is noted: 75 for /T: gives 50 and a note, 99.6 for /V: gives 100
  // and none.
  auto number = [&](const char* key, int64_t fallback, int64_t low, int64_t high) -> int64_t {
    const std::optional<QString> text = Switch_Value_Text(line, QString::fromLatin1(key));
    if (!text) return fallback;
    const QString shown = QString::fromLatin1(key) + *text;
    if (!IsPlainNumber(*text))
      command.notes.push_back(QStringLiteral("ключ ") + shown + QStringLiteral(" — не число"));
    const double value = Read_Leading_Number(*text);
    double rounded = std::nearbyint(value);
    // NaN would pass through std::clamp unchanged and has no defined conversion to an integer.
    if (std::isnan(rounded)) rounded = 0;
    const auto clamped =
        static_cast<int64_t>(std::clamp(rounded, static_cast<double>(low), static_cast<double>(high)));
    if (clamped != rounded)
      command.notes.push_back(QStringLiteral("ключ ") + shown + QStringLiteral(": взято ") +
                              QString::number(clamped));
    return clamped;
  };
  command.user = number("/U:", 0, -32768, 32767);
  command.song = number("/S:", 0, -32768, 32767);
  PlayerSettings& s = command.settings;
  s.tempo = static_cast<int>(number("/T:", 0, kTempoRange.low, kTempoRange.high));
  s.ton = static_cast<int>(number("/O:", 0, kTonRange.low, kTonRange.high));
  if (const std::optional<QString> melody = Switch_Value_Text(line, QStringLiteral("/M:"))) {
    // Only OFF turns the melody off; other text leaves it on, with a note unless it is ON.
    s.melody = *melody != QLatin1String("OFF");
    if (*melody != QLatin1String("ON") && *melody != QLatin1String("OFF"))
      command.notes.push_back(QStringLiteral("ключ /M:") + *melody + QStringLiteral(": мелодия включена"));
  }
  s.volume = static_cast<int>(number("/V:", 100, kVolumeRange.low, kVolumeRange.high));
  s.transposition = static_cast<int>(number("/R:", 0, kTranspositionRange.low, kTranspositionRange.high));
  s.instrument = static_cast<int>(number("/I:", 0, kInstrumentRange.low, kInstrumentRange.high));
  return command;
}

// The settings are written even at their defaults, so the recorder gets the full state and not a
// difference.
QStringList ProfileArguments(int64_t user, int64_t song, const PlayerSettings& s) {
  return {QStringLiteral("/U:") + QString::number(user),
          QStringLiteral("/S:") + QString::number(song),
          QStringLiteral("/T:") + QString::number(s.tempo),
          QStringLiteral("/O:") + QString::number(s.ton),
          s.melody ? QStringLiteral("/M:on") : QStringLiteral("/M:off"),
          QStringLiteral("/V:") + QString::number(s.volume),
          QStringLiteral("/R:") + QString::number(s.transposition),
          QStringLiteral("/I:") + QString::number(s.instrument)};
}

}  // namespace singara
