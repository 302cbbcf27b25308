// The real Synchro program of two installations under Xvfb, driven by keys through xdotool, over
// 1440k diskettes. The receiver's request onto a diskette put in after the window opened: full,
// pulled at the box (the bare mount point stays empty), write-protected, then written. The
// server's build of 500 songs into a folder typed into the folder list, over several diskettes:
// one pulled at the next-disk prompt, one out of inodes with its bytes free. The receiver's apply:
// a damaged Update.mdb refused untouched, then killed with SIGKILL in the middle and run again to
// its end. A second request then gets "Обновлений нет" from the server.
//
// The diskettes are tmpfs mounts in the test's own mount namespace, which the programs inherit.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/statvfs.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <functional>
#include <map>

#include "disk_mounts.h"
#include "song_files.h"
#include "synchro_fixture.h"

namespace singara::testing {
namespace {

QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "synchro_process_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  return *app;
}

// Waits (polling) until `done` holds; false when the deadline passes first.
bool WaitUntil(const std::function<bool()>& done, int ms = 60000) {
  for (QDeadlineTimer deadline(ms); !deadline.hasExpired(); QThread::msleep(50))
    if (done()) return true;
  return done();
}

// An X server of its own and xdotool over it.
class XDisplay {
 public:
  XDisplay() {
    // The server's own messages go to a file of the test, shown when the test fails. It keeps
    // running as it is when its last client leaves (between one program and the next) rather
    // than resetting, which a client connecting at that moment may not survive.
    xvfb_.setStandardErrorFile(log_.filePath(QStringLiteral("Xvfb.log")));
    xvfb_.start(QStringLiteral("Xvfb"),
                {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                 QStringLiteral("0"), QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                 QStringLiteral("tcp"), QStringLiteral("-noreset")});
    QByteArray display;
    while (!display.contains('\n') && xvfb_.waitForReadyRead(20000)) display += xvfb_.readAllStandardOutput();
    ok_ = display.contains('\n');
    env_ = QProcessEnvironment::systemEnvironment();
    env_.insert(QStringLiteral("DISPLAY"), QStringLiteral(":") + QString::fromLatin1(display.trimmed()));
    env_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env_.remove(QStringLiteral("WAYLAND_DISPLAY"));
  }
  ~XDisplay() {
    if (::testing::Test::HasFailure()) {
      QFile log(log_.filePath(QStringLiteral("Xvfb.log")));
      const QByteArray said = log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
      std::fprintf(stderr, "Xvfb %s; its messages:\n%s\n",
                   xvfb_.state() == QProcess::Running
                       ? "still running"
                       : qPrintable(QStringLiteral("ended, status %1").arg(xvfb_.exitCode())),
                   said.constData());
    }
    xvfb_.terminate();
    xvfb_.waitForFinished();
  }
  bool ok() const { return ok_; }

  const QProcessEnvironment& env() const { return env_; }

  // The visible windows titled exactly `title`, newest last.
  QStringList Windows(const QString& title) {
    QString out;
    Xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
             u'^' + title + u'$'},
            &out);
    return out.split(u'\n', Qt::SkipEmptyParts);
  }
  // Waits for a window titled `title`, focuses it and presses `keys` there.
  bool Keys(const QString& title, const QStringList& keys) {
    QString id;
    if (!WaitUntil([&] { return !(id = Windows(title).value(0)).isEmpty(); })) return false;
    return KeysTo(id, keys);
  }
  bool KeysTo(const QString& id, const QStringList& keys) {
    return Xdotool(QStringList{QStringLiteral("windowfocus"), QStringLiteral("--sync"), id,
                               QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("30")} +
                   keys);
  }
  // Types `text` into the focused control of the window titled `title`.
  bool Type(const QString& title, const QString& text) {
    const QString id = Windows(title).value(0);
    return !id.isEmpty() &&
           Xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), id, QStringLiteral("type"),
                    QStringLiteral("--delay"), QStringLiteral("10"), text});
  }

 private:
  bool Xdotool(const QStringList& arguments, QString* out = nullptr) {
    QProcess x;
    x.setProcessEnvironment(env_);
    x.start(QStringLiteral("xdotool"), arguments);
    if (!x.waitForFinished(30000)) {
      x.kill();
      x.waitForFinished();
      return false;
    }
    if (out) *out = QString::fromUtf8(x.readAllStandardOutput());
    return x.exitStatus() == QProcess::NormalExit && x.exitCode() == 0;
  }
  QTemporaryDir log_;
  QProcess xvfb_;
  QProcessEnvironment env_;
  bool ok_ = false;
};

