// Window Jukebox.
#include "Jukebox.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

#include "jukebox_logic.h"

namespace singara {

namespace {

QFont TimesNewRoman(int points) {
  QFont font(QStringLiteral("Times New Roman"), points);
  font.setStyleHint(QFont::Serif);
  return font;
}

}  // namespace

Jukebox::Jukebox(JukeboxLogic& logic)
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      logic_(logic) {
  setObjectName(QStringLiteral("Jukebox"));
  setWindowTitle(QStringLiteral("Введите номер песни"));
  setFixedSize(Twips(6345), Twips(4365));

  text1_ = new QLineEdit(this);
  text1_->setObjectName(QStringLiteral("Text1"));
  text1_->setGeometry(Twips(360), Twips(240), Twips(5655), Twips(1755));
  text1_->setMaxLength(7);
  text1_->setFont(TimesNewRoman(72));

  command1_ = new QPushButton(QStringLiteral("Воспроизвести"), this);
  command1_->setObjectName(QStringLiteral("Command1"));
  command1_->setGeometry(Twips(600), Twips(2100), Twips(5175), Twips(1005));
  command1_->setFont(TimesNewRoman(36));
  command1_->setDefault(true);  // Enter anywhere in the window
  // Neither button takes the focus on a click, so the digits typed next still land in the field.
  command1_->setFocusPolicy(Qt::NoFocus);

  command2_ = new QPushButton(QStringLiteral("Случайная"), this);  // the cancel button: Esc, see reject()
  command2_->setObjectName(QStringLiteral("Command2"));
  command2_->setGeometry(Twips(600), Twips(3240), Twips(5175), Twips(1005));
  command2_->setFont(TimesNewRoman(36));
  command2_->setAutoDefault(false);
  command2_->setFocusPolicy(Qt::NoFocus);

  connect(command1_, &QPushButton::clicked, this, &Jukebox::Command1_Click);
  connect(command2_, &QPushButton::clicked, this, &Jukebox::Command2_Click);

  if (const QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
}

// A twip is 1/1440 inch: 360 twips give 24 pixels at 96 dpi and 30 at 120. Without a screen, 96
// dpi is assumed.
int Jukebox::Twips(int twips) const {
  const QScreen* s = screen();
  const double dpi = s ? s->logicalDotsPerInch() : 96.0;
  return qRound(twips * dpi / 1440.0);
}

void Jukebox::Command1_Click() { PlayText(text1_->text()); }

void Jukebox::Command2_Click() {
  const QString number = logic_.RandomSongText();
  text1_->setText(number);  // shown for a moment
  // Lets the field paint the number before PlayText clears it.
  QCoreApplication::processEvents();
  // Plays the drawn text itself, not the field's, which is cut to seven characters. The empty text
  // of an empty base stops in PlayText.
  PlayText(number);
}

// Clears the field first, so input that gives no number disappears too; the base and the player
// are reached only with a nonzero number.
void Jukebox::PlayText(const QString& text) {
  text1_->clear();
  if (JukeboxLogic::NumberOf(text) == 0) return;
  text1_->setFocus();
  QCoreApplication::processEvents();
  // An unknown number or a failed player leaves the window up for another try.
  if (logic_.Play(text) == JukeboxLogic::Outcome::kStarted) showMinimized();
}

void Jukebox::reject() {
  // Esc is "Случайная"; only the close box ends the window.
  if (closing_) {
    QDialog::reject();
    return;
  }
  Command2_Click();
}

void Jukebox::closeEvent(QCloseEvent* event) {
  // Raised before done(), so a reject() during closing reaches QDialog instead of drawing a song.
  closing_ = true;
  event->accept();
  // Ends the dialog directly, because QDialog's own closeEvent goes through reject().
  done(QDialog::Rejected);
}

void Jukebox::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  // ActivationChange also comes when the window loses activation, hence the second test.
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) text1_->setFocus();
}

void Jukebox::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  text1_->setFocus();
}

// Focus that lands on the dialog itself is handed on to the field.
void Jukebox::focusInEvent(QFocusEvent* event) {
  QDialog::focusInEvent(event);
  text1_->setFocus();
}

}  // namespace singara
