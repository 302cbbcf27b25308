/*
 * Shows the program's questions as modal Qt windows. Message translates the icon and button set
 * with BoxIcon and ButtonsOf, runs the box and maps the clicked button back to a PromptAnswer.
 * Input runs an entry dialog and returns its text only when it was accepted. Both windows live on
 * the stack of their call, so only parent_ is kept between calls.
 */
#include "qt_prompt.h"

#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <utility>
#include <vector>

#include "prompt.h"

namespace singara {
namespace {

QMessageBox::Icon BoxIcon(PromptIcon icon) {
  switch (icon) {
    case PromptIcon::kNone:
      return QMessageBox::NoIcon;
    case PromptIcon::kInformation:
      return QMessageBox::Information;
    case PromptIcon::kQuestion:
      return QMessageBox::Question;
    case PromptIcon::kExclamation:
      return QMessageBox::Warning;
    case PromptIcon::kCritical:
      return QMessageBox::Critical;
  }
  // Reached only by a value that is none of the enumerators.
  return QMessageBox::NoIcon;
}

struct Button {
  PromptAnswer answer;
  const char16_t* caption;
  QMessageBox::ButtonRole role;
};

// The order matters: Message makes the first button of the list the default, so Enter on a fresh
// kYesNo box answers "Да".
std::vector<Button> ButtonsOf(PromptButtons buttons) {
  const Button ok{PromptAnswer::kOk, u"ОК", QMessageBox::AcceptRole};
  const Button cancel{PromptAnswer::kCancel, u"Отмена", QMessageBox::RejectRole};
  const Button yes{PromptAnswer::kYes, u"Да", QMessageBox::YesRole};
  const Button no{PromptAnswer::kNo, u"Нет", QMessageBox::NoRole};
  const Button retry{PromptAnswer::kRetry, u"Повторить", QMessageBox::AcceptRole};
  switch (buttons) {
    case PromptButtons::kOk:
      return {ok};
    case PromptButtons::kOkCancel:
      return {ok, cancel};
    case PromptButtons::kYesNo:
      return {yes, no};
    case PromptButtons::kYesNoCancel:
      return {yes, no, cancel};
    case PromptButtons::kRetryCancel:
      return {retry, cancel};
  }
  return {ok};
}

}  // namespace

QtPrompt::QtPrompt(QWidget* parent) : parent_(parent) {}

PromptAnswer QtPrompt::Message(PromptIcon icon, const QString& title, const QString& text,
                               PromptButtons buttons) {
  QMessageBox box(BoxIcon(icon), title, text, QMessageBox::NoButton, parent_);
  std::vector<std::pair<QAbstractButton*, PromptAnswer>> made;
  const PromptAnswer cancelling = CancellingAnswer(buttons);
  for (const Button& b : ButtonsOf(buttons)) {
    QPushButton* button = box.addButton(QString::fromUtf16(b.caption), b.role);
    if (made.empty()) box.setDefaultButton(button);
    // Esc and the close box then count as a click on this button, so exec() ends with a cancelling
    // answer.
    if (b.answer == cancelling) box.setEscapeButton(button);
    made.emplace_back(button, b.answer);
  }
  box.exec();
  for (const auto& [button, answer] : made) {
    if (box.clickedButton() == button) return answer;
  }
  // Covers a box that ended without a click on a button of the list.
  return cancelling;
}

std::optional<QString> QtPrompt::Input(const QString& title, const QString& label, PromptEcho echo,
                                       const QString& initial) {
  QInputDialog dialog(parent_);
  dialog.setInputMode(QInputDialog::TextInput);
  dialog.setWindowTitle(title);
  dialog.setLabelText(label);
  dialog.setTextEchoMode(echo == PromptEcho::kPassword ? QLineEdit::Password : QLineEdit::Normal);
  dialog.setTextValue(initial);
  dialog.setOkButtonText(QStringLiteral("ОК"));
  dialog.setCancelButtonText(QStringLiteral("Отмена"));
  // An accepted empty entry comes back as an empty string, so callers can tell it from a cancelled
  // one.
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.textValue();
}

}  // namespace singara
