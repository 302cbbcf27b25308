// The search program's logic over the song base.
#include "Search_Logic.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <array>
#include <map>
#include <string_view>
#include <utility>

#include "Module_IniFunc.h"
#include "file_names.h"
#include "jet/recordset.h"
#include "jet/status.h"
#include "leading_number.h"
#include "lyrics_index.h"
#include "number_text.h"
#include "player.h"
#include "text_1251.h"

namespace singara {

// Answers song searches over the Jet base and the text files in the Lyrics folder, and turns what
// it finds into list rows. Start has to come first: it opens the base, reads the window state,
// builds the performer tree and author lists, and logs a user in; the later queries use that open
// base. Performer, author and date searches walk the common query directly, while word searches go
// through the cached rows of Songs into Match, which looks at titles and at lyrics by index or by
// scanning files. Database errors in these searches are reported through the prompt and leave an
// empty or partial result. ResultList then holds the rows and orders them by a clicked column.
const char kCommonQuery[] =
    "SELECT [Список песен].[Название песни], Композиторы.[Композитор текст], [Авторы слов].[Поэт текст], "
    "[Список песен].Исполнитель, Исполнитель.[Исполнитель текст], [Список песен].[Текстовый файл], "
    "[Список песен].[Karaoke файл], [Список песен].[Дата занесения в базу], [Список песен].[Дата "
    "появления на сервере],[Список песен].Оценка, [Список песен].[Номер песни] FROM Композиторы INNER JOIN "
    "(Исполнитель INNER JOIN ([Авторы слов] INNER JOIN [Список песен] ON [Авторы слов].Поэт = [Список "
    "песен].Поэт) ON Исполнитель.Исполнитель = [Список песен].Исполнитель) ON Композиторы.Композитор = "
    "[Список песен].Композитор";

namespace {

// Positions of Common_Query's fields.
enum CommonField {
  kQTitle = 0,
  kQComposer = 1,
  kQLyricist = 2,
  // This is the performer's code from the song table; the next constant is the readable name
  // joined in from the performer table.
  kQPerformer = 3,
  kQPerformerText = 4,
  kQLyricsFile = 5,
  kQKaraokeFile = 6,
  kQDateAdded = 7,
  kQDateAppeared = 8,
  // Position 9 is the Оценка column, selected by the query but not read here, so the numbering
  // jumps from 8 to 10. Reordering the SELECT list means changing these constants with it.
  kQNumber = 10,
};

const QString kSettingsSection = QStringLiteral("General");
const QString kWindowStateKey = QStringLiteral("SearchWindowState");
const QString kUnknown_User_Name = QStringLiteral("Неизвестный");

// Handles exactly one UTF-16 unit and returns exactly one, so folding keeps the length and the
// character positions of a text. Characters outside the ranges below come back unchanged.
char16_t FoldChar(char16_t c) {
  if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 0x20);
  // The basic Cyrillic capitals lie 0x20 below their small letters: А, 0x0410, becomes а, 0x0430.
  // Ё lies outside this block and needs the next case, where 0x0401 + 0x50 gives 0x0451.
  if (c >= 0x0410 && c <= 0x042F) return static_cast<char16_t>(c + 0x20);  // А–Я
  // Ё and the other capitals of Windows-1251 in U+0401..U+040F (Ѐ and Ѝ are not in the code page).
  if (c >= 0x0401 && c <= 0x040F && c != 0x040D) return static_cast<char16_t>(c + 0x50);
  if (c == 0x0490) return 0x0491;  // Ґ
  return c;
}

// The byte table of FoldChar over Windows-1251, built from it once.
const std::array<unsigned char, 256>& FoldTable() {
  // A function-local static is initialized once, even when several threads make the first call
  // together.
  static const std::array<unsigned char, 256> table = [] {
    std::array<unsigned char, 256> t{};
    for (int b = 0; b < 256; ++b) {
      // Start with the byte itself, so a byte that fails one of the checks below maps to itself.
      t[b] = static_cast<unsigned char>(b);
      const char byte = static_cast<char>(b);
      const QString decoded = Decode_1251(QByteArrayView(&byte, 1));
      if (decoded.size() != 1) continue;
      const char16_t folded = FoldChar(decoded[0].unicode());
      if (folded == decoded[0].unicode()) continue;
      const QByteArray back = Encode_1251(QString(QChar(folded)));
      // A small letter that does not encode to one byte is ignored, because the table can replace
      // a byte only with another single byte.
      if (back.size() == 1) t[b] = static_cast<unsigned char>(back[0]);
    }
    return t;
  }();
  return table;
}

// Sort weight of a folded character: Ё just after Е, everything else in code order.
int SortWeight(char16_t c) {
  // Doubling the codes leaves an odd number free between neighbours: е weighs 2154, ё 2155 and ж
  // 2156. By plain code order ё, 0x0451, would come after я, 0x044F.
  if (c == 0x0451) return 0x0435 * 2 + 1;
  return c * 2;
}

// A null field becomes a null QString, which shows and compares as an empty text. Other values go
// through UTF-8, which is what fromStdString expects.
QString Text_Of(jet::Recordset& rs, int field) {
  const jet::Value& v = rs.Fields(field).Value();
  if (v.is_null()) return QString();
  return QString::fromStdString(v.AsText());
}

// The same by column name, for the SELECT * queries, where the position of a column depends on the
// table.
QString Text_Of(jet::Recordset& rs, const char* field) {
  const jet::Value& v = rs.Fields(field).Value();
  if (v.is_null()) return QString();
  return QString::fromStdString(v.AsText());
}

// Reads the row the recordset stands on. The recordset must have the column order of kCommonQuery,
// with or without an added WHERE, because the fields are taken by position.
SongItem ItemOf(jet::Recordset& rs) {
  SongItem item;
  item.title = Text_Of(rs, kQTitle);
  item.singer = Text_Of(rs, kQPerformerText);
  item.author = Text_Of(rs, kQLyricist);
  item.composer = Text_Of(rs, kQComposer);
  item.number = rs.Fields(kQNumber).Value().AsInt();
  return item;
}

SongItem ItemOf(const SongRecord& r) {
  // The values are matched to SongItem's fields by position. Four of them are texts, so a swapped
  // pair would still compile and put the names in the wrong columns.
  return SongItem{r.title, r.performer_text, r.lyricist, r.composer, r.number};
}

std::string S(const char* text) { return std::string(text); }

}  // namespace

// Folds titles and typed words with the same FoldChar that the byte table is built from, so a word
// matches a title and a lyrics line under the same rules.
QString FoldLower(const QString& text) {
  QString out = text;
  for (QChar& c : out) c = QChar(FoldChar(c.unicode()));
  return out;
}

void FoldLower1251(std::string& bytes) {
  const auto& table = FoldTable();
  // The cast to unsigned char comes first because plain char may be signed; bytes from 0x80 up,
  // where the Cyrillic letters are, would otherwise give a negative index.
  for (char& c : bytes) c = static_cast<char>(table[static_cast<unsigned char>(c)]);
}

// Compares folded characters by weight from left to right and returns -1, 0 or 1. Texts that
// differ only in case compare equal, and of two texts where one begins the other the shorter comes
// first.
int CompareListTexts(const QString& a, const QString& b) {
  const qsizetype n = std::min(a.size(), b.size());
  for (qsizetype i = 0; i < n; ++i) {
    const int wa = SortWeight(FoldChar(a[i].unicode()));
    const int wb = SortWeight(FoldChar(b[i].unicode()));
    if (wa != wb) return wa < wb ? -1 : 1;
  }
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return 0;
}

