// The lyrics index over SQLite's FTS5.
#include "lyrics_index.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <map>
#include <string>
#include <vector>

#include "Search_Logic.h"
#include "text_1251.h"

namespace singara {

namespace {

// Answers which lyrics files hold a word from an FTS5 table instead of reading every file. Refresh
// drains the inotify queue and, when the index is stale, opens the database, checks its layout and
// lets StatPass bring the rows in line with the folder. The queries read only what the last pass
// stored, so Refresh has to come first; without a connection they answer nullopt or nullptr. The
// connection, the stale mark and the cached names belong together: closing the connection drops
// the names and marks the index stale.
const char kSchema[] =
    "CREATE VIRTUAL TABLE IF NOT EXISTS lyrics USING fts5(name UNINDEXED, size UNINDEXED, mtime UNINDEXED, "
    "large UNINDEXED, text, tokenize='trigram')";

// A prepared statement that finalizes itself.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    ok_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) == SQLITE_OK;
  }
  // Finalizing null does nothing, so a statement whose preparation failed needs no special case.
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool ok() const { return ok_; }
  sqlite3_stmt* get() { return stmt_; }
  // Parameters count from 1, the columns of Text and Int from 0. SQLITE_TRANSIENT makes SQLite
  // copy the bytes, so a temporary string may be passed.
  void Bind(int i, const std::string& text) {
    sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  void Bind(int i, int64_t n) { sqlite3_bind_int64(stmt_, i, n); }
  int Step() { return sqlite3_step(stmt_); }
  std::string Text(int i) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
    // The byte count is asked for after the text, so it is the length of the UTF-8 form. An SQL
    // NULL becomes an empty string.
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, i))) : std::string();
  }
  int64_t Int(int i) { return sqlite3_column_int64(stmt_, i); }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  bool ok_ = false;
};

bool Exec(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// An extended code keeps its primary code in the low byte: 267 & 0xff is 11, SQLITE_CORRUPT.
// SQLITE_ERROR counts as damage because a probe naming a column that another layout lacks fails
// with it. Busy and read-only codes give false, which keeps the file.
bool DamageCode(int code) {
  const int primary = code & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB || primary == SQLITE_ERROR ||
         primary == SQLITE_SCHEMA;
}

struct FileStat {
  int64_t size = 0;
  int64_t mtime = 0;  // nanoseconds
};

// The file's folded lines joined by LF, in UTF-8; a NUL becomes U+FFFD, which no word can hold
// (a word with a character outside the code page matches nothing). nullopt when unreadable.
std::optional<std::string> FoldedText(const QString& path) {
  std::string joined;
  bool first = true;
  const bool ok = ForEachLine(path, [&](std::string_view line) {
    // The flag, not an empty `joined`, tells the first line: an empty first line followed by "a"
    // must give "\na".
    if (!first) joined.push_back('\n');
    first = false;
    joined.append(line);
    return true;
  });
  if (!ok) return std::nullopt;
  FoldLower1251(joined);
  QString text = Decode_1251(QByteArrayView(joined.data(), static_cast<qsizetype>(joined.size())));
  text.replace(QChar(0), QChar(0xFFFD));
  return text.toStdString();
}

// Makes an FTS5 string of the word: a"b becomes "a""b". Within the quotes, operators such as AND
// or * are plain text.
std::string Phrase(const std::string& word) {
  std::string out = "\"";
  for (const char c : word) {
    out.push_back(c);
    if (c == '"') out.push_back('"');
  }
  out.push_back('"');
  return out;
}

}  // namespace

LyricsIndex::LyricsIndex(QString folder) : folder_(std::move(folder)) {
  watch_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch_fd_ >= 0) {
    const QByteArray lyrics = QFile::encodeName(folder_ + QStringLiteral("/Lyrics"));
    // If the folder cannot be watched, the descriptor is given up, and DrainWatch then reports the
    // index stale on every call.
    if (::inotify_add_watch(watch_fd_, lyrics.constData(),
                            IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF) < 0) {
      ::close(watch_fd_);
      watch_fd_ = -1;
    }
  }
}

const LyricsFolder* LyricsIndex::Names() {
  if (!db_) return nullptr;
  // The names are read once and kept until StatPass or CloseDatabase drops them, which ends the
  // life of the returned pointer. A failed read caches nothing, so the next call tries again.
  if (!names_) {
    Statement rows(db_, "SELECT name FROM lyrics");
    if (!rows.ok()) return nullptr;
    std::vector<QString> names;
    int rc;
    while ((rc = rows.Step()) == SQLITE_ROW) names.push_back(QString::fromStdString(rows.Text(0)));
    if (rc != SQLITE_DONE) return nullptr;
    names_ = std::make_unique<LyricsFolder>(folder_ + QStringLiteral("/Lyrics"), names);
  }
  return names_.get();
}

