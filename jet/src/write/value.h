// Values of columns as the write path takes and gives them.
//
// Text is UTF-8; Currency is its stored form (units of 1/10,000); Date/Time is days since
// 1899-12-30 with the time of day as the fraction; Decimal its exact stored form. Integers of every width
// travel as int64_t, Single and Double as double. Plain value types.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "write/bytes.h"

namespace jet::write {

struct Currency {
  int64_t scaled = 0;  // value * 10,000
  bool operator==(const Currency&) const = default;
};

struct DateTime {
  double days = 0;
  bool operator==(const DateTime&) const = default;
};

// A Decimal as stored: a 128-bit magnitude (hi:lo), a sign and the number of digits after the point.
struct Decimal {
  bool negative = false;
  uint8_t scale = 0;
  uint64_t hi = 0, lo = 0;
  bool operator==(const Decimal&) const = default;
};

using Value =
    std::variant<std::monostate, bool, int64_t, double, std::string, Bytes, Currency, DateTime, Decimal>;

inline bool IsNull(const Value& v) { return std::holds_alternative<std::monostate>(v); }

// A row's values by column name (any letter case); columns left out are Null or take their
// default.
using NamedValues = std::vector<std::pair<std::string, Value>>;

}  // namespace jet::write