// Columns count from 1, and an unknown column gives an empty text. The song number is returned as
// text too, so whoever sorts by this value compares digits as characters.
QString SongItem::Text(int column) const {
  switch (column) {
    case 1:
      return title;
    case 2:
      return singer;
    case 3:
      return author;
    case 4:
      return composer;
    case 5:
      return Trimmed_Number_Text(number);
    default:
      return QString();
  }
}

// Mode 2 needs both words, mode 3 either of them, and any other mode looks at the first word alone
// and ignores the second flag.
bool ModeHolds(int mode, bool first, bool second) {
  switch (mode) {
    case 2:
      return first && second;
    case 3:
      return first || second;
    default:
      return first;
  }
}

// Turns a folded word into the byte form that FindWordsInFile expects. No value means the word
// cannot be written in Windows-1251 and so cannot occur in a lyrics file of that encoding.
std::optional<std::string> WordBytes(const QString& folded_word) {
  const QByteArray bytes = Encode_1251(folded_word);
  // A character the code page lacks comes back as "?": such a word matches nothing.
  if (Decode_1251(bytes) != folded_word) return std::nullopt;
  std::string out(bytes.constData(), static_cast<size_t>(bytes.size()));
  // Pass the word through the same byte table as the file's bytes, so both sides of the comparison
  // are folded identically.
  FoldLower1251(out);
  return out;
}

// ---- Lyrics files ----

LyricsFolder::LyricsFolder(const QString& folder) : folder_(folder) {
  // Listed once: the names of the folder's entries that are not folders.
  if (DIR* dir = ::opendir(QFile::encodeName(folder).constData())) {
    // When the folder cannot be opened this loop is skipped and the list stays empty, so each
    // later Find reports the file as absent.
    while (const dirent* e = ::readdir(dir)) {
      // Some file systems report the type as unknown rather than DT_DIR, so a folder may get past
      // this test. That is why the dot entries are checked by name below, and OpenRegular refuses
      // a folder later.
      if (e->d_type == DT_DIR) continue;
      const QString name = QFile::decodeName(e->d_name);
      if (name == u'.' || name == QStringLiteral("..")) continue;
      names_.push_back(name);
    }
    ::closedir(dir);
  }
  // Sorting has to come before the index is filled: exact_ stores positions in names_, and
  // FoldNames relies on the name order.
  std::sort(names_.begin(), names_.end());
  exact_.reserve(static_cast<qsizetype>(names_.size()));
  for (size_t i = 0; i < names_.size(); ++i) exact_.insert(names_[i], static_cast<qsizetype>(i));
}

// Takes a ready list of names in place of reading the disk; the lookups then work exactly as with
// a listed folder.
LyricsFolder::LyricsFolder(const QString& folder, const std::vector<QString>& names)
    : folder_(folder), names_(names) {
  std::sort(names_.begin(), names_.end());
  exact_.reserve(static_cast<qsizetype>(names_.size()));
  for (size_t i = 0; i < names_.size(); ++i) exact_.insert(names_[i], static_cast<qsizetype>(i));
}

// Builds the case-insensitive table on the first name that has no exact match, so lookups that hit
// exactly do not pay for it. It is filled once and not changed afterwards, which keeps pointers
// into it valid.
void LyricsFolder::FoldNames() const {
  if (folded_ready_) return;
  folded_ready_ = true;
  // QHash::insert replaces: walking backwards leaves the first name in name order.
  for (auto it = names_.rbegin(); it != names_.rend(); ++it) folded_.insert(it->toCaseFolded(), *it);
}

// Returns the name as the folder spells it, or null. An exact match wins; otherwise case is
// ignored and the first name in sorted order is taken: with Song.txt and song.txt present,
// SONG.TXT finds Song.txt. The pointer leads into this object's own tables, so it must not outlive
// the LyricsFolder.
const QString* LyricsFolder::FindName(const QString& name) const {
  if (!Is_Plain_File_Name(name)) return nullptr;
  if (const auto it = exact_.constFind(name); it != exact_.constEnd())
    return &names_[static_cast<size_t>(it.value())];
  FoldNames();
  const auto it = folded_.constFind(name.toCaseFolded());
  return it != folded_.constEnd() ? &it.value() : nullptr;
}

std::optional<QString> LyricsFolder::Find(const QString& name) const {
  const QString* own = FindName(name);
  if (!own) return std::nullopt;
  // The path is joined from the stored spelling, not the requested one, because a case-sensitive
  // file system would not open the file under a name in different case.
  return folder_ + u'/' + *own;
}

namespace {

// Opens a regular file for reading; -1 for a folder, a missing or an unreadable file.
int OpenRegular(const QString& path) {
  const QByteArray local = QFile::encodeName(path);
  // O_NONBLOCK keeps the open from waiting forever on a pipe that has no writer, O_NOCTTY keeps a
  // terminal from becoming the controlling one, and O_CLOEXEC keeps the descriptor out of programs
  // this process starts.
  const int fd = ::open(local.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st {};
  // The type is checked on the open descriptor, not on the path, so the answer is about the very
  // object that will be read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Files are read in pieces of 65536 bytes.
constexpr size_t kBlock = 1 << 16;

}  // namespace

// Hands the lines over as raw bytes without their line ends; CR, LF and CR LF each end a line. The
// callback returns false to stop early, which still counts as success. False comes back when the
// file cannot be opened or a read fails, possibly after some lines were delivered. The view passed
// in is valid only during the call.
bool ForEachLine(const QString& path, const std::function<bool(std::string_view line)>& line) {
  const int fd = OpenRegular(path);
  if (fd < 0) return false;
  std::string buffer(kBlock, '\0');
  std::string current;
  bool after_cr = false, ok = true, any = false;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), kBlock);
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    any = true;
    for (ssize_t i = 0; i < n; ++i) {
      const char c = buffer[static_cast<size_t>(i)];
      // This LF belongs to a CR that already ended the line. The flag lives outside the read loop,
      // so a pair split between two blocks is still one line end.
      if (c == '\n' && after_cr) {
        after_cr = false;
        continue;
      }
      after_cr = c == '\r';
      if (c == '\r' || c == '\n') {
        if (!line(current)) {
          ::close(fd);
          return true;
        }
        current.clear();
      } else {
        current.push_back(c);
      }
    }
  }
  ::close(fd);
  // Deliver a last line that has no line end: "a\r\nb" gives a and b, while "a\r\n" gives just a.
  // After a failed read the incomplete line is dropped.
  if (ok && any && !current.empty()) line(current);
  return ok;
}

