// Window Convert_Main.
#include "Convert_Main.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>

namespace singara {

// Builds a small fixed-size window and moves its two bars as the conversion reports its progress.
// Progress() hands out callbacks that hold this window's pointer, so the window must outlive the
// run. The copy occupies the GUI thread, so each handler processes pending events itself; without
// that the window would not repaint. A close request is ignored until Finish marks the run as
// over.
Convert_Main::Convert_Main()
    : QWidget(nullptr,
              Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint) {
  setObjectName(QStringLiteral("Convert_Main"));
  setWindowTitle(QStringLiteral("Обновление базы Singara Office"));
  setFixedSize(Twips(4680), Twips(1575));
  label1_ = new QLabel(QStringLiteral("Общий ход процесса:"), this);
  label1_->setObjectName(QStringLiteral("Label1"));
  label1_->setGeometry(Twips(120), Twips(120), Twips(4455), Twips(255));
  progressbar1_ = new QProgressBar(this);
  progressbar1_->setObjectName(QStringLiteral("ProgressBar1"));
  progressbar1_->setGeometry(Twips(120), Twips(480), Twips(4455), Twips(255));
  // Stage 1 sets the bar to 0 and stages 2 to 5 add one each, so it reaches 4 when the last table
  // starts.
  progressbar1_->setRange(0, 4);
  progressbar1_->setValue(0);
  progressbar1_->hide();
  label2_ = new QLabel(QStringLiteral("Выполнение текущей задачи:"), this);
  label2_->setObjectName(QStringLiteral("Label2"));
  label2_->setGeometry(Twips(120), Twips(840), Twips(4455), Twips(255));
  progressbar2_ = new QProgressBar(this);
  progressbar2_->setObjectName(QStringLiteral("ProgressBar2"));
  progressbar2_->setGeometry(Twips(120), Twips(1200), Twips(4455), Twips(255));
  progressbar2_->setMinimum(0);
  progressbar2_->hide();
  if (const QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
}

int Convert_Main::Twips(int twips) const {
  const QScreen* s = screen();
  const double dpi = s ? s->logicalDotsPerInch() : 96.0;
  // A twip is 1/1440 inch: at 96 dpi the width 4680 becomes 312 pixels.
  return qRound(twips * dpi / 1440.0);
}

ConvertProgress Convert_Main::Progress() {
  return {[this](int stage) { Stage(stage); }, [this](long count) { Rows(count); }, [this] { Row(); }};
}

void Convert_Main::Stage(int stage) {
  label1_->setText(StageText(stage));
  if (stage == 1) {
    progressbar1_->setValue(0);
    progressbar1_->show();
    progressbar2_->hide();
  } else {
    progressbar1_->setValue(progressbar1_->value() + 1);
  }
  QCoreApplication::processEvents();
}

void Convert_Main::Rows(long count) {
  progressbar2_->setMaximum(static_cast<int>(count));
  // The bar is shared by the tables, so each one starts it again from 0.
  progressbar2_->setValue(0);
  progressbar2_->show();
  QCoreApplication::processEvents();
}

void Convert_Main::Row() {
  progressbar2_->setValue(progressbar2_->value() + 1);
  QCoreApplication::processEvents();
}

void Convert_Main::Finish() {
  // Set before close(), which calls closeEvent at once and would otherwise be refused.
  finished_ = true;
  close();
}

void Convert_Main::closeEvent(QCloseEvent* event) {
  if (finished_)
    event->accept();
  else
    event->ignore();
}

}  // namespace singara
