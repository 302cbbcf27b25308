/*
 * Does decimal arithmetic by integer work on 128-bit magnitudes, with the sign and the power of
 * ten kept apart. Add, Subtract and Multiply bring their operands to integers that can be
 * combined, then pass the result through Fit, which trims it to Jet's limits before Make packs it.
 * Dropped digits are rounded in DivideRounded, and Rescale moves a magnitude between scales for
 * Add, Compare and the integer conversions. The functions share no state, and those returning bool
 * do not write *out when they return false.
 */
#include "decimal.h"

#include <algorithm>

namespace jet::decimal {

namespace {

constexpr U128 kLimit = U128{1} << 96;

// Divides by 10^n, rounding as asked.
U128 DivideRounded(U128 magnitude, int n, Round round) {
  // 10^39 does not fit in U128, and a 128-bit magnitude divided by it is below one half, so both
  // modes round to 0.
  if (n > 38) return 0;
  const U128 f = Pow10(n);
  const U128 q = magnitude / f, r = magnitude % f;
  const U128 half = f / 2;
  // On a tie, half-even picks the even quotient: 25 over 10 gives 2 and 35 gives 4, while half
  // away from zero gives 3 and 4. With n = 0, f is 1 and r and half are both 0; the test that f is
  // even keeps this from counting as a tie.
  if (r > half || (r == half && f % 2 == 0 && (round == Round::kHalfAwayFromZero || q % 2 == 1)))
    return q + 1;
  return q;
}

// Brings a result within Jet's limits by dropping fraction digits; false when it cannot.
bool Fit(bool negative, int scale, U128 magnitude, Decimal* out) {
  // A scale above kMaxScale costs digits even when the magnitude already fits.
  while (scale > 0 && (scale > kMaxScale || magnitude >= kLimit)) {
    magnitude = DivideRounded(magnitude, 1, Round::kHalfEven);
    --scale;
  }
  if (magnitude >= kLimit) return false;
  *out = Make(negative, scale, magnitude);
  return true;
}

// Signed sum of two magnitudes at one scale.
bool SignedSum(bool na, U128 a, bool nb, U128 b, int scale, Decimal* out) {
  if (na == nb) {
    U128 sum;
    if (__builtin_add_overflow(a, b, &sum)) {
      // Rare: damaged magnitudes beyond 2^127. Lose one digit and try again.
      if (scale == 0) return false;
      // Both operands are now about a tenth of the U128 range at most, so the second call cannot
      // overflow again.
      return SignedSum(na, DivideRounded(a, 1, Round::kHalfEven), nb, DivideRounded(b, 1, Round::kHalfEven),
                       scale - 1, out);
    }
    return Fit(na, scale, sum, out);
  }
  // Taking the smaller from the larger keeps the unsigned difference from wrapping; the larger
  // gives the sign.
  if (a >= b) return Fit(na, scale, a - b, out);
  return Fit(nb, scale, b - a, out);
}

}  // namespace

Decimal Make(bool negative, int scale, U128 magnitude) {
  // Zero is stored without a sign, so callers may pass the sign of a result that rounded or
  // cancelled to nothing.
  return Decimal{negative && magnitude != 0, static_cast<uint8_t>(scale),
                 static_cast<uint64_t>(magnitude >> 64), static_cast<uint64_t>(magnitude)};
}

U128 Pow10(int n) {
  U128 p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

bool Rescale(U128 magnitude, int from, int to, Round round, U128* out) {
  if (to >= from) {
    if (to - from > 38) return magnitude == 0 ? (*out = 0, true) : false;
    const U128 f = Pow10(to - from);
    // Tested by division, before the multiplication could wrap.
    if (magnitude != 0 && magnitude > ~U128{0} / f) return false;
    *out = magnitude * f;
    return true;
  }
  *out = DivideRounded(magnitude, from - to, round);
  return true;
}

Decimal FromInt(int64_t i) {
  // Subtracting in U128 also handles the smallest int64, whose magnitude 2^63 has no positive
  // int64.
  const U128 m = i < 0 ? U128{0} - static_cast<U128>(i) : static_cast<U128>(i);
  return Make(i < 0, 0, m);
}

Decimal FromCurrency(int64_t scaled) {
  Decimal d = FromInt(scaled);
  d.scale = 4;
  return d;
}

double ToDouble(const Decimal& d) {
  const long double x = static_cast<long double>(Magnitude(d)) / static_cast<long double>(Pow10(d.scale));
  return static_cast<double>(d.negative ? -x : x);
}

namespace {

bool ToScaledInt(const Decimal& d, int scale, int64_t* out) {
  U128 m;
  if (!Rescale(Magnitude(d), d.scale, scale, Round::kHalfEven, &m)) return false;
  // The negative side reaches one further, to 2^63.
  const U128 max = d.negative ? U128{1} << 63 : (U128{1} << 63) - 1;
  if (m > max) return false;
  *out = d.negative ? static_cast<int64_t>(U128{0} - m) : static_cast<int64_t>(m);
  return true;
}

}  // namespace

bool ToInt(const Decimal& d, int64_t* out) { return ToScaledInt(d, 0, out); }
bool ToCurrency(const Decimal& d, int64_t* out) { return ToScaledInt(d, 4, out); }

std::string ToText(const Decimal& d) {
  U128 m = Magnitude(d);
  int scale = d.scale;
  while (scale > 0 && m % 10 == 0) {
    m /= 10;
    --scale;
  }
  std::string digits;
  // Digits come out lowest first, and zero still yields one. Padding then leaves a digit for the
  // whole part: 5 at scale 2 becomes 5, 0, 0 and reads 0.05.
  do {
    digits.push_back(static_cast<char>('0' + static_cast<int>(m % 10)));
    m /= 10;
  } while (m != 0);
  while (static_cast<int>(digits.size()) <= scale) digits.push_back('0');
  std::string out = d.negative ? "-" : "";
  for (int k = static_cast<int>(digits.size()) - 1; k >= 0; --k) {
    out.push_back(digits[static_cast<size_t>(k)]);
    if (k == scale && k != 0) out.push_back('.');
  }
  return out;
}

int Compare(const Decimal& a, const Decimal& b) {
  const bool za = a.hi == 0 && a.lo == 0, zb = b.hi == 0 && b.lo == 0;
  const int sa = za ? 0 : a.negative ? -1 : 1, sb = zb ? 0 : b.negative ? -1 : 1;
  if (sa != sb) return sa < sb ? -1 : 1;
  if (sa == 0) return 0;
  // Same sign: compare magnitudes at the larger scale; one that cannot be raised to it is the larger.
  U128 ma = Magnitude(a), mb = Magnitude(b);
  int c;
  if (a.scale <= b.scale) {
    U128 raised;
    c = !Rescale(ma, a.scale, b.scale, Round::kHalfEven, &raised) ? 1
        : raised < mb                                             ? -1
        : raised > mb                                             ? 1
                                                                  : 0;
  } else {
    U128 raised;
    c = !Rescale(mb, b.scale, a.scale, Round::kHalfEven, &raised) ? -1
        : ma < raised                                             ? -1
        : ma > raised                                             ? 1
                                                                  : 0;
  }
  // Among negatives the larger magnitude is the smaller number.
  return sa < 0 ? -c : c;
}

bool Add(const Decimal& a, const Decimal& b, Decimal* out) {
  int scale = std::max(a.scale, b.scale);
  U128 ma, mb;
  // Raise both to the larger scale; when that overflows, round to fewer digits.
  while (!(Rescale(Magnitude(a), a.scale, scale, Round::kHalfEven, &ma) &&
           Rescale(Magnitude(b), b.scale, scale, Round::kHalfEven, &mb))) {
    if (scale == 0) return false;
    // Each pass starts again from the original magnitudes, so this loop does not round an already
    // rounded value.
    --scale;
  }
  return SignedSum(a.negative, ma, b.negative, mb, scale, out);
}

bool Subtract(const Decimal& a, const Decimal& b, Decimal* out) {
  Decimal nb = b;
  nb.negative = !b.negative && (b.hi != 0 || b.lo != 0);
  return Add(a, nb, out);
}

bool Multiply(const Decimal& a, const Decimal& b, Decimal* out) {
  U128 ma = Magnitude(a), mb = Magnitude(b);
  int sa = a.scale, sb = b.scale;
  U128 product;
  // An overflowing product drops fraction digits of the operand with more of them.
  while (__builtin_mul_overflow(ma, mb, &product)) {
    if (sa == 0 && sb == 0) return false;
    if (sa >= sb) {
      ma = DivideRounded(ma, 1, Round::kHalfEven);
      --sa;
    } else {
      mb = DivideRounded(mb, 1, Round::kHalfEven);
      --sb;
    }
  }
  // Scales add in a product: 1.5 × 0.25 is 15 × 25 = 375 at scale 3, or 0.375.
  return Fit(a.negative != b.negative, sa + sb, product, out);
}

}  // namespace jet::decimal