// Sets one flag in found for each word, in the order of words, and returns false when the file
// cannot be opened or read. Words must already be folded bytes, as WordBytes makes them; an entry
// without a value is never found. A word is looked for within one line, so it does not match
// across a line end.
bool FindWordsInFile(const QString& path, const std::vector<std::optional<std::string>>& words,
                     std::vector<bool>* found) {
  found->assign(words.size(), false);
  const int fd = OpenRegular(path);
  if (fd < 0) return false;
  // wanted counts the words that need a search and got the ones found so far. When wanted is 0,
  // for instance because the code page lacks a character of the word, nothing is read and the
  // result says only whether the file opened.
  size_t longest = 0, wanted = 0;
  for (const auto& w : words)
    if (w && !w->empty()) {
      longest = std::max(longest, w->size());
      ++wanted;
    }
  // An empty word lies in every line of a file that has one; a file has one line at least when
  // it has a byte.
  thread_local std::string buffer;
  // The buffer is kept per thread and reused from file to file, so a scan over many songs does not
  // allocate 64 KB each time.
  buffer.resize(kBlock);
  thread_local std::string window;  // the end of the current line carried over a block boundary
  // The window is reused as well; text left from the previous file could otherwise join the first
  // line of this one.
  window.clear();
  bool ok = true, any = false;
  size_t got = 0;
  const auto test = [&](std::string_view text) {
    for (size_t i = 0; i < words.size(); ++i) {
      // A word already found is skipped, so got rises at most once per word and the comparison
      // with wanted stays exact.
      if ((*found)[i] || !words[i] || words[i]->empty()) continue;
      if (text.find(*words[i]) != std::string_view::npos) {
        (*found)[i] = true;
        ++got;
      }
    }
  };
  // Reading ends as soon as the last wanted word is found, so the rest of a long file is not read.
  while (got < wanted) {
    const ssize_t n = ::read(fd, buffer.data(), kBlock);
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    any = true;
    // The view is taken before the bytes are folded, but it points at the same memory, so the
    // search below sees the folded text.
    std::string_view block(buffer.data(), static_cast<size_t>(n));
    {
      // Fold the whole block in place first. CR and LF are not letters and stay as they are, so
      // the line ends are still found.
      const auto& table = FoldTable();
      for (ssize_t i = 0; i < n; ++i)
        buffer[static_cast<size_t>(i)] =
            static_cast<char>(table[static_cast<unsigned char>(buffer[static_cast<size_t>(i)])]);
    }
    size_t start = 0;
    // start may equal the block size when the block ends exactly at a line end. The search then
    // finds nothing, an empty part is tested, and the loop leaves through the branch below.
    while (start <= block.size()) {
      const size_t end = block.find_first_of("\r\n", start);
      const std::string_view part(block.data() + start,
                                  (end == std::string::npos ? block.size() : end) - start);
      if (end == std::string::npos) {
        // The line goes on in the next block: test what we have, keep its tail.
        window.append(part);
        test(window);
        // Keep one byte less than the longest word. With a longest word of 5 bytes, 4 are kept: a
        // word cut after its second byte still has both in the window and is completed by the next
        // block, while a whole word in the tail was already tested.
        if (longest > 1 && window.size() > longest - 1)
          window.erase(0, window.size() - (longest - 1));
        else if (longest <= 1)
          window.clear();
        break;
      }
      // The line ends inside this block: join it to any tail carried over, test it, then empty the
      // window so that no match can span two lines.
      window.append(part);
      test(window);
      window.clear();
      start = end + 1;
    }
  }
  ::close(fd);
  if (ok && any)
    for (size_t i = 0; i < words.size(); ++i)
      if (words[i] && words[i]->empty()) (*found)[i] = true;
  return ok;
}

// ---- Search_Logic ----

Search_Logic::Search_Logic(QString folder, Prompt& prompt)
    : folder_(std::move(folder)), prompt_(prompt), user_name_(kUnknown_User_Name), index_(folder_) {}

Search_Logic::~Search_Logic() {
  // After Close, or when the base never opened, there is nothing to close. An exception must not
  // leave a destructor, since that would end the program, so errors in closing are dropped.
  if (!open_) return;
  try {
    Close_Song_Base(engine_, base_);
  } catch (const std::exception&) {
  }
}

Store_Place Search_Logic::Place() const { return Store_Place{folder_, Database_Password(folder_)}; }

// Prepares everything the window shows first, in a fixed order: base, window state, users list,
// performer tree, author lists, login. A failure in the base, the tree or the lists ends the
// start, while a failing users list only leaves the program with the unknown user. per_row_queries
// asks the base about each performer and author separately instead of reading the codes in use at
// once.
Search_Logic::StartOutcome Search_Logic::Start(const Progress& progress, bool per_row_queries) {
  const auto report = [&](const QString& label, int value) {
    if (progress) progress(label, value, progress_maximum_);
  };
  report(QStringLiteral("Инициализация базы данных"), 0);
  try {
    base_ = Open_Song_Base(engine_, folder_, Song_Base_Account::kSearch, "New");
    // Set right after the open succeeds, so that the base is still closed if a later step throws.
    open_ = true;
    user_code_ = kUnknown_User_Code;
    long rows = 0;
    for (const char* table : {kPerformers_Table, kLyricists_Table, kComposers_Table}) {
      auto rs = base_.db->OpenRecordset(table, jet::RecordsetType::kTable);
      // MoveLast needs a record to go to, so an empty table is left alone.
      if (!rs->Eof()) rs->MoveLast();
      rows += rs->RecordCount();
      rs->Close();
    }
    // The progress bar's end is the number of rows in the three tables plus one, so it is above 0
    // even for empty tables: 120, 80 and 60 rows give 261. The cap keeps the value within an int.
    progress_maximum_ = static_cast<int>(std::min<long>(rows + 1, 1 << 30));
    report(QStringLiteral("Инициализация базы данных"), 0);
  } catch (const jet::Error& e) {
    Report_Fatal_Error(prompt_, e.number(), QString::fromStdString(e.description()));
    return StartOutcome::kBaseFailed;
  }

  int64_t state = 0;
  const QString stored = Read_Setting(folder_ + QStringLiteral("/Singara.ini"), kSettingsSection,
                                      kWindowStateKey, QStringLiteral("0"));
  // The accepted range 0 to 2 is that of WindowState: normal, minimized, maximized. A stored value
  // that does not fit falls back to 0, the normal window.
  if (!Round_Into(Read_Leading_Number(stored), 0, 2, &state)) state = 0;
  window_state_ = static_cast<int>(state);

  try {
    Ensure_Users_List(Place());
  } catch (const jet::Error& e) {
    Report_Fatal_Error(prompt_, e.number(), QString::fromStdString(e.description()));
    // From here on LogInDefault no longer looks for a default user and keeps the unknown one.
    users_usable_ = false;
  }

  // One counter runs through both builders, so the bar continues from the performers to the
  // authors instead of starting over.
  int done = 0;
  try {
    report(QStringLiteral("Подготовка списка исполнителей"), done);
    Build_Performer_Trees(progress, &done, per_row_queries);
    // any_server_ is set by the call above, so the check cannot come earlier. The base stays open
    // on this return; Close or the destructor closes it.
    if (!any_server_) {
      prompt_.Message(Prompt_Icon::kCritical, QStringLiteral("Фатальная ошибка конфигурации"),
                      QStringLiteral("Не поддерживается ни один из серверов, откройте программу конфигурации "
                                     "и включите поддержку хотя бы одного из серверов"),
                      Prompt_Buttons::kOk);
      return StartOutcome::kNoServer;
    }
    report(QStringLiteral("Подготовка списка авторов песен"), done);
    Fill_Author_Lists(progress, &done, per_row_queries);
  } catch (const jet::Error& e) {
    Report_Fatal_Error(prompt_, e.number(), QString::fromStdString(e.description()));
    return StartOutcome::kBaseFailed;
  }
  // The login comes last because it may stop to ask for a password, when the lists are already
  // complete.
  LogInDefault();
  return StartOutcome::kRun;
}

// Saves the window state even when the base was never opened. Clearing open_, also after a failed
// close, keeps the destructor from closing the base a second time.
void Search_Logic::Close(int window_state) {
  if (open_) {
    try {
      Close_Song_Base(engine_, base_);
    } catch (const std::exception&) {
    }
    open_ = false;
  }
  Write_Setting(folder_ + QStringLiteral("/Singara.ini"), kSettingsSection, kWindowStateKey,
                Trimmed_Number_Text(window_state));
}

