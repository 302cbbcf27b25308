// The quick start's logic over the song base.
#include "jukebox_logic.h"

#include <chrono>
#include <limits>

#include "leading_number.h"
#include "number_text.h"
#include "player.h"

namespace singara {

namespace {

// The column order matters: Play reads the file as Fields(1), RandomSongText the number as
// Fields(0).
const char kSongsQuery[] =
    "SELECT [Список песен].[Номер песни], [Список песен].[Karaoke файл] FROM [Список песен]";

}  // namespace

JukeboxLogic::JukeboxLogic(const QString& folder, Prompt& prompt)
    : folder_(folder),
      prompt_(prompt),
      random_(static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count())) {
  base_ = Open_Song_Base(engine_, folder_, Song_Base_Account::kSearch, "New");
  // The destructor does not run for a constructor that throws, so the base opened above is closed
  // here before the error goes on.
  try {
    songs_ = base_.db->OpenRecordset(kSongsQuery, jet::RecordsetType::kDynaset);
  } catch (...) {
    Close_Song_Base(engine_, base_);
    throw;
  }
}

// Each close has its own try, so a std::exception from the dynaset's close does not keep the base
// from being closed.
JukeboxLogic::~JukeboxLogic() {
  try {
    songs_->Close();
  } catch (const std::exception&) {
  }
  songs_.reset();
  try {
    Close_Song_Base(engine_, base_);
  } catch (const std::exception&) {
  }
}

bool JukeboxLogic::Empty() const { return songs_->Bof() && songs_->Eof(); }

int64_t JukeboxLogic::NumberOf(const QString& text) {
  int64_t n = 0;
  if (!Round_Into(Read_Leading_Number(text), std::numeric_limits<int32_t>::min(),
                  std::numeric_limits<int32_t>::max(), &n))
    return 0;
  return n;
}

JukeboxLogic::Outcome JukeboxLogic::Play(const QString& text) {
  const int64_t n = NumberOf(text);
  if (n == 0 || Empty()) return Outcome::kNothing;
  songs_->MoveFirst();
  // The criterion is built from the parsed number, not the typed text: "12a" searches for 12.
  songs_->FindFirst("[Список песен].[Номер песни] =" + Number_Text(n).toStdString());
  if (songs_->NoMatch()) return Outcome::kNoSuchSong;
  const QString karaoke = QString::fromStdString(songs_->Fields(1).Value().AsText());
  return Start_Player(karaoke, QString(), prompt_, folder_) ? Outcome::kStarted : Outcome::kPlayerFailed;
}

QString JukeboxLogic::RandomSongText() {
  if (Empty()) return QString();
  // A dynaset counts only the records visited so far, so the last one is visited before
  // RecordCount is read.
  songs_->MoveLast();
  const long count = songs_->RecordCount();
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  // The cast cuts the fraction off: with 200 songs a draw of 0.375 gives position 75, and
  // positions run from 0 to 199.
  long position = static_cast<long>(uniform(random_) * static_cast<double>(count));
  if (position >= count) position = count - 1;  // r below 1 can still round up in the product
  songs_->SetAbsolutePosition(position);
  // Play searches for this number again from the first record, so among songs sharing a number the
  // first is played.
  return Trimmed_Number_Text(songs_->Fields(0).Value().AsInt());
}

}  // namespace singara
