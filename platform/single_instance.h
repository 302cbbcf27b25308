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
//   search program: Search_Instance_Name, the program title followed by "Mutex";
//   downloader:     Downloader_Instance_Name, "SingaraDownloader", the title its window had.
//
// The lock file's descriptor is closed on exec, so a program started by the holder (the player)
// does not keep the lock alive after the holder ends.
//
// Thread safety: an Instance_Lock belongs to one thread; different names are independent.
#pragma once

#include <QString>

namespace singara {

inline constexpr char16_t kSearch_Program_Title[] = u"SingaraSearch";

// Name of the search program's lock: its title followed by "Mutex".
QString Search_Instance_Name();

// Name of the downloader's lock.
QString Downloader_Instance_Name();

class Instance_Lock {
 public:
  enum class Outcome {
    kClaimed,          // this process holds the lock
    kAlready_Running,  // another process holds it: end silently
    kUnavailable,      // the lock file could not be used; the program runs unguarded
  };

  // Tries to claim the lock `name`; never blocks.
  static Instance_Lock Claim(const QString& name);

  // The lock file that guards `name`.
  static QString Lock_File_Path(const QString& name);

  Instance_Lock(Instance_Lock&& other) noexcept;
  Instance_Lock& operator=(Instance_Lock&& other) noexcept;
  Instance_Lock(const Instance_Lock&) = delete;
  Instance_Lock& operator=(const Instance_Lock&) = delete;
  ~Instance_Lock();  // releases a claimed lock

  Outcome outcome() const { return outcome_; }

  // Releases a claimed lock now (the search window does so when it unloads).
  void Release();

 private:
  Instance_Lock(Outcome outcome, int fd) : outcome_(outcome), fd_(fd) {}

  Outcome outcome_;
  int fd_;
};

}  // namespace singara
