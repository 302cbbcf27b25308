// Module1's free space and 64-bit counts, and the sorting of OS errors into the disk messages.
#include "Module1.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <QFile>
#include <QTemporaryDir>
#include <cerrno>

#include "disk_errors.h"
#include "disk_mounts.h"

namespace singara::testing {
namespace {

TEST(Module1, LargeIntegerHalvesAreUnsigned) {
  EXPECT_EQ(Large_Integer_To_Double(0, 0), 0.0);
  EXPECT_EQ(Large_Integer_To_Double(-1, 0), 4294967295.0);
  EXPECT_EQ(Large_Integer_To_Double(0, 1), 4294967296.0);
  EXPECT_EQ(Large_Integer_To_Double(-2147483648, -1), 4294967295.0 * 4294967296.0 + 2147483648.0);
}

TEST(Module1, DiskFreeBytesIsTheVolumesTotalFreeBytes) {
  EXPECT_EQ(Disk_Free_Bytes(QStringLiteral("/no/such/folder")), 0.0);
  if (!DiskMountsAvailable()) GTEST_SKIP() << "no mount namespace here";
  QTemporaryDir dir;
  // A volume with more than 4 GiB free (tmpfs takes no memory for what it does not hold).
  ASSERT_TRUE(MountDisk(dir.path(), "size=6g"));
  struct statvfs st {};
  ASSERT_EQ(::statvfs(QFile::encodeName(dir.path()).constData(), &st), 0);
  const double expected = static_cast<double>(st.f_bfree) * static_cast<double>(st.f_frsize);
  EXPECT_GT(expected, 4294967296.0);
  EXPECT_EQ(Disk_Free_Bytes(dir.path()), expected);
  UnmountDisk(dir.path());
}

TEST(DiskErrors, SortedIntoTheMessagesCauses) {
  const struct {
    int error;
    DiskCause cause;
    int basic;
  } cases[] = {{ENOENT, DiskCause::kNoDisk, 53},        {ENODEV, DiskCause::kNoDisk, 71},
               {ENXIO, DiskCause::kNoDisk, 71},         {EIO, DiskCause::kNoDisk, 57},
               {ENOSPC, DiskCause::kFull, 61},          {EDQUOT, DiskCause::kFull, 61},
               {EROFS, DiskCause::kWriteProtected, 70}, {EACCES, DiskCause::kWriteProtected, 70},
               {EPERM, DiskCause::kWriteProtected, 70}, {ENOTDIR, DiskCause::kOther, 76},
               {EINVAL, DiskCause::kOther, 75}};
  for (const auto& c : cases) {
    EXPECT_EQ(SortOsError(c.error), c.cause) << c.error;
    EXPECT_EQ(BasicFileError(c.error), c.basic) << c.error;
  }
  EXPECT_EQ(BasicFileErrorText(75), QStringLiteral("Path/File access error"));
}

}  // namespace
}  // namespace singara::testing
