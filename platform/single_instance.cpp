/*
 * Guards each named instance with an flock on a per-user file. Claim opens the file, checks it and
 * tries the lock once; the returned object owns the descriptor, and the lock lasts until Release,
 * destruction or process end. The file itself stays on disk.
 */
#include "single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <utility>

namespace singara {

QString SearchInstanceName() { return QString::fromUtf16(kSearchProgramTitle) + QStringLiteral("Mutex"); }

QString DownloaderInstanceName() { return QStringLiteral("SingaraDownloader"); }

QString InstanceLock::LockFilePath(const QString& name) {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
    return runtime + QLatin1Char('/') + name + QStringLiteral(".lock");
  // The user id keeps users apart in the shared folder: name "X" and id 1000 give
  // /tmp/X-1000.lock.
  return QStringLiteral("/tmp/") + name + QLatin1Char('-') + QString::number(::getuid()) +
         QStringLiteral(".lock");
}

InstanceLock InstanceLock::Claim(const QString& name) {
  const QByteArray path = QFile::encodeName(LockFilePath(name));
  // No links followed: in /tmp another user could have planted one.
  const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return InstanceLock(Outcome::kUnavailable, -1);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return InstanceLock(Outcome::kUnavailable, -1);
  }
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return InstanceLock(Outcome::kClaimed, fd);
  // Only EWOULDBLOCK means another holder; other errors say nothing about one. errno is read
  // before close can change it.
  const Outcome outcome = errno == EWOULDBLOCK ? Outcome::kAlreadyRunning : Outcome::kUnavailable;
  ::close(fd);
  return InstanceLock(outcome, -1);
}

// The source is left with -1, so its destructor does not close the descriptor that moved here.
InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : outcome_(other.outcome_), fd_(std::exchange(other.fd_, -1)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    Release();
    outcome_ = other.outcome_;
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

InstanceLock::~InstanceLock() { Release(); }

void InstanceLock::Release() {
  if (fd_ >= 0) {
    ::close(fd_);  // closing the only descriptor drops the flock
    fd_ = -1;
  }
}

}  // namespace singara
