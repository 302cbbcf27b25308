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
class Progress_View {
 public:
  virtual ~Progress_View() = default;
  // Shown running from 0 to `maximum`; advanced by one (never past the maximum); hidden.
  virtual void Set_Progress(int64_t maximum) { (void)maximum; }
  virtual void Advance_Progress() {}
  virtual void Hide_Progress() {}
  // Lets pending window events run (labels and bars repaint).
  virtual void Process_Events() {}
};

// A step window: its status line (`Label2`), its main button (`Command2`) and "Выход" (`Command1`).
class Step_View : public Progress_View {
 public:
  virtual void Set_Status(const QString& text) = 0;
  virtual void Set_Buttons(bool main_enabled, bool exit_enabled) = 0;
};

}  // namespace singara
