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

// Each test arms WhenShown first and then calls QtPrompt, whose Message or Input blocks in the
// dialog's own event loop. The timer fires inside that loop, so the lambda passed to WhenShown
// acts on the live dialog. Once the lambda closes the dialog, the blocked call returns and the
// test compares the answer and what the lambda recorded. Arming after the call would be too late,
// as nothing would answer the dialog.
class QtPromptTest : public ::testing::Test {
 protected:
  // Runs `user` on the first modal dialog that appears, from inside its event loop.
  static void WhenShown(std::function<void(QWidget*)> user) {
    auto* timer = new QTimer;
    timer->setInterval(5);
    // Both captures are copies, since WhenShown returns long before the first tick. Ticks without
    // a visible modal dialog change nothing, and the timer polls again 5 ms later.
    QObject::connect(timer, &QTimer::timeout, [timer, user] {
      QWidget* dialog = QApplication::activeModalWidget();
      if (dialog == nullptr || !dialog->isVisible()) return;
      // Stopped before `user` runs, so that a later tick cannot answer a second time. Deletion is
      // deferred because this lambda is still running inside the timer's own signal.
      timer->stop();
      timer->deleteLater();
      user(dialog);
    });
    timer->start();
  }

  static QStringList Captions(QWidget* dialog) {
    QStringList captions;
    for (QPushButton* b : dialog->findChildren<QPushButton*>()) captions << b->text();
    // Sorting makes the result independent of the order in which the buttons were created, so
    // expected lists must be sorted too: ОК comes before Отмена, and Да before Нет.
    captions.sort();
    return captions;
  }

