#include "bar_ports.h"

#include "disk_errors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>

namespace singara::bar {

Real_Clock::Real_Clock() {
  elapsed_.start();
  watchdog_.setInterval(5000);
  QObject::connect(&watchdog_, &QTimer::timeout, [this] {
    if (tick_) tick_();
  });
}

QDateTime Real_Clock::Now() { return QDateTime::currentDateTime(); }

int64_t Real_Clock::Monotonic_Seconds() { return elapsed_.elapsed() / 1000; }

void Real_Clock::Start_Watchdog(std::function<void()> tick) {
  tick_ = std::move(tick);
  watchdog_.start();
}

void Real_Clock::Stop_Watchdog() { watchdog_.stop(); }

bool Real_Clock::Watchdog_Running() const { return watchdog_.isActive(); }

void Real_Clock::Wait_Seconds(int seconds) {
  bool done = false;
  QTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, [&done] { done = true; });
  timer.start(seconds * 1000);
  while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

namespace {

Write_Failure Failure_Of(int error) {
  switch (Sort_Os_Error(error)) {
    case Disk_Cause::kFull:
      return Write_Failure::kDisk_Full;
    case Disk_Cause::kWrite_Protected:
      return Write_Failure::kWrite_Protected;
    default:
      return Write_Failure::kOther;
  }
}

}  // namespace

Write_Failure Posix_File_Layer::Write_Whole(const QString& path, const QByteArray& bytes) {
  const QFileInfo info(path);
  QByteArray work =
      QFile::encodeName(info.absolutePath() + u'/' + QLatin1String(kWorking_File_Prefix)) + "XXXXXX";
  const int fd = ::mkostemp(work.data(), O_CLOEXEC);
  if (fd < 0) return Failure_Of(errno);
  // Working files are made for the owner alone; the finished file gets the usual mode.
  static const mode_t kMask = [] {
    const mode_t m = ::umask(0);
    ::umask(m);
    return m;
  }();
  ::fchmod(fd, 0666 & ~kMask);
  const char* p = bytes.constData();
  qsizetype left = bytes.size();
  int error = 0;
  while (left > 0) {
    const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    p += n;
    left -= n;
  }
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(work.constData(), QFile::encodeName(path).constData()) != 0) error = errno;
  if (error != 0) {
    ::unlink(work.constData());
    return Failure_Of(error);
  }
  return Write_Failure::kNone;
}

Write_Failure Posix_File_Layer::Move(const QString& from, const QString& to) {
  if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
    return Failure_Of(errno);
  return Write_Failure::kNone;
}

bool Posix_File_Layer::Remove(const QString& path) {
  return ::unlink(QFile::encodeName(path).constData()) == 0 || errno == ENOENT;
}

}  // namespace singara::bar