// Collects the codes that songs really use in one column, leaving out nulls. The field name goes
// into the SQL as it stands, so it has to be a column name written in the code and bracketed if it
// needs brackets.
std::set<int64_t> Search_Logic::Distinct(const std::string& field) {
  std::set<int64_t> out;
  auto rs = base_.db->OpenRecordset("SELECT DISTINCT " + field + " FROM [Список песен]",
                                    jet::RecordsetType::kSnapshot);
  for (; !rs->Eof(); rs->MoveNext()) {
    const jet::Value& v = rs->Fields(0).Value();
    if (!v.is_null()) out.insert(v.AsInt());
  }
  rs->Close();
  return out;
}

// With a set of codes given, the answer comes from memory and the query is not run. Without one,
// the code is appended to the query, which therefore must end in an open comparison such as WHERE
// [Поэт] =.
bool Search_Logic::HasSongs(const std::string& query, int64_t code, const std::set<int64_t>* distinct) {
  if (distinct) return distinct->count(code) != 0;
  auto rs = base_.db->OpenRecordset(query + Number_Text(code).toStdString(), jet::RecordsetType::kSnapshot);
  const bool any = !rs->Eof();
  rs->Close();
  return any;
}

// Fills tree_ as a flat list in which a node names its parent by index, and a parent stands before
// its children. Keys begin with P for servers and groups and with S for performers who have songs;
// the digits after the letter are the code. Rows are added server by server, and the empty P nodes
// are removed at the end.
void Search_Logic::Build_Performer_Trees(const Progress& progress, int* done, bool per_row_queries) {
  tree_.clear();
  any_server_ = false;
  const QString label = QStringLiteral("Подготовка списка исполнителей");
  std::map<QString, int> index_of;
  const auto add = [&](const QString& key, const QString& text, int parent) {
    // Servers and groups share the P keys, so a group whose code equals a server's number gets no
    // node of its own, and its performers hang under the node that already has the key.
    if (index_of.count(key)) return;  // a key met twice adds no second node
    index_of[key] = static_cast<int>(tree_.size());
    tree_.push_back(TreeNode{key, text, parent});
  };
  const auto step = [&] {
    ++*done;
    // The value shown is held at the maximum, however many rows are stepped through.
    if (progress) progress(label, std::min(*done, progress_maximum_), progress_maximum_);
  };

  // Read in both modes: even when per-row queries decide about the performers, the pruning at the
  // end needs this set.
  const std::set<int64_t> performers = Distinct("Исполнитель");
  // A null pointer makes HasSongs run its query; otherwise it looks the code up in the set.
  const std::set<int64_t>* shortcut = per_row_queries ? nullptr : &performers;
  const std::string songs_of = "SELECT * FROM [Список песен] WHERE [Исполнитель] =";

  auto servers = base_.db->OpenRecordset("SELECT * FROM Серверы WHERE Поддерживать = True",
                                         jet::RecordsetType::kSnapshot);
  struct Server {
    int64_t id;
    QString text;
  };
  std::vector<Server> list;
  for (; !servers->Eof(); servers->MoveNext())
    list.push_back(
        {servers->Fields(kServer_Id_Field).Value().AsInt(), Text_Of(*servers, kServer_Description_Field)});
  servers->Close();
  any_server_ = !list.empty();

  for (const Server& server : list) {
    const QString server_key = QStringLiteral("P") + Trimmed_Number_Text(server.id);
    add(server_key, server.text, -1);
    const std::string id = Number_Text(server.id).toStdString();
    struct Row {
      int64_t code;
      QString text;
      bool group;
    };
    std::vector<Row> first;
    {
      // The first level of a server is the rows whose parent is the server's own number. The name
      // order of the query becomes the order of the nodes in the tree.
      auto rs =
          base_.db->OpenRecordset("SELECT * FROM [Исполнитель] WHERE [Какому пункту принадлежит] =" + id +
                                      " AND Сервер =" + id + " ORDER BY [Исполнитель текст]",
                                  jet::RecordsetType::kSnapshot);
      for (; !rs->Eof(); rs->MoveNext())
        first.push_back({rs->Fields(kPerformer_Field).Value().AsInt(), Text_Of(*rs, kPerformer_Text_Field),
                         rs->Fields(kFirst_Level_Field).Value().AsBool()});
      rs->Close();
    }
    // The second level of this server at once, grouped by parent in the query's order.
    std::map<int64_t, std::vector<Row>> second;
    // One query per server here replaces one query per first-level row below. Both routes order by
    // the same column.
    if (!per_row_queries) {
      auto rs = base_.db->OpenRecordset(
          "SELECT * FROM [Исполнитель] WHERE [Узел 1 уровня] = False AND Сервер = " + id +
              " ORDER BY [Исполнитель текст]",
          jet::RecordsetType::kSnapshot);
      for (; !rs->Eof(); rs->MoveNext())
        second[rs->Fields(kParent_Field).Value().AsInt()].push_back(
            {rs->Fields(kPerformer_Field).Value().AsInt(), Text_Of(*rs, kPerformer_Text_Field), false});
      rs->Close();
    }
    for (const Row& row : first) {
      const int server_index = index_of[server_key];
      if (row.group)
        add(QStringLiteral("P") + Trimmed_Number_Text(row.code), row.text, server_index);
      else if (HasSongs(songs_of, row.code, shortcut))
        add(QStringLiteral("S") + Trimmed_Number_Text(row.code), row.text, server_index);
      step();
      std::vector<Row> children;
      if (per_row_queries) {
        auto rs = base_.db->OpenRecordset(
            "SELECT * FROM [Исполнитель] WHERE [Узел 1 уровня] = False AND Сервер = " + id +
                " AND [Какому пункту принадлежит] =" + Number_Text(row.code).toStdString() +
                " ORDER BY [Исполнитель текст]",
            jet::RecordsetType::kSnapshot);
        for (; !rs->Eof(); rs->MoveNext())
          children.push_back(
              {rs->Fields(kPerformer_Field).Value().AsInt(), Text_Of(*rs, kPerformer_Text_Field), false});
        rs->Close();
      } else if (const auto it = second.find(row.code); it != second.end()) {
        children = it->second;
      }
      const QString group_key = QStringLiteral("P") + Trimmed_Number_Text(row.code);
      for (const Row& child : children) {
        // Counted before the checks, so a row that gets no node still moves the progress bar.
        step();
        if (!HasSongs(songs_of, child.code, shortcut)) continue;
        // Rows under a performer (not a group) have no node to hang on.
        if (!row.group) continue;
        const auto parent = index_of.find(group_key);
        if (parent == index_of.end()) continue;
        add(QStringLiteral("S") + Trimmed_Number_Text(child.code), child.text, parent->second);
      }
    }
  }

  // Prune: "P" nodes without children whose number is no song's performer go, until none is left.
  for (bool removed = true; removed;) {
    removed = false;
    std::vector<int> children(tree_.size(), 0);
    for (const TreeNode& n : tree_)
      if (n.parent >= 0) ++children[static_cast<size_t>(n.parent)];
    std::vector<bool> drop(tree_.size(), false);
    for (size_t i = 0; i < tree_.size(); ++i) {
      const TreeNode& n = tree_[i];
      // Performer nodes stay whatever happens: they were added only because they have songs.
      if (!n.key.startsWith(u'P') || children[i] != 0) continue;
      bool ok = false;
      const int64_t number = n.key.mid(1).toLongLong(&ok);
      if (ok && performers.count(number)) continue;
      drop[i] = true;
      removed = true;
    }
    if (!removed) break;
    // Maps old positions to new ones, since removals shift the nodes behind them. A parent stands
    // before its children, so its new index is known when a child needs it, and a removed node has
    // no children that could point at it.
    std::vector<int> new_index(tree_.size(), -1);
    std::vector<TreeNode> kept;
    for (size_t i = 0; i < tree_.size(); ++i) {
      if (drop[i]) continue;
      new_index[i] = static_cast<int>(kept.size());
      TreeNode n = tree_[i];
      if (n.parent >= 0) n.parent = new_index[static_cast<size_t>(n.parent)];
      kept.push_back(n);
    }
    tree_ = std::move(kept);
  }
}

