#include "disk_errors.h"

#include <cerrno>

namespace singara {

Disk_Cause Sort_Os_Error(int error) {
  switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case EIO:
    case ENOMEDIUM:
      return Disk_Cause::kNo_Disk;
    case ENOSPC:
    case EDQUOT:
      return Disk_Cause::kFull;
    case EROFS:
    case EACCES:
    case EPERM:
      return Disk_Cause::kWrite_Protected;
    default:
      return Disk_Cause::kOther;
  }
}

int Basic_File_Error(int error) {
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

QString Basic_File_Error_Text(int number) {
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
    default:
      return QStringLiteral("Path/File access error");
  }
}

}  // namespace singara
