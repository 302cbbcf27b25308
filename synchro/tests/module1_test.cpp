// Module1's free space and 64-bit counts, and the sorting of OS errors into the disk messages.
#include "Module1.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>

#include "disk_errors.h"
#include "disk_files.h"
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

// A staged song file is named only where the name is still free: a file another program made
// under it since the name was chosen stays as it is.
TEST(TargetFolder, PublishNeverReplacesAFileMadeSinceTheNameWasChosen) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ASSERT_TRUE(WriteFile(dir.path(), QStringLiteral("song.kar"), "song").ok());
  SourceFile source;
  ASSERT_TRUE(source.Open(dir.filePath(QStringLiteral("song.kar"))).ok());
  TargetFolder folder(dir.path());
  QByteArray first, second;
  ASSERT_TRUE(folder.Stage(source, &first).ok());
  ASSERT_TRUE(folder.Stage(source, &second).ok());
  EXPECT_EQ(folder.Publish(first, QStringLiteral("free.kar")), 0);
  ASSERT_TRUE(WriteFile(dir.path(), QStringLiteral("taken.kar"), "another program's").ok());
  EXPECT_EQ(folder.Publish(second, QStringLiteral("taken.kar")), EEXIST);
  folder.Discard(second);
  QFile taken(dir.filePath(QStringLiteral("taken.kar"))), free(dir.filePath(QStringLiteral("free.kar")));
  ASSERT_TRUE(taken.open(QIODevice::ReadOnly) && free.open(QIODevice::ReadOnly));
  EXPECT_EQ(taken.readAll(), "another program's");
  EXPECT_EQ(free.readAll(), "song");
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 3);
}

}  // namespace
}  // namespace singara::testing
