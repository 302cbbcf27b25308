// What the synchronization's logic tells its windows: the status line, the progress bar, which
// buttons may be pressed, and the pending window events it lets through inside long loops.
//
// The windows implement these; tests implement them to record what the user would have seen.
// Thread safety: the GUI thread.
#pragma once

#include <QString>
#include <cstdint>

namespace singara {

// A progress bar, and the events let through inside long loops.
class ProgressView {
 public:
  virtual ~ProgressView() = default;
  // Shown running from 0 to `maximum`; advanced by one (never past the maximum); hidden.
  virtual void SetProgress(int64_t maximum) { (void)maximum; }
  virtual void AdvanceProgress() {}
  virtual void HideProgress() {}
  // Lets pending window events run (labels and bars repaint).
  virtual void ProcessEvents() {}
};

// A step window: its status line (`Label2`), its main button (`Command2`) and "Выход" (`Command1`).
class StepView : public ProgressView {
 public:
  virtual void SetStatus(const QString& text) = 0;
  virtual void SetButtons(bool main_enabled, bool exit_enabled) = 0;
};

}  // namespace singara
