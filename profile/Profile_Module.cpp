// Profile_Module: the profile recorder's work.
#include "Profile_Module.h"

#include <limits>
#include <optional>

#include "leading_number.h"
#include "player_switches.h"

namespace singara {

// Never stops at a bad number: it clears `fits` and reads on, leaving the decision to
// `RunProfile`.
ProfileCommand ParseProfileCommandLine(const QString& command_line) {
  ProfileCommand command;
  const QString line = Prepare_Switch_Line(command_line);
  // The prepared line ends in a space, so these two are REG alone and an empty line.
  if (line == QLatin1String("REG ") || line == QLatin1String(" ")) {
    command.end = true;
    return command;
  }
  constexpr int64_t kLo = std::numeric_limits<int16_t>::min(), kHi = std::numeric_limits<int16_t>::max();
  // A missing switch counts as 0. `fits` is only ever cleared here, so a later good number can't
  // hide an earlier bad one: /T:40000 is above 32767 and spoils the whole command.
  auto number = [&](const char* key, int64_t lo, int64_t hi) -> int64_t {
    const std::optional<QString> text = Switch_Value_Text(line, QString::fromLatin1(key));
    if (!text) return 0;
    int64_t value = 0;
    if (!Round_Into(Read_Leading_Number(*text), lo, hi, &value)) command.fits = false;
    return value;
  };
  // In the order of the switch table; each read on its own, so the order in the line is free.
  command.user = number("/U:", kLo, kHi);
  command.song = number("/S:", kLo, kHi);
  command.settings.tempo = static_cast<int16_t>(number("/T:", kLo, kHi));
  command.settings.ton = static_cast<int16_t>(number("/O:", kLo, kHi));
  // Only the exact text ON turns the melody on; a missing switch or other text means off.
  command.settings.melody = Switch_Value_Text(line, QStringLiteral("/M:")) == QStringLiteral("ON");
  command.settings.volume = static_cast<int16_t>(number("/V:", kLo, kHi));
  command.settings.melody_transposition = static_cast<int16_t>(number("/R:", kLo, kHi));
  // The narrower range matches the one-byte field, so the cast loses nothing.
  command.settings.melody_instrument = static_cast<uint8_t>(number("/I:", 0, 255));
  return command;
}

ProfileOutcome RunProfile(const QString& command_line, const Store_Place& place) {
  const ProfileCommand command = ParseProfileCommandLine(command_line);
  if (command.end) return ProfileOutcome::kEnded;
  // Without a user or a song there is nothing to save, which is a quiet end, but only if every
  // number fitted. /U:0 with /T:40000 is refused instead.
  if (command.fits && (command.user == 0 || command.song == 0)) return ProfileOutcome::kEnded;
  if (!command.fits) return ProfileOutcome::kRefused;
  switch (Save_Song_Settings(place, command.user, command.song, command.settings)) {
    case Store_Status::kDone:
      return ProfileOutcome::kSaved;
    case Store_Status::kNothing:
    case Store_Status::kMissing:
      return ProfileOutcome::kEnded;
    case Store_Status::kOutOfRange:
      return ProfileOutcome::kRefused;
    case Store_Status::kUnreadable:
      return ProfileOutcome::kUnreadable;
  }
  // Reached only if the status is none of the values listed above.
  return ProfileOutcome::kUnreadable;
}

}  // namespace singara
