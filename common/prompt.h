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

enum class Prompt_Icon { kNone, kInformation, kQuestion, kExclamation, kCritical };

// The button sets of the programs' message boxes.
enum class Prompt_Buttons { kOk, kOk_Cancel, kYes_No, kYes_No_Cancel, kRetry_Cancel };

// The button pressed. Closing the box without a button (Esc, the close box) answers as its
// cancelling button: kCancel, or kNo for kYes_No, or kOk for kOk.
enum class Prompt_Answer { kOk, kCancel, kYes, kNo, kRetry };

enum class Prompt_Echo { kNormal, kPassword };

class Prompt {
 public:
  virtual ~Prompt() = default;

  // A modal message box; returns the button pressed, one of `buttons`.
  virtual Prompt_Answer Message(Prompt_Icon icon, const QString& title, const QString& text,
                                Prompt_Buttons buttons) = 0;

  // A modal entry of one line of text ("ОК" and "Отмена"), starting with `initial`; a password
  // entry shows no characters. Returns the text entered, or nullopt when cancelled.
  virtual std::optional<QString> Input(const QString& title, const QString& label, Prompt_Echo echo,
                                       const QString& initial = QString()) = 0;
};

// The answer a box with `buttons` gives when closed without a button.
Prompt_Answer Cancelling_Answer(Prompt_Buttons buttons);

// True when `answer` is one of the buttons of `buttons`.
bool Offers(Prompt_Buttons buttons, Prompt_Answer answer);

// The fatal-error report of the programs: a message box with the critical icon, title "Ошибка",
// text "Фатальная ошибка " + the error number + ": " + the description, and "ОК".
void Report_Fatal_Error(Prompt& prompt, long number, const QString& description);

// The downloader's form of the report: "Фатальная ошибка в " + the procedure's name + " " + the
// error number as leading-blank number text + ": " + the description ("Фатальная ошибка в
// Form_Load  3021: ..." — the prefix ends with a blank and the number brings its own).
void Report_Fatal_Error_In(Prompt& prompt, const QString& procedure, long number, const QString& description);

// The texts of the two reports, for logs and tests.
QString Fatal_Error_Text(long number, const QString& description);
QString Fatal_Error_Text_In(const QString& procedure, long number, const QString& description);

}  // namespace singara
