// Module1's free space and 64-bit counts, the drives' readiness, and the sorting of OS errors into
// the disk messages.
#include "Module1.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>

#include "disk_errors.h"
#include "disk_mounts.h"
#include "volumes.h"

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

// A volume is ready while it is the root of a mount; a typed folder while it is a folder.
TEST(Volumes, ReadyWhileMountedOrPresent) {
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("file"));
  ASSERT_TRUE(QFile(file).open(QIODevice::WriteOnly));
  const auto volume = [](const QString& root) {
    Drive d = Volumes::Folder(root);
    d.volume = true;
    return d;
  };
  Volumes volumes;
  EXPECT_TRUE(volumes.Ready(Volumes::Root()));
  EXPECT_TRUE(volumes.Ready(Volumes::Folder(dir.path())));
  EXPECT_FALSE(volumes.Ready(volume(dir.path()))) << "a folder that is no mount";
  EXPECT_FALSE(volumes.Ready(Volumes::Folder(file)));
  EXPECT_FALSE(volumes.Ready(volume(file)));
  EXPECT_FALSE(volumes.Ready(Volumes::Folder(dir.filePath(QStringLiteral("none")))));
  if (!DiskMountsAvailable()) GTEST_SKIP() << "no mount namespace here";
  const QString disk = dir.filePath(QStringLiteral("disk")), bound = dir.filePath(QStringLiteral("bound"));
  ASSERT_TRUE(MountDisk(disk, "size=64k"));
  ASSERT_TRUE(QDir().mkpath(disk + QStringLiteral("/sub")) && QDir().mkpath(bound));
  EXPECT_TRUE(volumes.Ready(volume(disk)));
  EXPECT_TRUE(volumes.Ready(volume(disk + u'/')));
  EXPECT_FALSE(volumes.Ready(volume(disk + QStringLiteral("/sub")))) << "a folder of the volume";
  ASSERT_EQ(::mount(QFile::encodeName(disk + QStringLiteral("/sub")).constData(),
                    QFile::encodeName(bound).constData(), nullptr, MS_BIND, nullptr),
            0);
  EXPECT_TRUE(volumes.Ready(volume(bound))) << "a bind mount is a mount";
  ASSERT_TRUE(UnmountDisk(bound));
  EXPECT_FALSE(volumes.Ready(volume(bound)));
  ASSERT_TRUE(UnmountDisk(disk));
  EXPECT_FALSE(volumes.Ready(volume(disk))) << "the bare mount point of a pulled disk";
  EXPECT_TRUE(volumes.Ready(Volumes::Folder(disk)));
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
