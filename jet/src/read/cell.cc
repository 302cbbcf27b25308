/*
 * Hands decoded cells on in two ways: CellValue wraps them as API values, while the other
 * functions write currency, decimals, dates and GUIDs as text. The Append functions add to the end
 * of the caller's string and leave what is already there.
 */
#include "read/cell.h"

#include <cmath>
#include <cstdio>

namespace jet {

jet::Value CellValue(const Cell& c) {
  switch (c.kind) {
    case CellKind::kNull:
      return jet::Value();
    case CellKind::kBool:
      return jet::Value::Bool(c.i != 0);
    case CellKind::kInt:
      return jet::Value::Int(c.i);
    case CellKind::kCurrency:
      return jet::Value::Currency(c.i);
    case CellKind::kSingle:
    case CellKind::kDouble:
      return jet::Value::Double(c.d);
    case CellKind::kDate:
      return jet::Value::Date(c.d);
    case CellKind::kDecimal:
      return jet::Value::Decimal(jet::Decimal{c.negative, c.scale, c.hi, c.lo});
    case CellKind::kText:
      return jet::Value::Text(c.bytes);
    case CellKind::kBinary:
    case CellKind::kGuid:
      return jet::Value::Binary(c.bytes);
  }
  return jet::Value();
}

void AppendCurrency(int64_t scaled, std::string& out) {
  // Negating in unsigned arithmetic also gives the lowest int64 a correct magnitude.
  uint64_t mag = scaled < 0 ? 0 - static_cast<uint64_t>(scaled) : static_cast<uint64_t>(scaled);
  if (scaled < 0) out.push_back('-');
  out += std::to_string(mag / 10000);
  uint64_t frac = mag % 10000;
  if (frac == 0) return;
  // All four places are written so that inner zeros survive: 10050 leaves a fraction of 50, digits
  // 0050, and the result 1.005 once trailing zeros are cut.
  char digits[5] = {static_cast<char>('0' + frac / 1000), static_cast<char>('0' + frac / 100 % 10),
                    static_cast<char>('0' + frac / 10 % 10), static_cast<char>('0' + frac % 10), 0};
  int n = 4;
  while (n > 0 && digits[n - 1] == '0') --n;
  out.push_back('.');
  out.append(digits, static_cast<size_t>(n));
}

// Digits come out lowest first and are written backwards. Magnitude 5 with scale 2 is padded to
// three digits and becomes 0.05.
void AppendDecimal(const Cell& v, std::string& out) {
  // Repeated division of the 128-bit magnitude by 10.
  uint32_t w[4] = {static_cast<uint32_t>(v.hi >> 32), static_cast<uint32_t>(v.hi),
                   static_cast<uint32_t>(v.lo >> 32), static_cast<uint32_t>(v.lo)};
  char buf[48];
  int n = 0;
  bool zero;
  do {
    uint64_t rem = 0;
    zero = true;
    for (uint32_t& word : w) {
      // The remainder is at most 9, so the quotient fits 32 bits again.
      const uint64_t cur = rem << 32 | word;
      word = static_cast<uint32_t>(cur / 10);
      rem = cur % 10;
      zero = zero && word == 0;
    }
    buf[n++] = static_cast<char>('0' + rem);
  } while (!zero);
  while (n <= v.scale) buf[n++] = '0';  // at least one digit before the point
  // Zero gets no sign. The test uses hi and lo because the division has already reduced w to zero.
  if (v.negative && !(v.hi == 0 && v.lo == 0)) out.push_back('-');
  for (int k = n - 1; k >= 0; --k) {
    out.push_back(buf[k]);
    if (k == v.scale && k != 0) out.push_back('.');
  }
}

bool AppendDateTime(double days, std::string& out) {
  if (!std::isfinite(days) || days < -657434.0 || days > 2958466.0) return false;
  // Round to whole seconds, then split: the whole days count from 1899-12-30 and the fraction is
  // always the time of day, whichever the sign.
  const double whole = std::trunc(days);
  // For -1.25 the day is -1 and the fraction 0.25, giving 1899-12-29 06:00:00.
  const double frac = std::fabs(days - whole);
  int64_t secs = std::llround(frac * 86400.0);
  int64_t day = static_cast<int64_t>(whole);
  // Rounding can reach a full day: 1.999999 becomes day 2 at 00:00:00.
  if (secs >= 86400) {
    secs -= 86400;
    ++day;  // the time of day runs forward on both sides of day 0
  }
  // Civil date from days since 1970-01-01 (1899-12-30 is day -25569).
  const int64_t z = day - 25569 + 719468;
  // Here z counts days from 0000-03-01. Years starting in March put the leap day last, so month
  // lengths follow one formula. Day 2 gives z 693901, era 4, year of era 299, day of year 306 and
  // mp 10, which is January 1; the year 1899 is then raised to 1900.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
  // Day 2958466 passes the range test above but is 10000-01-01, as is a last second of 9999
  // rounded up.
  if (y < 0 || y > 9999) return false;
  char buf[19];
  auto two = [&buf](int at, int64_t v) {
    buf[at] = static_cast<char>('0' + v / 10);
    buf[at + 1] = static_cast<char>('0' + v % 10);
  };
  two(0, y / 100);
  two(2, y % 100);
  buf[4] = '-';
  two(5, m);
  buf[7] = '-';
  two(8, d);
  buf[10] = ' ';
  two(11, secs / 3600);
  buf[13] = ':';
  two(14, secs / 60 % 60);
  buf[16] = ':';
  two(17, secs % 60);
  out.append(buf, sizeof buf);
  return true;
}

// A refused date gives an empty string, since AppendDateTime appends nothing when it returns
// false.
std::string FormatDateTime(double days) {
  std::string s;
  AppendDateTime(days, s);
  return s;
}

std::string FormatGuid(const std::string& b) {
  if (b.size() != 16) return {};
  auto u = [&b](size_t i) { return static_cast<unsigned>(static_cast<uint8_t>(b[i])); };
  char buf[40];
  // The first three groups are stored little-endian and are reversed here; the last eight bytes
  // keep their order. Bytes 00 to 0F print as {03020100-0504-0706-0809-0A0B0C0D0E0F}.
  std::snprintf(buf, sizeof buf, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                u(3), u(2), u(1), u(0), u(5), u(4), u(7), u(6), u(8), u(9), u(10), u(11), u(12), u(13), u(14),
                u(15));
  return buf;
}

}  // namespace jet
