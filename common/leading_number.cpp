// Reading a number from the start of a text.
#include "leading_number.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace singara {

namespace {

bool IsAsciiDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

}  // namespace

double ReadLeadingNumber(const QString& text) {
  qsizetype i = 0;
  const qsizetype n = text.size();
  while (i < n && (text[i] == QLatin1Char(' ') || text[i] == QLatin1Char('\t'))) ++i;
  std::string number;
  if (i < n && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+'))) {
    if (text[i] == QLatin1Char('-')) number += '-';
    ++i;
  }
  bool digits = false;
  while (i < n && IsAsciiDigit(text[i])) {
    number += static_cast<char>(text[i++].unicode());
    digits = true;
  }
  if (i < n && text[i] == QLatin1Char('.')) {
    number += '.';
    ++i;
    while (i < n && IsAsciiDigit(text[i])) {
      number += static_cast<char>(text[i++].unicode());
      digits = true;
    }
  }
  if (!digits) return 0.0;
  bool negative_exponent = false;
  if (i < n && (text[i].toUpper() == QLatin1Char('E') || text[i].toUpper() == QLatin1Char('D'))) {
    qsizetype j = i + 1;
    std::string exponent = "e";
    if (j < n && (text[j] == QLatin1Char('-') || text[j] == QLatin1Char('+'))) {
      negative_exponent = text[j] == QLatin1Char('-');
      exponent += negative_exponent ? "-" : "";
      ++j;
    }
    const qsizetype first_digit = j;
    while (j < n && IsAsciiDigit(text[j])) exponent += static_cast<char>(text[j++].unicode());
    if (j > first_digit) number += exponent;  // "1E" is the number 1 followed by a letter
  }
  double value = 0.0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  (void)end;
  if (error == std::errc::result_out_of_range) {
    // Too large (or too small) for a double: what it would round to is all that matters.
    if (negative_exponent) return 0.0;
    return number[0] == '-' ? -std::numeric_limits<double>::infinity()
                            : std::numeric_limits<double>::infinity();
  }
  return error == std::errc() ? value : 0.0;
}

bool RoundInto(double x, int64_t lo, int64_t hi, int64_t* out) {
  if (!std::isfinite(x)) return false;
  const double r = std::nearbyint(x);  // the default rounding mode: to nearest, ties to even
  if (r < static_cast<double>(lo) || r > static_cast<double>(hi)) return false;
  *out = static_cast<int64_t>(r);
  return true;
}

}  // namespace singara
