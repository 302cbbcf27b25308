// The search program's logic: the song base held open for the run, the start-up, the performer
// trees and author lists as plain data, the searches, the lyrics and the queue entries.
//
// Search_Logic opens SingaraBase.mdb through the search account in the workspace "New"
// (`MidiDataBase` in `MyWorkspace`) at Start and keeps it open until Close. Every search and
// lookup reads its songs from `Common_Query`, opened once per action and closed at its end. The
// window (Search.h) is thin over this class; tests drive it without a screen, answering its
// messages with a Scripted_Prompt. Every message goes through the Prompt given.
//
// Words typed by the user never reach a query: texts go into criteria only as quoted literals
// (song_base.h), and the word searches compare in memory. Names of lyrics files come from the
// base and are untrusted: a name that is not a plain file name of Lyrics/ is never opened.
//
// One thread: the GUI thread of the program. Long work (the start-up, a lyrics scan) reports its
// progress through callbacks, in which the window repaints without taking input.
#pragma once

#include <QDate>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "jet/engine.h"
#include "lyrics_index.h"
#include "prompt.h"
#include "song_base.h"
#include "user_store.h"

namespace singara {

// The one query over the song base from which every search and lookup reads its songs.
extern const char kCommonQuery[];

// Lower case for the searches: A–Z, А–Я, Ё and the other Cyrillic capitals of Windows-1251
// become small letters; every other character stays. Titles, words and lyrics lines alike.
QString FoldLower(const QString& text);
// The same folding over Windows-1251 bytes (lyrics files are compared as folded bytes).
void FoldLower1251(std::string& bytes);

// The comparison of the result lists' sorting: the displayed texts, letter case ignored, in
// Russian alphabet order (Ё beside Е), digits as characters («10» before «9»). <0, 0, >0.
int CompareListTexts(const QString& a, const QString& b);

// One row of Common_Query.
struct SongRecord {
  QString title;
  QString composer;
  QString lyricist;
  int64_t performer = 0;
  QString performer_text;
  QString lyrics_file;
  QString karaoke_file;
  double date_added = 0;     // days since 30 December 1899; 0 when Null
  double date_appeared = 0;  // likewise
  int64_t number = 0;
};

// One item of a results list: its five columns (the number as decimal text without blanks).
struct SongItem {
  QString title, singer, author, composer;
  int64_t number = 0;
  QString Text(int column) const;  // columns 1..5
};

// A node of the performer trees (both trees hold these nodes in this order; a parent comes
// before its children).
struct TreeNode {
  QString key;  // "P" + server id or group code, "S" + performer code
  QString text;
  int parent = -1;  // index of the parent node, -1 for a server
};

// One entry of the play queue.
struct QueueEntry {
  QString text;  // "Песня  " + title + " , исполнитель -  " + performer
  int64_t number = 0;
};

// The words search's request (tab "По названию и словам песни").
struct WordsRequest {
  QString word1, word2;
  int mode = 1;  // 1 "-", 2 "и", 3 "или"
  bool titles = true;
  bool lyrics = false;
};

struct WordsResult {
  bool searched = false;  // false: the first word was empty, the list keeps its results
  int mode = 1;           // the mode used (1 when the second word was empty)
  std::vector<SongItem> items;
  int missing_files = 0;
};

// The items of one results list and its sorting (the lists of the tabs and the favourites).
//
// Sort_By_Column follows the three rules: the remembered column of a sorted list reverses the
// order; another column is remembered and sorts ascending; an unsorted list sorts ascending by
// the column, remembers it and switches sorting on. Sorting compares the displayed texts
// (CompareListTexts) and is stable.
class ResultList {
 public:
  explicit ResultList(bool favorites = false) : favorites_(favorites) {}

  bool Favorites() const { return favorites_; }
  int ColumnCount() const { return favorites_ ? 7 : 5; }
  // The number column (5, or 7 for the favourites).
  int NumberColumn() const { return favorites_ ? 7 : 5; }

  struct Row {
    SongItem item;
    int place = 0;     // favourites: "Место"
    int64_t rank = 0;  // favourites: "Рейтинг"
  };

  const std::vector<Row>& Rows() const { return rows_; }
  // The text of `column` (1-based) of row `row`.
  QString Text(size_t row, int column) const;

  // Replaces the items. `keep_sort`: a sorted list sorts the new items (the performer click);
  // otherwise the list switches to unsorted and keeps the given order.
  void Set(std::vector<Row> rows, bool keep_sort);
  void SetItems(const std::vector<SongItem>& items, bool keep_sort);
  void Clear() { rows_.clear(); }

  void Sort_By_Column(int column);
  void SetUnsorted() { sorted_ = false; }
  bool Sorted() const { return sorted_; }
  int SortedColumn() const { return column_; }  // `Previous_Sorted_ListView…`
  bool Descending() const { return descending_; }

 private:
  void Sort();

