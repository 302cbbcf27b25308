#include "write/row_codec.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "jet/status.h"

namespace jet::write {
namespace {

[[noreturn]] void TypeMismatch(const Column& c) { Raise(Dao::kDataType, {}, "column '" + c.name + "'"); }
[[noreturn]] void Overflow(const Column& c) { Raise(Dao::kNumericOverflow, {}, "column '" + c.name + "'"); }

int64_t AsInteger(const Column& c, const Value& v) {
  if (auto* i = std::get_if<int64_t>(&v)) return *i;
  if (auto* b = std::get_if<bool>(&v)) return *b ? -1 : 0;
  if (auto* d = std::get_if<double>(&v)) {
    if (!std::isfinite(*d) || std::fabs(*d) > 9.2e18) Overflow(c);
    return static_cast<int64_t>(std::nearbyint(*d));
  }
  if (auto* m = std::get_if<Currency>(&v)) return (m->scaled + (m->scaled >= 0 ? 5000 : -5000)) / 10000;
  TypeMismatch(c);
}

double AsDouble(const Column& c, const Value& v) {
  if (auto* d = std::get_if<double>(&v)) return *d;
  if (auto* i = std::get_if<int64_t>(&v)) return static_cast<double>(*i);
  if (auto* b = std::get_if<bool>(&v)) return *b ? -1 : 0;
  if (auto* m = std::get_if<Currency>(&v)) return static_cast<double>(m->scaled) / 10000.0;
  if (auto* t = std::get_if<DateTime>(&v)) return t->days;
  TypeMismatch(c);
}

void PutBigDouble(Bytes& out, size_t at, double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  Put64(out, at, bits);
}

Bytes EncodeFixed(const Column& c, const Value& v) {
  Bytes out(FixedSize(c.type));
  switch (c.type) {
    case kTypeByte: Put8(out, 0, static_cast<uint32_t>(std::get<int64_t>(v))); break;
    case kTypeInt: Put16(out, 0, static_cast<uint32_t>(std::get<int64_t>(v))); break;
    case kTypeLong: Put32(out, 0, static_cast<uint32_t>(std::get<int64_t>(v))); break;
    case kTypeMoney: Put64(out, 0, static_cast<uint64_t>(std::get<Currency>(v).scaled)); break;
    case kTypeFloat: {
      float f = static_cast<float>(std::get<double>(v));
      uint32_t bits;
      std::memcpy(&bits, &f, 4);
      Put32(out, 0, bits);
      break;
    }
    case kTypeDouble: PutBigDouble(out, 0, std::get<double>(v)); break;
    case kTypeDateTime: PutBigDouble(out, 0, std::get<DateTime>(v).days); break;
    default:
      Raise(Dao::kNotSupported, {}, "column '" + c.name + "' has a type this engine does not write");
  }
  return out;
}

Value DecodeFixed(const Column& c, std::span<const std::byte> b) {
  switch (c.type) {
    case kTypeByte: return int64_t{Get8(b, 0)};
    case kTypeInt: return int64_t{static_cast<int16_t>(Get16(b, 0))};
    case kTypeLong: return int64_t{static_cast<int32_t>(Get32(b, 0))};
    case kTypeMoney: return Currency{static_cast<int64_t>(Get64(b, 0))};
    case kTypeFloat: {
      uint32_t bits = Get32(b, 0);
      float f;
      std::memcpy(&f, &bits, 4);
      return static_cast<double>(f);
    }
    case kTypeDouble: case kTypeDateTime: {
      uint64_t bits = Get64(b, 0);
      double d;
      std::memcpy(&d, &bits, 8);
      if (c.type == kTypeDouble) return d;
      return DateTime{d};
    }
    default: return Bytes(b.begin(), b.end());
  }
}

}  // namespace

namespace {

// Calls fn(code point) for each character of `s`, decoding as Utf8ToCodePoints does.
template <typename Fn>
void ForEachCodePoint(const std::string& s, Fn fn) {
  const size_t n = s.size();
  for (size_t i = 0; i < n;) {
    uint8_t c = static_cast<uint8_t>(s[i]);
    if (c < 0x80) {
      fn(uint32_t{c});
      ++i;
    } else if ((c & 0xE0) == 0xC0 && i + 1 < n) {
      fn((c & 0x1Fu) << 6 | (static_cast<uint8_t>(s[i + 1]) & 0x3Fu));
      i += 2;
    } else if ((c & 0xF0) == 0xE0 && i + 2 < n) {
      fn((c & 0x0Fu) << 12 | (static_cast<uint8_t>(s[i + 1]) & 0x3Fu) << 6 | (static_cast<uint8_t>(s[i + 2]) & 0x3Fu));
      i += 3;
    } else {
      fn(uint32_t{0xFFFD});
      i += (c & 0xF8) == 0xF0 && i + 3 < n ? 4 : 1;
    }
  }
}

}  // namespace

size_t TextLength(const std::string& utf8) {
  size_t n = 0;
  ForEachCodePoint(utf8, [&](uint32_t) { ++n; });
  return n;
}

Bytes EncodeText(const std::string& utf8, bool may_compress) {
  size_t count = 0;
  bool compressible = may_compress;
  ForEachCodePoint(utf8, [&](uint32_t cp) {
    ++count;
    if (cp == 0 || cp > 0xFF) compressible = false;
  });
  compressible = compressible && count > 2;
  Bytes out;
  if (compressible) {
    out.resize(count + 2);
    std::byte* w = out.data();
    *w++ = std::byte{0xFF};
    *w++ = std::byte{0xFE};
    ForEachCodePoint(utf8, [&](uint32_t cp) { *w++ = static_cast<std::byte>(cp); });
  } else {
    out.resize(count * 2);
    std::byte* w = out.data();
    ForEachCodePoint(utf8, [&](uint32_t cp) {
      *w++ = static_cast<std::byte>(cp & 0xFF);
      *w++ = static_cast<std::byte>(cp >> 8);
    });
  }
  return out;
}

namespace {

// Writes the UTF-8 form of `cp` (at most 3 bytes: text here is UCS-2) at `out`; returns the end.
inline char* PutUtf8(uint32_t cp, char* out) {
  if (cp < 0x80) {
    *out++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<char>(0xC0 | cp >> 6);
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out++ = static_cast<char>(0xE0 | cp >> 12);
    *out++ = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

}  // namespace

std::string DecodeText(std::span<const std::byte> b) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(b.data());
  const size_t n = b.size();
  std::string out(n * 2 + 2, '\0');  // room for the longest UTF-8 form of either encoding
  char* w = out.data();
  if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
    bool compressed = true;
    for (size_t i = 2; i < n;) {
      if (p[i] == 0) {
        compressed = !compressed;
        ++i;
      } else if (compressed) {
        w = PutUtf8(p[i++], w);
      } else {
        if (i + 1 >= n) break;
        w = PutUtf8(static_cast<uint32_t>(p[i] | p[i + 1] << 8), w);
        i += 2;
      }
    }
  } else {
    for (size_t i = 0; i + 1 < n; i += 2) w = PutUtf8(static_cast<uint32_t>(p[i] | p[i + 1] << 8), w);
  }
  out.resize(static_cast<size_t>(w - out.data()));
  return out;
}

Value Coerce(const Column& c, const Value& v) {
  if (IsNull(v)) return v;
  switch (c.type) {
    case kTypeBool:
      if (auto* b = std::get_if<bool>(&v)) return *b;
      return AsInteger(c, v) != 0;
    case kTypeByte: case kTypeInt: case kTypeLong: {
      if (std::holds_alternative<std::string>(v) || std::holds_alternative<Bytes>(v)) TypeMismatch(c);
      int64_t i = AsInteger(c, v);
      int64_t lo = c.type == kTypeByte ? 0 : c.type == kTypeInt ? -32768 : std::numeric_limits<int32_t>::min();
      int64_t hi = c.type == kTypeByte ? 255 : c.type == kTypeInt ? 32767 : std::numeric_limits<int32_t>::max();
      if (i < lo || i > hi) Overflow(c);
      return i;
    }
    case kTypeMoney: {
      if (auto* m = std::get_if<Currency>(&v)) return *m;
      if (auto* i = std::get_if<int64_t>(&v)) return Currency{*i * 10000};
      double d = AsDouble(c, v);
      if (!std::isfinite(d) || std::fabs(d) > 9.2e14) Overflow(c);
      return Currency{static_cast<int64_t>(std::nearbyint(d * 10000.0))};
    }
    case kTypeFloat: case kTypeDouble: {
      if (std::holds_alternative<std::string>(v) || std::holds_alternative<Bytes>(v)) TypeMismatch(c);
      double d = AsDouble(c, v);
      if (c.type == kTypeFloat && std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) Overflow(c);
      return d;
    }
    case kTypeDateTime:
      if (auto* t = std::get_if<DateTime>(&v)) return *t;
      if (std::holds_alternative<std::string>(v) || std::holds_alternative<Bytes>(v)) TypeMismatch(c);
      return DateTime{AsDouble(c, v)};
    case kTypeText: case kTypeMemo:
      if (auto* s = std::get_if<std::string>(&v)) return *s;
      if (auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
      TypeMismatch(c);
    case kTypeBinary: case kTypeOle:
      if (auto* b = std::get_if<Bytes>(&v)) return *b;
      if (auto* s = std::get_if<std::string>(&v)) return Bytes(AsBytes(*s).begin(), AsBytes(*s).end());
      TypeMismatch(c);
    default:
      Raise(Dao::kNotSupported, {}, "column '" + c.name + "' has a type this engine does not write");
  }
}

Bytes EncodeRow(const TableDef& def, const std::vector<Value>& values, const LongValueStore& store) {
  const uint16_t ncols = std::max<uint16_t>(def.max_columns, static_cast<uint16_t>(def.columns.size()));
  const uint16_t nvar = def.VarColumnCount();
  const uint16_t fixed_size = def.FixedAreaSize();
  Bytes row;
  Add16(row, ncols);
  row.resize(2 + fixed_size);
  Bytes mask((ncols + 7) / 8);
  std::vector<Bytes> var(nvar);
  std::vector<bool> var_set(nvar, false);
  for (size_t i = 0; i < def.columns.size(); ++i) {
    const Column& c = def.columns[i];
    Value v = Coerce(c, values[i]);
    if (IsNull(v)) continue;
    if (c.type == kTypeBool) {
      if (std::get<bool>(v)) Put8(mask, c.number / 8, Get8(mask, c.number / 8) | 1u << (c.number % 8));
      continue;
    }
    Put8(mask, c.number / 8, Get8(mask, c.number / 8) | 1u << (c.number % 8));
    if (c.fixed()) {
      Bytes b = EncodeFixed(c, v);
      size_t at = 2 + c.fixed_offset;
      if (at + b.size() > row.size()) ThrowCorrupt("", "column '" + c.name + "' lies past the fixed area");
      std::copy(b.begin(), b.end(), row.begin() + static_cast<long>(at));
      continue;
    }
    Bytes data;
    if (c.type == kTypeText) {
      const auto& s = std::get<std::string>(v);
      if (TextLength(s) * 2 > c.length) Raise(Dao::kFieldTooSmall, {}, "column '" + c.name + "'");
      data = EncodeText(s, c.ext_flags & kColExtCompressed);
    } else if (c.type == kTypeBinary) {
      data = std::get<Bytes>(v);
      if (data.size() > c.length) Raise(Dao::kFieldTooSmall, {}, "column '" + c.name + "'");
    } else if (c.type == kTypeMemo) {
      const auto& s = std::get<std::string>(v);
      data = store(c, EncodeText(s, (c.ext_flags & kColExtCompressed) && TextLength(s) <= 1024));
    } else if (c.type == kTypeOle) {
      data = store(c, std::get<Bytes>(v));
    } else {
      data = EncodeFixed(c, v);  // a number kept among the variable columns
    }
    if (c.var_index < nvar) {
      var[c.var_index] = std::move(data);
      var_set[c.var_index] = true;
    }
  }
  std::vector<uint16_t> offsets(nvar);
  for (uint16_t k = 0; k < nvar; ++k) {
    offsets[k] = static_cast<uint16_t>(row.size());
    AddBytes(row, var[k]);
  }
  if (nvar > 0) {
    Add16(row, static_cast<uint32_t>(row.size()));  // end of the variable data
    for (int k = nvar - 1; k >= 0; --k) Add16(row, offsets[k]);
    Add16(row, nvar);
  }
  AddBytes(row, mask);
  return row;
}

std::vector<Value> DecodeRow(const TableDef& def, std::span<const std::byte> row, const LongValueLoad& load,
                             const std::string& file) {
  auto bad = [&](const std::string& what) { ThrowCorrupt(file, "table definition " + std::to_string(def.page) + ": row " + what); };
  if (row.size() < 2) bad("too short");
  uint16_t ncols = Get16(row, 0);
  size_t mask_len = (ncols + 7u) / 8;
  if (mask_len + 2 > row.size()) bad("has no room for its null mask");
  size_t end = row.size();
  auto mask = row.subspan(end - mask_len, mask_len);
  const uint16_t nvar_def = def.VarColumnCount();
  uint16_t nvar = 0;
  size_t var_table_end = end - mask_len;  // points just after the var count
  if (nvar_def > 0) {
    if (var_table_end < 4) bad("has no variable column table");
    nvar = Get16(row, var_table_end - 2);
    if (var_table_end < 4 + 2u * nvar) bad("has a variable column table past its start");
  }
  auto var_offset = [&](uint16_t k) -> size_t { return Get16(row, var_table_end - 4 - 2u * k); };
  size_t eod = nvar_def > 0 ? Get16(row, var_table_end - 4 - 2u * nvar) : 0;
  std::vector<Value> out(def.columns.size());
  for (size_t i = 0; i < def.columns.size(); ++i) {
    const Column& c = def.columns[i];
    bool present = c.number < ncols && ((Get8(mask, c.number / 8) >> (c.number % 8)) & 1);
    if (c.type == kTypeBool) {
      out[i] = c.number < ncols ? Value(present) : Value();
      continue;
    }
    if (!present) continue;
    if (c.fixed()) {
      size_t at = 2 + c.fixed_offset;
      if (at + FixedSize(c.type) > row.size() || (FixedSize(c.type) == 0 && at + c.length > row.size()))
        bad("is shorter than its fixed area");
      out[i] = DecodeFixed(c, row.subspan(at, FixedSize(c.type) ? FixedSize(c.type) : c.length));
      continue;
    }
    if (c.var_index >= nvar) continue;
    size_t s = var_offset(c.var_index);
    size_t e = c.var_index + 1u < nvar ? var_offset(static_cast<uint16_t>(c.var_index + 1)) : eod;
    if (s > e || e > row.size()) bad("has a variable column past its end");
    auto data = row.subspan(s, e - s);
    switch (c.type) {
      case kTypeText: out[i] = DecodeText(data); break;
      case kTypeMemo: out[i] = DecodeText(load(data)); break;
      case kTypeOle: out[i] = load(data); break;
      default:
        // Numbers kept among the variable columns (some system tables do that).
        if (FixedSize(c.type) != 0 && data.size() >= FixedSize(c.type)) out[i] = DecodeFixed(c, data);
        else out[i] = Bytes(data.begin(), data.end());
        break;
    }
  }
  return out;
}

}  // namespace jet::write