// Runs the same steps for lyricists and composers, driven by the small table below. Only names are
// kept, in the order of the query, and an author without songs is left out; List_Author_Songs
// later looks songs up by that name.
void Search_Logic::Fill_Author_Lists(const Progress& progress, int* done, bool per_row_queries) {
  lyricists_.clear();
  composers_.clear();
  const QString label = QStringLiteral("Подготовка списка авторов песен");
  const struct {
    const char* table_query;
    const char* code_field;
    const char* text_field;
    const char* songs_query;
    const char* distinct_field;
    QStringList* out;
  } lists[] = {
      {"SELECT * FROM [Авторы слов] ORDER BY [Поэт текст]", kLyricist_Field, kLyricist_Text_Field,
       "SELECT [Номер песни] FROM [Список песен] WHERE [Поэт] = ", "Поэт", &lyricists_},
      {"SELECT * FROM [Композиторы] ORDER BY [Композитор текст]", kComposer_Field, kComposer_Text_Field,
       "SELECT [Номер песни] FROM [Список песен] WHERE [Композитор] = ", "Композитор", &composers_},
  };
  for (const auto& l : lists) {
    std::set<int64_t> distinct;
    if (!per_row_queries) distinct = Distinct(l.distinct_field);
    auto rs = base_.db->OpenRecordset(l.table_query, jet::RecordsetType::kSnapshot);
    for (; !rs->Eof(); rs->MoveNext()) {
      const int64_t code = rs->Fields(l.code_field).Value().AsInt();
      if (HasSongs(l.songs_query, code, per_row_queries ? nullptr : &distinct))
        l.out->append(Text_Of(*rs, l.text_field));
      // Authors without songs count too, because the bar's maximum was taken from the full row
      // counts.
      ++*done;
      if (progress) progress(label, std::min(*done, progress_maximum_), progress_maximum_);
    }
    rs->Close();
  }
}

// Falls back to the unknown user first, so each way out of here, including an error while finding
// the default user, leaves a code and name that belong together.
void Search_Logic::LogInDefault() {
  user_code_ = kUnknown_User_Code;
  user_name_ = kUnknown_User_Name;
  if (!users_usable_) return;
  try {
    LogIn(Find_Default_User(Place()));
  } catch (const jet::Error& e) {
    Report_Fatal_Error(prompt_, e.number(), QString::fromStdString(e.description()));
  }
}

// The unknown user is set before the password is asked for and stays if the check fails; code and
// name of the chosen user are set together only after it passes. A cancelled input counts as an
// empty password and is still checked.
void Search_Logic::LogIn(const User_Row& user) {
  user_code_ = kUnknown_User_Code;
  user_name_ = kUnknown_User_Name;
  if (user.has_password) {
    const QString typed = prompt_
                              .Input(QStringLiteral("Пользователь ") + user.name,
                                     QStringLiteral("Введите ваш пароль"), Prompt_Echo::kPassword)
                              .value_or(QString());
    if (!Verify_Password(Place(), user.code, typed)) {
      prompt_.Message(
          Prompt_Icon::kCritical, QStringLiteral("Неправильный пароль"),
          QStringLiteral("Вы ввели неправильный пароль, поэтому пользователь изменен на неизвестный"),
          Prompt_Buttons::kOk);
      return;
    }
  }
  user_code_ = user.code;
  user_name_ = user.name;
}

// value() returns an empty text for a part the version lacks, so a short version shortens the
// title instead of reading out of range. A version 5.2.17 shows as 5.2 with revision 17.
QString Search_Logic::Title() const {
  const QStringList v = Version_Text().split(u'.');
  return QStringLiteral("Поиск песен - Версия ") + v.value(0) + u'.' + v.value(1) +
         QStringLiteral("  ревизия ") + v.value(2) + QStringLiteral(". Пользователь - ") + user_name_;
}

// Reads the complete common query into memory. A jet::Error is not caught here but goes to the
// caller; Songs handles it.
std::vector<SongRecord> Search_Logic::ReadCommonQuery() {
  std::vector<SongRecord> out;
  auto rs = base_.db->OpenRecordset(kCommonQuery, jet::RecordsetType::kSnapshot);
  for (; !rs->Eof(); rs->MoveNext()) {
    SongRecord r;
    r.title = Text_Of(*rs, kQTitle);
    r.composer = Text_Of(*rs, kQComposer);
    r.lyricist = Text_Of(*rs, kQLyricist);
    r.performer = rs->Fields(kQPerformer).Value().AsInt();
    r.performer_text = Text_Of(*rs, kQPerformerText);
    r.lyrics_file = Text_Of(*rs, kQLyricsFile);
    r.karaoke_file = Text_Of(*rs, kQKaraokeFile);
    r.date_added = rs->Fields(kQDateAdded).Value().AsDouble();
    r.date_appeared = rs->Fields(kQDateAppeared).Value().AsDouble();
    r.number = rs->Fields(kQNumber).Value().AsInt();
    out.push_back(std::move(r));
  }
  rs->Close();
  return out;
}

// No value means the shown list should stay as it is: the key is not a performer's, its number is
// unreadable, or it is the performer selected last. An empty vector means the new selection has no
// rows to show. Selecting a group does not touch previous_selection_, so going back to the same
// performer does not reload.
std::optional<std::vector<SongItem>> Search_Logic::List_Performer_Songs(const QString& key) {
  if (!key.startsWith(u'S') || key == previous_selection_) return std::nullopt;
  bool ok = false;
  const int64_t performer = key.mid(1).toLongLong(&ok);
  if (!ok) return std::nullopt;
  previous_selection_ = key;
  std::vector<SongItem> items;
  try {
    auto rs = base_.db->OpenRecordset(kCommonQuery, jet::RecordsetType::kSnapshot);
    for (; !rs->Eof(); rs->MoveNext())
      if (rs->Fields(kQPerformer).Value().AsInt() == performer) items.push_back(ItemOf(*rs));
    rs->Close();
  } catch (const jet::Error& e) {
    Report_Fatal_Error(prompt_, e.number(), QString::fromStdString(e.description()));
  }
  return items;
}

// The lists hold names and not codes, so songs are matched by the author's text, and two authors
// with the same name appear together. If an error comes up midway, the songs found until then are
// returned.
std::vector<SongItem> Search_Logic::List_Author_Songs(AuthorKind kind, const QString& name) {
  std::vector<SongItem> items;
  const char* field = kind == AuthorKind::kLyricist ? kLyricist_Text_Field : kComposer_Text_Field;
  try {
    auto rs = base_.db->OpenRecordset(kCommonQuery, jet::RecordsetType::kSnapshot);
    if (!rs->Eof()) {
      const std::string criterion = Text_Criterion(S(field), name);
      for (rs->FindFirst(criterion); !rs->NoMatch(); rs->FindNext(criterion)) items.push_back(ItemOf(*rs));
    }
    rs->Close();
  } catch (const jet::Error& e) {
    Report_Fatal_Error(prompt_, e.number(), QString::fromStdString(e.description()));
  }
  return items;
}

QString Search_Logic::MissingFileText(const QString& name) const {
  return QStringLiteral("Ошибка. Файл ") + folder_ + QStringLiteral("/Lyrics/") + name +
         QStringLiteral(" отсутствует на диске. Необходимо восстановление базы данных");
}

