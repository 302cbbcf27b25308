/*
 * Converts between an "MR2" property blob and the three column properties the engine uses. The
 * blob is a run of blocks, each led by its length and type. Column blocks name their properties by
 * index into a name list, so that list has to come first in both directions. Reading stops at a
 * block whose length makes no sense and returns what it has gathered; building writes the name
 * list, an empty table block and then one block for each column.
 */
#include "write/properties.h"

#include <vector>

#include "write/tabledef.h"

namespace jet::write {
namespace {

constexpr uint8_t kPropBool = 1;
constexpr uint8_t kPropMemo = 12;

}  // namespace

std::map<std::string, ColumnProps> ParseColumnProps(std::span<const std::byte> blob) {
  std::map<std::string, ColumnProps> out;
  if (blob.size() < 4 || Get8(blob, 0) != 'M' || Get8(blob, 1) != 'R' || Get8(blob, 2) != '2') return out;
  std::vector<std::string> names;
  size_t pos = 4;
  while (pos + 6 <= blob.size()) {
    uint32_t len = Get32(blob, pos);
    uint16_t type = Get16(blob, pos + 4);
    // The length counts the block's own 6 header bytes, so a smaller one could not move the loop
    // forward properly.
    if (len < 6 || pos + len > blob.size()) break;
    auto chunk = blob.subspan(pos + 6, len - 6);
    if (type == 0x80) {
      for (size_t p = 0; p + 2 <= chunk.size();) {
        uint16_t n = Get16(chunk, p);
        if (p + 2 + n > chunk.size()) break;
        names.push_back(FromUcs2(chunk.subspan(p + 2, n)));
        p += 2 + n;
      }
    } else if (type == 0x01 && chunk.size() >= 6) {
      uint32_t hlen = Get32(chunk, 0);
      uint16_t nlen = Get16(chunk, 4);
      // A column block with bad inner lengths is skipped whole, and reading goes on at the next
      // block.
      if (hlen < 6 || hlen > chunk.size() || 6u + nlen > chunk.size()) {
        pos += len;
        continue;
      }
      std::string column = FoldName(FromUcs2(chunk.subspan(6, nlen)));
      ColumnProps& props = out[column];
      // Each entry is a u16 length, a byte not read here, a type byte, a u16 name index, a u16
      // value length and the value: 8 bytes before the value.
      for (size_t p = hlen; p + 8 <= chunk.size();) {
        uint16_t elen = Get16(chunk, p);
        if (elen < 8 || p + elen > chunk.size()) break;
        uint8_t vtype = Get8(chunk, p + 3);
        uint16_t name = Get16(chunk, p + 4);
        uint16_t vlen = Get16(chunk, p + 6);
        // An entry that names an unknown index or overruns itself is passed over; its length is
        // already known to be within the block.
        if (8u + vlen > elen || name >= names.size()) {
          p += elen;
          continue;
        }
        auto value = chunk.subspan(p + 8, vlen);
        const std::string& prop = names[name];
        if (prop == "Required" && vtype == kPropBool && vlen >= 1) props.required = Get8(value, 0) != 0;
        if (prop == "AllowZeroLength" && vtype == kPropBool && vlen >= 1)
          props.allow_zero_length = Get8(value, 0) != 0;
        if (prop == "DefaultValue") props.default_value = FromUcs2(value);
        p += elen;
      }
    }
    pos += len;
  }
  return out;
}

// `is_text` runs parallel to `columns` and must have at least as many entries.
Bytes BuildColumnProps(const std::vector<std::pair<std::string, ColumnProps>>& columns,
                       const std::vector<bool>& is_text) {
  // The order fixes the indexes 0, 1 and 2 that the entries below use.
  const std::vector<std::string> names = {"Required", "AllowZeroLength", "DefaultValue"};
  Bytes out = {std::byte{'M'}, std::byte{'R'}, std::byte{'2'}, std::byte{0}};
  Bytes chunk;
  for (const auto& n : names) {
    Bytes u = ToUcs2(n);
    Add16(chunk, static_cast<uint32_t>(u.size()));
    AddBytes(chunk, u);
  }
  Add32(out, static_cast<uint32_t>(chunk.size() + 6));
  Add16(out, 0x80);
  AddBytes(out, chunk);
  // The table's own block, empty.
  Add32(out, 12);
  Add16(out, 0x00);
  Add32(out, 6);
  Add16(out, 0);
  for (size_t i = 0; i < columns.size(); ++i) {
    const auto& [name, props] = columns[i];
    Bytes body;
    Bytes uname = ToUcs2(name);
    // This length covers itself, the name length and the name: 6 + 4 = 10 for "Id". The entries
    // start right after it.
    Add32(body, static_cast<uint32_t>(6 + uname.size()));
    Add16(body, static_cast<uint32_t>(uname.size()));
    AddBytes(body, uname);
    auto add_bool = [&](uint16_t idx, bool v) {
      // Eight bytes of entry header and one of value.
      Add16(body, 9);
      Add8(body, 0);
      Add8(body, kPropBool);
      Add16(body, idx);
      Add16(body, 1);
      Add8(body, v ? 1 : 0);
    };
    add_bool(0, props.required);
    // Other columns get no such entry and read back with the default, true.
    if (is_text[i]) add_bool(1, props.allow_zero_length);
    if (props.default_value) {
      Bytes v = ToUcs2(*props.default_value);
      Add16(body, static_cast<uint32_t>(8 + v.size()));
      Add8(body, 0);
      Add8(body, kPropMemo);
      Add16(body, 2);
      Add16(body, static_cast<uint32_t>(v.size()));
      AddBytes(body, v);
    }
    Add32(out, static_cast<uint32_t>(body.size() + 6));
    Add16(out, 0x01);
    AddBytes(out, body);
  }
  return out;
}

}  // namespace jet::write
