// Single-instance locks of the programs.
//
// On Windows the search program claims a named mutex, and the downloader looks for a top-level
// window titled "SingaraDownloader"; neither exists here (under Wayland no program can even list
// other programs' windows). Both programs use one stand-in instead: an exclusive, non-blocking
// flock on a lock file named after the instance, in the user's runtime folder ($XDG_RUNTIME_DIR,
// else /tmp with the user id in the file's name). The first instance holds the lock until it
// exits; the kernel drops it when the process ends in any way, so a crashed or killed instance
// never leaves a stale lock. Testing and claiming are one step, so two instances started at
// the same moment cannot both win.
//
//   search program: SearchInstanceName, the program title followed by "Mutex";
//   downloader:     DownloaderInstanceName, "SingaraDownloader", the title its window had.
//
// The lock file's descriptor is closed on exec, so a program started by the holder (the player)
// does not keep the lock alive after the holder ends.
//
// Thread safety: an InstanceLock belongs to one thread; different names are independent.
#pragma once

#include <QString>

namespace singara {

inline constexpr char16_t kSearchProgramTitle[] = u"SingaraSearch";

// Name of the search program's lock: its title followed by "Mutex".
QString SearchInstanceName();

// Name of the downloader's lock.
QString DownloaderInstanceName();

class InstanceLock {
 public:
  enum class Outcome {
    kClaimed,         // this process holds the lock
    kAlreadyRunning,  // another process holds it: end silently
    kUnavailable,     // the lock file could not be used; the program runs unguarded
  };

  // Tries to claim the lock `name`; never blocks.
  static InstanceLock Claim(const QString& name);

  // The lock file that guards `name`.
  static QString LockFilePath(const QString& name);

  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock();  // releases a claimed lock

  Outcome outcome() const { return outcome_; }

  // Releases a claimed lock now (the search window does so when it unloads).
  void Release();

 private:
  InstanceLock(Outcome outcome, int fd) : outcome_(outcome), fd_(fd) {}

  Outcome outcome_;
  int fd_;
};

}  // namespace singara
