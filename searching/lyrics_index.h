// The lyrics index: LyricsIndex.sqlite in the installation folder, so that a lyrics search need
// not read every lyrics file.
//
// One row per lyrics file of Lyrics/: its name (own spelling), size, modification time and its
// lines, folded as the searches fold them (FoldLower) and joined by LF, in an FTS5 table with
// the trigram tokenizer (Debian's SQLite). A word of three characters or more takes its
// candidates from MATCH (a phrase, quotes doubled, bound as a parameter), and `instr` on the
// folded text decides; a shorter word uses `instr` alone. A word never lies across a line end
// (words hold no line end), so the files found are exactly those a scan finds. Files larger than
// kLargestIndexedFile are listed without their text and scanned when a search needs them.
//
// Freshness: an inotify watch on Lyrics/ marks the index stale on any change in the folder; a
// stale index is brought up to date by a stat pass (the folder listed, changed, new and vanished
// files read or dropped) before it answers. Without inotify every search makes a stat pass.
//
// Failures: a missing index is made by the first Refresh; a damaged one (not a database, another
// layout) is removed and made again; a locked or unwritable one cannot answer (Usable() false),
// and the caller scans instead. Nothing here shows a message.
//
// One thread at a time. Other processes may use the file; SQLite's locking arbitrates.
#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>

struct sqlite3;

namespace singara {

class LyricsFolder;

inline constexpr int64_t kLargestIndexedFile = 8 << 20;

class LyricsIndex {
 public:
  // `folder` is the installation folder. Opens nothing yet.
  explicit LyricsIndex(QString folder);
  ~LyricsIndex();
  LyricsIndex(const LyricsIndex&) = delete;
  LyricsIndex& operator=(const LyricsIndex&) = delete;

  // The index file: folder + "/LyricsIndex.sqlite".
  QString Path() const;

  // Takes the pending folder changes into account, then brings a stale index up to date (opening,
  // making or remaking it as needed). Returns true when the index is fresh and can answer.
  bool Refresh();

  // True when nothing changed in the folder since the last Refresh (as far as the watch knows).
  bool Fresh();

  // The files whose lines hold `folded_word` (lower-cased with FoldLower) within one line, by
  // their own names; nullopt when the index cannot answer. Call after a successful Refresh.
  std::optional<std::set<QString>> FilesWith(const QString& folded_word);

  // Every file the index lists (the readable regular files of Lyrics/).
  std::optional<std::set<QString>> Files();

  // The names of the indexed files, for finding a song's file without listing the folder (valid
  // until the next Refresh); nullptr when the index cannot answer.
  const LyricsFolder* Names();

  // The inotify descriptor (for a notifier of the window), or -1.
  int WatchDescriptor() const { return watch_fd_; }

  // Drops the open connection (tests damage or lock the file between searches).
  void CloseDatabase();

 private:
  bool Open();
  bool EnsureSchema();
  bool StatPass();
  void DrainWatch();
  void RemoveDamaged();

  QString folder_;
  sqlite3* db_ = nullptr;
  int watch_fd_ = -1;
  bool stale_ = true;
  std::unique_ptr<LyricsFolder> names_;
};

}  // namespace singara
