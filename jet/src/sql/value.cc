// Conversions of jet::Value and the calendar arithmetic of date values.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "decimal.h"
#include "jet/field.h"
#include "jet/status.h"

namespace jet {

namespace {

// Days from 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // January and February are counted as months 10 and 11 of the year before, so a leap day falls
  // at the very end of the counted year and the month formula needs no leap case.
  y -= m <= 2;
  // Division truncates toward zero, so a negative year is lowered by 399 first to get the floor:
  // year -1 belongs to era -1, not 0.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Day within a year that starts on 1 March: 1 March gives 0, 1 January gives 306.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Shifts day 0 from 1 March of year 0 to 1970-01-01. For that date era is 4 and doe is 135080,
  // so 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

// Inverse of DaysFromCivil, with the same 400-year eras and March-based years; the shift constants
// in the two must stay equal.
void CivilFromDays(int64_t z, int* y, int* m, int* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. On the last day of an era, 146096, this gives
  // (146096 - 100 + 4 - 1) / 365 = 399; without the last term it would reach 400, outside the era.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = static_cast<int>(yoe + era * 400 + (*m <= 2));
}

constexpr int64_t kEpochOffset = 25569;  // days from 1899-12-30 to 1970-01-01

}  // namespace

const char* TypeName(Type type) {
  switch (type) {
    case Type::kBoolean:
      return "BIT";
    case Type::kByte:
      return "BYTE";
    case Type::kInteger:
      return "SHORT";
    case Type::kLong:
      return "LONG";
    case Type::kCurrency:
      return "CURRENCY";
    case Type::kSingle:
      return "SINGLE";
    case Type::kDouble:
      return "DOUBLE";
    case Type::kDate:
      return "DATETIME";
    case Type::kBinary:
      return "BINARY";
    case Type::kText:
      return "TEXT";
    case Type::kOle:
      return "LONGBINARY";
    case Type::kMemo:
      return "MEMO";
    case Type::kGuid:
      return "GUID";
    case Type::kNumeric:
      return "DECIMAL";
  }
  return "?";
}

// Builds a day number counted from 1899-12-30 with the time as its fraction. Returns false for an
// impossible date or time and then leaves *out untouched. 1899-12-29 06:00 has whole day -1 and
// fraction 0.25, and so becomes -1.25.
bool MakeDate(int year, int month, int day, int hour, int minute, int second, double* out) {
  if (year < 100 || year > 9999 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 ||
      minute < 0 || minute > 59 || second < 0 || second > 59)
    return false;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The month was range-checked above, which keeps this index inside the array.
  if (day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return false;
  const int64_t days = DaysFromCivil(year, month, day) + kEpochOffset;
  const double frac = (hour * 3600 + minute * 60 + second) / 86400.0;
  // Before 1899-12-30 the whole part counts backwards but the fraction still runs forwards.
  *out = days >= 0 ? static_cast<double>(days) + frac : static_cast<double>(days) - frac;
  return true;
}

// Both bounds are exclusive, so the last day, 2958465 (31 December 9999), keeps its whole time of
// day. NaN fails the comparisons and counts as out of range.
bool IsDateInRange(double days) {
  // Before 1899-12-30 the fraction runs forwards from a negative whole day: -657434.5 is noon of
  // 1 January 100.
  return days > -657435.0 && days < 2958466.0;
}

void SplitDate(double value, int* year, int* month, int* day, int* hour, int* minute, int* second) {
  if (!IsDateInRange(value)) Raise(Dao::kNumericOverflow, {}, "not a date");
  double whole = std::trunc(value);
  // The sign is dropped because the time runs forwards on negative days too: -1.25 splits into day
  // -1 and 0.25, which is 06:00 on 1899-12-29.
  double frac = std::fabs(value - whole);
  // Rounds to the nearest second, since most times have no exact binary fraction and truncation
  // could lose a second.
  int64_t secs = std::llround(frac * 86400.0);
  if (secs >= 86400) {  // rounding reached the next day
    secs -= 86400;
    whole += value < 0 ? -1 : 1;
  }
  CivilFromDays(static_cast<int64_t>(whole) - kEpochOffset, year, month, day);
  *hour = static_cast<int>(secs / 3600);
  *minute = static_cast<int>(secs / 60 % 60);
  *second = static_cast<int>(secs % 60);
}

std::string FormatDate(double days) {
  char buf[64];
  // A number outside the calendar is printed as a plain number, so SplitDate below is reached only
  // with values it accepts.
  if (!IsDateInRange(days)) {
    std::snprintf(buf, sizeof buf, "%.15g", days);
    return buf;
  }
  int y, mo, d, h, mi, s;
  SplitDate(days, &y, &mo, &d, &h, &mi, &s);
  // Day 0 with a time prints as a time alone: 0.5 gives "12:00:00", while 0.0 gives "12/30/1899".
  const bool has_date = std::trunc(days) != 0;
  const bool has_time = h != 0 || mi != 0 || s != 0;
  if (has_date && has_time)
    std::snprintf(buf, sizeof buf, "%d/%d/%d %d:%02d:%02d", mo, d, y, h, mi, s);
  else if (has_time)
    std::snprintf(buf, sizeof buf, "%d:%02d:%02d", h, mi, s);
  else
    std::snprintf(buf, sizeof buf, "%d/%d/%d", mo, d, y);
  return buf;
}

// Accepts a decimal number with blanks or tabs around it; *out is written only on success.
bool Value::ParseNumber(const std::string& text, double* out) {
  size_t b = 0, e = text.size();
  while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
  while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
  if (b == e) return false;
  const std::string t = text.substr(b, e - b);
  // Only plain decimal forms: strtod would also take "inf", "nan" and hex.
  for (char c : t)
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) return false;
  char* end = nullptr;
  const double d = std::strtod(t.c_str(), &end);
  // The character filter lets through misplaced signs and exponents such as "1-2" or "1e"; strtod
  // stops early on these, and the leftover text rejects them.
  if (end != t.c_str() + t.size()) return false;
  *out = d;
  return true;
}

bool Value::AsBool() const noexcept {
  switch (kind_) {
    case Kind::kNull:
      return false;
    case Kind::kBool:
    case Kind::kInt:
    case Kind::kCurrency:
      return i_ != 0;
    case Kind::kDouble:
    case Kind::kDate:
      return d_ != 0.0;
    case Kind::kDecimal:
      return hi_ != 0 || i_ != 0;
    case Kind::kText: {
      double d;
      // Numeric text is judged by its value, so "0" is false and "-1" true. Other text is true
      // only in the three spellings below.
      if (ParseNumber(text(), &d)) return d != 0.0;
      return text() == "True" || text() == "true" || text() == "TRUE";
    }
    case Kind::kBinary:
      return !text().empty();
  }
  return false;
}

// True converts to -1, not 1. Text that is no number gives 0, so a caller cannot tell it from a
// real zero.
double Value::AsDouble() const noexcept {
  switch (kind_) {
    case Kind::kNull:
      return 0.0;
    case Kind::kBool:
      return i_ ? -1.0 : 0.0;
    case Kind::kInt:
      return static_cast<double>(i_);
    case Kind::kCurrency:
      return static_cast<double>(i_) / 10000.0;
    case Kind::kDouble:
    case Kind::kDate:
      return d_;
    case Kind::kDecimal:
      return decimal::ToDouble(decimal());
    case Kind::kText: {
      double d = 0.0;
      return ParseNumber(text(), &d) ? d : 0.0;
    }
    case Kind::kBinary:
      return 0.0;
  }
  return 0.0;
}

// The result counts ten-thousandths: the text "1.5" gives 15000. Currency, Bool, Int and Decimal
// avoid the detour through double, which would lose digits of large amounts. Values that do not
// fit give 0.
int64_t Value::AsCurrency() const noexcept {
  switch (kind_) {
    case Kind::kCurrency:
      return i_;
    case Kind::kBool:
      return i_ ? -10000 : 0;
    case Kind::kInt:
      // Tested before multiplying, because signed overflow is undefined.
      if (i_ > INT64_MAX / 10000 || i_ < INT64_MIN / 10000) return 0;
      return i_ * 10000;
    case Kind::kDecimal: {
      int64_t scaled = 0;
      return decimal::ToCurrency(decimal(), &scaled) ? scaled : 0;
    }
    default:
      break;
  }
  const double d = AsDouble() * 10000.0;
  // Written as a negation so that NaN also ends here; the limits lie just inside the int64_t
  // range, which keeps the cast defined.
  if (!(d > -9.2e18 && d < 9.2e18)) return 0;
  return static_cast<int64_t>(std::nearbyint(d));
}

int64_t Value::AsInt() const noexcept {
  switch (kind_) {
    case Kind::kBool:
      return i_ ? -1 : 0;
    case Kind::kInt:
      return i_;
    case Kind::kDecimal: {
      int64_t whole = 0;
      return decimal::ToInt(decimal(), &whole) ? whole : 0;
    }
    default:
      break;
  }
  // Currency comes this way too: a stored 25000 is 2.5 and rounds to 2.
  const double d = AsDouble();
  if (!(d > -9.2e18 && d < 9.2e18)) return 0;
  return static_cast<int64_t>(std::nearbyint(d));  // the default rounding mode rounds half to even
}

std::string Value::AsText() const {
  char buf[64];
  switch (kind_) {
    case Kind::kNull:
      return {};
    case Kind::kBool:
      return i_ ? "True" : "False";
    case Kind::kInt:
      return std::to_string(i_);
    case Kind::kCurrency: {
      // Exact: whole units, then up to four digits of the fraction without trailing zeros.
      const uint64_t magnitude = i_ < 0 ? 0 - static_cast<uint64_t>(i_) : static_cast<uint64_t>(i_);
      // The sign is written separately, since the whole part may be 0: -5000 gives "-0.5".
      std::string s = (i_ < 0 ? "-" : "") + std::to_string(magnitude / 10000);
      uint64_t fraction = magnitude % 10000;
      // Trimming zeros must stay inside this branch; with no fraction it would cut "100" down to
      // "1".
      if (fraction != 0) {
        std::snprintf(buf, sizeof buf, ".%04u", static_cast<unsigned>(fraction));
        s += buf;
        while (s.back() == '0') s.pop_back();
      }
      return s;
    }
    case Kind::kDouble: {
      if (d_ == std::trunc(d_) && std::fabs(d_) < 1e15) {
        std::snprintf(buf, sizeof buf, "%.0f", d_);
      } else {
        // Fifteen digits hide the binary tail: 0.1 + 0.2 prints as 0.3.
        std::snprintf(buf, sizeof buf, "%.15g", d_);
      }
      return buf;
    }
    case Kind::kDate:
      return FormatDate(d_);
    case Kind::kDecimal:
      return decimal::ToText(decimal());
    case Kind::kText:
    case Kind::kBinary:
      return text();
  }
  return {};
}

bool Value::operator==(const Value& other) const noexcept {
  // Values of different kinds are never equal, even when their numbers agree: Int 1 differs from
  // Double 1.0.
  if (kind_ != other.kind_) return false;
  switch (kind_) {
    case Kind::kNull:
      return true;
    case Kind::kBool:
    case Kind::kInt:
    case Kind::kCurrency:
      return i_ == other.i_;
    case Kind::kDouble:
    case Kind::kDate:
      // Two NaNs count as equal here, unlike in plain double comparison, so a value equals its own
      // copy.
      return d_ == other.d_ || (d_ != d_ && other.d_ != other.d_);
    case Kind::kDecimal:
      return decimal() == other.decimal();
    case Kind::kText:
    case Kind::kBinary:
      return text() == other.text();
  }
  return false;
}

}  // namespace jet
