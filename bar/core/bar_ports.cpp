/*
 * Supplies the real clock and the POSIX file layer behind the downloader's ports. The clock pairs
 * a monotonic timer with a repeating tick and a wait that keeps window events running. Writes and
 * moves turn the system error into a WriteFailure, and a whole-file write reaches its final name
 * only through a rename at the end.
 */
#include "bar_ports.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>

#include "disk_errors.h"

namespace singara::bar {

RealClock::RealClock() {
  elapsed_.start();
  watchdog_.setInterval(5000);
  QObject::connect(&watchdog_, &QTimer::timeout, [this] {
    if (tick_) tick_();
  });
}

QDateTime RealClock::Now() { return QDateTime::currentDateTime(); }

int64_t RealClock::MonotonicSeconds() { return elapsed_.elapsed() / 1000; }

void RealClock::StartWatchdog(std::function<void()> tick) {
  tick_ = std::move(tick);
  watchdog_.start();
}

void RealClock::StopWatchdog() { watchdog_.stop(); }

bool RealClock::WatchdogRunning() const { return watchdog_.isActive(); }

void RealClock::Wait_Seconds(int seconds) {
  bool done = false;
  QTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, [&done] { done = true; });
  // WaitForMoreEvents sleeps until an event arrives; this timer's timeout is one, so the loop ends
  // even when nothing else happens.
  timer.start(seconds * 1000);
  while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

namespace {

WriteFailure FailureOf(int error) {
  switch (SortOsError(error)) {
    case DiskCause::kFull:
      return WriteFailure::kDiskFull;
    case DiskCause::kWriteProtected:
      return WriteFailure::kWriteProtected;
    default:
      return WriteFailure::kOther;
  }
}

}  // namespace

WriteFailure PosixFileLayer::WriteWhole(const QString& path, const QByteArray& bytes) {
  const QFileInfo info(path);
  QByteArray work =
      QFile::encodeName(info.absolutePath() + u'/' + QLatin1String(kWorkingFilePrefix)) + "XXXXXX";
  const int fd = ::mkostemp(work.data(), O_CLOEXEC);
  if (fd < 0) return FailureOf(errno);
  // Working files are made for the owner alone; the finished file gets the usual mode.
  static const mode_t kMask = [] {
    // The mask can be read only by setting it, so it is set to 0 and put back at once; with 022
    // the finished file gets 0644.
    const mode_t m = ::umask(0);
    ::umask(m);
    return m;
  }();
  ::fchmod(fd, 0666 & ~kMask);
  const char* p = bytes.constData();
  qsizetype left = bytes.size();
  int error = 0;
  while (left > 0) {
    // A write may take fewer bytes than asked: if 4 of 10 are taken, p moves on by 4 and 6 stay
    // for the next pass.
    const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    p += n;
    left -= n;
  }
  // Closing can report a late write error, so the rename comes after it; an earlier error is kept
  // as the cause.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(work.constData(), QFile::encodeName(path).constData()) != 0) error = errno;
  if (error != 0) {
    ::unlink(work.constData());
    return FailureOf(error);
  }
  return WriteFailure::kNone;
}

WriteFailure PosixFileLayer::Move(const QString& from, const QString& to) {
  if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
    return FailureOf(errno);
  return WriteFailure::kNone;
}

bool PosixFileLayer::Remove(const QString& path) {
  return ::unlink(QFile::encodeName(path).constData()) == 0 || errno == ENOENT;
}

}  // namespace singara::bar
