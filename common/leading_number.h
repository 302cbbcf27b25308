// The number at the start of a text, read as the programs' Basic reads one.
//
// Leading blanks and tabs are skipped; then an optional sign, decimal digits with at most one
// decimal point, and an exponent ("E" or "D", an optional sign, digits) are read up to the first
// character that cannot continue the number. A text that does not start with a number reads as 0.
// Only ASCII digits count. Used where the programs take a number typed by the user or handed
// over on a command line.
//
// Thread safety: a pure function.
#pragma once

#include <QString>
#include <cstdint>

namespace singara {

// The number; ±infinity when its digits exceed the range of a double.
double ReadLeadingNumber(const QString& text);

// `x` rounded to the nearest whole number, halves to even (as the Basic's integer conversions
// round), into *out when the result lies in lo..hi; false otherwise (also for infinity and NaN).
bool RoundInto(double x, int64_t lo, int64_t hi, int64_t* out);

}  // namespace singara
