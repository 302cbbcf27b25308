// Playdeck: the karaoke player. Its folder is the installation's "Player" folder.
//
// Exit status: 0 the song played (or was ended with Esc), or was rendered; 1 no song file or a
// bad extra; 2 the song file cannot be read; 3 it is no song the player can play (not MIDI,
// damaged, a format it does not play); 4 it is above a limit (16 MB, a million events, an hour);
// 5 no sound: no sound font, or the render or cues file cannot be written.
#include <QApplication>
#include <QFile>
#include <QStringList>
#include <cstdio>
#include <memory>

#include "Playdeck.h"
#include "Sound.h"
#include "installation.h"
#include "player_command.h"
#include "player_logic.h"
#include "qt_prompt.h"
#include "song_reader.h"
#include "startup.h"

namespace {

// Takes a song from the command line to the speakers or to a WAV file. The command is parsed
// first, then the song is read whole, and a bad result becomes a message and an exit status. Cues,
// when asked for, are written before any sound is set up. After that a render ends the program
// without a window, while playing joins song, performance, logic and window and runs the event
// loop.
void Say(const QString& text) { std::fprintf(stderr, "%s\n", text.toUtf8().constData()); }

int ExitStatus(singara::SongError error) {
  using singara::SongError;
  // Errors without a case of their own, such as a bad header or format 2, give 3, and so does a
  // new SongError value until it is listed here.
  switch (error) {
    case SongError::kNone:
      return 0;
    case SongError::kMissing:
    case SongError::kFolder:
    case SongError::kUnreadable:
      return 2;
    case SongError::kTooLarge:
    case SongError::kTooLong:
    case SongError::kTooManyEvents:
      return 4;
    default:
      return 3;
  }
}

bool WriteCues(const singara::Song& song, const singara::PlayerSettings& settings, const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  QByteArray text;
  for (const singara::Syllable& s : song.syllables) {
    // Song time divided by the tempo factor is the time heard: a syllable at 2000000 µs with tempo
    // 25 gives 2000 / 1.25 = 1600 ms.
    const double ms =
        static_cast<double>(song.tempo_map.Microseconds(s.tick)) / 1000.0 / settings.TempoFactor();
    text += QByteArray::number(static_cast<qint64>(ms + 0.5)) + '\t' + s.text.toUtf8() + '\n';
  }
  // QFile buffers its writes, so a full disk may show only at the flush.
  return file.write(text) == text.size() && file.flush();
}

}  // namespace

int main(int argc, char** argv) {
  singara::Set_Program_Folder_Depth(1);
  if (singara::Apply_Start_Up_Rule(argc, argv, QStringLiteral("Playdeck")) == singara::Start_Up::kEnd)
    return 0;
  // Copied before a QApplication exists, because its constructor takes the options it knows out of
  // argv.
  QStringList arguments;
  for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  const singara::PlayerCommand command = singara::ReadPlayerCommand(arguments);
  const bool render = !command.render_file.isEmpty();
  if (!command.usage_error.isEmpty() || command.song_file.isEmpty()) {
    Say(command.usage_error.isEmpty()
            ? QStringLiteral("Не указан файл песни.\nPlaydeck ФАЙЛ [/U: /S: /T: /O: /M: /V: /R: /I:] "
                             "[--render OUT.wav] [--cues OUT.txt]")
            : command.usage_error);
    return 1;
  }
  const QString installation = singara::Installation_Folder();
  const singara::SongReading reading = singara::ReadSongFile(command.song_file);
  // Declared ahead of the performance, the logic and the window, so it is destroyed after them; Qt
  // needs the application to outlive its widgets. It stays null in a render.
  std::unique_ptr<QApplication> app;
  auto fail = [&](const QString& text, int status) {
    Say(text);
    if (!render) {
      if (!app) app = std::make_unique<QApplication>(argc, argv);
      singara::Qt_Prompt prompt;
      prompt.Message(singara::Prompt_Icon::kCritical, QStringLiteral("Playdeck"), text,
                     singara::Prompt_Buttons::kOk);
    }
    return status;
  };
  if (reading.error != singara::SongError::kNone) return fail(reading.message, ExitStatus(reading.error));
  // The logic keeps this reference, so reading must live until main returns.
  const singara::Song& song = reading.song;
  for (const QString& note : command.notes) Say(QStringLiteral("Playdeck: ") + note);
  if (song.syllables.empty()) Say(QStringLiteral("В файле нет текста"));
  if (!command.cues_file.isEmpty() && !WriteCues(song, command.settings, command.cues_file))
    return fail(QStringLiteral("Не удаётся записать файл ") + command.cues_file, 5);

  const QString sound_font = singara::SoundFontPath(installation);
  QString error;
  if (render) {
    std::unique_ptr<singara::FluidPerformance> fluid =
        singara::FluidPerformance::Create(song, command.settings, sound_font, &error);
    if (!fluid || !singara::RenderWav(*fluid, command.render_file, &error)) return fail(error, 5);
    return 0;
  }

  app = std::make_unique<QApplication>(argc, argv);
  std::unique_ptr<singara::Performance> performance;
  // Neither a failed Create nor a device that will not open ends the program: performance stays
  // null, the silent clock below takes over, and the status is still 0.
  if (std::unique_ptr<singara::FluidPerformance> fluid =
          singara::FluidPerformance::Create(song, command.settings, sound_font, &error)) {
    if (fluid->OpenDevice()) performance = std::move(fluid);
  } else {
    Say(error);
  }
  if (!performance) performance = singara::MakeSilentClock(song, command.settings);
  singara::PlayerLogic logic(song, command, *performance);
  singara::Playdeck window(logic);
  window.show();
  performance->Play();
  app->exec();
  // Paused before the recorder runs, since waiting for it can take seconds. The recorder's result
  // does not change the exit status.
  performance->SetPaused(true);
  logic.RecordSettings(installation);
  return 0;
}
