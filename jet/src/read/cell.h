// The values a row's columns decode to (cells).
//
// Cell is a small tagged type meant to be reused: decoding into the same Cell again keeps the
// capacity of its byte buffer, so a scan over many rows allocates little. Integers of every width
// are kInt; Currency is kCurrency, an int64 scaled by 10^4; Date/Time is kDate, days since
// 1899-12-30 as a double; Decimal is kDecimal, an unsigned 128-bit magnitude with sign and scale.
// Text is UTF-8 in `bytes`, Binary/OLE raw bytes, a GUID its 16 bytes as stored.
//
// Plain value type.
#pragma once

#include <cstdint>
#include <string>

#include "jet/field.h"

namespace jet {

enum class CellKind : uint8_t {
  kNull,
  kBool,
  kInt,       // Byte, Integer, Long Integer
  kCurrency,  // i = amount × 10^4
  kSingle,    // d holds the float's value
  kDouble,
  kDate,     // d = days since 1899-12-30; the fraction is the time of day, also when negative
  kDecimal,  // hi:lo magnitude, negative, scale, precision
  kText,     // bytes = UTF-8
  kBinary,   // bytes = raw
  kGuid,     // bytes = 16 bytes as stored
};

struct Cell {
  CellKind kind = CellKind::kNull;
  bool negative = false;    // kDecimal
  uint8_t precision = 0;    // kDecimal
  uint8_t scale = 0;        // kDecimal
  int64_t i = 0;            // kBool (0/1), kInt, kCurrency
  double d = 0;             // kSingle, kDouble, kDate
  uint64_t hi = 0, lo = 0;  // kDecimal magnitude
  std::string bytes;        // kText, kBinary, kGuid

  bool is_null() const { return kind == CellKind::kNull; }
};

// The cell as the engine's value (Single and Double as kDouble, a GUID as its 16 bytes).
jet::Value CellValue(const Cell& c);

// Decimal text of a Currency amount ("12.34", "-0.5", "3"): exact, trailing fraction zeros dropped.
void AppendCurrency(int64_t scaled, std::string& out);

// Decimal text of a Decimal value ("-12.340" keeps its scale's digits).
void AppendDecimal(const Cell& v, std::string& out);

// "YYYY-MM-DD HH:MM:SS", rounded to the nearest second. Days out of the years 100-9999 give
// an empty string (Append: append nothing and return false).
std::string FormatDateTime(double days);
bool AppendDateTime(double days, std::string& out);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" from 16 stored bytes (the first three groups little-endian).
std::string FormatGuid(const std::string& bytes16);

}  // namespace jet
