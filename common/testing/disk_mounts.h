// Small tmpfs disks for the tests: the test process moves into a mount namespace of its own once,
// so its mounts are seen by nobody else and vanish with it. Where namespaces or mounts are not
// allowed, Disk_Mounts_Available() is false and the tests that need them are skipped.
#pragma once

#include <sched.h>
#include <sys/mount.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

namespace singara::testing {

inline bool Disk_Mounts_Available() {
  static const bool available = [] {
    if (::unshare(CLONE_NEWNS) != 0) return false;
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  }();
  return available;
}

// Mounts a tmpfs of `options` ("size=1440k,nr_inodes=64") at `folder` (made when missing).
inline bool Mount_Disk(const QString& folder, const QByteArray& options) {
  QDir().mkpath(folder);
  return ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, options.constData()) == 0;
}

inline bool Remount(const QString& folder, bool read_only) {
  return ::mount(nullptr, QFile::encodeName(folder).constData(), nullptr,
                 MS_REMOUNT | (read_only ? MS_RDONLY : 0), nullptr) == 0;
}

inline bool Unmount_Disk(const QString& folder) {
  return ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH) == 0;
}

}  // namespace singara::testing
