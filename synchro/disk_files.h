// Files written onto disks and into the song folders: whole or not at all.
//
// Every file the synchronization writes — the request, the update base, the song files, both ways
// — goes to a temporary name in its destination folder, is flushed to the disk, and is renamed
// into place; a failed write or copy leaves nothing behind (an older file of the name stays as it
// was). Only regular files are copied: a link or a device in their place is refused. A copy of a
// file onto itself is skipped. A destination folder that is missing is made.
//
// Failures are errno values, for SortOsError (disk_errors.h); `at_source` tells a failure to
// read the source from one to write the destination.
//
// Thread safety: one thread per destination folder.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace singara {

struct File_Result {
  int error = 0;           // 0: done
  bool at_source = false;  // the source could not be opened or read
  bool ok() const { return error == 0; }
};

// Writes `bytes` as `folder`/`name`.
File_Result Write_File(const QString& folder, const QString& name, const QByteArray& bytes);

// Copies the regular file `source` to `folder`/`name`. Without `durable`, the copy is not flushed
// by itself: the caller syncs the volume (Sync_Volume) before it relies on the file.
File_Result Copy_File(const QString& source, const QString& folder, const QString& name, bool durable = true);

// Copies the regular file `source` to a temporary file of `folder` (not flushed), its path in
// `temporary`; Publish then gives it its name. A copy left unpublished by a killed process is
// removed by Remove_Stale_Temporaries.
File_Result Stage_Copy(const QString& source, const QString& folder, QString* temporary);
// Renames the staged `temporary` to `folder`/`name` (errno, 0 when done).
int Publish(const QString& temporary, const QString& folder, const QString& name);

// Flushes everything written to the volume that holds `folder` (errno, 0 when done).
int Sync_Volume(const QString& folder);

// Flushes the entries of `folder` (names given or renamed there) to its disk (errno, 0 when done).
int Sync_Folder(const QString& folder);

// True when `a` and `b` are folders of one volume (both can be asked and have the same device).
bool Same_Volume(const QString& a, const QString& b);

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
