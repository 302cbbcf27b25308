// Operating-system errors of file work, sorted into the causes the programs' messages name.
//
// The programs tell the user one of three things about a disk — there is none (or it is not
// ready), it is full, it is write-protected — and report anything else as a fatal error with the
// number and text the programs' Basic gave the same failure. This module is the one place that
// sorts an errno value so:
//   - "no disk": ENOENT, ENODEV, ENXIO, EIO, ENOMEDIUM, and a volume that is no longer mounted
//     (the caller knows that one, and passes kNoDisk itself);
//   - "full": ENOSPC, EDQUOT;
//   - "write-protected": EROFS, EACCES, EPERM;
//   - anything else: a fatal error, numbered as Basic numbers file errors (53 file not found,
//     57 device I/O error, 61 disk full, 70 permission denied, 71 disk not ready, 75 path/file
//     access error, 76 path not found).
//
// Thread safety: pure functions.
#pragma once

#include <QString>

namespace singara {

enum class DiskCause { kNoDisk, kFull, kWriteProtected, kOther };

// The cause of a failure with `error` (an errno value).
DiskCause SortOsError(int error);

// Basic's file error number for `error`, and its description ("Path/File access error").
int BasicFileError(int error);
QString BasicFileErrorText(int number);

}  // namespace singara
