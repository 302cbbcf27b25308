// The Qt dialogs of the prompt interface, shown for real on Qt's offscreen screen and answered
// by a timer that plays the user.
#include "qt_prompt.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QInputDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <functional>

namespace singara {
namespace {

class QtPrompt : public ::testing::Test {
 protected:
  // Runs `user` on the first modal dialog that appears, from inside its event loop.
  static void When_Shown(std::function<void(QWidget*)> user) {
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, user] {
      QWidget* dialog = QApplication::activeModalWidget();
      if (dialog == nullptr || !dialog->isVisible()) return;
      timer->stop();
      timer->deleteLater();
      user(dialog);
    });
    timer->start();
  }

  static QStringList Captions(QWidget* dialog) {
    QStringList captions;
    for (QPushButton* b : dialog->findChildren<QPushButton*>()) captions << b->text();
    captions.sort();
    return captions;
  }

  static void Click(QWidget* dialog, const QString& caption) {
    for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
      if (b->text() == caption) {
        b->click();
        return;
      }
    }
    ADD_FAILURE() << "no button " << caption.toStdString();
  }
};

TEST_F(QtPrompt, MessageBoxesShowRussianButtonsAndReturnTheClickedOne) {
  const struct {
    Prompt_Buttons buttons;
    QStringList captions;  // sorted
    const char16_t* click;
    Prompt_Answer answer;
  } cases[] = {
      {Prompt_Buttons::kOk, {QStringLiteral("ОК")}, u"ОК", Prompt_Answer::kOk},
      {Prompt_Buttons::kOk_Cancel,
       {QStringLiteral("ОК"), QStringLiteral("Отмена")},
       u"Отмена",
       Prompt_Answer::kCancel},
      {Prompt_Buttons::kYes_No, {QStringLiteral("Да"), QStringLiteral("Нет")}, u"Да", Prompt_Answer::kYes},
      {Prompt_Buttons::kYes_No, {QStringLiteral("Да"), QStringLiteral("Нет")}, u"Нет", Prompt_Answer::kNo},
      {Prompt_Buttons::kYes_No_Cancel,
       {QStringLiteral("Да"), QStringLiteral("Нет"), QStringLiteral("Отмена")},
       u"Отмена",
       Prompt_Answer::kCancel},
      {Prompt_Buttons::kRetry_Cancel,
       {QStringLiteral("Отмена"), QStringLiteral("Повторить")},
       u"Повторить",
       Prompt_Answer::kRetry},
  };
  Qt_Prompt prompt;
  for (const auto& c : cases) {
    QString title, text;
    QStringList captions;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    When_Shown([&](QWidget* dialog) {
      auto* box = qobject_cast<QMessageBox*>(dialog);
      ASSERT_NE(box, nullptr);
      title = box->windowTitle(), text = box->text(), icon = box->icon(), captions = Captions(box);
      Click(box, QString::fromUtf16(c.click));
    });
    EXPECT_EQ(
        prompt.Message(Prompt_Icon::kCritical, QStringLiteral("Ошибка"), QStringLiteral("Текст"), c.buttons),
        c.answer);
    EXPECT_EQ(title, QStringLiteral("Ошибка"));
    EXPECT_EQ(text, QStringLiteral("Текст"));
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_EQ(captions, c.captions);
  }
}

TEST_F(QtPrompt, EscapeAnswersAsTheCancellingButton) {
  const struct {
    Prompt_Buttons buttons;
    Prompt_Answer answer;
  } cases[] = {{Prompt_Buttons::kYes_No, Prompt_Answer::kNo},
               {Prompt_Buttons::kRetry_Cancel, Prompt_Answer::kCancel},
               {Prompt_Buttons::kOk, Prompt_Answer::kOk}};
  Qt_Prompt prompt;
  for (const auto& c : cases) {
    When_Shown([](QWidget* dialog) {
      QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      QApplication::sendEvent(dialog, &escape);
    });
    EXPECT_EQ(prompt.Message(Prompt_Icon::kQuestion, QStringLiteral("t"), QStringLiteral("?"), c.buttons),
              c.answer);
  }
}

TEST_F(QtPrompt, IconsMapToTheBoxIcons) {
  const std::pair<Prompt_Icon, QMessageBox::Icon> cases[] = {
      {Prompt_Icon::kNone, QMessageBox::NoIcon},
      {Prompt_Icon::kInformation, QMessageBox::Information},
      {Prompt_Icon::kQuestion, QMessageBox::Question},
      {Prompt_Icon::kExclamation, QMessageBox::Warning},
      {Prompt_Icon::kCritical, QMessageBox::Critical}};
  Qt_Prompt prompt;
  for (const auto& [ours, theirs] : cases) {
    QMessageBox::Icon shown = QMessageBox::NoIcon;
    When_Shown([&](QWidget* dialog) {
      shown = qobject_cast<QMessageBox*>(dialog)->icon();
      Click(dialog, QStringLiteral("ОК"));
    });
    prompt.Message(ours, QStringLiteral("t"), QStringLiteral("x"), Prompt_Buttons::kOk);
    EXPECT_EQ(shown, theirs);
  }
}

TEST_F(QtPrompt, PasswordEntryAcceptedAndCancelled) {
  Qt_Prompt prompt;
  QString title, label;
  QStringList captions;
  QLineEdit::EchoMode echo = QLineEdit::Normal;
  When_Shown([&](QWidget* dialog) {
    auto* input = qobject_cast<QInputDialog*>(dialog);
    ASSERT_NE(input, nullptr);
    title = input->windowTitle(), label = input->labelText(), echo = input->textEchoMode();
    captions = Captions(input);
    input->setTextValue(QStringLiteral("пароль"));
    Click(input, QStringLiteral("ОК"));
  });
  EXPECT_EQ(prompt.Input(QStringLiteral("Пользователь Иван"), QStringLiteral("Введите ваш пароль"),
                         Prompt_Echo::kPassword),
            QStringLiteral("пароль"));
  EXPECT_EQ(title, QStringLiteral("Пользователь Иван"));
  EXPECT_EQ(label, QStringLiteral("Введите ваш пароль"));
  EXPECT_EQ(echo, QLineEdit::Password);
  EXPECT_EQ(captions, (QStringList{QStringLiteral("ОК"), QStringLiteral("Отмена")}));

  When_Shown([&](QWidget* dialog) { Click(dialog, QStringLiteral("Отмена")); });
  EXPECT_EQ(prompt.Input(QStringLiteral("t"), QStringLiteral("l"), Prompt_Echo::kNormal, QStringLiteral("x")),
            std::nullopt);
}

}  // namespace
}  // namespace singara
