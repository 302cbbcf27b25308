/*
 * Holds the rules that tie a message box's button set to its answers, and builds and shows the
 * fatal-error reports. For each button set, the answer CancellingAnswer gives is one that Offers
 * accepts, so the two switches must change together when a set is added. The report functions take
 * their wording from the text functions, so a log using those gets the same text as the box.
 */
#include "prompt.h"

#include "number_text.h"

namespace singara {

PromptAnswer CancellingAnswer(PromptButtons buttons) {
  switch (buttons) {
    case PromptButtons::kOk:
      return PromptAnswer::kOk;
    case PromptButtons::kYesNo:
      return PromptAnswer::kNo;
    case PromptButtons::kOkCancel:
    case PromptButtons::kYesNoCancel:
    case PromptButtons::kRetryCancel:
      return PromptAnswer::kCancel;
  }
  // Reached only by a value outside the enumeration.
  return PromptAnswer::kCancel;
}

bool Offers(PromptButtons buttons, PromptAnswer answer) {
  switch (buttons) {
    case PromptButtons::kOk:
      return answer == PromptAnswer::kOk;
    case PromptButtons::kOkCancel:
      return answer == PromptAnswer::kOk || answer == PromptAnswer::kCancel;
    case PromptButtons::kYesNo:
      return answer == PromptAnswer::kYes || answer == PromptAnswer::kNo;
    case PromptButtons::kYesNoCancel:
      return answer == PromptAnswer::kYes || answer == PromptAnswer::kNo || answer == PromptAnswer::kCancel;
    case PromptButtons::kRetryCancel:
      return answer == PromptAnswer::kRetry || answer == PromptAnswer::kCancel;
  }
  return false;
}

QString FatalErrorText(long number, const QString& description) {
  return QStringLiteral("Фатальная ошибка ") + TrimmedNumberText(number) + QStringLiteral(": ") + description;
}

QString FatalErrorTextIn(const QString& procedure, long number, const QString& description) {
  // NumberText brings its own blank or minus sign after the blank added here: 3021 follows two
  // blanks, -5 only one.
  return QStringLiteral("Фатальная ошибка в ") + procedure + QLatin1Char(' ') + NumberText(number) +
         QStringLiteral(": ") + description;
}

void ReportFatalError(Prompt& prompt, long number, const QString& description) {
  prompt.Message(PromptIcon::kCritical, QStringLiteral("Ошибка"), FatalErrorText(number, description),
                 PromptButtons::kOk);
}

void ReportFatalErrorIn(Prompt& prompt, const QString& procedure, long number, const QString& description) {
  prompt.Message(PromptIcon::kCritical, QStringLiteral("Ошибка"),
                 FatalErrorTextIn(procedure, number, description), PromptButtons::kOk);
}

}  // namespace singara
