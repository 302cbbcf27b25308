/*
 * Drives one pass over the update base: Load reads the joined song rows into memory, the user's
 * clicks change only those in-memory checks, and Command1_Click writes the outcome back by
 * deleting the un-checked songs. The open database in db_ is shared by Load, the date tools and
 * Command1_Click, so Load must come first and nothing that queries may follow a successful
 * Command1_Click, which closes it. Songs are tied to the database by their number, not by their
 * place in rows_, so sorting does not disturb marking or deletion. Load and Command1_Click each do
 * their writes in one transaction that is rolled back when an exception passes through.
 */
#include "song_choice.h"

#include <QDate>
#include <QFile>
#include <QLocale>
#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "Module1.h"
#include "file_names.h"
#include "jet/status.h"
#include "number_text.h"
#include "song_base.h"
#include "text_1251.h"

namespace singara {

// The joins are inner, so a song whose performer, lyricist or composer has no catalogue row does
// not appear among the rows. The text ends without WHERE or ORDER BY because Mark_By_Filter
// appends its own condition to it.
const char kChoiceSongQuery[] =
    "SELECT [Список песен].[Название песни], Композиторы.[Композитор текст], [Авторы слов].[Поэт текст], "
    "[Список песен].Исполнитель, [Список песен].[Номер песни], Исполнитель.[Исполнитель текст], "
    "[Список песен].[Текстовый файл], [Список песен].[Karaoke файл],  [Список песен].[Дата появления на "
    "сервере],[Список песен].Выбор, [Список песен].[Дата занесения в базу], [Список песен].Оценка FROM "
    "Композиторы INNER JOIN (Исполнитель INNER JOIN ([Авторы слов] INNER JOIN [Список песен] ON [Авторы "
    "слов].Поэт = [Список песен].Поэт) ON Исполнитель.Исполнитель = [Список песен].Исполнитель) ON "
    "Композиторы.Композитор = [Список песен].Композитор";

namespace {

// Positions of the song query's columns.
enum {
  kTitle = 0,
  kComposerText = 1,
  kLyricistText = 2,
  // Position 3 is left out: it holds the performer's key, while the shown text comes from position
  // 5.
  kNumber = 4,
  kPerformerText = 5,
  kLyrics = 6,
  kChoice = 9
};

// Indexed by Tab, so the order must stay performers, lyricists, composers. The join keeps out
// catalogue entries without a song, and DISTINCTROW keeps an entry with several songs from being
// repeated for each of them.
const char* const kListQueries[3] = {
    "SELECT DISTINCTROW Исполнитель.[Исполнитель текст] FROM  Исполнитель INNER JOIN [Список песен] ON "
    "Исполнитель.Исполнитель = [Список песен].Исполнитель ORDER BY Исполнитель.[Исполнитель текст]",
    "SELECT DISTINCTROW  [Авторы слов].[Поэт текст] FROM [Авторы слов] INNER JOIN [Список песен] ON [Авторы "
    "слов].Поэт = [Список песен].Поэт ORDER BY [Авторы слов].[Поэт текст]",
    "SELECT DISTINCTROW Композиторы.[Композитор текст] FROM  Композиторы INNER JOIN [Список песен] ON "
    "Композиторы.Композитор = [Список песен].Композитор ORDER BY Композиторы.[Композитор текст]"};

QString TextOf(const jet::Value& v) { return QString::fromStdString(v.AsText()); }

// Drops the time of day, so two moments of one day give the same QDate. The zeros used as starting
// values do not form a valid date, which FillCombo tests for.
QDate DayOf(double value) {
  int y = 0, m = 0, d = 0, h = 0, n = 0, s = 0;
  jet::SplitDate(value, &y, &m, &d, &h, &n, &s);
  return QDate(y, m, d);
}

double DayValue(const QDate& day) {
  double v = 0;
  jet::MakeDate(day.year(), day.month(), day.day(), 0, 0, 0, &v);
  return v;
}

}  // namespace

// The engine and the prompt are held by reference and must outlive this object.
ChoiceLogic::ChoiceLogic(jet::DBEngine& engine, const QString& folder, Prompt& prompt)
    : engine_(engine), folder_(folder), prompt_(prompt) {}

ChoiceLogic::~ChoiceLogic() { Close(); }

// May be called repeatedly: Command1_Click closes the base and the destructor calls this again,
// finding db_ empty.
void ChoiceLogic::Close() {
  if (db_) db_->Close();
  db_.reset();
}

QString ChoiceLogic::Label_totalsongs() const { return QStringLiteral("Всего песен:") + NumberText(total_); }
QString ChoiceLogic::Label_Checked() const {
  return QStringLiteral("Из них выбрано: ") + NumberText(checked_);
}

// Meant to run once per object, since rows and list entries are appended without clearing what is
// there.
void ChoiceLogic::Load(StepView& build) {
  const std::string path = JoinPath(folder_, QStringLiteral("Update.mdb")).toStdString();
  db_ = engine_.DefaultWorkspace().OpenDatabase(
      path, false, false,
      "MS Access;PWD=" + InstallationSecret(folder_, Secret::kDatabasePassword).toStdString());

  build.SetStatus(QStringLiteral("Формирование обновления - 4-й этап"));
  {
    // A dynaset, because the loop edits its records; the lists below are only read and use
    // snapshots.
    auto rs = db_->OpenRecordset(kChoiceSongQuery, jet::RecordsetType::kDynaset);
    // Going to the last record makes RecordCount cover the whole set rather than the records
    // visited so far. The Eof test keeps an empty set from being moved.
    if (!rs->Eof()) rs->MoveLast(), rs->MoveFirst();
    total_ = checked_ = static_cast<int32_t>(rs->RecordCount());
    // One more than the number of songs, so an empty base still gives the bar a range of 0 to 1.
    build.SetProgress(rs->RecordCount() + 1);
    jet::Workspace& ws = engine_.DefaultWorkspace();
    // One transaction around the loop: if reading or updating a song throws, no flag stays half
    // converted and the caller gets the exception.
    ws.BeginTrans();
    try {
      for (; !rs->Eof(); rs->MoveNext()) {
        ChoiceRow row;
        row.title = TextOf(rs->Fields(kTitle).Value());
        row.performer = TextOf(rs->Fields(kPerformerText).Value());
        row.lyricist = TextOf(rs->Fields(kLyricistText).Value());
        row.composer = TextOf(rs->Fields(kComposerText).Value());
        row.number = rs->Fields(kNumber).Value().AsInt();
        row.lyrics_file = TextOf(rs->Fields(kLyrics).Value());
        rows_.push_back(row);
        // Brings the stored flag in line with ChoiceRow::checked, which starts true. Records
        // already flagged are not written again.
        if (!rs->Fields(kChoice).Value().AsBool()) {
          rs->Edit();
          rs->Fields(kChoice).SetValue(jet::Value::Bool(true));
          rs->Update();
        }
        build.AdvanceProgress();
        build.ProcessEvents();
      }
      ws.CommitTrans();
    } catch (...) {
      ws.Rollback();
      throw;
    }
    rs->Close();
  }
  for (int tab = 0; tab < 3; ++tab) {
    build.SetStatus(QStringLiteral("Формирование обновления - %1-й этап").arg(5 + tab));
    auto rs = db_->OpenRecordset(kListQueries[tab], jet::RecordsetType::kSnapshot);
    if (!rs->Eof()) rs->MoveLast(), rs->MoveFirst();
    build.SetProgress(rs->RecordCount() + 1);
    for (; !rs->Eof(); rs->MoveNext()) {
      lists_[tab] << TextOf(rs->Fields(0).Value());
      build.AdvanceProgress();
      build.ProcessEvents();
    }
  }
  build.SetStatus(QStringLiteral("Формирование обновления - 8-й этап"));
  FillCombo(&combo1_,
            "SELECT DISTINCT [Список песен].[Дата появления на сервере] FROM [Список песен] ORDER BY [Дата "
            "появления на сервере]",
            0, false);
  // Option2 starts at 0, so only the first date list is needed here; the second stays empty until
  // "Между" is chosen.
  combo1_index_ = combo1_.empty() ? -1 : 0;
  build.HideProgress();
}

// Turns date-time values into one entry per calendar day, in the query's order. With has_after
// set, values not greater than `after` are left out.
void ChoiceLogic::FillCombo(std::vector<DateEntry>* combo, const std::string& sql, double after,
                            bool has_after) {
  combo->clear();
  auto rs = db_->OpenRecordset(sql, jet::RecordsetType::kSnapshot);
  const QLocale russian(QLocale::Russian);
  for (; !rs->Eof(); rs->MoveNext()) {
    const jet::Value& v = rs->Fields(0).Value();
    // Songs without a date add no entry, and the date conditions do not match them either, as an
    // SQL comparison with NULL is not true.
    if (v.is_null()) continue;
    const double value = v.AsDouble();
    if (!std::isfinite(value) || (has_after && !(value > after))) continue;
    const QDate day = DayOf(value);
    if (!day.isValid()) continue;
    const QString text = russian.toString(day, QStringLiteral("dd MMMM yyyy"));
    // The query may return several times of one day, even with DISTINCT. For example, 10:00 and
    // 15:00 on 5 March have the same text, so the second is dropped and the entry keeps that day's
    // midnight.
    if (std::none_of(combo->begin(), combo->end(), [&](const DateEntry& e) { return e.text == text; }))
      combo->push_back({text, DayValue(day)});
  }
}

std::string ChoiceLogic::DateColumn() const {
  return option1_ == 0 ? "[Дата появления на сервере]" : "[Дата занесения в базу]";
}

// Group 2 sets Option2; another group value sets Option1. Indexes are clamped into range. Leaving
// "Между" just empties the second list and keeps the first with its selection; the other paths
// refill the first list and select its first entry.
void ChoiceLogic::Fill_Date_Lists(int group, int index) {
  if (group == 2) {
    option2_ = std::clamp(index, 0, 2);
    if (option2_ != 2) {
      combo2_.clear();
      combo2_index_ = -1;
      return;
    }
  } else {
    option1_ = std::clamp(index, 0, 1);
  }
  const std::string column = DateColumn();
  const std::string sql =
      option1_ == 0
          ? "SELECT DISTINCT [Список песен].[Дата появления на сервере] FROM [Список песен] ORDER BY [Дата "
            "появления на сервере]"
          : "SELECT [Список песен].[Дата занесения в базу] FROM [Список песен] ORDER BY [Дата занесения в "
            "базу]";
  FillCombo(&combo1_, sql, 0, false);
  combo1_index_ = combo1_.empty() ? -1 : 0;
  if (option2_ == 2) {
    combo2_index_ = -1;
    // The second list starts after the first day is over: if the first day is 100, a song at 100.6
    // is not above 101 and adds nothing, while one at 102.3 does.
    if (combo1_index_ >= 0)
      FillCombo(&combo2_, sql, combo1_[static_cast<size_t>(combo1_index_)].date + 1.0, true);
    else
      combo2_.clear();
  }
  (void)column;
}

void ChoiceLogic::Check(ChoiceRow& row, bool value) {
  // The counter moves only on a real change, so marking an already checked row again does not
  // count it twice.
  if (row.checked == value) return;
  row.checked = value;
  checked_ += value ? 1 : -1;
}

void ChoiceLogic::SetChecked(size_t row, bool checked) {
  if (row < rows_.size()) Check(rows_[row], checked);
}

void ChoiceLogic::Command3_Click() {
  // Goes round Check and sets the counter directly; this holds because Load adds one row for each
  // song counted in total_.
  for (ChoiceRow& r : rows_) r.checked = true;
  checked_ = total_;
}

void ChoiceLogic::Command4_Click() {
  for (ChoiceRow& r : rows_) r.checked = false;
  checked_ = 0;
}

void ChoiceLogic::Mark_By_Filter(bool value, Tab tab, const std::vector<int>& selected) {
  // kDates is 3 and lists_ has three elements, so the date tab must not reach the indexing below.
  if (tab != kDates) {
    const QStringList& list = lists_[tab];
    own_->SetProgress(static_cast<int64_t>(rows_.size()) * static_cast<int64_t>(selected.size()));
    for (int entry : selected) {
      if (entry < 0 || entry >= list.size()) continue;
      const QString& text = list[entry];
      for (ChoiceRow& row : rows_) {
        const QString& column = tab == kPerformers  ? row.performer
                                : tab == kLyricists ? row.lyricist
                                                    : row.composer;
        // Compared by text, not by key, so performers with the same text are marked together.
        if (column == text) Check(row, value);
        own_->AdvanceProgress();
      }
      // Events run between passes over rows_, not inside one, so a handler that sorts the rows
      // does not upset the loop over them.
      own_->ProcessEvents();
    }
    own_->HideProgress();
    return;
  }
  // SetCombo1Index stores its argument unchecked, so the range is tested here; without a usable
  // date nothing is marked.
  if (combo1_index_ < 0 || combo1_index_ >= static_cast<int>(combo1_.size())) return;
  const QDate first = DayOf(combo1_[static_cast<size_t>(combo1_index_)].date);
  const std::string column = "[Список песен]." + DateColumn();
  std::string condition;
  if (option2_ == 0) {
    condition = column + " <= " + DateLiteral(first.addDays(1));
  } else if (option2_ == 1) {
    condition = column + " >= " + DateLiteral(first);
  } else {
    if (combo2_index_ < 0 || combo2_index_ >= static_cast<int>(combo2_.size())) return;
    const QDate second = DayOf(combo2_[static_cast<size_t>(combo2_index_)].date);
    // The upper bound is the midnight after the second day, exclusive, so that whole day counts.
    // From the 3rd to the 5th, a song at 23:30 on the 5th is in and one at 00:00 on the 6th is
    // out.
    condition =
        column + " >= " + DateLiteral(first) + " AND " + column + " < " + DateLiteral(second.addDays(1));
  }
  // Numbers are gathered first and looked up per row, so the order of rows_ does not matter.
  std::unordered_set<int64_t> numbers;
  {
    auto rs = db_->OpenRecordset(std::string(kChoiceSongQuery) + " WHERE " + condition,
                                 jet::RecordsetType::kSnapshot);
    for (; !rs->Eof(); rs->MoveNext()) numbers.insert(rs->Fields(kNumber).Value().AsInt());
  }
  own_->SetProgress(static_cast<int64_t>(numbers.size()) * static_cast<int64_t>(rows_.size()));
  for (ChoiceRow& row : rows_) {
    if (numbers.count(row.number)) Check(row, value);
    own_->AdvanceProgress();
  }
  own_->HideProgress();
}

QStringList ChoiceLogic::Preview(size_t row, bool* ended) {
  *ended = false;
  if (row >= rows_.size()) return {};
  const QString name = rows_[row].lyrics_file;
  const QString folder = JoinPath(folder_, QString::fromLatin1(kLyricsFolder));
  const std::optional<QString> path = Find_File_No_Case(folder, name);
  QFile file(path.value_or(QString()));
  // `path` is tested before open(), so the empty name given to QFile when nothing was found is not
  // opened.
  if (!path || !file.open(QIODevice::ReadOnly)) {
    prompt_.Message(PromptIcon::kCritical, QStringLiteral("Нарушена целостность базы данных"),
                    QStringLiteral("Фатальная ошибка, на диске нет файла ") + folder + u'/' + name +
                        QStringLiteral(". Необходимо восстановление базы данных."),
                    PromptButtons::kOk);
    *ended = true;
    return {};
  }
  // Lyrics are short texts; a damaged huge file shows only its first megabyte.
  QString text = Decode1251(file.read(1 << 20));
  // Pairs go first: if lone returns were replaced before them, each CR LF would become two line
  // ends. "a\r\nb\r\n" becomes "a\nb\n", splits into "a", "b" and an empty piece, and gives two
  // lines once that last piece is removed.
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  text.replace(u'\r', u'\n');
  QStringList lines = text.split(u'\n');
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

void ChoiceLogic::Sort(int column) {
  if (column < 1 || column > 5) return;
  // A new column starts ascending; the same column flips the direction.
  descending_ = column == sort_column_ ? !descending_ : false;
  sort_column_ = column;
  const auto text = [column](const ChoiceRow& r) -> const QString& {
    switch (column) {
      case 1:
        return r.title;
      case 2:
        return r.performer;
      case 3:
        return r.lyricist;
      default:
        return r.composer;
    }
  };
  // The stable sort keeps the earlier order among equal keys in both directions, so sorting by
  // title and then by performer leaves titles ordered within each performer. Both directions use
  // strict comparisons, which the algorithm requires.
  std::stable_sort(rows_.begin(), rows_.end(), [&](const ChoiceRow& a, const ChoiceRow& b) {
    if (column == 5) return descending_ ? b.number < a.number : a.number < b.number;
    const int c = QString::localeAwareCompare(text(a), text(b));
    return descending_ ? c > 0 : c < 0;
  });
}

void ChoiceLogic::Command1_Click() {
  std::vector<int64_t> unchecked;
  for (const ChoiceRow& r : rows_)
    if (!r.checked) unchecked.push_back(r.number);
  jet::Workspace& ws = engine_.DefaultWorkspace();
  own_->SetProgress(static_cast<int64_t>(rows_.size()) + static_cast<int64_t>(unchecked.size()));
  // The update and the deletions succeed or fail together. After a rollback the base stays open
  // and the checks are unchanged, since Close is reached only after the commit.
  ws.BeginTrans();
  try {
    // NULL has to be named separately because NULL = False is not true in SQL.
    db_->Execute("UPDATE [Список песен] SET [Выбор] = True WHERE [Выбор] = False OR [Выбор] IS NULL");
    for (size_t i = 0; i < rows_.size(); ++i) own_->AdvanceProgress();
    for (int64_t number : unchecked) {
      db_->Execute("DELETE FROM [Список песен] WHERE " + NumberCriterion(kSongNumberField, number));
      own_->AdvanceProgress();
    }
    ws.CommitTrans();
  } catch (...) {
    ws.Rollback();
    throw;
  }
  own_->HideProgress();
  Close();
}

// Only asks; the base and the rows are left as they are, and ending the program is up to the
// caller.
bool ChoiceLogic::Command2_Click() {
  return prompt_.Message(PromptIcon::kQuestion, QStringLiteral("Подтвердите действие"),
                         QStringLiteral("Вы уверены, что хотите прервать работу программы?"),
                         PromptButtons::kYesNo) == PromptAnswer::kYes;
}

}  // namespace singara
