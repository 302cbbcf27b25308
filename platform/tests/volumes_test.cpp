// Drives on real volumes: small tmpfs disks mounted and pulled in the test's own mount namespace.
#include "volumes.h"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "disk_mounts.h"

namespace singara::testing {
namespace {

// A path chosen while a disk is in keeps standing for that disk: pulled, the bare mount point left
// behind is no disk; a disk put in again is.
TEST(Volumes, ChosenPathsAreHeldToTheVolumeThatHeldThem) {
  if (!DiskMountsAvailable()) GTEST_SKIP() << "no mount namespace here";
  QTemporaryDir dir;
  const QString mount = dir.filePath(QStringLiteral("a"));
  const QString link = dir.filePath(QStringLiteral("link"));
  ASSERT_TRUE(MountDisk(mount, "size=64k"));
  ASSERT_TRUE(QDir(mount).mkdir(QStringLiteral("sub")));
  ASSERT_TRUE(QFile::link(mount, link));
  Volumes volumes;

  const struct {
    const char* name;
    Drive drive;
    bool volume;
  } cases[] = {
      {"mount point typed", Volumes::Typed(mount + u'/'), true},
      {"mount point through a link", Volumes::Typed(link), true},
      {"volume of a sub folder", Volumes::VolumeOf(mount + QStringLiteral("/sub")), true},
      {"volume of a folder not made yet", Volumes::VolumeOf(mount + QStringLiteral("/new/er")), true},
      {"sub folder typed", Volumes::Typed(mount + QStringLiteral("/sub")), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.drive.volume, c.volume);
    EXPECT_TRUE(volumes.Ready(c.drive));
  }
  EXPECT_EQ(cases[0].drive.root, mount);
  EXPECT_EQ(cases[1].drive.root, link);  // named as typed
  EXPECT_EQ(cases[2].drive.root, mount);
  EXPECT_EQ(cases[3].drive.root, mount);

  ASSERT_TRUE(UnmountDisk(mount));
  ASSERT_TRUE(QFileInfo(mount).isDir());  // the bare mount point
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(volumes.Ready(c.drive));
  }
  // Typed now, the bare mount point is a plain folder; the volume of what is under it is "/"'s.
  EXPECT_FALSE(Volumes::Typed(mount).volume);
  EXPECT_NE(Volumes::VolumeOf(mount + QStringLiteral("/sub")).root, mount);

  ASSERT_TRUE(MountDisk(mount, "size=64k"));  // another disk, without the sub folder
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(volumes.Ready(cases[i].drive)) << cases[i].name;
  EXPECT_FALSE(volumes.Ready(cases[4].drive));
  UnmountDisk(mount);
}

TEST(Volumes, TypedFoldersAndMissingPaths) {
  QTemporaryDir dir;
  Volumes volumes;
  const Drive folder = Volumes::Typed(dir.path());
  EXPECT_FALSE(folder.volume);
  EXPECT_TRUE(volumes.Ready(folder));
  const Drive missing = Volumes::Typed(dir.filePath(QStringLiteral("gone")));
  EXPECT_FALSE(missing.volume);
  EXPECT_FALSE(volumes.Ready(missing));
  const Drive root = Volumes::Typed(QStringLiteral("/"));
  EXPECT_TRUE(root.volume);
  EXPECT_EQ(root.root, QStringLiteral("/"));
  EXPECT_TRUE(volumes.Ready(root));
}

// A volume is ready while its root is the root of a mount (a bind mount too), a folder while it is
// a folder.
TEST(Volumes, ReadyWhileTheRootOfAMount) {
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

}  // namespace
}  // namespace singara::testing
