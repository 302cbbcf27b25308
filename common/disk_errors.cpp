/*
 * Maps errno values through two separate switches, to a cause and to a Basic error number, and
 * that number to its text; an errno added to one switch needs a look at the other.
 */
#include "disk_errors.h"

#include <cerrno>

namespace singara {

DiskCause SortOsError(int error) {
  switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case EIO:
    case ENOMEDIUM:
      return DiskCause::kNoDisk;
    case ENOSPC:
    case EDQUOT:
      return DiskCause::kFull;
    case EROFS:
    case EACCES:
    case EPERM:
      return DiskCause::kWriteProtected;
    default:
      return DiskCause::kOther;
  }
}

// Finer than SortOsError: ENOENT, EIO and ENODEV are all kNoDisk there but give 53, 57 and 71
// here.
int BasicFileError(int error) {
  switch (error) {
    case ENOENT:
      return 53;
    case EIO:
      return 57;
    case ENOSPC:
    case EDQUOT:
      return 61;
    case EACCES:
    case EPERM:
    case EROFS:
      return 70;
    case ENODEV:
    case ENXIO:
    case ENOMEDIUM:
      return 71;
    case ENOTDIR:
      return 76;
    default:
      return 75;
  }
}

QString BasicFileErrorText(int number) {
  switch (number) {
    case 53:
      return QStringLiteral("File not found");
    case 57:
      return QStringLiteral("Device I/O error");
    case 61:
      return QStringLiteral("Disk full");
    case 70:
      return QStringLiteral("Permission denied");
    case 71:
      return QStringLiteral("Disk not ready");
    case 76:
      return QStringLiteral("Path not found");
    // 75 has no case of its own and gets its text here.
    default:
      return QStringLiteral("Path/File access error");
  }
}

}  // namespace singara
