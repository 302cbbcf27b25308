/*
 * Turns row values into byte strings whose unsigned byte order is the order of the index.
 * EncodeIndexKey walks the key columns, coerces each value and appends its bytes, inverting them
 * for a descending column; text bodies come from EncodeTextKey, built one character at a time.
 * IndexUnsupported tells beforehand why an index cannot be encoded. MapKey rearranges a key's
 * values for another table's index, and the Null tests treat Yes/No columns as the encoder does.
 */
#include "write/index_keys.h"

#include <cstring>

#include "jet/status.h"
#include "read/text.h"
#include "write/general_codes.h"
#include "write/row_codec.h"

namespace jet::write {
namespace {

constexpr size_t kMaxTextKeyChars = 255;

const CharCode* CodeOf(uint32_t cp) {
  if (cp < 0x100) return &kLatin[cp];
  if (cp >= 0x400 && cp < 0x460) return &kCyrillic[cp - 0x400];
  if (cp == 0x2116) return &kNumeroSign;
  return nullptr;
}

size_t ColumnIndex(const TableDef& def, uint16_t number) {
  for (size_t i = 0; i < def.columns.size(); ++i)
    if (def.columns[i].number == number) return i;
  return def.columns.size();
}

void AddDouble(Bytes& out, double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  // 1.0 (3FF0...) becomes BFF0..., -1.0 (BFF0...) becomes 400F... and -2.0 (C000...) becomes
  // 3FFF..., so plain byte order puts -2, -1 and 1 in that order.
  if (bits & (uint64_t{1} << 63))
    bits = ~bits;
  else
    bits |= uint64_t{1} << 63;
  for (int i = 7; i >= 0; --i) Add8(out, static_cast<uint32_t>(bits >> (8 * i)));
}

void AddSigned(Bytes& out, int64_t v, int bytes) {
  // In two bytes -1 becomes 7FFF and 1 becomes 8001; unflipped, -1 would be FFFF and sort above 1.
  uint64_t u = static_cast<uint64_t>(v) ^ (uint64_t{1} << (8 * bytes - 1));
  for (int i = bytes - 1; i >= 0; --i) Add8(out, static_cast<uint32_t>(u >> (8 * i)));
}

}  // namespace

std::optional<std::string> IndexUnsupported(const TableDef& def, const RealIndex& index) {
  if (index.columns.empty()) return "it has no columns";
  for (auto [number, order] : index.columns) {
    const Column* c = def.ByNumber(number);
    if (!c) return "it names a missing column";
    if (c->type == kText) {
      if (c->lcid != kGeneralLcid || c->sort_version != 0)
        return "text column '" + c->name + "' uses a sort order (" + std::to_string(c->lcid) + "/" +
               std::to_string(c->sort_version) + ") whose index codes this engine does not know";
    } else if (!IsScalarType(c->type)) {
      return "column '" + c->name + "' has a type whose index keys this engine does not write";
    }
  }
  return std::nullopt;
}

Bytes EncodeTextKey(const std::string& utf8) {
  auto cps = Utf8ToCodePoints(utf8);
  // Cut before the blanks are trimmed, so a blank laid bare by the cut goes too; texts that differ
  // only past 255 characters or in trailing blanks get equal keys.
  if (cps.size() > kMaxTextKeyChars) cps.resize(kMaxTextKeyChars);
  while (!cps.empty() && cps.back() == ' ') cps.pop_back();
  Bytes out;
  out.reserve(2 * cps.size() + 8);
  Bytes extra;  // one byte a character that has inline codes, 0x02 when it has no extra
  size_t extra_chars = 0;
  Bytes unprintable;
  size_t char_offset = 0;
  for (uint32_t cp : cps) {
    const CharCode* code = CodeOf(cp);
    if (!code || code->kind == 4)
      Raise(
          Dao::kNotSupported, {}, "the index sort code of character '" + [&] {
            std::string typed;
            AppendUtf8(cp, typed);
            char buf[16];
            std::snprintf(buf, sizeof buf, "' (U+%04X)", cp);
            return typed + buf;
          }() + " is not known to this engine");
    size_t current = char_offset;
    if (code->kind == 0) continue;
    if (code->kind == 1 || code->kind == 2) {
      for (int i = 0; i < code->inline_len; ++i) Add8(out, code->inline_bytes[i]);
      ++char_offset;
    }
    if (code->kind == 2) {
      // Fills the places of earlier characters without an extra: when only the fourth has one, the
      // section is 02 02 02 and then its byte.
      while (extra_chars < current) {
        Add8(extra, 0x02);
        ++extra_chars;
      }
      Add8(extra, code->extra);
      ++extra_chars;
    } else if (code->kind == 3) {
      size_t offset = extra.empty() && extra_chars == 0 ? current : extra.size() + (current - extra_chars);
      // An unprintable after two inline characters has offset 2, so 7 + 8 = 15 is stored as 80 0F,
      // then 06 and its code. At most 254 characters come before it, which keeps the sum at 1023
      // or less, clear of the 0x8000 bit.
      uint32_t v = static_cast<uint32_t>((7 + 4 * offset) | 0x8000);
      Add8(unprintable, v >> 8);
      Add8(unprintable, v & 0xFF);
      Add8(unprintable, 0x06);
      Add8(unprintable, code->inline_bytes[0]);
    }
  }
  Add8(out, 0x01);
  while (!extra.empty() && static_cast<uint8_t>(extra.back()) <= 0x02) extra.pop_back();
  // Plain text thus ends after the 0x01 above; with unprintables but no extras left, four 0x01
  // bytes stand before the unprintable section.
  if (!extra.empty() || !unprintable.empty()) {
    AddBytes(out, extra);
    if (!unprintable.empty()) {
      Add8(out, 0x01);
      Add8(out, 0x01);
      Add8(out, 0x01);
      AddBytes(out, unprintable);
    }
  }
  return out;
}

bool AllKeyColumnsNull(const TableDef& def, const RealIndex& index, const std::vector<Value>& values) {
  for (auto [number, order] : index.columns) {
    size_t i = ColumnIndex(def, number);
    // A Yes/No column never counts as Null, since EncodeIndexKey writes a Null there as false.
    if (i < values.size() && !values[i].is_null() && def.columns[i].type != kBool) return false;
    if (i < values.size() && def.columns[i].type == kBool) return false;
  }
  return true;
}

bool AnyKeyColumnNull(const TableDef& def, const RealIndex& index, const std::vector<Value>& values) {
  for (auto [number, order] : index.columns) {
    size_t i = ColumnIndex(def, number);
    if (i >= values.size() || (values[i].is_null() && def.columns[i].type != kBool)) return true;
  }
  return false;
}

// The values of `from`'s key columns placed where `to_index` of `to` expects them.
std::vector<Value> MapKey(const TableDef& from, const RealIndex& from_index, const std::vector<Value>& values,
                          const TableDef& to, const RealIndex& to_index) {
  std::vector<Value> out(to.columns.size());
  // Columns pair by their place in the two indexes, not by name or number, and extra columns of
  // the longer index are left out.
  for (size_t k = 0; k < from_index.columns.size() && k < to_index.columns.size(); ++k) {
    const Column* fc = from.ByNumber(from_index.columns[k].first);
    const Column* tc = to.ByNumber(to_index.columns[k].first);
    if (!fc || !tc) continue;
    out[static_cast<size_t>(tc - to.columns.data())] = values[static_cast<size_t>(fc - from.columns.data())];
  }
  return out;
}

Bytes EncodeIndexKey(const TableDef& def, const RealIndex& index, const std::vector<Value>& values) {
  Bytes key;
  key.reserve(16 * index.columns.size());
  for (auto [number, order] : index.columns) {
    size_t i = ColumnIndex(def, number);
    const Column& c = def.columns.at(i);
    const bool asc = order == 1;
    Value v = Coerce(c, values.at(i));
    // Where this column begins, so that a descending one inverts its own bytes and not those of
    // the columns before it.
    size_t start = key.size();
    if (c.type == kBool) {
      bool b = !v.is_null() && v.AsBool();
      Add8(key, b ? 0x00 : 0xFF);
    } else if (v.is_null()) {
      // 0x00 is below the 0x7F flag, so Nulls sort first, or last once a descending column inverts
      // both.
      Add8(key, 0x00);
    } else {
      Add8(key, 0x7F);
      switch (c.type) {
        case kByte:
          Add8(key, static_cast<uint32_t>(v.AsInt()));
          break;
        case kInt:
          AddSigned(key, v.AsInt(), 2);
          break;
        case kLong:
          AddSigned(key, v.AsInt(), 4);
          break;
        case kMoney:
          AddSigned(key, v.AsCurrency(), 8);
          break;
        case kFloat: {
          // Single keys are the value's 4 bytes, treated as floating-point bytes are.
          float f = static_cast<float>(v.AsDouble());
          uint32_t bits;
          std::memcpy(&bits, &f, 4);
          if (bits & 0x80000000u)
            bits = ~bits;
          else
            bits |= 0x80000000u;
          for (int k = 3; k >= 0; --k) Add8(key, bits >> (8 * k));
          break;
        }
        case kDouble:
          AddDouble(key, v.AsDouble());
          break;
        case kDateTime:
          AddDouble(key, v.AsDouble());
          break;
        case kText:
          AddBytes(key, EncodeTextKey(v.text()));
          break;
        default:
          Raise(Dao::kNotSupported, {}, "column '" + c.name + "' cannot be indexed by this engine");
      }
    }
    const bool text = c.type == kText && !v.is_null();
    if (!asc) {
      // Ascending text ends in 01 00; descending, that becomes FE FF, and the 0x00 added after the
      // loop closes it.
      if (text) Add8(key, 0x00);  // inverted with the rest, then ended once more
      for (size_t k = start; k < key.size(); ++k) key[k] = ~key[k];
    }
    if (text) Add8(key, 0x00);
  }
  return key;
}

}  // namespace jet::write
