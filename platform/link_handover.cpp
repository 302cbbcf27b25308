/*
 * Passes text between two processes of one user over a local socket, and turns termination signals
 * into event loop callbacks. SendLinks connects, writes and closes; the close marks the end of the
 * message for LinkListener, whose notifier runs Accept. Signals take a similar route: the handler
 * writes to a global pipe, and TerminationWatcher's notifier reads it outside signal context.
 */
#include "link_handover.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QFile>
#include <QSocketNotifier>
#include <cerrno>
#include <cstring>

#include "single_instance.h"

namespace singara {

namespace {

constexpr qsizetype kMaxMessage = 1024 * 1024;

bool Address(const QString& path, sockaddr_un* addr) {
  const QByteArray local = QFile::encodeName(path);
  std::memset(addr, 0, sizeof(*addr));
  addr->sun_family = AF_UNIX;
  // The comparison is >= so that a zero byte from the memset is left after the path; a longer path
  // is refused, not cut.
  if (local.size() >= static_cast<qsizetype>(sizeof(addr->sun_path))) return false;
  std::memcpy(addr->sun_path, local.constData(), static_cast<size_t>(local.size()));
  return true;
}

int g_termination_pipe[2] = {-1, -1};

// Runs in signal context, so it only calls write and restores errno for the interrupted code. The
// pipe is non-blocking: when full, the byte is dropped, but a wake-up is already pending.
void OnSignal(int) {
  const char c = 't';
  const int saved = errno;
  [[maybe_unused]] const ssize_t n = ::write(g_termination_pipe[1], &c, 1);
  errno = saved;
}

}  // namespace

QString LinkSocketPath(const QString& name) {
  return InstanceLock::LockFilePath(name) + QStringLiteral(".links");
}

bool SendLinks(const QString& name, const QByteArray& text) {
  sockaddr_un addr;
  if (!Address(LinkSocketPath(name), &addr)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0;
  const char* p = text.constData();
  qsizetype left = qMin(text.size(), kMaxMessage);
  while (ok && left > 0) {
    // MSG_NOSIGNAL turns a vanished receiver into an error return instead of a SIGPIPE that would
    // end the process.
    const ssize_t n = ::send(fd, p, static_cast<size_t>(left), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ok = false;
    else {
      p += n;
      left -= n;
    }
  }
  ::close(fd);
  return ok;
}

LinkListener::LinkListener(const QString& name, std::function<void(const QString&)> received)
    : path_(LinkSocketPath(name)), received_(std::move(received)) {
  sockaddr_un addr;
  if (!Address(path_, &addr)) return;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return;
  // The caller holds the instance lock: a socket file there is a dead instance's.
  ::unlink(addr.sun_path);
  // The mask applies while bind creates the socket file, leaving group and others no access.
  const mode_t old = ::umask(0077);
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0;
  ::umask(old);
  if (!bound || ::listen(fd, 8) != 0) {
    ::close(fd);
    return;
  }
  fd_ = fd;
  notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { Accept(); });
}

// Destroy the listener while the instance lock is still held: afterwards the path may belong to a
// new instance, whose socket file this would remove. The notifier goes first because it watches
// the descriptor.
LinkListener::~LinkListener() {
  notifier_.reset();
  if (fd_ >= 0) {
    ::close(fd_);
    ::unlink(QFile::encodeName(path_).constData());
  }
}

void LinkListener::Accept() {
  for (;;) {
    // The listening socket is non-blocking, so the loop ends once no connection waits. The
    // accepted socket does not inherit that mode, hence the poll before each read.
    const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    ucred cred;
    socklen_t len = sizeof(cred);
    if (::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
      ::close(c);
      continue;
    }
    // The sender writes its links and closes; a sender that stalls is given a few seconds.
    QByteArray text;
    char buffer[4096];
    for (;;) {
      pollfd p = {c, POLLIN, 0};
      if (::poll(&p, 1, 3000) <= 0) break;
      const ssize_t n = ::read(c, buffer, sizeof(buffer));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      text.append(buffer, n);
      if (text.size() > kMaxMessage) {
        text.truncate(kMaxMessage);
        break;
      }
    }
    ::close(c);
    if (!text.isEmpty() && received_) received_(QString::fromUtf8(text));
  }
}

void CatchTermination() {
  if (g_termination_pipe[0] < 0 && ::pipe2(g_termination_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof(sa));
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int s : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(s, &sa, nullptr);
}

TerminationWatcher::TerminationWatcher(std::function<void()> on_terminate)
    : on_terminate_(std::move(on_terminate)) {
  CatchTermination();
  if (g_termination_pipe[0] < 0) return;
  notifier_ = std::make_unique<QSocketNotifier>(g_termination_pipe[0], QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
    char buffer[16];
    // Empties the pipe, so several signals that arrived close together lead to one callback.
    while (::read(g_termination_pipe[0], buffer, sizeof(buffer)) > 0) {
    }
    if (on_terminate_) on_terminate_();
  });
}

// From here these signals have their default action again and end the process. The pipe stays open
// for a later watcher.
TerminationWatcher::~TerminationWatcher() {
  for (int s : {SIGTERM, SIGINT, SIGHUP}) ::signal(s, SIG_DFL);
}

}  // namespace singara