// The Synchro of an installation, started on the display.
class Program {
 public:
  Program(XDisplay& x, const Installation& inst) {
    process_.setProcessEnvironment(x.env());
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(inst.Path(QStringLiteral("Synchro")), {});
    process_.waitForStarted();
  }
  ~Program() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished();
    }
  }
  void Kill() {
    ::kill(static_cast<pid_t>(process_.processId()), SIGKILL);
    process_.waitForFinished(30000);
  }
  bool EndedNormally() {
    return process_.waitForFinished(30000) && process_.exitStatus() == QProcess::NormalExit &&
           process_.exitCode() == 0;
  }

 private:
  QProcess process_;
};

// The 1440k diskette in its drive (a mount point); the diskettes taken out are kept in folders.
struct Diskettes {
  QString drive;
  QString shelf;  // one folder a diskette taken out
  int taken = 0;

  bool InsertEmpty() { return MountDisk(drive, "size=1440k"); }
  // Keeps the files of the diskette in the drive as the next one of the shelf; pulls it out.
  bool TakeOut() {
    const QString keep = shelf + u'/' + QString::number(taken++);
    QDir().mkpath(keep);
    for (const QString& f : FilesIn(drive))
      if (!QFile::copy(drive + u'/' + f, keep + u'/' + f)) return false;
    return UnmountDisk(drive);
  }
  // Puts diskette `n` of the shelf into the drive (whatever was there is pulled out first).
  bool Insert(int n) {
    UnmountDisk(drive);
    if (!InsertEmpty()) return false;
    const QString from = shelf + u'/' + QString::number(n);
    for (const QString& f : FilesIn(from))
      if (!QFile::copy(from + u'/' + f, drive + u'/' + f)) return false;
    return true;
  }
};

// Fills the disk mounted at `drive` with one file to its last byte.
bool Fill(const QString& drive) {
  QFile filler(drive + QStringLiteral("/filler"));
  if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return false;
  const QByteArray block(4096, 'x');
  while (filler.write(block) == block.size()) {
  }
  return true;
}

const QString kStart = QStringLiteral("Синхронизация баз данных");
const QString kMenu = QStringLiteral("Обновление базы данных");
const QString kQuery = QStringLiteral("Формирования запроса");
const QString kBuild = QStringLiteral("Формирование файлов обновления");
const QString kApply = QStringLiteral("Внесение изменений");
const QString kBox = QStringLiteral("Synchro");  // a box without a title of its own

// The box last answered: one that is still up a while after its key (a key sent while a new
// window takes the focus can be lost) gets the key again.
struct AnsweredBox {
  QString id;
  QElapsedTimer since;
  // True when `box` is a new box to handle; presses Return again on an old one left standing.
  bool IsNew(XDisplay& x, const QString& box) {
    if (box.isEmpty()) return false;
    if (box != id) return true;
    if (since.elapsed() > 3000) {
      x.KeysTo(box, {QStringLiteral("Return")});
      since.restart();
    }
    return false;
  }
  void Answer(XDisplay& x, const QString& box) {
    id = box;
    x.KeysTo(box, {QStringLiteral("Return")});
    since.restart();
  }
};

// Presses Escape in the window titled `from` until the window titled `to` is up (a key sent while
// a box gives the focus back can be lost).
bool EscapeTo(XDisplay& x, const QString& from, const QString& to) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    const QString id = x.Windows(from).value(0);
    if (!id.isEmpty()) x.KeysTo(id, {QStringLiteral("Escape")});
    if (WaitUntil([&] { return !x.Windows(to).isEmpty(); }, 3000)) return true;
  }
  return false;
}

