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

QString Search_Instance_Name() { return QString::fromUtf16(kSearch_Program_Title) + QStringLiteral("Mutex"); }

QString Downloader_Instance_Name() { return QStringLiteral("SingaraDownloader"); }

QString Instance_Lock::Lock_File_Path(const QString& name) {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
    return runtime + QLatin1Char('/') + name + QStringLiteral(".lock");
  return QStringLiteral("/tmp/") + name + QLatin1Char('-') + QString::number(::getuid()) +
         QStringLiteral(".lock");
}

Instance_Lock Instance_Lock::Claim(const QString& name) {
  const QByteArray path = QFile::encodeName(Lock_File_Path(name));
  // No links followed: in /tmp another user could have planted one.
  const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Instance_Lock(Outcome::kUnavailable, -1);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return Instance_Lock(Outcome::kUnavailable, -1);
  }
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return Instance_Lock(Outcome::kClaimed, fd);
  const Outcome outcome = errno == EWOULDBLOCK ? Outcome::kAlready_Running : Outcome::kUnavailable;
  ::close(fd);
  return Instance_Lock(outcome, -1);
}

Instance_Lock::Instance_Lock(Instance_Lock&& other) noexcept
    : outcome_(other.outcome_), fd_(std::exchange(other.fd_, -1)) {}

Instance_Lock& Instance_Lock::operator=(Instance_Lock&& other) noexcept {
  if (this != &other) {
    Release();
    outcome_ = other.outcome_;
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Instance_Lock::~Instance_Lock() { Release(); }

void Instance_Lock::Release() {
  if (fd_ >= 0) {
    ::close(fd_);  // closing the only descriptor drops the flock
    fd_ = -1;
  }
}

}  // namespace singara