LyricsIndex::~LyricsIndex() {
  CloseDatabase();
  if (watch_fd_ >= 0) ::close(watch_fd_);
}

QString LyricsIndex::Path() const { return folder_ + QStringLiteral("/LyricsIndex.sqlite"); }

void LyricsIndex::CloseDatabase() {
  names_.reset();
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
  stale_ = true;
}

// The events are not parsed: any event marks the index stale. The descriptor is non-blocking, so
// read fails once the queue is empty and ends the loop. The buffer must hold at least one event
// with the longest name, 16 + 256 bytes.
void LyricsIndex::DrainWatch() {
  if (watch_fd_ < 0) {
    stale_ = true;
    return;
  }
  alignas(inotify_event) char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(watch_fd_, buffer, sizeof buffer);
    if (n <= 0) break;
    stale_ = true;
  }
}

// This consumes the events too, but stale_ remembers them, so a later Refresh still does its pass.
bool LyricsIndex::Fresh() {
  DrainWatch();
  return db_ && !stale_;
}

void LyricsIndex::RemoveDamaged() {
  CloseDatabase();
  // The side files must go with the database; a leftover journal could otherwise be applied to the
  // new file of the same name.
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) QFile::remove(Path() + QLatin1String(suffix));
}

bool LyricsIndex::Open() {
  if (db_) return true;
  const QByteArray path = QFile::encodeName(Path());
  if (sqlite3_open_v2(path.constData(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    // A failed open usually still yields a handle, which has to be closed.
    CloseDatabase();
    return false;
  }
  // Waits up to 200 ms for another process's lock before a call fails as busy.
  sqlite3_busy_timeout(db_, 200);
  return true;
}

bool LyricsIndex::EnsureSchema() {
  if (Exec(db_, kSchema)) {
    // Reading one row proves the file is a database of this layout.
    Statement probe(db_, "SELECT name, size, mtime, large, text FROM lyrics LIMIT 1");
    if (probe.ok()) {
      const int rc = probe.Step();
      if (rc == SQLITE_ROW || rc == SQLITE_DONE) return true;
    }
  }
  // The probe's block has ended, so no statement is open when RemoveDamaged closes the connection.
  const int code = sqlite3_extended_errcode(db_);
  if (!DamageCode(code)) return false;  // locked, read-only: not ours to remove
  RemoveDamaged();
  return Open() && Exec(db_, kSchema);
}

bool LyricsIndex::StatPass() {
  // What the folder holds now.
  std::map<QString, FileStat> present;
  const QString lyrics = folder_ + QStringLiteral("/Lyrics");
  for (const QString& name : QDir(lyrics).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
    struct stat st {};
    if (::stat(QFile::encodeName(lyrics + u'/' + name).constData(), &st) != 0 || !S_ISREG(st.st_mode))
      continue;
    // One integer in nanoseconds: 5 s and 7 ns give 5000000007.
    present[name] = FileStat{static_cast<int64_t>(st.st_size),
                             static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
  }
  // What the index holds.
  std::map<QString, std::pair<int64_t, FileStat>> indexed;
  {
    Statement rows(db_, "SELECT rowid, name, size, mtime FROM lyrics");
    if (!rows.ok()) return false;
    int rc;
    while ((rc = rows.Step()) == SQLITE_ROW)
      indexed[QString::fromStdString(rows.Text(1))] = {rows.Int(0), FileStat{rows.Int(2), rows.Int(3)}};
    if (rc != SQLITE_DONE) return false;
  }
  // Takes the write lock at once, so a lock held elsewhere stops the pass here and not halfway.
  // Other processes see the old rows or the new ones, never a mixture.
  if (!Exec(db_, "BEGIN IMMEDIATE")) return false;
  bool ok = true;
  names_.reset();
  {
    Statement drop(db_, "DELETE FROM lyrics WHERE rowid = ?");
    Statement add(db_, "INSERT INTO lyrics(name, size, mtime, large, text) VALUES (?, ?, ?, ?, ?)");
    ok = drop.ok() && add.ok();
    // Drops the rows of vanished and changed files. A file grown from 100 to 120 bytes loses its
    // row here and gets a new one in the next loop.
    for (const auto& [name, entry] : indexed) {
      if (!ok) break;
      const auto it = present.find(name);
      if (it != present.end() && it->second.size == entry.second.size &&
          it->second.mtime == entry.second.mtime)
        continue;
      // A statement that has run must be reset before it takes new values.
      sqlite3_reset(drop.get());
      drop.Bind(1, entry.first);
      ok = drop.Step() == SQLITE_DONE;
    }
    for (const auto& [name, st] : present) {
      if (!ok) break;
      const auto it = indexed.find(name);
      if (it != indexed.end() && it->second.second.size == st.size && it->second.second.mtime == st.mtime)
        continue;
      // The limit is 8 << 20 = 8388608 bytes; a file of exactly that size is still indexed. A
      // larger one gets an empty text, so only the scan in FilesWith can find words in it.
      const bool large = st.size > kLargestIndexedFile;
      std::optional<std::string> text;
      if (!large) {
        text = FoldedText(lyrics + u'/' + name);
        if (!text) continue;  // unreadable: missing for the searches
      } else {
        // Opened only to learn whether it is readable. A file skipped here has no row, so the next
        // pass tries it again.
        const int fd = ::open(QFile::encodeName(lyrics + u'/' + name).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        ::close(fd);
      }
      sqlite3_reset(add.get());
      add.Bind(1, name.toStdString());
      add.Bind(2, st.size);
      add.Bind(3, st.mtime);
      add.Bind(4, static_cast<int64_t>(large ? 1 : 0));
      add.Bind(5, text.value_or(std::string()));
      ok = add.Step() == SQLITE_DONE;
    }
  }
  if (!ok) {
    Exec(db_, "ROLLBACK");
    return false;
  }
  return Exec(db_, "COMMIT");
}

bool LyricsIndex::Refresh() {
  DrainWatch();
  if (db_ && !stale_) return true;
  if (!Open()) return false;
  if (!EnsureSchema()) {
    CloseDatabase();
    return false;
  }
  // Changes made while the pass runs are seen by the next Refresh.
  stale_ = false;
  if (!StatPass()) {
    const int code = sqlite3_extended_errcode(db_);
    if (DamageCode(code)) {
      RemoveDamaged();
      if (Open() && Exec(db_, kSchema) && StatPass()) return true;
    }
    // Without a connection the queries refuse to answer instead of using outdated rows, and the
    // next Refresh starts again from Open.
    CloseDatabase();
    return false;
  }
  return true;
}

std::optional<std::set<QString>> LyricsIndex::Files() {
  if (!db_) return std::nullopt;
  Statement rows(db_, "SELECT name FROM lyrics");
  if (!rows.ok()) return std::nullopt;
  std::set<QString> out;
  int rc;
  while ((rc = rows.Step()) == SQLITE_ROW) out.insert(QString::fromStdString(rows.Text(0)));
  // A loop that ended early holds only part of the names, so it counts as no answer.
  if (rc != SQLITE_DONE) return std::nullopt;
  return out;
}

std::optional<std::set<QString>> LyricsIndex::FilesWith(const QString& folded_word) {
  if (!db_) return std::nullopt;
  std::set<QString> out;
  // Such a word can match nothing. The empty set is a full answer, unlike nullopt, which says that
  // the index cannot tell.
  if (folded_word.contains(u'\n') || folded_word.contains(u'\r') || !WordBytes(folded_word)) return out;
  const std::string word = folded_word.toStdString();
  // A word of one or two characters contains no trigram, so MATCH could not find it.
  const bool long_word = folded_word.size() >= 3;
  // MATCH narrows the rows through the trigram index, then instr compares the text exactly. The
  // long form has two parameters and the short one has one, hence the different bindings below.
  Statement rows(db_, long_word ? "SELECT name FROM lyrics WHERE lyrics MATCH ? AND instr(text, ?) > 0"
                                : "SELECT name FROM lyrics WHERE large = 0 AND instr(text, ?) > 0");
  if (!rows.ok()) return std::nullopt;
  if (long_word) {
    // The phrase must name the text column: the other columns are not indexed.
    rows.Bind(1, "text : " + Phrase(word));
    rows.Bind(2, word);
  } else {
    rows.Bind(1, word);
  }
  int rc;
  while ((rc = rows.Step()) == SQLITE_ROW) out.insert(QString::fromStdString(rows.Text(0)));
  if (rc != SQLITE_DONE) return std::nullopt;
  // Large files are scanned.
  Statement large(db_, "SELECT name FROM lyrics WHERE large = 1");
  if (!large.ok()) return std::nullopt;
  const std::vector<std::optional<std::string>> words = {WordBytes(folded_word)};
  std::vector<bool> found;
  while ((rc = large.Step()) == SQLITE_ROW) {
    const QString name = QString::fromStdString(large.Text(0));
    // One word was passed, so its result is found[0]. A file that cannot be scanned is left out.
    if (FindWordsInFile(folder_ + QStringLiteral("/Lyrics/") + name, words, &found) && found[0])
      out.insert(name);
  }
  if (rc != SQLITE_DONE) return std::nullopt;
  return out;
}

}  // namespace singara
