// The player's window: the words large in the middle, the status line below, the keys of the
// settings. The window only shows PlayerLogic's view and hands it the keys.
#pragma once

#include <QLabel>
#include <QTimer>
#include <QWidget>

#include "player_logic.h"

namespace singara {

class Playdeck : public QWidget {
 public:
  explicit Playdeck(PlayerLogic& logic, QWidget* parent = nullptr);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void Refresh();
  PlayerLogic& logic_;
  QLabel* heading_;
  QLabel* line1_;
  QLabel* line2_;
  QLabel* status_;
  QTimer timer_;
  QString shown_;
};

}  // namespace singara