// Runs the apply from its window to the end: each "next diskette" box gets the next diskette of
// the shelf. `after_box(n, box)` is called once the n-th box (1-based), `box`, is answered, and may stop the
// run (returning false).
void RunApply(XDisplay& x, Diskettes& disks, const std::function<bool(int, const QString&)>& after_box,
              const Installation& receiver, bool* stopped) {
  int next = 1, boxes = 0;
  AnsweredBox last;
  *stopped = false;
  const bool done = WaitUntil(
      [&] {
        const QString box = x.Windows(kBox).value(0);
        if (last.IsNew(x, box)) {
          EXPECT_LT(next, disks.taken) << "asked for more diskettes than were written";
          disks.Insert(next++);
          last.Answer(x, box);
          if (!after_box(++boxes, box)) {
            *stopped = true;
            return true;
          }
          return false;
        }
        // Success deletes the program folder's copy of Update.mdb and enables "Выход" again.
        if (!x.Windows(kStart).isEmpty()) return true;
        const QString window = x.Windows(kApply).value(0);
        if (box.isEmpty() && !window.isEmpty() && !QFile::exists(receiver.Path(QStringLiteral("Update.mdb"))))
          x.KeysTo(window, {QStringLiteral("Escape")});
        return false;
      },
      120000);
  EXPECT_TRUE(done) << "the apply did not end after " << boxes << " boxes";
}