  bool favorites_;
  std::vector<Row> rows_;
  bool sorted_ = false;
  int column_ = 0;
  bool descending_ = false;
};

class Search_Logic {
 public:
  // `folder` is the installation folder (without a trailing "/").
  Search_Logic(QString folder, Prompt& prompt);
  ~Search_Logic();
  Search_Logic(const Search_Logic&) = delete;
  Search_Logic& operator=(const Search_Logic&) = delete;

  // Progress of the start-up: the splash label, the bar's value and its maximum.
  using Progress = std::function<void(const QString& label, int value, int maximum)>;

  enum class StartOutcome {
    kRun,         // the window opens
    kNoServer,    // no supported server: the message was shown, the program ends
    kBaseFailed,  // the base did not open: the fatal error was reported, the program ends (1)
  };

  // Loading steps 2–11: opens the base, counts the catalogue rows for the progress range, reads
  // the window state, makes sure of the users list, builds the trees and the author lists and
  // logs the default user in. `per_row_queries` asks the base once per performer, lyricist and
  // composer whether songs exist, as the first version did; otherwise one DISTINCT set per
  // column answers (the same nodes and names).
  StartOutcome Start(const Progress& progress, bool per_row_queries = false);

  // Writes the window state and closes the base. Called once at exit; the destructor closes
  // the base too when Close was not called.
  void Close(int window_state);

  // ---- Start-up results ----
  int WindowState() const { return window_state_; }  // 0 normal, 1 minimized, 2 maximized
  const std::vector<TreeNode>& Tree() const { return tree_; }
  const QStringList& Lyricists() const { return lyricists_; }
  const QStringList& Composers() const { return composers_; }
  int ProgressMaximum() const { return progress_maximum_; }

  // ---- The current user ----
  int16_t Current_User_Code() const { return user_code_; }
  const QString& CurrentUserName() const { return user_name_; }
  // "Поиск песен - Версия 1.0  ревизия 0. Пользователь - Неизвестный".
  QString Title() const;
  // Logs `user` in as at start-up: asks its password when it has one; a wrong one gives the
  // unknown user after the message.
  void LogIn(const User_Row& user);

  // ---- Tab "По исполнителям" ----
  // The songs of the performer node `key`, or nullopt when nothing changes (not a performer,
  // or the performer already listed: `Previous_Selection`).
  std::optional<std::vector<SongItem>> List_Performer_Songs(const QString& key);
  const QString& Previous_Selection() const { return previous_selection_; }

  // ---- Tab "По авторам песни" ----
  enum class AuthorKind { kLyricist, kComposer };
  std::vector<SongItem> List_Author_Songs(AuthorKind kind, const QString& name);

  // ---- Tab "По названию и словам песни" ----
  // The search of "Начать поиск". `row_done(row, rows)` is called before each row (the window
  // repaints in it); missing lyrics files are reported in one "Нет файла" box at the end.
  WordsResult SearchWords(const WordsRequest& request,
                          const std::function<void(int row, int rows)>& row_done = {});

  // Search as you type: the same matching over the song table kept in memory (read again when the
  // base file changed), lyrics only through an index that is there and fresh, no messages.
  WordsResult SearchWordsTyped(const WordsRequest& request);

  // The lyrics index (lyrics_index.h); `use` false makes every lyrics search scan.
  LyricsIndex& Index() { return index_; }
  void UseIndex(bool use) { use_index_ = use; }

  // ---- Lyrics and the queue ----
  // The lines of the song's lyrics file; nullopt when the song is gone (nothing shown) or the
  // file is missing (after the "Нет файла" message).
  std::optional<QStringList> Show_Lyrics(int64_t number);
  // The queue entries of `numbers`, in their order, from one reading of Common_Query; numbers no
  // longer in the base are skipped.
  std::vector<QueueEntry> QueueEntries(const std::vector<int64_t>& numbers);

  // ---- The queue and playing ----
  enum class PlayOutcome {
    kStarted,       // the player runs; the entry goes, the play was counted
    kGone,          // the song is no longer in the base ("Нет песни"); the entry goes
    kPlayerFailed,  // the player did not start (its message was shown); the entry stays
  };
  // `Play_Selected` for the song `number`: the current user's switches, the player started with
  // the song's karaoke file, the play counted. A named user's store that is missing or
  // unreadable: the song plays with the default switches, and the store is named once a run.
  PlayOutcome PlaySong(int64_t number);
  // The switch text of `number` for the current user ("/U:0 /S:125 " for the unknown user).
  QString SwitchText(int64_t number);

  // ---- Tab "Любимые" ----
  // The current user's most played songs, or for the unknown user the chart of all users
  // (50 places: totals descending, the smaller number first among equal totals, no zeros).
  // Songs no longer in the base are left out; their places stay.
  std::vector<ResultList::Row> Fill_Favorites();

  // ---- Tab "По дате создания" ----
  // The songs matching the criterion (DateCriterion), in the order of the query.
  std::vector<SongItem> Search_By_Dates(const std::string& criterion);

  // Every row of Common_Query, read once (one open of the query). Throws jet::Error.
  std::vector<SongRecord> ReadCommonQuery();

  const QString& Folder() const { return folder_; }
  Prompt& prompt() { return prompt_; }
  Store_Place Place() const;