// Runs the full search, with messages. An empty first word returns with searched still false; a
// base that cannot be read returns searched as true with no items, after Songs has reported the
// error.
WordsResult Search_Logic::SearchWords(const WordsRequest& request,
                                      const std::function<void(int row, int rows)>& row_done) {
  WordsResult result;
  const QString w1 = FoldLower(request.word1);
  const QString w2 = FoldLower(request.word2);
  if (w1.isEmpty()) return result;
  const std::vector<SongRecord>* rows = Songs(true);
  if (!rows) {
    result.searched = true;
    return result;
  }
  LyricsSource source = LyricsSource::kNone;
  if (request.lyrics) {
    // An index that is there answers once brought up to date; a missing or unusable one: this
    // search scans, and the index is (re)filled afterwards.
    const bool indexed = use_index_ && QFile::exists(index_.Path()) && index_.Refresh();
    source = indexed ? LyricsSource::kIndex : LyricsSource::kScan;
  }
  result = Match(*rows, &typed_titles_, request, source, row_done);
  // Filling the index after the scan lets the next search use it. source was passed to Match by
  // value, so a switch to scanning inside Match is not seen here.
  if (request.lyrics && source == LyricsSource::kScan && use_index_) index_.Refresh();
  // One message covers the whole search: it names the first absent file and, for more than one,
  // adds the count.
  if (result.missing_files > 0) {
    QString text = MissingFileText(first_missing_);
    if (result.missing_files > 1)
      text += QStringLiteral("\nОтсутствует файлов: ") + Trimmed_Number_Text(result.missing_files);
    prompt_.Message(Prompt_Icon::kCritical, QStringLiteral("Нет файла"), text, Prompt_Buttons::kOk);
  }
  return result;
}

// The quiet variant for use while typing: base errors are not reported, absent files raise no
// message, and their count is cleared. Without a usable index the lyrics are left out and titles
// alone are searched.
WordsResult Search_Logic::SearchWordsTyped(const WordsRequest& request) {
  WordsResult result;
  if (FoldLower(request.word1).isEmpty()) return result;
  const std::vector<SongRecord>* rows = Songs(false);
  if (!rows) return result;
  LyricsSource source = LyricsSource::kNone;
  // Lyrics only through an index that is there and fresh; no scan while typing.
  if (request.lyrics && use_index_ && QFile::exists(index_.Path()) && index_.Refresh())
    source = LyricsSource::kIndex;
  result = Match(*rows, &typed_titles_, request, source, {});
  result.missing_files = 0;
  return result;
}

// Mixes the modification time in nanoseconds with twice the file size, so a change of either
// alters the stamp: 2 seconds and 4 bytes give 2000000000 xor 8, which is 2000000008. A file that
// cannot be examined gives -1, which callers treat as unknown and read again.
int64_t Search_Logic::BaseStamp() const {
  struct stat st {};
  const QByteArray base = QFile::encodeName(folder_ + u'/' + QString::fromUtf8(kSong_Base_File));
  if (::stat(base.constData(), &st) != 0) return -1;
  return (static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec) ^
         (static_cast<int64_t>(st.st_size) << 1);
}

// Returns the cached rows, read again when the base file's stamp changed or is unknown. The
// pointer stays good until a later call reloads them. Null means the read failed, and the cache is
// then empty.
const std::vector<SongRecord>* Search_Logic::Songs(bool report) {
  // The stamp is taken before the read. If the file changes while it is being read, the next call
  // sees another stamp and reloads.
  const int64_t stamp = BaseStamp();
  if (!typed_rows_ || stamp != typed_stamp_ || stamp == -1) {
    try {
      typed_rows_ = ReadCommonQuery();
    } catch (const jet::Error& e) {
      typed_rows_.reset();
      if (report) Report_Fatal_Error(prompt_, e.number(), QString::fromStdString(e.description()));
      return nullptr;
    }
    typed_titles_.clear();
    // The folded titles are kept in step with the rows, because Match uses one index for both.
    for (const SongRecord& r : *typed_rows_) typed_titles_.push_back(FoldLower(r.title));
    typed_stamp_ = stamp;
  }
  return &*typed_rows_;
}

// Goes through the rows once and tests the title first, then the lyrics. folded_titles, when
// given, must run parallel to rows; a null pointer makes the titles fold on the spot.
// first_missing_ is reset and set here as a side effect, and SearchWords reads it right after the
// call.
WordsResult Search_Logic::Match(const std::vector<SongRecord>& rows,
                                const std::vector<QString>* folded_titles, const WordsRequest& request,
                                LyricsSource source, const std::function<void(int row, int rows)>& row_done) {
  WordsResult result;
  const QString w1 = FoldLower(request.word1);
  const QString w2 = FoldLower(request.word2);
  result.searched = true;
  // Without a second word the mode is 1 whatever was asked for; otherwise a request of 0 becomes 1
  // and one of 5 becomes 3.
  result.mode = w2.isEmpty() ? 1 : std::clamp(request.mode, 1, 3);
  first_missing_.clear();
  const bool lyrics = request.lyrics && source != LyricsSource::kNone;
  std::optional<LyricsFolder> listed_folder;
  const LyricsFolder* folder = nullptr;
  std::vector<std::optional<std::string>> words;
  std::optional<std::set<QString>> with1, with2;
  if (lyrics) {
    words.push_back(WordBytes(w1));
    // The list always gets two entries, so found[0] and found[1] below exist. In mode 1 the second
    // has no value, and the scan does not look for it.
    words.push_back(result.mode == 1 ? std::nullopt : WordBytes(w2));
    if (source == LyricsSource::kIndex) {
      // The index's names stand for the folder's listing.
      folder = index_.Names();
      with1 = index_.FilesWith(w1);
      if (result.mode != 1) with2 = index_.FilesWith(w2);
      // If the index lacks any part of the answer, the whole search scans the files, so results
      // from the two sources are not mixed.
      if (!folder || !with1 || (result.mode != 1 && !with2))
        source = LyricsSource::kScan;  // the index failed
    }
    if (source == LyricsSource::kScan) {
      // The listing lives in an optional outside this block because the folder pointer refers to
      // it throughout the row loop.
      listed_folder.emplace(folder_ + QStringLiteral("/Lyrics"));
      folder = &*listed_folder;
    }
  }
  std::set<int64_t> listed;
  const int count = static_cast<int>(std::min<size_t>(rows.size(), 1u << 30));
  std::vector<bool> found;
  for (int i = 0; i < count; ++i) {
    if (row_done) row_done(i, count);
    const SongRecord& r = rows[static_cast<size_t>(i)];
    bool match = false;
    if (request.titles) {
      const QString title = folded_titles ? (*folded_titles)[static_cast<size_t>(i)] : FoldLower(r.title);
      match = ModeHolds(result.mode, title.contains(w1), result.mode != 1 && title.contains(w2));
    }
    if (lyrics) {
      bool present = false;
      if (source == LyricsSource::kIndex) {
        // FindName gives the spelling that the index itself uses, which is what the sets from
        // FilesWith are looked up by; the spelling in the base may differ in case.
        const QString* name = folder->FindName(r.lyrics_file);
        present = name != nullptr;
        if (present && !match)
          match =
              ModeHolds(result.mode, with1->count(*name) != 0, result.mode != 1 && with2->count(*name) != 0);
      } else if (const std::optional<QString> path = folder->Find(r.lyrics_file)) {
        if (match) {
          // The title already matched, so the words no longer matter. Stopping at the first line
          // is enough to learn whether the file can be read.
          present = ForEachLine(*path, [](std::string_view) { return false; });
        } else {
          present = FindWordsInFile(*path, words, &found);
          if (present && ModeHolds(result.mode, found[0], found[1])) match = true;
        }
      }
      // Counted per row, so two songs naming the same absent file count as 2. The old value of the
      // counter is 0 only for the first one, whose name is kept for the message.
      if (!present && result.missing_files++ == 0) first_missing_ = r.lyrics_file;
    }
    // insert reports whether the number is new, so a song that the query returns twice is listed
    // once.
    if (match && listed.insert(r.number).second) result.items.push_back(ItemOf(r));
  }
  return result;
}

