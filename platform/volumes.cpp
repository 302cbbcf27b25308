/*
 * Decides whether a path stands for a mounted volume or a plain folder, and tells later whether it
 * still does. The static functions build a Drive from what they are given or find at that moment;
 * Ready takes that Drive and asks the system again, which is how a pulled disk is noticed. Volumes
 * keeps no state between calls, so an answer holds only for the moment it was given.
 */
#include "volumes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>
#include <algorithm>

namespace singara {

bool VolumeFreeSpace(const QString& path, uint32_t* low, uint32_t* high) {
  *low = 0;
  *high = 0;
  struct statvfs st {};
  if (::statvfs(QFile::encodeName(path).constData(), &st) != 0) return false;
  // Widened before multiplying, so that the product cannot wrap at 32 bits: 2,097,152 blocks of
  // 4096 bytes make 2^33, stored as low 0 and high 2.
  const uint64_t bytes = static_cast<uint64_t>(st.f_bfree) * static_cast<uint64_t>(st.f_frsize);
  *low = static_cast<uint32_t>(bytes & 0xffffffffu);
  *high = static_cast<uint32_t>(bytes >> 32);
  return true;
}

static QString CleanRoot(const QString& path) {
  QString root = QDir::cleanPath(path);
  return root.isEmpty() ? QStringLiteral("/") : root;
}

std::vector<Drive> Volumes::Drives() {
  std::vector<Drive> drives;
  bool have_root = false;
  for (const QStorageInfo& v : QStorageInfo::mountedVolumes()) {
    if (!v.isValid() || !v.isReady()) continue;
    const QByteArray fs = v.fileSystemType();
    if (fs == "proc" || fs == "sysfs" || fs == "devpts" || fs == "cgroup" || fs == "cgroup2" ||
        fs == "securityfs" || fs == "debugfs" || fs == "tracefs" || fs == "mqueue" || fs == "bpf")
      continue;
    Drive d;
    d.root = CleanRoot(v.rootPath());
    d.volume = true;
    // Removable media are mounted under /media, /run/media or /mnt by the desktop and by hand.
    d.removable = d.root.startsWith(QLatin1String("/media/")) ||
                  d.root.startsWith(QLatin1String("/run/media/")) ||
                  d.root.startsWith(QLatin1String("/mnt/"));
    d.label = v.displayName();
    have_root = have_root || d.root == QLatin1String("/");
    drives.push_back(d);
  }
  if (!have_root) drives.push_back(Root());
  // Stable, so that volumes keep the order of the mount list within the removable and the other
  // group.
  std::stable_sort(drives.begin(), drives.end(),
                   [](const Drive& a, const Drive& b) { return a.removable && !b.removable; });
  return drives;
}

bool Volumes::Ready(const Drive& drive) {
  // One statx of the root: it is a folder, and for a volume the root of a mount (a pulled disk
  // leaves a bare folder of the volume beneath). Asked at every file read or written, so it must
  // not read the mount table.
  struct statx st {};
  if (::statx(AT_FDCWD, QFile::encodeName(drive.root).constData(), AT_STATX_SYNC_AS_STAT, STATX_TYPE, &st) !=
          0 ||
      !S_ISDIR(st.stx_mode))
    return false;
  if (!drive.volume) return true;
  // The mask tells whether the attribute was reported at all; without it a clear bit would be
  // misread as "not mounted".
  if (st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) return (st.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  // A kernel that does not tell: the mount table.
  const QStorageInfo v(drive.root);
  // The mount table knows the resolved place, so a volume reached through a link is compared by
  // `mount`, not by the link in `root`.
  const QString mount = drive.mount.isEmpty() ? CleanRoot(drive.root) : drive.mount;
  return v.isValid() && v.isReady() && CleanRoot(v.rootPath()) == mount;
}

double Volumes::Free_Bytes(const QString& path) {
  uint32_t low = 0, high = 0;
  VolumeFreeSpace(path, &low, &high);
  return static_cast<double>(high) * 4294967296.0 + static_cast<double>(low);
}

Drive Volumes::Folder(const QString& path) {
  Drive d;
  d.root = CleanRoot(path);
  d.label = d.root;
  return d;
}

Drive Volumes::Typed(const QString& path) {
  Drive d = Folder(path);
  const QFileInfo info(d.root);
  if (!info.isDir()) return d;
  // Links are resolved before the comparison, so a link to a mount point counts as that volume;
  // `root` keeps the path as typed.
  const QString real = CleanRoot(info.canonicalFilePath());
  const QStorageInfo v(real);
  if (!v.isValid() || !v.isReady() || CleanRoot(v.rootPath()) != real) return d;
  d.volume = true;
  if (real != d.root) d.mount = real;
  return d;
}

Drive Volumes::VolumeOf(const QString& path) {
  const Drive folder = Folder(path);
  QString existing = folder.root;
  // Climbs to the nearest folder that exists: with only /media/a there, /media/a/new/er goes to
  // /media/a/new, then /media/a. The stop at "/" bounds the climb.
  while (!QFileInfo(existing).isDir() && existing != QLatin1String("/"))
    existing = CleanRoot(QFileInfo(existing).path());
  const QStorageInfo v(existing);
  if (!v.isValid() || !v.isReady()) return folder;
  Drive d;
  d.root = CleanRoot(v.rootPath());
  d.volume = true;
  d.label = d.root;
  return d;
}

Drive Volumes::Root() {
  Drive d;
  d.root = QStringLiteral("/");
  d.volume = true;
  d.label = QStringLiteral("/");
  return d;
}

}  // namespace singara