 private:
  void Build_Performer_Trees(const Progress& progress, int* done, bool per_row_queries);
  void Fill_Author_Lists(const Progress& progress, int* done, bool per_row_queries);
  bool HasSongs(const std::string& field, int64_t code, const std::set<int64_t>* distinct);
  std::set<int64_t> Distinct(const std::string& field);
  void LogInDefault();

 public:
  // Logs the default user in again (after a user was deleted).
  void LogInDefaultUser() { LogInDefault(); }
  // The title as the personal settings dialog sets it (" beta build " in place of "  ревизия ").
  QString BetaTitle() const;
  void SetCurrentUser(int16_t code, const QString& name) {
    user_code_ = code;
    user_name_ = name;
  }

 private:
  enum class LyricsSource { kNone, kScan, kIndex };
  // The song table kept in memory with its folded titles, read again when the base file changed.
  // nullptr when the query failed (reported).
  const std::vector<SongRecord>* Songs(bool report);
  // The modification stamp of SingaraBase.mdb (time and size), -1 when it cannot be read.
  int64_t BaseStamp() const;
  WordsResult Match(const std::vector<SongRecord>& rows, const std::vector<QString>* folded_titles,
                    const WordsRequest& request, LyricsSource source,
                    const std::function<void(int row, int rows)>& row_done);
  // The message of a missing lyrics file.
  QString MissingFileText(const QString& name) const;

  QString folder_;
  Prompt& prompt_;
  jet::DBEngine engine_;
  Song_Base base_;  // MidiDataBase and MyWorkspace
  bool open_ = false;
  bool any_server_ = false;
  int window_state_ = 0;
  int progress_maximum_ = 1;
  std::vector<TreeNode> tree_;
  QStringList lyricists_, composers_;
  int16_t user_code_ = kUnknown_User_Code;
  QString user_name_;
  bool users_usable_ = true;
  QString previous_selection_;
  LyricsIndex index_;
  bool use_index_ = true;
  QString first_missing_;
  std::optional<std::vector<SongRecord>> typed_rows_;
  std::vector<QString> typed_titles_;
  int64_t typed_stamp_ = -1;
  int64_t highest_ = 0;  // the highest song number for the favourites, at highest_stamp_
  int64_t highest_stamp_ = -1;
  bool store_reported_ = false;
};

// Reading one lyrics file for the searches and the lyrics lists.
//
// The folder is listed once (LyricsFolder); a name is found without regard to letter case, a
// name that is not a plain file name is never opened, and a folder, an unreadable or a vanished
// file counts as missing. Lines end at CR, LF or CR LF; the file is read in blocks, never whole.
class LyricsFolder {
 public:
  explicit LyricsFolder(const QString& folder);  // the Lyrics folder itself
  // The same over names already known (the lyrics index's).
  LyricsFolder(const QString& folder, const std::vector<QString>& names);
  // The path of the lyrics file `name`, or nullopt when it is not there.
  std::optional<QString> Find(const QString& name) const;
  // The entry's own spelling, or nullptr when it is not there (valid while this object lives).
  const QString* FindName(const QString& name) const;

 private:
  void FoldNames() const;

  QString folder_;
  QHash<QString, qsizetype> exact_;  // name → its place in names_
  std::vector<QString> names_;       // in name order
  mutable bool folded_ready_ = false;
  mutable QHash<QString, QString> folded_;  // case-folded name → the first such entry
};

// Calls `line(bytes)` for each line of the file at `path` (Windows-1251 bytes without the line
// end). Returns false when the file cannot be opened or read. `line` returns false to stop.
bool ForEachLine(const QString& path, const std::function<bool(std::string_view line)>& line);

// Whether each of `words` (folded Windows-1251 bytes; an empty optional matches nothing) lies
// within one line of the file: found[i] for words[i]. False when the file cannot be read.
bool FindWordsInFile(const QString& path, const std::vector<std::optional<std::string>>& words,
                     std::vector<bool>* found);

// A word as folded Windows-1251 bytes; nullopt when the word holds a character the code page
// lacks (such a word matches no lyrics line).
std::optional<std::string> WordBytes(const QString& folded_word);

// Whether the mode holds for the two findings: 1 the first, 2 both, 3 either.
bool ModeHolds(int mode, bool first, bool second);

}  // namespace singara

namespace singara {

// "Сегодня 5 декабря 2004 года".
QString DateCaption(const QDate& date);
// "3/7/2004" for 7 March 2004: the date form of the query criteria.
QString Format_Date(const QDate& date);
// The criterion of the date search: `appeared` picks [Дата появления на сервере] over
// [Дата занесения в базу]; date_case 1 up to d1, 2 from d1, 3 from d1 up to d2.
std::string DateCriterion(bool appeared, int date_case, const QDate& d1, const QDate& d2);
// The calendars' range: 1 May 1999 … `today` (a clock before that gives 1 May 1999 alone).
QDate EarliestDate();
QDate LatestDate(const QDate& today);
// MonthView1's first date: a month before `today`, within the range.
QDate FirstCalendarDate(const QDate& today);

}  // namespace singara
