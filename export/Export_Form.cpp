// Window Export_Form.
#include "Export_Form.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>

namespace singara {

// The custom window hints leave a title bar without a close button; closeEvent and reject stop the
// other ways of closing.
Export_Form::Export_Form(const QString& file_name)
    : QDialog(nullptr,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint) {
  setObjectName(QStringLiteral("Export_Form"));
  setWindowTitle(QStringLiteral("Экспорт"));
  setFixedSize(Twips(7155), Twips(990));
  label1_ = new QLabel(QStringLiteral("Экспорт в файл ") + file_name, this);
  label1_->setObjectName(QStringLiteral("Label1"));
  label1_->setGeometry(Twips(120), Twips(0), Twips(6855), Twips(495));
  progressbar1_ = new QProgressBar(this);
  progressbar1_->setObjectName(QStringLiteral("ProgressBar1"));
  progressbar1_->setGeometry(Twips(120), Twips(600), Twips(6855), Twips(255));
  if (const QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
}

// A twip is 1/1440 inch: at 96 dpi the width of 7155 twips becomes 477 pixels. Without a screen,
// 96 dpi is assumed.
int Export_Form::Twips(int twips) const {
  const QScreen* s = screen();
  const double dpi = s ? s->logicalDotsPerInch() : 96.0;
  return qRound(twips * dpi / 1440.0);
}

void Export_Form::Begin(long count) {
  progressbar1_->setMinimum(0);
  progressbar1_->setMaximum(static_cast<int>(count));
  progressbar1_->setValue(0);
  show();
  // The export loop keeps the GUI thread busy, so the window is painted only when events are
  // processed here and in Step.
  QCoreApplication::processEvents();
}

void Export_Form::Step() {
  progressbar1_->setValue(progressbar1_->value() + 1);
  QCoreApplication::processEvents();
}

void Export_Form::End() { hide(); }

void Export_Form::closeEvent(QCloseEvent* event) { event->ignore(); }

// Esc ends in reject(), and QDialog's own version would hide the window.
void Export_Form::reject() {}

}  // namespace singara
