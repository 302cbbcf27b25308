// Links handed to the running downloader, and the end of the session.
//
// A downloader started while another one runs (the single-instance lock is taken) hands the
// links of its command line to the running one and ends. They meet at a local socket beside the
// instance's lock file (same folder, the lock's name + ".links"), in the user's own runtime
// folder; the running instance accepts a connection only from a process of its own user (the
// peer's credentials are checked) and reads at most 1 MiB of text from it, a link a line. The
// sending side uses plain system calls, so it works before any GUI toolkit exists.
//
// Watch_Termination turns SIGTERM, SIGINT and SIGHUP (the session's end) into a call on the
// user-interface thread.
//
// Thread safety: SendLinks from any thread; the listener and the watcher belong to the thread
// of the Qt event loop that created them.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace singara {

// The socket of the instance `name`.
QString LinkSocketPath(const QString& name);

// Sends `text` to the running instance; false when nothing listens there.
bool SendLinks(const QString& name, const QByteArray& text);

class LinkListener : public QObject {
 public:
  // Listens for instance `name`; every whole message received is passed to `received`.
  LinkListener(const QString& name, std::function<void(const QString& text)> received);
  ~LinkListener() override;
  bool listening() const { return fd_ >= 0; }

 private:
  void Accept();
  int fd_ = -1;
  QString path_;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::function<void(const QString&)> received_;
};

// Catches SIGTERM, SIGINT and SIGHUP from now on (before any event loop exists); a signal that
// arrives before a TerminationWatcher is made waits for it.
void CatchTermination();

class TerminationWatcher : public QObject {
 public:
  // Calls `on_terminate` on this thread for each signal caught by CatchTermination.
  explicit TerminationWatcher(std::function<void()> on_terminate);
  ~TerminationWatcher() override;

 private:
  std::unique_ptr<QSocketNotifier> notifier_;
  std::function<void()> on_terminate_;
};

}  // namespace singara
