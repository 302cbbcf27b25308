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
  if (!Disk_Mounts_Available()) GTEST_SKIP() << "no mount namespace here";
  QTemporaryDir dir;
  // A volume with more than 4 GiB free (tmpfs takes no memory for what it does not hold).
  ASSERT_TRUE(Mount_Disk(dir.path(), "size=6g"));
  struct statvfs st {};
  ASSERT_EQ(::statvfs(QFile::encodeName(dir.path()).constData(), &st), 0);
  const double expected = static_cast<double>(st.f_bfree) * static_cast<double>(st.f_frsize);
  EXPECT_GT(expected, 4294967296.0);
  EXPECT_EQ(Disk_Free_Bytes(dir.path()), expected);
  Unmount_Disk(dir.path());
}

TEST(Disk_Errors, SortedIntoTheMessagesCauses) {
  const struct {
    int error;
    Disk_Cause cause;
    int basic;
  } cases[] = {{ENOENT, Disk_Cause::kNo_Disk, 53},        {ENODEV, Disk_Cause::kNo_Disk, 71},
               {ENXIO, Disk_Cause::kNo_Disk, 71},         {EIO, Disk_Cause::kNo_Disk, 57},
               {ENOSPC, Disk_Cause::kFull, 61},           {EDQUOT, Disk_Cause::kFull, 61},
               {EROFS, Disk_Cause::kWrite_Protected, 70}, {EACCES, Disk_Cause::kWrite_Protected, 70},
               {EPERM, Disk_Cause::kWrite_Protected, 70}, {ENOTDIR, Disk_Cause::kOther, 76},
               {EINVAL, Disk_Cause::kOther, 75}};
  for (const auto& c : cases) {
    EXPECT_EQ(Sort_Os_Error(c.error), c.cause) << c.error;
    EXPECT_EQ(Basic_File_Error(c.error), c.basic) << c.error;
  }
  EXPECT_EQ(Basic_File_Error_Text(75), QStringLiteral("Path/File access error"));
}

}  // namespace
}  // namespace singara::testing