  // Matches the whole caption, so a wrong translation shows up as a missing button. The failure is
  // non-fatal and is recorded against the running test.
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

TEST_F(QtPromptTest, MessageBoxesShowRussianButtonsAndReturnTheClickedOne) {
  // kYesNo is listed twice so that both of its buttons are clicked. This also shows that the
  // answer follows the click and not a fixed default.
  const struct {
    PromptButtons buttons;
    QStringList captions;  // sorted
    const char16_t* click;
    PromptAnswer answer;
  } cases[] = {
      {PromptButtons::kOk, {QStringLiteral("ОК")}, u"ОК", PromptAnswer::kOk},
      {PromptButtons::kOkCancel,
       {QStringLiteral("ОК"), QStringLiteral("Отмена")},
       u"Отмена",
       PromptAnswer::kCancel},
      {PromptButtons::kYesNo, {QStringLiteral("Да"), QStringLiteral("Нет")}, u"Да", PromptAnswer::kYes},
      {PromptButtons::kYesNo, {QStringLiteral("Да"), QStringLiteral("Нет")}, u"Нет", PromptAnswer::kNo},
      {PromptButtons::kYesNoCancel,
       {QStringLiteral("Да"), QStringLiteral("Нет"), QStringLiteral("Отмена")},
       u"Отмена",
       PromptAnswer::kCancel},
      {PromptButtons::kRetryCancel,
       {QStringLiteral("Отмена"), QStringLiteral("Повторить")},
       u"Повторить",
       PromptAnswer::kRetry},
  };
  QtPrompt prompt;
  for (const auto& c : cases) {
    QString title, text;
    QStringList captions;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Capturing by reference is sound here because the lambda runs while Message below is still on
    // the stack, within the same loop pass.
    WhenShown([&](QWidget* dialog) {
      auto* box = qobject_cast<QMessageBox*>(dialog);
      ASSERT_NE(box, nullptr);
      // The properties are copied before the click, because the click ends the dialog.
      title = box->windowTitle(), text = box->text(), icon = box->icon(), captions = Captions(box);
      Click(box, QString::fromUtf16(c.click));
    });
    EXPECT_EQ(
        prompt.Message(PromptIcon::kCritical, QStringLiteral("Ошибка"), QStringLiteral("Текст"), c.buttons),
        c.answer);
    EXPECT_EQ(title, QStringLiteral("Ошибка"));
    EXPECT_EQ(text, QStringLiteral("Текст"));
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_EQ(captions, c.captions);
  }
}

TEST_F(QtPromptTest, EscapeAnswersAsTheCancellingButton) {
  // No button is clicked here: Escape has to resolve to No, Cancel or, with a single button, to
  // that button.
  const struct {
    PromptButtons buttons;
    PromptAnswer answer;
  } cases[] = {{PromptButtons::kYesNo, PromptAnswer::kNo},
               {PromptButtons::kRetryCancel, PromptAnswer::kCancel},
               {PromptButtons::kOk, PromptAnswer::kOk}};
  QtPrompt prompt;
  for (const auto& c : cases) {
    WhenShown([](QWidget* dialog) {
      QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      // sendEvent delivers synchronously and does not take ownership, so the event can live on the
      // stack.
      QApplication::sendEvent(dialog, &escape);
    });
    EXPECT_EQ(prompt.Message(PromptIcon::kQuestion, QStringLiteral("t"), QStringLiteral("?"), c.buttons),
              c.answer);
  }
}

TEST_F(QtPromptTest, IconsMapToTheBoxIcons) {
  const std::pair<PromptIcon, QMessageBox::Icon> cases[] = {
      {PromptIcon::kNone, QMessageBox::NoIcon},
      {PromptIcon::kInformation, QMessageBox::Information},
      {PromptIcon::kQuestion, QMessageBox::Question},
      {PromptIcon::kExclamation, QMessageBox::Warning},
      {PromptIcon::kCritical, QMessageBox::Critical}};
  QtPrompt prompt;
  // The names differ in one pair: kExclamation has to show as Warning. The answer is ignored, as
  // only the icon matters here.
  for (const auto& [ours, theirs] : cases) {
    QMessageBox::Icon shown = QMessageBox::NoIcon;
    WhenShown([&](QWidget* dialog) {
      shown = qobject_cast<QMessageBox*>(dialog)->icon();
      Click(dialog, QStringLiteral("ОК"));
    });
    prompt.Message(ours, QStringLiteral("t"), QStringLiteral("x"), PromptButtons::kOk);
    EXPECT_EQ(shown, theirs);
  }
}

TEST_F(QtPromptTest, PasswordEntryAcceptedAndCancelled) {
  QtPrompt prompt;
  QString title, label;
  QStringList captions;
  // Starts as Normal, so the Password seen below can only have come from the dialog.
  QLineEdit::EchoMode echo = QLineEdit::Normal;
  WhenShown([&](QWidget* dialog) {
    auto* input = qobject_cast<QInputDialog*>(dialog);
    ASSERT_NE(input, nullptr);
    title = input->windowTitle(), label = input->labelText(), echo = input->textEchoMode();
    captions = Captions(input);
    // The text has to be set before ОК is clicked, since accepting the dialog returns what it
    // holds at that moment.
    input->setTextValue(QStringLiteral("пароль"));
    Click(input, QStringLiteral("ОК"));
  });
  EXPECT_EQ(prompt.Input(QStringLiteral("Пользователь Иван"), QStringLiteral("Введите ваш пароль"),
                         PromptEcho::kPassword),
            QStringLiteral("пароль"));
  EXPECT_EQ(title, QStringLiteral("Пользователь Иван"));
  EXPECT_EQ(label, QStringLiteral("Введите ваш пароль"));
  EXPECT_EQ(echo, QLineEdit::Password);
  EXPECT_EQ(captions, (QStringList{QStringLiteral("ОК"), QStringLiteral("Отмена")}));

  // Cancelling must give nullopt and not a string, so a caller can tell it from an entry that was
  // accepted empty. The "x" passed in must not come back either.
  WhenShown([&](QWidget* dialog) { Click(dialog, QStringLiteral("Отмена")); });
  EXPECT_EQ(prompt.Input(QStringLiteral("t"), QStringLiteral("l"), PromptEcho::kNormal, QStringLiteral("x")),
            std::nullopt);
}

}  // namespace
}  // namespace singara
