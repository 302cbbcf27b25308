// Files written onto disks and into the song folders: whole or not at all.
//
// Every file the synchronization writes — the request, the update base, the song files, both ways
// — goes to a temporary file in its destination folder (an unnamed one where the file system has
// them, else one under a temporary name), is flushed to the disk, and is then given its name; a
// failed write or copy leaves nothing behind (an older file of the name stays as it was). Only regular files
// are copied: a link or a device in their place is refused. A copy of a file onto itself is skipped. A
// destination folder that is missing is made.
//
// Failures are errno values, for Sort_Os_Error (disk_errors.h); `at_source` tells a failure to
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

struct File_Result {
  int error = 0;           // 0: done
  bool at_source = false;  // the source could not be opened or read
  bool ok() const { return error == 0; }
};

// Writes `bytes` as `folder`/`name`.
File_Result Write_File(const QString& folder, const QString& name, const QByteArray& bytes);

// Copies the regular file `source` to `folder`/`name`, flushed.
File_Result Copy_File(const QString& source, const QString& folder, const QString& name);

// A regular file opened for copying: its descriptor, length and volume.
class Source_File {
 public:
  Source_File() = default;
  ~Source_File();
  Source_File(const Source_File&) = delete;
  Source_File& operator=(const Source_File&) = delete;
  // Opens `path` (a link, a folder or a device is refused with EINVAL); the result is at_source.
  File_Result Open(const QString& path);
  int64_t size() const { return size_; }

 private:
  friend class Target_Folder;
  int fd_ = -1;
  int64_t size_ = 0;
  uint64_t device_ = 0, inode_ = 0;
};

// Flushes a volume on a thread of its own while files are still being written to it, so that the
// flush a caller waits for before it relies on the files finds little left to write. It never
// stands for that flush. Start begins one unless one is under way; Stop waits for it and lets the
// volume go.
class Background_Flush {
 public:
  Background_Flush();
  ~Background_Flush();
  Background_Flush(const Background_Flush&) = delete;
  Background_Flush& operator=(const Background_Flush&) = delete;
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
class Target_Folder {
 public:
  explicit Target_Folder(const QString& path);
  ~Target_Folder();
  Target_Folder(const Target_Folder&) = delete;
  Target_Folder& operator=(const Target_Folder&) = delete;
  const QString& path() const { return path_; }

  // Writes `bytes` as `name`, flushed.
  File_Result Write(const QString& name, const QByteArray& bytes);
  // Copies `source` as `name`. Without `durable` the copy is not flushed by itself: the caller
  // syncs the volume (Sync_Volume) before it relies on the file.
  File_Result Copy(Source_File& source, const QString& name, bool durable);
  // Copies `source` to a temporary file of the folder (not flushed), its entry in `temporary`;
  // Publish then gives it its name, Discard removes it. One left by a killed process is removed
  // by Remove_Stale_Temporaries.
  File_Result Stage(Source_File& source, QByteArray* temporary);
  int Publish(const QByteArray& temporary, const QString& name);  // errno, 0 when done
  void Discard(const QByteArray& temporary);

  // Flushes everything written to the folder's volume (errno, 0 when done).
  int Sync_Volume();
  // Flushes the folder's entries (names given or renamed there) to its disk.
  int Sync_Entries();
  // True when `other` is open on the same volume as this folder.
  bool Same_Volume(const Target_Folder& other) const;
  void Close();

 private:
  int Ready();  // opened, and still the folder the path leads to (errno)
  File_Result Place(const QString& name, bool durable, bool name_free,
                    const std::function<File_Result(int)>& fill, QByteArray* staged);
  QString path_;
  QByteArray encoded_;
  int fd_ = -1;
  uint64_t device_ = 0, inode_ = 0;
  int unnamed_ = -1;  // unnamed files (O_TMPFILE) given names work here: -1 not known yet, 0, 1
  // Written since the last flush begun behind the writes (Flush_Behind).
  int64_t files_behind_ = 0, bytes_behind_ = 0;
  std::unique_ptr<Background_Flush> behind_;
  void Flush_Behind(int64_t bytes);
};

// The length of the regular file `path`, or -1 when it is none (missing, a link, a folder).
int64_t Regular_File_Size(const QString& path);

}  // namespace singara

namespace singara {

// Removes the temporary files a killed copier left in `folder` (those of processes that are gone).
void Remove_Stale_Temporaries(const QString& folder);

}  // namespace singara

#include <QHash>
#include <optional>

namespace singara {

// The names of a folder's entries, read once, looked up without regard to letter case as
// Find_File_No_Case does (the exact spelling first), so that thousands of lookups do not read the
// folder thousands of times. `reread_on_miss`: a name not found makes the folder be read again
// once (a folder on a disk that the user may change); otherwise the folder is read only at the
// first lookup and after Forget, and Add records names the caller puts there itself.
class Folder_Names {
 public:
  Folder_Names(const QString& folder, bool reread_on_miss);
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
