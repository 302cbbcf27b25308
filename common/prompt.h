// The prompt interface.
//
// Every message box, question, text or password entry and Retry/Cancel question of the programs
// goes through a Prompt, so that the programs' logic runs in tests without a screen: tests hand
// it a Scripted_Prompt (testing/scripted_prompt.h, target singara_testing), the programs the Qt
// dialogs of singara_prompt_widgets (widgets/qt_prompt.h). Texts and titles are the caller's, in Russian;
// the button captions ("ОК", "Да"/"Нет", "Повторить"/"Отмена") belong to the implementation.
//
// Thread safety: a Prompt belongs to the user-interface thread.
#pragma once

#include <QString>
#include <optional>

namespace singara {

enum class PromptIcon { kNone, kInformation, kQuestion, kExclamation, kCritical };

// The button sets of the programs' message boxes.
enum class PromptButtons { kOk, kOkCancel, kYesNo, kYesNoCancel, kRetryCancel };

// The button pressed. Closing the box without a button (Esc, the close box) answers as its
// cancelling button: kCancel, or kNo for kYesNo, or kOk for kOk.
enum class PromptAnswer { kOk, kCancel, kYes, kNo, kRetry };

enum class PromptEcho { kNormal, kPassword };

class Prompt {
 public:
  virtual ~Prompt() = default;

  // A modal message box; returns the button pressed, one of `buttons`.
  virtual PromptAnswer Message(PromptIcon icon, const QString& title, const QString& text,
                               PromptButtons buttons) = 0;

  // A modal entry of one line of text ("ОК" and "Отмена"), starting with `initial`; a password
  // entry shows no characters. Returns the text entered, or nullopt when cancelled.
  virtual std::optional<QString> Input(const QString& title, const QString& label, PromptEcho echo,
                                       const QString& initial = QString()) = 0;
};

// The answer a box with `buttons` gives when closed without a button.
PromptAnswer CancellingAnswer(PromptButtons buttons);

// True when `answer` is one of the buttons of `buttons`.
bool Offers(PromptButtons buttons, PromptAnswer answer);

// The fatal-error report of the programs: a message box with the critical icon, title "Ошибка",
// text "Фатальная ошибка " + the error number + ": " + the description, and "ОК".
void ReportFatalError(Prompt& prompt, long number, const QString& description);

// The downloader's form of the report: "Фатальная ошибка в " + the procedure's name + " " + the
// error number as leading-blank number text + ": " + the description ("Фатальная ошибка в
// Form_Load  3021: ..." — the prefix ends with a blank and the number brings its own).
void ReportFatalErrorIn(Prompt& prompt, const QString& procedure, long number, const QString& description);

// The texts of the two reports, for logs and tests.
QString FatalErrorText(long number, const QString& description);
QString FatalErrorTextIn(const QString& procedure, long number, const QString& description);

}  // namespace singara
