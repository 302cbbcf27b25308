#include "prompt.h"

#include "number_text.h"

namespace singara {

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
