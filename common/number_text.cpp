/*
 * Converts whole numbers to decimal text, putting one blank before zero and positive values unless
 * the trimmed form is asked for.
 */
#include "number_text.h"

namespace singara {

QString NumberText(int64_t n) {
  const QString digits = QString::number(n);
  return n < 0 ? digits : QLatin1Char(' ') + digits;
}

QString TrimmedNumberText(int64_t n) { return QString::number(n); }

}  // namespace singara
