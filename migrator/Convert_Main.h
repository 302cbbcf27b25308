// Window Convert_Main "Обновление базы Singara Office": the conversion's two progress bars, thin
// over Convert_Module. Label1 shows the overall stage, ProgressBar1 one step a table (0 to 4);
// Label2 "Выполнение текущей задачи:" and ProgressBar2 the rows of the current table, hidden until
// a table has rows. No minimise, maximise or close box; it cannot be closed while the copy runs.
// Sizes are the window design's twips, scaled for the screen.
#pragma once

#include <QWidget>

#include "Convert_Module.h"

class QLabel;
class QProgressBar;

namespace singara {

class Convert_Main : public QWidget {
 public:
  Convert_Main();

  QLabel* Label1() const { return label1_; }
  QLabel* Label2() const { return label2_; }
  QProgressBar* ProgressBar1() const { return progressbar1_; }
  QProgressBar* ProgressBar2() const { return progressbar2_; }

  // The callbacks that keep the window in step with a run (window events processed at each).
  ConvertProgress Progress();

  // Closes the window once the run is over.
  void Finish();

  int Twips(int twips) const;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void Stage(int stage);
  void Rows(long count);
  void Row();

  QLabel* label1_;
  QLabel* label2_;
  QProgressBar* progressbar1_;
  QProgressBar* progressbar2_;
  bool finished_ = false;
};

}  // namespace singara
