#include "prompt.h"

#include "number_text.h"

namespace singara {

Prompt_Answer Cancelling_Answer(Prompt_Buttons buttons) {
  switch (buttons) {
    case Prompt_Buttons::kOk:
      return Prompt_Answer::kOk;
    case Prompt_Buttons::kYes_No:
      return Prompt_Answer::kNo;
    case Prompt_Buttons::kOk_Cancel:
    case Prompt_Buttons::kYes_No_Cancel:
    case Prompt_Buttons::kRetry_Cancel:
      return Prompt_Answer::kCancel;
  }
  return Prompt_Answer::kCancel;
}

bool Offers(Prompt_Buttons buttons, Prompt_Answer answer) {
  switch (buttons) {
    case Prompt_Buttons::kOk:
      return answer == Prompt_Answer::kOk;
    case Prompt_Buttons::kOk_Cancel:
      return answer == Prompt_Answer::kOk || answer == Prompt_Answer::kCancel;
    case Prompt_Buttons::kYes_No:
      return answer == Prompt_Answer::kYes || answer == Prompt_Answer::kNo;
    case Prompt_Buttons::kYes_No_Cancel:
      return answer == Prompt_Answer::kYes || answer == Prompt_Answer::kNo ||
             answer == Prompt_Answer::kCancel;
    case Prompt_Buttons::kRetry_Cancel:
      return answer == Prompt_Answer::kRetry || answer == Prompt_Answer::kCancel;
  }
  return false;
}

QString Fatal_Error_Text(long number, const QString& description) {
  return QStringLiteral("Фатальная ошибка ") + Trimmed_Number_Text(number) + QStringLiteral(": ") +
         description;
}

QString Fatal_Error_Text_In(const QString& procedure, long number, const QString& description) {
  return QStringLiteral("Фатальная ошибка в ") + procedure + QLatin1Char(' ') + Number_Text(number) +
         QStringLiteral(": ") + description;
}

void Report_Fatal_Error(Prompt& prompt, long number, const QString& description) {
  prompt.Message(Prompt_Icon::kCritical, QStringLiteral("Ошибка"), Fatal_Error_Text(number, description),
                 Prompt_Buttons::kOk);
}

void Report_Fatal_Error_In(Prompt& prompt, const QString& procedure, long number,
                           const QString& description) {
  prompt.Message(Prompt_Icon::kCritical, QStringLiteral("Ошибка"),
                 Fatal_Error_Text_In(procedure, number, description), Prompt_Buttons::kOk);
}

}  // namespace singara