// No value means there is nothing to show: the base failed, the song is not in it, or its file
// cannot be read. An unknown number is passed over silently, the other two are reported. An empty
// file gives an empty list, not a failure.
std::optional<QStringList> Search_Logic::Show_Lyrics(int64_t number) {
  QString file;
  try {
    auto rs = base_.db->OpenRecordset(kCommonQuery, jet::RecordsetType::kSnapshot);
    bool found = false;
    if (!rs->Eof()) {
      rs->FindFirst(Number_Criterion(kSong_Number_Field, number));
      found = !rs->NoMatch();
      if (found) file = Text_Of(*rs, kQLyricsFile);
    }
    rs->Close();
    if (!found) return std::nullopt;
  } catch (const jet::Error& e) {
    Report_Fatal_Error(prompt_, e.number(), QString::fromStdString(e.description()));
    return std::nullopt;
  }
  // The LyricsFolder is a temporary, which is fine because Find returns a path of its own and not
  // a pointer into the folder.
  const std::optional<QString> path = LyricsFolder(folder_ + QStringLiteral("/Lyrics")).Find(file);
  QStringList lines;
  if (!path || !ForEachLine(*path, [&](std::string_view line) {
        // The line is decoded into a new QString at once, since the view ends with the callback.
        lines.append(Decode_1251(QByteArrayView(line.data(), static_cast<qsizetype>(line.size()))));
        return true;
      })) {
    prompt_.Message(Prompt_Icon::kCritical, QStringLiteral("Нет файла"), MissingFileText(file),
                    Prompt_Buttons::kOk);
    return std::nullopt;
  }
  return lines;
}

// Entries come back in the order of numbers, repeats included. A number no longer in the base is
// skipped, so the result can be shorter than the input.
std::vector<QueueEntry> Search_Logic::QueueEntries(const std::vector<int64_t>& numbers) {
  std::vector<QueueEntry> out;
  if (numbers.empty()) return out;
  try {
    auto rs = base_.db->OpenRecordset(kCommonQuery, jet::RecordsetType::kSnapshot);
    if (!rs->Eof()) {
      for (const int64_t n : numbers) {
        // Each search starts again from the first row, because the queue's order has nothing to do
        // with the order of the rows.
        rs->FindFirst(Number_Criterion(kSong_Number_Field, n));
        if (rs->NoMatch()) continue;
        out.push_back(QueueEntry{QStringLiteral("Песня  ") + Text_Of(*rs, kQTitle) +
                                     QStringLiteral(" , исполнитель -  ") + Text_Of(*rs, kQPerformerText),
                                 n});
      }
    }
    rs->Close();
  } catch (const jet::Error& e) {
    Report_Fatal_Error(prompt_, e.number(), QString::fromStdString(e.description()));
  }
  return out;
}

}  // namespace singara

namespace singara {

// Favourites put place and rank in front, which shifts the song's columns by two: column 3 there
// is the title, column 1 of SongItem::Text. The row is not checked and must be below the number of
// rows.
QString ResultList::Text(size_t row, int column) const {
  const Row& r = rows_[row];
  if (!favorites_) return r.item.Text(column);
  switch (column) {
    case 1:
      return Trimmed_Number_Text(r.place);
    case 2:
      return Trimmed_Number_Text(r.rank);
    default:
      return r.item.Text(column - 2);
  }
}

// With keep_sort the new rows are put in the column and direction chosen before; without it they
// stay in the order given, and the next click on any column sorts ascending.
void ResultList::Set(std::vector<Row> rows, bool keep_sort) {
  rows_ = std::move(rows);
  if (!keep_sort) sorted_ = false;
  if (sorted_) Sort();
}

void ResultList::SetItems(const std::vector<SongItem>& items, bool keep_sort) {
  std::vector<Row> rows;
  rows.reserve(items.size());
  // Place and rank are 0 here, as these rows belong to lists without those two columns.
  for (const SongItem& i : items) rows.push_back(Row{i, 0, 0});
  Set(std::move(rows), keep_sort);
}

void ResultList::Sort_By_Column(int column) {
  // A second click on the sorted column turns the direction round; a different column starts
  // ascending.
  if (sorted_ && column == column_) {
    descending_ = !descending_;
  } else {
    column_ = column;
    descending_ = false;
    sorted_ = true;
  }
  Sort();
}

void ResultList::Sort() {
  const int column = column_;
  const bool descending = descending_;
  // Stable sorting keeps rows with equal texts in their earlier order, so sorting by title and
  // then by singer leaves each singer's songs in title order.
  std::stable_sort(rows_.begin(), rows_.end(), [&](const Row& a, const Row& b) {
    // The same column mapping as in ResultList::Text; the two must change together, or the list
    // would sort by something other than what it shows.
    const auto text = [&](const Row& r) {
      if (!favorites_) return r.item.Text(column);
      if (column == 1) return Trimmed_Number_Text(r.place);
      if (column == 2) return Trimmed_Number_Text(r.rank);
      return r.item.Text(column - 2);
    };
    const int c = CompareListTexts(text(a), text(b));
    // Descending tests for greater instead of reversing the result, so equal rows keep their order
    // in both directions.
    return descending ? c > 0 : c < 0;
  });
}

}  // namespace singara

