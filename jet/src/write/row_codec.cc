/*
 * Turns column values into the bytes of a Jet row. Coerce converts a value to the kind its column
 * type holds, or raises an error; EncodeFixed and EncodeText then produce bytes from the converted
 * value. EncodeRow runs this for each column of a table and assembles the row, handing memo and
 * OLE data to the caller's store and keeping in the row what that returns. The encoders rely on
 * Coerce having run first, since they repeat few of its checks.
 */
#include "write/row_codec.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "decimal.h"
#include "jet/field.h"
#include "jet/status.h"
#include "read/text.h"

namespace jet::write {
namespace {

[[noreturn]] void TypeMismatch(const Column& c) { Raise(Dao::kDataType, {}, "column '" + c.name + "'"); }
[[noreturn]] void Overflow(const Column& c) { Raise(Dao::kNumericOverflow, {}, "column '" + c.name + "'"); }

// The least magnitude that rounds to infinity as a float: FLT_MAX and half its last place.
constexpr double kPastSingle = 0x1.ffffffp127;

using decimal::U128;
using K = Value::Kind;

bool IsTextOrBytes(const Value& v) { return v.kind() == K::kText || v.kind() == K::kBinary; }

// `mag` / 10^`from` as a number of `to` decimal places, rounded half away from zero.
U128 Rescale(U128 mag, int from, int to, const Column& c) {
  U128 out;
  // Going from 2 places to 1, 12345 (123.45) becomes 1235 (123.5). A result that cannot be held is
  // reported as an overflow of the column.
  if (!decimal::Rescale(mag, from, to, decimal::Round::kHalfAwayFromZero, &out)) Overflow(c);
  return out;
}

// Gives the value as a whole number, rounding any fraction. Kinds not listed, text and dates among
// them, raise a type mismatch.
int64_t AsInteger(const Column& c, const Value& v) {
  switch (v.kind()) {
    case K::kInt:
    case K::kBool:
      return v.AsInt();
    case K::kDouble: {
      const double d = v.AsDouble();
      // The limit lies just under 2^63 (about 9.223e18), so the cast below cannot overflow.
      if (!std::isfinite(d) || std::fabs(d) > 9.2e18) Overflow(c);
      // In the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
      return static_cast<int64_t>(std::nearbyint(d));
    }
    case K::kCurrency: {
      const int64_t m = v.AsCurrency();
      // Currency counts ten-thousandths. Division truncates towards zero, so half a unit is added
      // away from zero first: 25000 (2.5) gives 3 and -25000 gives -3.
      return (m + (m >= 0 ? 5000 : -5000)) / 10000;
    }
    case K::kDecimal: {
      const Decimal d = v.decimal();
      const U128 whole = Rescale(decimal::Magnitude(d), d.scale, 0, c);
      if (whole > U128{std::numeric_limits<int64_t>::max()}) Overflow(c);
      return d.negative ? -static_cast<int64_t>(whole) : static_cast<int64_t>(whole);
    }
    default:
      TypeMismatch(c);
  }
}

double AsDouble(const Column& c, const Value& v) {
  if (!v.is_numeric()) TypeMismatch(c);
  return v.AsDouble();
}

// `v` as a Decimal of the column's precision and scale; 3349 when it has too many digits.
Decimal ToDecimal(const Column& c, const Value& v) {
  // For these columns `lcid` carries the precision in its low byte and the scale above it: 0x020A
  // means 10 digits, 2 of them decimals. A zero precision is read as 18.
  const int precision = (c.lcid & 0xFF) != 0 ? c.lcid & 0xFF : 18;
  const int scale = c.lcid >> 8;
  bool negative = false;
  U128 mag = 0;
  if (v.kind() == K::kDecimal) {
    const Decimal d = v.decimal();
    negative = d.negative;
    mag = Rescale(decimal::Magnitude(d), d.scale, scale, c);
  } else if (v.kind() == K::kCurrency) {
    const int64_t m = v.AsCurrency();
    negative = m < 0;
    // Negating in 128 bits also works for the lowest int64_t, which has no positive counterpart in
    // 64 bits.
    mag = Rescale(negative ? U128{0} - static_cast<U128>(m) : static_cast<U128>(m), 4, scale, c);
  } else if (v.kind() == K::kInt || v.kind() == K::kBool) {
    const int64_t i = AsInteger(c, v);
    negative = i < 0;
    mag = Rescale(negative ? U128{0} - static_cast<U128>(i) : static_cast<U128>(i), 0, scale, c);
  } else if (v.kind() == K::kDouble) {
    const double x = v.AsDouble();
    if (!std::isfinite(x)) Overflow(c);
    negative = x < 0;
    const long double scaled =
        std::fabs(static_cast<long double>(x)) * static_cast<long double>(decimal::Pow10(scale));
    // This bound is tested before the cast because a larger number might not fit in 128 bits.
    if (scaled >= 1e38L) Raise(Dao::kFieldOverflow, {}, "column '" + c.name + "'");
    mag = static_cast<U128>(std::nearbyint(scaled));
  } else {
    TypeMismatch(c);
  }
  // The digits are counted after rounding: the decimal 9.995 in a column of precision 3 and scale
  // 2 becomes 1000, which is no longer below 10^3, and is refused.
  if (mag >= decimal::Pow10(precision)) Raise(Dao::kFieldOverflow, {}, "column '" + c.name + "'");
  return decimal::Make(negative, scale, mag);
}

void PutBigDouble(Bytes& out, size_t at, double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  Put64(out, at, bits);
}

// Encodes a value that Coerce has already converted for this column; integer ranges are not tested
// again here.
Bytes EncodeFixed(const Column& c, const Value& v) {
  // Types without a size of their own, such as fixed-length text, take the column's length. The
  // buffer starts zeroed.
  Bytes out(FixedSize(c.type) != 0 ? FixedSize(c.type) : c.length);
  switch (c.type) {
    case kByte:
      Put8(out, 0, static_cast<uint32_t>(v.AsInt()));
      break;
    case kInt:
      Put16(out, 0, static_cast<uint32_t>(v.AsInt()));
      break;
    case kLong:
      Put32(out, 0, static_cast<uint32_t>(v.AsInt()));
      break;
    case kMoney:
      Put64(out, 0, static_cast<uint64_t>(v.AsCurrency()));
      break;
    case kFloat: {
      float f = static_cast<float>(v.AsDouble());
      uint32_t bits;
      std::memcpy(&bits, &f, 4);
      Put32(out, 0, bits);
      break;
    }
    case kDouble:
      PutBigDouble(out, 0, v.AsDouble());
      break;
    case kDateTime:
      PutBigDouble(out, 0, v.AsDouble());
      break;
    case kNumeric: {
      // A sign byte, then the magnitude as four 32-bit little-endian words, most significant first.
      const Decimal d = v.decimal();
      Put8(out, 0, d.negative ? 0x80 : 0);
      Put32(out, 1, static_cast<uint32_t>(d.hi >> 32));
      Put32(out, 5, static_cast<uint32_t>(d.hi));
      Put32(out, 9, static_cast<uint32_t>(d.lo >> 32));
      Put32(out, 13, static_cast<uint32_t>(d.lo));
      break;
    }
    case kGuid: {
      // Coerce lets only 16-byte values through for this type.
      const auto b = AsBytes(v.text());
      std::copy(b.begin(), b.end(), out.begin());
      break;
    }
    case kText: {
      // Fixed-length text: UCS-2, padded with blanks to the column's length.
      const Bytes b = EncodeText(v.text(), false);
      if (b.size() > out.size()) Raise(Dao::kFieldTooSmall, {}, "column '" + c.name + "'");
      std::copy(b.begin(), b.end(), out.begin());
      // Only the low byte of each blank is written, as the high one is already zero. "abc" in a
      // 10-byte column takes 6 bytes and is followed by two blanks.
      for (size_t i = b.size(); i + 1 < out.size(); i += 2) Put8(out, i, ' ');
      break;
    }
    default:
      Raise(Dao::kNotSupported, {}, "column '" + c.name + "' has a type this engine does not write");
  }
  return out;
}

}  // namespace

namespace {

// Calls fn(unit) for each UTF-16 unit of well-formed UTF-8 `s`: one a character, two (a
// surrogate pair) for one past U+FFFF.
template <typename Fn>
void ForEachUnit(const std::string& s, Fn fn) {
  const size_t n = s.size();
  for (size_t i = 0; i < n;) {
    const auto c = static_cast<uint8_t>(s[i]);
    if (c < 0x80) {
      fn(uint32_t{c});
      ++i;
      continue;
    }
    uint32_t cp;
    i += DecodeUtf8(s, i, cp);
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600 after the subtraction: its upper bits, 0x3D, give 0xD83D and its low
      // ten bits, 0x200, give 0xDE00.
      fn(0xD800 + ((cp - 0x10000) >> 10));
      fn(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      fn(cp);
    }
  }
}

}  // namespace

// Raises a conversion error that gives the offset of the first bad byte; `where` opens the
// message. ForEachUnit depends on this check having passed.
void RefuseMalformedText(const std::string& utf8, const std::string& where) {
  const size_t bad = FindInvalidUtf8(utf8);
  if (bad != std::string::npos)
    Raise(Dao::kConversion, {}, where + ": the text is not UTF-8 (byte " + std::to_string(bad) + ")");
}

size_t TextLength(const std::string& utf8) { return Utf16Length(utf8); }

// Walks the text twice: once to count the units and see whether each fits in one byte, then to
// fill a buffer of exactly the right size.
Bytes EncodeText(const std::string& utf8, bool may_compress) {
  RefuseMalformedText(utf8, "text value");
  size_t count = 0;
  bool compressible = may_compress;
  ForEachUnit(utf8, [&](uint32_t u) {
    ++count;
    if (u == 0 || u > 0xFF) compressible = false;
  });
  // The compressed form costs a 2-byte mark and one byte a unit, so it gains only from three units
  // on: 5 bytes against 6, while two units take 4 either way.
  compressible = compressible && count > 2;
  Bytes out;
  if (compressible) {
    out.resize(count + 2);
    std::byte* w = out.data();
    *w++ = std::byte{0xFF};
    *w++ = std::byte{0xFE};
    ForEachUnit(utf8, [&](uint32_t u) { *w++ = static_cast<std::byte>(u); });
  } else {
    out.resize(count * 2);
    std::byte* w = out.data();
    ForEachUnit(utf8, [&](uint32_t u) {
      *w++ = static_cast<std::byte>(u & 0xFF);
      *w++ = static_cast<std::byte>(u >> 8);
    });
  }
  return out;
}

// Null passes through for every column type. `range` matters only to Single, Double and date
// columns; integer, currency and decimal limits hold in both modes.
Value Coerce(const Column& c, const Value& v, Range range) {
  if (v.is_null()) return v;
  switch (c.type) {
    case kBool:
      if (v.kind() == K::kBool) return v;
      // The number is rounded before the test, so 0.4 becomes false.
      return Value::Bool(AsInteger(c, v) != 0);
    case kByte:
    case kInt:
    case kLong: {
      if (IsTextOrBytes(v)) TypeMismatch(c);
      int64_t i = AsInteger(c, v);
      int64_t lo = c.type == kByte ? 0 : c.type == kInt ? -32768 : std::numeric_limits<int32_t>::min();
      int64_t hi = c.type == kByte ? 255 : c.type == kInt ? 32767 : std::numeric_limits<int32_t>::max();
      // The range applies to the rounded value: for a Byte column 255.4 is stored as 255, while
      // 255.5 rounds to 256 and overflows.
      if (i < lo || i > hi) Overflow(c);
      return Value::Int(i);
    }
    case kMoney: {
      if (v.kind() == K::kCurrency) return v;
      if (v.kind() == K::kInt) {
        const int64_t i = v.AsInt();
        // Dividing the limits instead of multiplying the value keeps the test itself from
        // overflowing.
        if (i > INT64_MAX / 10000 || i < INT64_MIN / 10000) Overflow(c);
        return Value::Currency(i * 10000);
      }
      if (v.kind() == K::kDecimal) {
        int64_t scaled;
        if (!decimal::ToCurrency(v.decimal(), &scaled)) Overflow(c);
        return Value::Currency(scaled);
      }
      double d = AsDouble(c, v);
      // 9.2e14 times 10000 is 9.2e18, still inside int64_t.
      if (!std::isfinite(d) || std::fabs(d) > 9.2e14) Overflow(c);
      return Value::Currency(static_cast<int64_t>(std::nearbyint(d * 10000.0)));
    }
    case kFloat:
    case kDouble: {
      if (IsTextOrBytes(v)) TypeMismatch(c);
      double d = AsDouble(c, v);
      // Neither infinity nor NaN is a value of either type; a Single takes what rounds to a float.
      if (range == Range::kChecked &&
          (!std::isfinite(d) || (c.type == kFloat && std::fabs(d) >= kPastSingle)))
        Overflow(c);
      return Value::Double(d);
    }
    case kDateTime: {
      if (v.kind() != K::kDate && IsTextOrBytes(v)) TypeMismatch(c);
      const double days = AsDouble(c, v);
      if (range == Range::kChecked && !IsDateInRange(days)) Overflow(c);
      return v.kind() == K::kDate ? v : Value::Date(days);
    }
    case kText:
    case kMemo:
      if (v.kind() == K::kText) {
        RefuseMalformedText(v.text(), "column '" + c.name + "'");
        return v;
      }
      // Integers are the only other kind written as text; the rest are a type mismatch.
      if (v.kind() == K::kInt) return Value::Text(std::to_string(v.AsInt()));
      TypeMismatch(c);
    case kNumeric:
      return Value::Decimal(ToDecimal(c, v));
    case kGuid:
      if (v.kind() == K::kBinary && v.text().size() == 16) return v;
      TypeMismatch(c);
    case kBinary:
    case kOle:
      if (v.kind() == K::kBinary) return v;
      if (v.kind() == K::kText) return Value::Binary(v.text());
      TypeMismatch(c);
    default:
      Raise(Dao::kNotSupported, {}, "column '" + c.name + "' has a type this engine does not write");
  }
}

// `values` must hold one entry for each of `def.columns`, in the same order. The row is built
// front to back: column count, fixed area, variable data, the offsets of that data with their
// count, and last the bit mask.
Bytes EncodeRow(const TableDef& def, const std::vector<Value>& values, const LongValueStore& store) {
  const uint16_t ncols = std::max<uint16_t>(def.max_columns, static_cast<uint16_t>(def.columns.size()));
  const uint16_t nvar = def.VarColumnCount();
  const uint16_t fixed_size = def.FixedAreaSize();
  Bytes row;
  Add16(row, ncols);
  // The fixed area has its full size from the start, so a null column leaves zeros in its place
  // and the others keep their offsets.
  row.resize(2 + fixed_size);
  Bytes mask((ncols + 7) / 8);
  std::vector<Bytes> var(nvar);
  std::vector<bool> var_set(nvar, false);
  for (size_t i = 0; i < def.columns.size(); ++i) {
    const Column& c = def.columns[i];
    // With kAsStored the limits on Single, Double and date values are not applied here.
    Value v = Coerce(c, values[i], Range::kAsStored);
    if (v.is_null()) continue;
    if (c.type == kBool) {
      // A Boolean lives in the mask alone, its bit being the value, so null and false are stored
      // alike.
      if (v.AsBool()) Put8(mask, c.number / 8, Get8(mask, c.number / 8) | 1u << (c.number % 8));
      continue;
    }
    // A set bit means that the column has a value: column 10 is bit 2 of byte 1.
    Put8(mask, c.number / 8, Get8(mask, c.number / 8) | 1u << (c.number % 8));
    if (c.fixed()) {
      Bytes b = EncodeFixed(c, v);
      size_t at = 2 + c.fixed_offset;
      if (at + b.size() > row.size()) ThrowCorrupt("", "column '" + c.name + "' lies past the fixed area");
      std::copy(b.begin(), b.end(), row.begin() + static_cast<long>(at));
      continue;
    }
    Bytes data;
    if (c.type == kText) {
      const std::string& s = v.text();
      // The column length is in bytes at two a unit, so a length of 20 takes 10 units, even where
      // compression would make the text shorter.
      if (TextLength(s) * 2 > c.length) Raise(Dao::kFieldTooSmall, {}, "column '" + c.name + "'");
      data = EncodeText(s, c.ext_flags & kColumnCompressedUnicode);
    } else if (c.type == kBinary) {
      const auto b = AsBytes(v.text());
      data.assign(b.begin(), b.end());
      if (data.size() > c.length) Raise(Dao::kFieldTooSmall, {}, "column '" + c.name + "'");
    } else if (c.type == kMemo) {
      const std::string& s = v.text();
      // Memo text of more than 1024 units is stored uncompressed whatever the column's flag says.
      data = store(c, EncodeText(s, (c.ext_flags & kColumnCompressedUnicode) && TextLength(s) <= 1024));
    } else if (c.type == kOle) {
      const auto b = AsBytes(v.text());
      data = store(c, Bytes(b.begin(), b.end()));
    } else {
      data = EncodeFixed(c, v);  // a number kept among the variable columns
    }
    if (c.var_index < nvar) {
      // Data is collected by variable index first, because the columns may come in another order
      // than their slots.
      var[c.var_index] = std::move(data);
      var_set[c.var_index] = true;
    }
  }
  std::vector<uint16_t> offsets(nvar);
  for (uint16_t k = 0; k < nvar; ++k) {
    // Offsets count from the start of the row. A null column adds no data, so its offset equals
    // the next one.
    offsets[k] = static_cast<uint16_t>(row.size());
    AddBytes(row, var[k]);
  }
  if (nvar > 0) {
    Add16(row, static_cast<uint32_t>(row.size()));  // end of the variable data
    // The offsets run backwards from the end mark. With 4 fixed bytes and variable values of 5 and
    // 3 bytes, the data starts at 6 and 11 and ends at 14, so the row continues with 14, 11, 6 and
    // the count 2.
    for (int k = nvar - 1; k >= 0; --k) Add16(row, offsets[k]);
    Add16(row, nvar);
  }
  AddBytes(row, mask);
  return row;
}

}  // namespace jet::write
