#include "qt_prompt.h"

#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <utility>
#include <vector>

#include "prompt.h"

namespace singara {
namespace {

QMessageBox::Icon Box_Icon(Prompt_Icon icon) {
  switch (icon) {
    case Prompt_Icon::kNone:
      return QMessageBox::NoIcon;
    case Prompt_Icon::kInformation:
      return QMessageBox::Information;
    case Prompt_Icon::kQuestion:
      return QMessageBox::Question;
    case Prompt_Icon::kExclamation:
      return QMessageBox::Warning;
    case Prompt_Icon::kCritical:
      return QMessageBox::Critical;
  }
  return QMessageBox::NoIcon;
}

struct Button {
  Prompt_Answer answer;
  const char16_t* caption;
  QMessageBox::ButtonRole role;
};

std::vector<Button> Buttons_Of(Prompt_Buttons buttons) {
  const Button ok{Prompt_Answer::kOk, u"ОК", QMessageBox::AcceptRole};
  const Button cancel{Prompt_Answer::kCancel, u"Отмена", QMessageBox::RejectRole};
  const Button yes{Prompt_Answer::kYes, u"Да", QMessageBox::YesRole};
  const Button no{Prompt_Answer::kNo, u"Нет", QMessageBox::NoRole};
  const Button retry{Prompt_Answer::kRetry, u"Повторить", QMessageBox::AcceptRole};
  switch (buttons) {
    case Prompt_Buttons::kOk:
      return {ok};
    case Prompt_Buttons::kOk_Cancel:
      return {ok, cancel};
    case Prompt_Buttons::kYes_No:
      return {yes, no};
    case Prompt_Buttons::kYes_No_Cancel:
      return {yes, no, cancel};
    case Prompt_Buttons::kRetry_Cancel:
      return {retry, cancel};
  }
  return {ok};
}

}  // namespace

Qt_Prompt::Qt_Prompt(QWidget* parent) : parent_(parent) {}

Prompt_Answer Qt_Prompt::Message(Prompt_Icon icon, const QString& title, const QString& text,
                                 Prompt_Buttons buttons) {
  QMessageBox box(Box_Icon(icon), title, text, QMessageBox::NoButton, parent_);
  std::vector<std::pair<QAbstractButton*, Prompt_Answer>> made;
  const Prompt_Answer cancelling = Cancelling_Answer(buttons);
  for (const Button& b : Buttons_Of(buttons)) {
    QPushButton* button = box.addButton(QString::fromUtf16(b.caption), b.role);
    if (made.empty()) box.setDefaultButton(button);
    if (b.answer == cancelling) box.setEscapeButton(button);
    made.emplace_back(button, b.answer);
  }
  box.exec();
  for (const auto& [button, answer] : made) {
    if (box.clickedButton() == button) return answer;
  }
  return cancelling;
}

std::optional<QString> Qt_Prompt::Input(const QString& title, const QString& label, Prompt_Echo echo,
                                        const QString& initial) {
  QInputDialog dialog(parent_);
  dialog.setInputMode(QInputDialog::TextInput);
  dialog.setWindowTitle(title);
  dialog.setLabelText(label);
  dialog.setTextEchoMode(echo == Prompt_Echo::kPassword ? QLineEdit::Password : QLineEdit::Normal);
  dialog.setTextValue(initial);
  dialog.setOkButtonText(QStringLiteral("ОК"));
  dialog.setCancelButtonText(QStringLiteral("Отмена"));
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.textValue();
}

}  // namespace singara
