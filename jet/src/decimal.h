// Exact arithmetic on Jet's Decimal numbers (jet::Decimal): the conversions of jet::Value, the
// SQL operators and the writer's fitting of a value to a column's precision and scale.
//
// A magnitude is handled as an unsigned 128-bit integer. Results of arithmetic keep Jet's limits:
// at most 28 digits after the point and a magnitude below 2^96; a result beyond them loses digits
// of its fraction (rounded half to even) until it fits, and fails only when its whole part does
// not fit. Pure functions.
#pragma once

#include <cstdint>
#include <string>

#include "jet/field.h"

namespace jet::decimal {

__extension__ typedef unsigned __int128 U128;

constexpr int kMaxScale = 28;

enum class Round { kHalfEven, kHalfAwayFromZero };

inline U128 Magnitude(const Decimal& d) { return U128{d.hi} << 64 | d.lo; }
Decimal Make(bool negative, int scale, U128 magnitude);
// 10^n for n in 0..38.
U128 Pow10(int n);

// `magnitude` / 10^`from` written with `to` digits after the point into *out; false when that
// does not fit in 128 bits.
bool Rescale(U128 magnitude, int from, int to, Round round, U128* out);

Decimal FromInt(int64_t i);
Decimal FromCurrency(int64_t scaled);
double ToDouble(const Decimal& d);
// The whole number nearest `d` (half to even); false when it does not fit an int64.
bool ToInt(const Decimal& d, int64_t* out);
// `d` × 10,000 rounded half to even; false when it does not fit an int64.
bool ToCurrency(const Decimal& d, int64_t* out);
// "-12.34": exact, trailing zeros of the fraction dropped, no point for a whole number.
std::string ToText(const Decimal& d);

// -1, 0, 1 as `a` is less than, equal to or greater than `b` (1.5 equals 1.50).
int Compare(const Decimal& a, const Decimal& b);
// a + b, a - b, a × b within Jet's limits; false on overflow.
bool Add(const Decimal& a, const Decimal& b, Decimal* out);
bool Subtract(const Decimal& a, const Decimal& b, Decimal* out);
bool Multiply(const Decimal& a, const Decimal& b, Decimal* out);

}  // namespace jet::decimal
