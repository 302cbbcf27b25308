// What the synchronization's logic tells its windows: the status line, the progress bar, which
// buttons may be pressed, and the pending window events it lets through inside long loops.
//
// The windows implement these; tests implement them to record what the user would have seen.
// Thread safety: the GUI thread.
#pragma once

#include <QString>
#include <cstdint>

namespace singara {

class Step_View {
 public:
  virtual ~Step_View() = default;
  // The status line (`Label2`).
  virtual void Set_Status(const QString& text) = 0;
  // The step's main button (`Command2`) and its "Выход" (`Command1`).
  virtual void Set_Buttons(bool main_enabled, bool exit_enabled) = 0;
  // The progress bar: shown running from 0 to `maximum`, advanced by one, hidden.
  virtual void Set_Progress(int64_t maximum) { (void)maximum; }
  virtual void Advance_Progress() {}
  virtual void Hide_Progress() {}
  // Lets pending window events run (labels and bars repaint).
  virtual void Process_Events() {}
};

}  // namespace singara
