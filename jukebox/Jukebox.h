// Window Jukebox: the large-type number field and its two buttons, thin over JukeboxLogic.
//
// Enter anywhere (or "Воспроизвести") plays the song whose number is typed; Esc anywhere (or
// "Случайная") plays a random song of the base. After a start the window is minimised, the field
// already empty. Sizes are the window design's twips (15 per pixel at 96 dpi), scaled for the
// screen. The window does not own the logic.
#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace singara {

class JukeboxLogic;

class Jukebox : public QDialog {
 public:
  explicit Jukebox(JukeboxLogic& logic);

  QLineEdit* Text1() const { return text1_; }
  QPushButton* Command1() const { return command1_; }
  QPushButton* Command2() const { return command2_; }

  // The click of "Воспроизвести" and of "Случайная".
  void Command1_Click();
  void Command2_Click();

  // Pixels for a length in twips on this window's screen.
  int Twips(int twips) const;

 protected:
  void reject() override;  // Esc
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;

 private:
  void PlayText(const QString& text);

  JukeboxLogic& logic_;
  QLineEdit* text1_;
  QPushButton* command1_;
  QPushButton* command2_;
  bool closing_ = false;
};

}  // namespace singara
