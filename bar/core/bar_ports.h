// What the downloader's logic reaches outside itself through: the bar window (a view of labels,
// progress bars and icons), the bar's own dialogs (forms), time (a clock with the watchdog's
// ticks and the idle wait) and the files it writes (a file layer). The programs hand in the real
// ones (bar/ and RealClock, PosixFileLayer here); tests hand in recording views, scripted
// forms, a fake clock and a file layer that fails chosen writes.
//
// Thread safety: everything belongs to the user-interface thread.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>

namespace singara::bar {

enum class BarLabel { kBaseOperation, kSubOperation, kStack, kDebugTime, kDebugFileUrl };
enum class BarProgress { kQueue, kFile };
enum class BarIcon { kClose, kStop, kInet, kLocation, kReload, kStartSite, kRepair };

class BarView {
 public:
  virtual ~BarView() = default;
  virtual void SetLabel(BarLabel label, const QString& text) = 0;
  virtual void SetProgress(BarProgress bar, int maximum, int value) = 0;  // minimum 0
  virtual void ShowProgress(BarProgress bar, bool visible) = 0;
  virtual void SetIconEnabled(BarIcon icon, bool enabled) = 0;
  // Starts playing a sound file without waiting; a busy or missing device plays nothing.
  virtual void PlaySound(const QString& path) = 0;
  // The bar page is shown again (the banner timer's stop-and-navigate); off while a dialog that
  // stops it is up.
  virtual void SetBannerTimer(bool enabled) = 0;
  // Docks the bar at the bottom or top screen edge (and shows the matching location icon).
  virtual void Dock(bool at_bottom) = 0;
  // Hides or shows the bar (while it moves to the other edge).
  virtual void ShowBar(bool visible) = 0;
  // WebBrowser1 shows the bar page at `url` (and TimerAdvert reloads it every minute).
  virtual void ShowBarPage(const QString& url) = 0;
  // Opens an http or https address in the user's default browser.
  virtual void OpenExternal(const QString& url) = 0;
  // The program ends: the bar leaves its screen edge and hides.
  virtual void CloseWindow() = 0;
};

class BarForms {
 public:
  virtual ~BarForms() = default;
  // Form_Download_Error, modal: 0 "Попытаться еще раз", 1 "Выйти из программы".
  virtual int Download_Error() = 0;
  // Exit_Form, modal: 0 return to the program, 1 exit keeping the tasks, 2 exit dropping them.
  virtual int Exit_Form() = 0;
  // Proxy_Form, modal; it writes the [Proxy] settings itself.
  virtual void Proxy_Form() = 0;
};

class BarClock {
 public:
  virtual ~BarClock() = default;
  // Local date and time (rows' insert dates).
  virtual QDateTime Now() = 0;
  // Whole seconds on a clock that never goes back (the watchdog).
  virtual int64_t MonotonicSeconds() = 0;
  // Timer1: `tick` every 5 seconds from Start to Stop.
  virtual void StartWatchdog(std::function<void()> tick) = 0;
  virtual void StopWatchdog() = 0;
  virtual bool WatchdogRunning() const = 0;
  // Wait_Seconds: returns after `seconds`, window events processed meanwhile.
  virtual void Wait_Seconds(int seconds) = 0;
};

// The real clock: QDateTime, QElapsedTimer, a QTimer, and an event loop while waiting.
class RealClock : public BarClock {
 public:
  RealClock();
  QDateTime Now() override;
  int64_t MonotonicSeconds() override;
  void StartWatchdog(std::function<void()> tick) override;
  void StopWatchdog() override;
  bool WatchdogRunning() const override;
  void Wait_Seconds(int seconds) override;

 private:
  QElapsedTimer elapsed_;
  QTimer watchdog_;
  std::function<void()> tick_;
};

// How a write failed, for the disk message.
enum class WriteFailure { kNone, kDiskFull, kWriteProtected, kOther };

class FileLayer {
 public:
  virtual ~FileLayer() = default;
  // Writes `bytes` as the whole new content of `path`: into a hidden working file of the same
  // folder, renamed over `path` only when all of it is written; nothing half-written is left.
  virtual WriteFailure WriteWhole(const QString& path, const QByteArray& bytes) = 0;
  // Renames `from` to `to` (same folder system), replacing `to`.
  virtual WriteFailure Move(const QString& from, const QString& to) = 0;
  // Removes a file; true when it is gone.
  virtual bool Remove(const QString& path) = 0;
};

// The file layer of the program: POSIX calls.
class PosixFileLayer : public FileLayer {
 public:
  WriteFailure WriteWhole(const QString& path, const QByteArray& bytes) override;
  WriteFailure Move(const QString& from, const QString& to) override;
  bool Remove(const QString& path) override;
};

// Prefix of the hidden working files WriteWhole makes; those left by a killed run are removed
// at the next start.
inline constexpr char kWorkingFilePrefix[] = ".bar-part-";

}  // namespace singara::bar
