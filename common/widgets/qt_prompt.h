// The Prompt of the programs: Qt's modal message boxes and entry dialogs with Russian buttons.
//
// Message boxes show the icon, title and text given, and the buttons "ОК", "ОК"/"Отмена",
// "Да"/"Нет", "Да"/"Нет"/"Отмена" or "Повторить"/"Отмена"; the first button is the default,
// and Esc or the close box answers as the cancelling button (prompt.h,
// CancellingAnswer). Entries show "ОК" and "Отмена".
//
// Thread safety: the GUI thread, with a QApplication.
#pragma once

#include <QPointer>
#include <QWidget>

#include "prompt.h"

namespace singara {

class QtPrompt : public Prompt {
 public:
  // Dialogs are modal to `parent`, or to the application when it is null.
  explicit QtPrompt(QWidget* parent = nullptr);

  PromptAnswer Message(PromptIcon icon, const QString& title, const QString& text,
                       PromptButtons buttons) override;
  std::optional<QString> Input(const QString& title, const QString& label, PromptEcho echo,
                               const QString& initial = QString()) override;

 private:
  QPointer<QWidget> parent_;
};

}  // namespace singara
