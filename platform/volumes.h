// Drives: the mounted volumes and typed folders a program reads from and writes to.
//
// The programs were designed around drive letters and a drive list. Here a drive is a mounted
// volume (its mount point) or a folder the user typed. The drive list offers the mounted volumes,
// removable media first, then the root "/" ("C:" of the design). A chosen volume must still be
// mounted whenever it is read or written: a pulled disk leaves a bare mount point behind, which is
// "no disk", never a target. A path the user types or picks is taken as what it is when chosen:
// a mount point is that volume from then on (Typed), a folder is ready while it exists, and the
// folder a step writes into is held to the volume that held it (VolumeOf).
//
// The programs take a Volumes object, so tests choose the folders (and the free space) they stand
// for. Thread safety: one thread; the file system may change under any call.
#pragma once

#include <QString>
#include <cstdint>
#include <vector>

namespace singara {

struct Drive {
  QString root;         // the mount point or the folder, without a trailing "/" (but "/")
  bool volume = false;  // a mount point that must stay mounted
  QString mount;        // a volume reached through a link: where it is mounted (empty: at `root`)
  bool removable = false;
  QString label;  // what the list shows beside the root
};

// The free bytes of the volume holding `path` (statvfs: f_bfree × f_frsize, the total free bytes,
// not those available to the caller) as the two 32-bit halves of a 64-bit count. False, and both
// halves 0, when the volume cannot be asked.
bool VolumeFreeSpace(const QString& path, uint32_t* low, uint32_t* high);

class Volumes {
 public:
  virtual ~Volumes() = default;

  // The mounted volumes that can hold files, removable first, "/" among them.
  virtual std::vector<Drive> Drives();

  // True when `drive` can be used now: a volume still mounted at its root, a folder present.
  virtual bool Ready(const Drive& drive);

  // Free bytes of the volume that holds `path`; 0 when it cannot be asked.
  virtual double Free_Bytes(const QString& path);

  // A folder as a drive: ready while it exists.
  static Drive Folder(const QString& path);
  // The drive of a path typed or picked now: the volume mounted there when `path` is a mount point
  // (held to being that mount from then on), else the folder.
  static Drive Typed(const QString& path);
  // The volume that holds `path` now (or, for a path not there, its nearest folder that is): its
  // mount point as a volume drive; Folder(path) when no volume can be asked.
  static Drive VolumeOf(const QString& path);
  // "/" as a volume: the drive the lists start with.
  static Drive Root();
};

}  // namespace singara
