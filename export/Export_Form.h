// Window Export_Form: the export's progress — "Экспорт в файл " + the file name and a bar from 0
// to the number of songs. Shown only while songs are written; it cannot be closed meanwhile.
// Sizes are the window design's twips, scaled for the screen.
#pragma once

#include <QDialog>

class QLabel;
class QProgressBar;

namespace singara {

class Export_Form : public QDialog {
 public:
  explicit Export_Form(const QString& file_name);

  QLabel* Label1() const { return label1_; }
  QProgressBar* ProgressBar1() const { return progressbar1_; }

  // The progress callbacks of a run: show the window with the bar at 0 of `count`; one step (and
  // the window events processed); hide it.
  void Begin(long count);
  void Step();
  void End();

  int Twips(int twips) const;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  QLabel* label1_;
  QProgressBar* progressbar1_;
};

}  // namespace singara