namespace singara {

QString Search_Logic::BetaTitle() const {
  const QStringList v = Version_Text().split(u'.');
  return QStringLiteral("Поиск песен - Версия ") + v.value(0) + u'.' + v.value(1) +
         QStringLiteral(" beta build ") + v.value(2) + QStringLiteral(". Пользователь - ") + user_name_;
}

// Builds the player's argument text: user 3 and song 120 give "/U:3 /S:120 " followed by the
// stored switches. An absent or unreadable settings file is reported once for the life of this
// object, and the song is played all the same.
QString Search_Logic::SwitchText(int64_t number) {
  const Switches_Result settings = Read_Song_Settings(Place(), user_code_, number);
  if ((settings.status == Store_Status::kMissing || settings.status == Store_Status::kUnreadable) &&
      !store_reported_) {
    store_reported_ = true;
    prompt_.Message(
        Prompt_Icon::kExclamation, QStringLiteral("Нет файла настроек"),
        QStringLiteral("Файл настроек пользователя ") + folder_ + QStringLiteral("/User") +
            Trimmed_Number_Text(user_code_) +
            QStringLiteral(".usr отсутствует или поврежден. Песни играются с настройками по умолчанию"),
        Prompt_Buttons::kOk);
  }
  return QStringLiteral("/U:") + Trimmed_Number_Text(user_code_) + QStringLiteral(" /S:") +
         Trimmed_Number_Text(number) + u' ' + settings.switches;
}

// Looks the song up, builds the switches, starts the player and then counts the play. kGone means
// the song is no longer in the base; an error reading the base is returned as kPlayerFailed, like
// a player that did not start.
Search_Logic::PlayOutcome Search_Logic::PlaySong(int64_t number) {
  QString karaoke;
  bool found = false;
  try {
    // Only the song's row of Common_Query (the number goes in as a number).
    auto rs = base_.db->OpenRecordset(
        std::string(kCommonQuery) + " WHERE [Список песен].[Номер песни] = " + std::to_string(number),
        jet::RecordsetType::kSnapshot);
    found = !rs->Eof();
    if (found) karaoke = Text_Of(*rs, kQKaraokeFile);
    rs->Close();
  } catch (const jet::Error& e) {
    Report_Fatal_Error(prompt_, e.number(), QString::fromStdString(e.description()));
    return PlayOutcome::kPlayerFailed;
  }
  if (!found) {
    prompt_.Message(Prompt_Icon::kCritical, QStringLiteral("Нет песни"),
                    QStringLiteral("Песня с кодом ") + Trimmed_Number_Text(number) +
                        QStringLiteral(" не найдена в базе данных"),
                    Prompt_Buttons::kOk);
    return PlayOutcome::kGone;
  }
  const QString switches = SwitchText(number);
  if (!Start_Player(karaoke, switches, prompt_, folder_)) return PlayOutcome::kPlayerFailed;
  // Counted only after the player has started, so a failed start does not raise the song's place
  // among the favourites.
  Count_Play(Place(), user_code_, number);
  return PlayOutcome::kStarted;
}

// Lists the most played songs: a known user gets that user's own top list, the unknown user the 50
// highest totals over the users. An error gives back what was collected before it.
std::vector<ResultList::Row> Search_Logic::Fill_Favorites() {
  std::vector<ResultList::Row> out;
  try {
    // The highest song number (0: no songs), read again when the base file changed.
    const int64_t stamp = BaseStamp();
    if (stamp == -1 || stamp != highest_stamp_) {
      auto rs = base_.db->OpenRecordset(std::string("SELECT MAX([Номер песни]) FROM [Список песен]"),
                                        jet::RecordsetType::kSnapshot);
      const jet::Value top = rs->Eof() ? jet::Value::Null() : rs->Fields(0).Value();
      rs->Close();
      // MAX over an empty table is null and becomes 0, the mark for no songs. Any real maximum is
      // raised to at least 1 so that it cannot be taken for that mark.
      highest_ = top.is_null() ? 0 : std::max<int64_t>(top.AsInt(), 1);
      highest_stamp_ = stamp;
    }
    if (highest_ == 0) return out;  // no songs
    const int64_t highest = highest_;
    struct PlaceRow {
      int place;
      int64_t number, rank;
    };
    std::vector<PlaceRow> places;
    if (user_code_ != kUnknown_User_Code) {
      for (const Top_Song& t : Top_Songs_Of_User(Place(), user_code_).songs)
        places.push_back({t.place, t.code, t.played});
    } else {
      const Play_Totals totals = Sum_Plays_Of_All_Users(Place(), highest);
      // The 50 places, each (total, song), all totals 0 at first.
      std::vector<std::pair<int64_t, int64_t>> table(50, {0, 0});
      // The index into totals is the song number, so position 0 is passed over.
      for (size_t song = 1; song < totals.totals.size(); ++song) {
        const int64_t total = totals.totals[song];
        if (total <= 0) continue;
        for (size_t p = 0; p < table.size(); ++p) {
          // A song goes in front of the first smaller total, so with equal totals the lower number
          // stays ahead. Totals of 3, 5 and 5 for songs 1, 2 and 3 give the order 2, 3, 1.
          if (table[p].first < total) {
            table.insert(table.begin() + static_cast<std::ptrdiff_t>(p), {total, static_cast<int64_t>(song)});
            // Dropping the last entry brings the table back to 50 places after the insertion.
            table.pop_back();
            break;
          }
        }
      }
      for (size_t p = 0; p < table.size(); ++p)
        if (table[p].first != 0) places.push_back({static_cast<int>(p + 1), table[p].second, table[p].first});
    }
    // An empty list would make the query below end in IN (), which is not valid SQL.
    if (places.empty()) return out;
    // Only the listed songs are read from Common_Query (numbers go in as numbers); songs no
    // longer in the base are left out, their places stay.
    std::string numbers;
    for (const PlaceRow& p : places) numbers += (numbers.empty() ? "" : ",") + std::to_string(p.number);
    std::map<int64_t, SongItem> songs;
    auto rs = base_.db->OpenRecordset(
        std::string(kCommonQuery) + " WHERE [Список песен].[Номер песни] IN (" + numbers + ")",
        jet::RecordsetType::kSnapshot);
    for (; !rs->Eof(); rs->MoveNext()) {
      SongItem item = ItemOf(*rs);
      // The number is copied first, because item is moved from in the next statement.
      const int64_t n = item.number;
      songs.emplace(n, std::move(item));
    }
    rs->Close();
    // The query returns songs in its own order, so the list is put together again by place.
    for (const PlaceRow& p : places) {
      const auto it = songs.find(p.number);
      if (it != songs.end()) out.push_back(ResultList::Row{it->second, p.place, p.rank});
    }
  } catch (const jet::Error& e) {
    Report_Fatal_Error(prompt_, e.number(), QString::fromStdString(e.description()));
  }
  return out;
}

// Takes a condition as DateCriterion builds it and collects the rows that meet it, in the order of
// the query. An error midway returns the songs found until then.
std::vector<SongItem> Search_Logic::Search_By_Dates(const std::string& criterion) {
  std::vector<SongItem> items;
  try {
    auto rs = base_.db->OpenRecordset(kCommonQuery, jet::RecordsetType::kSnapshot);
    if (!rs->Eof())
      for (rs->FindFirst(criterion); !rs->NoMatch(); rs->FindNext(criterion)) items.push_back(ItemOf(*rs));
    rs->Close();
  } catch (const jet::Error& e) {
    Report_Fatal_Error(prompt_, e.number(), QString::fromStdString(e.description()));
  }
  return items;
}

QString DateCaption(const QDate& date) {
  static const char16_t* const months[] = {u"января",   u"февраля", u"марта",  u"апреля",
                                           u"мая",      u"июня",    u"июля",   u"августа",
                                           u"сентября", u"октября", u"ноября", u"декабря"};
  // An invalid QDate has month 0; the clamp turns that into 1, so the index stays inside the table
  // of twelve names.
  return QStringLiteral("Сегодня ") + QString::number(date.day()) + u' ' +
         QString::fromUtf16(months[std::clamp(date.month(), 1, 12) - 1]) + u' ' +
         QString::number(date.year()) + QStringLiteral(" года");
}

// Month first, then day, without leading zeros, so the third of May begins with 5/3. This is the
// order in which Jet SQL reads a date between # signs.
QString Format_Date(const QDate& date) {
  return QString::number(date.month()) + u'/' + QString::number(date.day()) + u'/' +
         QString::number(date.year());
}

// Case 2 is from d1 on, case 3 from d1 to d2 with both ends included, and any other case up to d1.
// d2 matters in case 3 alone, and if it lies before d1 no row can match.
std::string DateCriterion(bool appeared, int date_case, const QDate& d1, const QDate& d2) {
  const std::string column = appeared ? "[Дата появления на сервере]" : "[Дата занесения в базу]";
  const std::string a = Format_Date(d1).toStdString(), b = Format_Date(d2).toStdString();
  switch (date_case) {
    case 2:
      return column + " >= #" + a + "#";
    case 3:
      return column + " >= #" + a + "# and " + column + " <= #" + b + "#";
    default:
      return column + " <= #" + a + "#";
  }
}

QDate EarliestDate() { return QDate(1999, 5, 1); }

// Held at the earliest date or later, even when the computer's clock is set before it, so the pair
// always forms a valid range.
QDate LatestDate(const QDate& today) { return std::max(today, EarliestDate()); }

QDate FirstCalendarDate(const QDate& today) {
  // One month back from today, kept within the allowed range. std::clamp requires its lower bound
  // not to exceed the upper, which LatestDate guarantees.
  return std::clamp(today.addMonths(-1), EarliestDate(), LatestDate(today));
}

}  // namespace singara
