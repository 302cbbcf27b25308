// Files written onto disks and into the song folders: whole or not at all.
//
// Every file the synchronization writes — the request, the update base, the song files, both ways
// — goes to a temporary file in its destination folder (an unnamed one where the file system has
// them, else one under a temporary name), is flushed to the disk, and is then given its name; a
// failed write or copy leaves nothing behind (an older file of the name stays as it was). Only regular files
// are copied: a link or a device in their place is refused. A copy of a file onto itself is skipped. A
// destination folder that is missing is made.
//
// Failures are errno values, for SortOsError (disk_errors.h); `at_source` tells a failure to
// read the source from one to write the destination.
//
// Thread safety: one thread per destination folder.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

namespace singara {

struct FileResult {
  int error = 0;           // 0: done
  bool at_source = false;  // the source could not be opened or read
  bool ok() const { return error == 0; }
};

// Writes `bytes` as `folder`/`name`.
FileResult WriteFile(const QString& folder, const QString& name, const QByteArray& bytes);

// Copies the regular file `source` to `folder`/`name`, flushed.
FileResult CopyFile(const QString& source, const QString& folder, const QString& name);

// A regular file opened for copying: its descriptor, length and volume.
class SourceFile {
 public:
  SourceFile() = default;
  ~SourceFile();
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;
  // Opens `path` (a link, a folder or a device is refused with EINVAL); the result is at_source.
  FileResult Open(const QString& path);
  int64_t size() const { return size_; }

 private:
  friend class TargetFolder;
  int fd_ = -1;
  int64_t size_ = 0;
  uint64_t device_ = 0, inode_ = 0;
};

// Flushes a volume on a thread of its own while files are still being written to it, so that the
// flush a caller waits for before it relies on the files finds little left to write. It never
// stands for that flush. Start begins one unless one is under way; Stop waits for it and lets the
// volume go.
class BackgroundFlush {
 public:
  BackgroundFlush();
  ~BackgroundFlush();
  BackgroundFlush(const BackgroundFlush&) = delete;
  BackgroundFlush& operator=(const BackgroundFlush&) = delete;
  void Start(int folder_fd);
  void Stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A destination folder held open while files are written into it: each file is made, flushed
// and named relative to the folder itself, so no path is walked per file, and a disk pulled
// meanwhile fails the write instead of letting it land in the bare mount point left behind. The
// folder is opened at the first write (made when missing) and again whenever its path leads to
// another folder than the one held (another disk in the drive). Close lets the disk go: call it
// before anything that lets the user take the disk out.
class TargetFolder {
 public:
  explicit TargetFolder(const QString& path);
  ~TargetFolder();
  TargetFolder(const TargetFolder&) = delete;
  TargetFolder& operator=(const TargetFolder&) = delete;
  const QString& path() const { return path_; }

  // Writes `bytes` as `name`, flushed.
  FileResult Write(const QString& name, const QByteArray& bytes);
  // Copies `source` as `name`. Without `durable` the copy is not flushed by itself: the caller
  // syncs the volume (SyncVolume) before it relies on the file.
  FileResult Copy(SourceFile& source, const QString& name, bool durable);
  // Copies `source` to a temporary file of the folder (not flushed), its entry in `temporary`;
  // Publish then gives it its name, Discard removes it. One left by a killed process is removed
  // by RemoveStaleTemporaries.
  FileResult Stage(SourceFile& source, QByteArray* temporary);
  int Publish(const QByteArray& temporary, const QString& name);  // errno, 0 when done
  void Discard(const QByteArray& temporary);

  // Flushes everything written to the folder's volume (errno, 0 when done).
  int SyncVolume();
  // Flushes the folder's entries (names given or renamed there) to its disk.
  int SyncEntries();
  // True when `other` is open on the same volume as this folder.
  bool SameVolume(const TargetFolder& other) const;
  void Close();

 private:
  int Ready();  // opened, and still the folder the path leads to (errno)
  FileResult Place(const QString& name, bool durable, bool name_free,
                   const std::function<FileResult(int)>& fill, QByteArray* staged);
  QString path_;
  QByteArray encoded_;
  int fd_ = -1;
  uint64_t device_ = 0, inode_ = 0;
  int unnamed_ = -1;  // unnamed files (O_TMPFILE) given names work here: -1 not known yet, 0, 1
  // Written since the last flush begun behind the writes (FlushBehind).
  int64_t files_behind_ = 0, bytes_behind_ = 0;
  std::unique_ptr<BackgroundFlush> behind_;
  void FlushBehind(int64_t bytes);
};

// The length of the regular file `path`, or -1 when it is none (missing, a link, a folder).
int64_t RegularFileSize(const QString& path);

}  // namespace singara

namespace singara {

// Removes the temporary files a killed copier left in `folder` (those of processes that are gone).
void RemoveStaleTemporaries(const QString& folder);

}  // namespace singara

#include <QHash>
#include <optional>

namespace singara {

// The names of a folder's entries, read once, looked up without regard to letter case as
// Find_File_No_Case does (the exact spelling first), so that thousands of lookups do not read the
// folder thousands of times. `reread_on_miss`: a name not found makes the folder be read again
// once (a folder on a disk that the user may change); otherwise the folder is read only at the
// first lookup and after Forget, a name it listed is taken as there without looking again (whoever
// opens the file learns otherwise), and Add records names the caller puts there itself.
class FolderNames {
 public:
  FolderNames(const QString& folder, bool reread_on_miss);
  std::optional<QString> Find(const QString& name);
  bool Has(const QString& name) { return Find(name).has_value(); }
  void Add(const QString& name);
  void Forget() { loaded_ = false; }

 private:
  void Load();
  QString folder_;
  bool reread_on_miss_;
  bool loaded_ = false;
  QHash<QString, QString> names_;  // case folded → the entry's own spelling (first in name order)
};

}  // namespace singara