TEST(SynchroUnderXvfb, ExchangeOverDiskettesByKeysWithAKilledApply) {
  App();
  if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() ||
      QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
    GTEST_SKIP() << "Xvfb or xdotool is not installed (scripts/deps.sh)";
  if (!DiskMountsAvailable()) GTEST_SKIP() << "no mount namespace here";
  // Both installations on a volume of their own: a flush of their volume then waits for their
  // files only, not for whatever else the machine is writing.
  QTemporaryDir volume;
  ASSERT_TRUE(MountDisk(volume.path(), "size=1g"));
  const QByteArray tmpdir = qgetenv("TMPDIR");
  qputenv("TMPDIR", QFile::encodeName(volume.path()));
  Installation server(false, true, true, 250);  // 250 songs on each of servers 1 and 2
  Installation receiver(false);                 // follows servers 1 and 2, has no song
  QTemporaryDir work;
  if (tmpdir.isNull())
    qunsetenv("TMPDIR");
  else
    qputenv("TMPDIR", tmpdir);
  Diskettes disks{work.filePath(QStringLiteral("a")), work.filePath(QStringLiteral("shelf"))};
  XDisplay x;
  ASSERT_TRUE(x.ok()) << "Xvfb did not start";

  // The receiver's request. The diskette goes in after the window has opened, so its path is
  // typed, not listed: full ("Диск переполнен"); pulled at that box ("Нет диска", and the bare
  // mount point stays empty); write-protected ("Защита от записи"); Retry once writable.
  {
    Program b(x, receiver);
    ASSERT_TRUE(x.Keys(kStart, {QStringLiteral("Tab"), QStringLiteral("space")}));
    ASSERT_TRUE(x.Keys(kMenu, {QStringLiteral("Return")}));
    ASSERT_TRUE(x.Keys(kQuery, {QStringLiteral("ctrl+a")}));
    ASSERT_TRUE(disks.InsertEmpty());
    ASSERT_TRUE(Fill(disks.drive));
    ASSERT_TRUE(x.Type(kQuery, disks.drive));
    ASSERT_TRUE(x.Keys(kQuery, {QStringLiteral("Return"), QStringLiteral("Tab"), QStringLiteral("space")}));
    ASSERT_TRUE(WaitUntil([&] { return !x.Windows(QStringLiteral("Диск переполнен")).isEmpty(); }));
    EXPECT_EQ(FilesIn(disks.drive), QStringList{QStringLiteral("filler")});
    ASSERT_TRUE(UnmountDisk(disks.drive));
    ASSERT_TRUE(x.Keys(QStringLiteral("Диск переполнен"), {QStringLiteral("Return")}));
    ASSERT_TRUE(WaitUntil([&] { return !x.Windows(QStringLiteral("Нет диска")).isEmpty(); }));
    EXPECT_TRUE(FilesIn(disks.drive).isEmpty()) << "written into the bare mount point";
    ASSERT_TRUE(disks.InsertEmpty());
    ASSERT_TRUE(Remount(disks.drive, true));
    ASSERT_TRUE(x.Keys(QStringLiteral("Нет диска"), {QStringLiteral("Return")}));
    ASSERT_TRUE(WaitUntil([&] { return !x.Windows(QStringLiteral("Защита от записи")).isEmpty(); }));
    EXPECT_TRUE(FilesIn(disks.drive).isEmpty());
    ASSERT_TRUE(Remount(disks.drive, false));
    ASSERT_TRUE(x.Keys(QStringLiteral("Защита от записи"), {QStringLiteral("Return")}));
    ASSERT_TRUE(WaitUntil([&] { return QFile::exists(disks.drive + QStringLiteral("/UpdateQuery.txt")); }));
    ASSERT_TRUE(x.Keys(kQuery, {QStringLiteral("Escape")}));
    ASSERT_TRUE(x.Keys(kMenu, {QStringLiteral("Escape")}));
    ASSERT_TRUE(x.Keys(kStart, {QStringLiteral("Escape")}));
    EXPECT_TRUE(b.EndedNormally());
  }
  EXPECT_EQ(ReadAll(disks.drive + QStringLiteral("/UpdateQuery.txt")), QByteArray(" 2 \r\n 1 \r\n 2 \r\n"));

  // The server's build, every song checked, over as many diskettes as it takes. The target is
  // typed into the folder list (the drive list above it stays at "/"), so it is the diskette's
  // volume that is measured and written. The first diskette asked for is pulled and Retry pressed
  // with the drive empty: asked again, nothing in the bare mount point. The third is out of
  // inodes after a few files, with its bytes free: asked again.
  QStringList expected{QStringLiteral("Update.mdb")};
  for (const char* column : {"[Karaoke файл]", "[Текстовый файл]"})
    for (const std::string& name : server.Column(std::string("SELECT ") + column + " FROM [Список песен]"))
      expected << QString::fromStdString(name);
  const auto to_build = [&] {
    ASSERT_TRUE(x.Keys(kStart, {QStringLiteral("Return")}));
    ASSERT_TRUE(x.Keys(kBuild, {QStringLiteral("ctrl+a")}));
    ASSERT_TRUE(x.Type(kBuild, disks.drive));
    ASSERT_TRUE(x.Keys(kBuild, {QStringLiteral("Return"), QStringLiteral("Tab"), QStringLiteral("Tab"),
                                QStringLiteral("ctrl+a")}));
    ASSERT_TRUE(x.Type(kBuild, disks.drive));
    ASSERT_TRUE(x.Keys(kBuild, {QStringLiteral("Return"), QStringLiteral("Tab"), QStringLiteral("Tab"),
                                QStringLiteral("space")}));
  };
  {
    Program a(x, server);
    to_build();
    ASSERT_TRUE(x.Keys(QStringLiteral("Выбор"), {QStringLiteral("Return")}));
    AnsweredBox last;
    int boxes = 0;
    const auto written = [&] {
      QSet<QString> all;
      for (int d = 0; d < disks.taken; ++d)
        for (const QString& f : FilesIn(disks.shelf + u'/' + QString::number(d))) all.insert(f);
      for (const QString& f : FilesIn(disks.drive)) all.insert(f);
      return all;
    };
    const bool done = WaitUntil(
        [&] {
          const QString box = x.Windows(kBox).value(0);
          if (last.IsNew(x, box)) {
            ++boxes;
            if (boxes == 2) {
              EXPECT_TRUE(FilesIn(disks.drive).isEmpty()) << "written into the bare mount point";
            } else {
              if (boxes == 4) {
                struct statvfs st {};
                EXPECT_EQ(::statvfs(QFile::encodeName(disks.drive).constData(), &st), 0);
                EXPECT_EQ(st.f_ffree, 0u);
                EXPECT_GT(st.f_bfree * st.f_frsize, 512u * 1024u) << "full of bytes, not of inodes";
              }
              EXPECT_TRUE(disks.TakeOut());
            }
            if (boxes != 1) {
              EXPECT_TRUE(MountDisk(disks.drive, boxes == 3 ? "size=1440k,nr_inodes=16" : "size=1440k"));
            }
            last.Answer(x, box);
            return false;
          }
          if (!x.Windows(kStart).isEmpty()) return true;
          if (!box.isEmpty() || written().size() < expected.size()) return false;
          // Every file is written; "Выход" is enabled once the build has ended.
          const QString window = x.Windows(kBuild).value(0);
          if (!window.isEmpty()) x.KeysTo(window, {QStringLiteral("Escape")});
          return false;
        },
        120000);
    ASSERT_TRUE(done) << "the build did not end";
    ASSERT_TRUE(disks.TakeOut());
    ASSERT_TRUE(x.Keys(kStart, {QStringLiteral("Escape")}));
    EXPECT_TRUE(a.EndedNormally());
    QSet<QString> all = written();
    EXPECT_TRUE(all.remove(QStringLiteral("UpdateQuery.txt")));  // the request shared the first diskette
    EXPECT_TRUE(all == QSet<QString>(expected.begin(), expected.end()))
        << all.size() << " files written, " << expected.size() << " expected";
  }
  ASSERT_GE(disks.taken, 4) << "the update fits on fewer than three diskettes and the short one";
  EXPECT_EQ(FilesIn(disks.shelf + QStringLiteral("/0")).value(0), QStringLiteral("Update.mdb"));

  // The receiver's apply. First from a first diskette whose Update.mdb has lost its second half:
  // refused before any change ("Ошибка"), the base and the song folders untouched. Then from the
  // whole first diskette, killed with SIGKILL while the second diskette's songs are copied in;
  // then run again from the first diskette to the end.
  const auto to_apply = [&] {
    ASSERT_TRUE(x.Keys(kStart, {QStringLiteral("Tab"), QStringLiteral("space")}));
    ASSERT_TRUE(x.Keys(kMenu, {QStringLiteral("Tab"), QStringLiteral("space")}));
    ASSERT_TRUE(x.Keys(kApply, {QStringLiteral("ctrl+a")}));
    ASSERT_TRUE(x.Type(kApply, disks.drive));
    ASSERT_TRUE(x.Keys(kApply, {QStringLiteral("Return"), QStringLiteral("Tab"), QStringLiteral("Tab"),
                                QStringLiteral("Tab"), QStringLiteral("space")}));
  };
  const QString karaoke = receiver.Path(QStringLiteral("Karaoke"));
  const QString lyrics = receiver.Path(QStringLiteral("Lyrics"));
  ASSERT_TRUE(disks.Insert(0));
  {
    QFile damaged(disks.drive + QStringLiteral("/Update.mdb"));
    ASSERT_TRUE(damaged.resize(damaged.size() / 2));
  }
  const QByteArray base = ReadAll(receiver.Path(QStringLiteral("SingaraBase.mdb")));
  ASSERT_FALSE(base.isEmpty());
  {
    Program b(x, receiver);
    to_apply();
    ASSERT_TRUE(x.Keys(QStringLiteral("Ошибка"), {QStringLiteral("Return")}));
    EXPECT_TRUE(ReadAll(receiver.Path(QStringLiteral("SingaraBase.mdb"))) == base) << "the base was changed";
    EXPECT_TRUE(FilesIn(karaoke).isEmpty());
    EXPECT_TRUE(FilesIn(lyrics).isEmpty());
    ASSERT_TRUE(disks.Insert(0));
    ASSERT_TRUE(EscapeTo(x, kApply, kStart));
    to_apply();
    bool stopped = false;
    RunApply(
        x, disks,
        [&](int, const QString& answered) {
          // The second diskette is in and its songs are being staged in the receiver's folders
          // (unnamed files where the file system has them): kill the program once the receiver's
          // volume has taken in part of them, or at the next box at the latest.
          const auto free_bytes = [&] {
            struct statvfs st {};
            ::statvfs(QFile::encodeName(volume.path()).constData(), &st);
            return static_cast<uint64_t>(st.f_bfree) * st.f_frsize;
          };
          const uint64_t before = free_bytes();
          WaitUntil(
              [&] {
                const QString box = x.Windows(kBox).value(0);
                return free_bytes() + 256 * 1024 < before || (!box.isEmpty() && box != answered);
              },
              20000);
          b.Kill();
          return false;
        },
        receiver, &stopped);
    ASSERT_TRUE(stopped);
  }
  const size_t after_kill = receiver.Column("SELECT [Номер песни] FROM [Список песен]").size();
  EXPECT_LT(after_kill, 500u);
  ASSERT_TRUE(disks.Insert(0));
  {
    Program b(x, receiver);
    to_apply();
    bool stopped = false;
    RunApply(
        x, disks, [](int, const QString&) { return true; }, receiver, &stopped);
    // A second request, now that the receiver has the songs.
    ASSERT_TRUE(UnmountDisk(disks.drive));
    ASSERT_TRUE(disks.InsertEmpty());
    ASSERT_TRUE(x.Keys(kStart, {QStringLiteral("Tab"), QStringLiteral("space")}));
    ASSERT_TRUE(x.Keys(kMenu, {QStringLiteral("Return")}));
    ASSERT_TRUE(x.Keys(kQuery, {QStringLiteral("ctrl+a")}));
    ASSERT_TRUE(x.Type(kQuery, disks.drive));
    ASSERT_TRUE(x.Keys(kQuery, {QStringLiteral("Return"), QStringLiteral("Tab"), QStringLiteral("space")}));
    ASSERT_TRUE(WaitUntil([&] { return QFile::exists(disks.drive + QStringLiteral("/UpdateQuery.txt")); }));
    ASSERT_TRUE(EscapeTo(x, kQuery, kMenu));
    ASSERT_TRUE(EscapeTo(x, kMenu, kStart));
    ASSERT_TRUE(x.Keys(kStart, {QStringLiteral("Escape")}));
    EXPECT_TRUE(b.EndedNormally());
  }

  // The server's build from that request: "Обновлений нет". Every song of the request's servers is
  // marked as the receiver's; the build ends with no box and no choice, writes no update base
  // (the last one stays as it was) and nothing onto the diskette.
  const QString last_update = server.Path(QStringLiteral("Update.mdb"));
  const QDateTime built = QFileInfo(last_update).lastModified();
  {
    Program a(x, server);
    to_build();
    ASSERT_TRUE(EscapeTo(x, kBuild, kStart)) << "the build did not end by itself";
    ASSERT_TRUE(x.Keys(kStart, {QStringLiteral("Escape")}));
    EXPECT_TRUE(a.EndedNormally());
  }
  EXPECT_EQ(FilesIn(disks.drive), QStringList{QStringLiteral("UpdateQuery.txt")});
  EXPECT_EQ(QFileInfo(last_update).lastModified(), built);
  EXPECT_EQ(server.Column("SELECT [Номер песни] FROM [Список песен] WHERE [Выбор] = False").size(), 500u)
      << "a song left marked";

  // Exactly the server's 500 songs, each once, its files byte-equal and named by the title rules.
  const std::string by_number = " FROM [Список песен] ORDER BY [Номер песни]";
  EXPECT_EQ(receiver.Column("SELECT [Номер песни]" + by_number),
            server.Column("SELECT [Номер песни]" + by_number));
  const auto titles = receiver.Column("SELECT [Название песни]" + by_number);
  const std::pair<const char*, const char*> folders[] = {{"Karaoke", "[Karaoke файл]"},
                                                         {"Lyrics", "[Текстовый файл]"}};
  for (const auto& [folder, column] : folders) {
    const auto mine = receiver.Column(std::string("SELECT ") + column + by_number);
    const auto theirs = server.Column(std::string("SELECT ") + column + by_number);
    ASSERT_EQ(mine.size(), 500u);
    for (size_t i = 0; i < mine.size(); ++i) {
      const QString name = QString::fromStdString(mine[i]);
      EXPECT_TRUE(name.startsWith(Title_File_Name(QString::fromStdString(titles[i]), TitleRules::kUpdate)))
          << mine[i];
      EXPECT_EQ(ReadAll(receiver.Path(QString::fromLatin1(folder) + u'/' + name)),
                ReadAll(server.Path(QString::fromLatin1(folder) + u'/' + QString::fromStdString(theirs[i]))))
          << mine[i];
    }
    EXPECT_EQ(FilesIn(receiver.Path(QString::fromLatin1(folder))).size(), 500) << "a file left over";
  }
  UnmountDisk(disks.drive);
  UnmountDisk(volume.path());  // the installations' folders go with it
}

}  // namespace
}  // namespace singara::testing
