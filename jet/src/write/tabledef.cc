#include "write/tabledef.h"

#include <algorithm>
#include <cstring>

#include "jet/status.h"
#include "read/text.h"

namespace jet::write {
namespace {

constexpr size_t kBody = format::kJet4.tdef_body;
constexpr size_t kColumnEntry = format::kJet4.column_entry;
constexpr size_t kRealBlock = format::kJet4.real_index_block;
constexpr size_t kRealDef = format::kJet4.real_index_def;
constexpr size_t kLogicalDef = format::kJet4.logical_index_def;

}  // namespace

std::vector<uint32_t> Utf8ToCodePoints(const std::string& s) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < s.size();) {
    uint32_t cp;
    i += DecodeUtf8(s, i, cp);
    out.push_back(cp);
  }
  return out;
}

std::string CodePointsToUtf8(const std::vector<uint32_t>& cps) {
  std::string out;
  for (uint32_t cp : cps) AppendUtf8(cp, out);
  return out;
}

Bytes ToUcs2(const std::string& utf8) {
  if (FindInvalidUtf8(utf8) != std::string::npos) Raise(Dao::kConversion, {}, "a name that is not UTF-8");
  const std::string units = Utf8ToUtf16Le(utf8);
  Bytes out(units.size());
  if (!units.empty()) std::memcpy(out.data(), units.data(), units.size());
  return out;
}

std::string FromUcs2(std::span<const std::byte> ucs2) {
  std::string out;
  AppendUtf16Le(std::span(reinterpret_cast<const uint8_t*>(ucs2.data()), ucs2.size()), out);
  return out;
}

uint32_t FoldCodePoint(uint32_t cp) {
  if (cp >= 'A' && cp <= 'Z') return cp + 32;
  if (cp >= 0x410 && cp <= 0x42F) return cp + 32;
  if (cp >= 0x400 && cp <= 0x40F) return cp + 80;
  return cp;
}

std::string FoldName(const std::string& utf8) {
  auto cps = Utf8ToCodePoints(utf8);
  for (auto& cp : cps) cp = FoldCodePoint(cp);
  return CodePointsToUtf8(cps);
}

bool IsLongValue(uint8_t type) { return type == kMemo || type == kOle; }

bool IsFixedType(uint8_t type) { return type == kBool || FixedSize(type) != 0; }

const Column* TableDef::FindColumn(const std::string& name) const {
  if (folded_names.size() != columns.size()) {
    folded_names.clear();
    for (size_t i = 0; i < columns.size(); ++i) folded_names.emplace_back(FoldName(columns[i].name), i);
  }
  // Exact names first: no folding for the common case.
  for (const auto& c : columns)
    if (c.name == name) return &c;
  std::string folded = FoldName(name);
  for (const auto& [f, i] : folded_names)
    if (f == folded) return &columns[i];
  return nullptr;
}

const Column* TableDef::ByNumber(uint16_t number) const {
  for (const auto& c : columns)
    if (c.number == number) return &c;
  return nullptr;
}

uint16_t TableDef::VarColumnCount() const {
  uint16_t n = 0;
  for (const auto& c : columns)
    if (!c.fixed()) n = std::max<uint16_t>(n, static_cast<uint16_t>(c.var_index + 1));
  return n;
}

uint16_t TableDef::FixedAreaSize() const {
  uint16_t n = 0;
  for (const auto& c : columns)
    if (c.fixed() && c.type != kBool)
      n = std::max<uint16_t>(n, static_cast<uint16_t>(c.fixed_offset + c.length));
  return n;
}

TableDef ReadTableDef(Pager& pager, uint32_t page) {
  // Page 0 is the header (and ends the chain walk below): a catalog row naming it is damage.
  if (page == 0 || page >= pager.page_count())
    ThrowCorrupt(pager.path(), "a table definition is said to start at page " + std::to_string(page));
  TableDef def;
  def.page = page;
  Bytes buf;
  for (uint32_t p = page; p != 0;) {
    if (std::find(def.chain.begin(), def.chain.end(), p) != def.chain.end() || def.chain.size() > 64)
      ThrowCorrupt(pager.path(), "table definition " + std::to_string(page) + ": its page chain loops");
    auto data = pager.Read(p);
    if (Get8(data, 0) != 0x02)
      ThrowCorrupt(pager.path(), "page " + std::to_string(p) + " is not a table definition");
    def.chain.push_back(p);
    if (buf.empty())
      buf.assign(data.begin(), data.end());
    else
      buf.insert(buf.end(), data.begin() + 8, data.end());
    p = Get32(data, 4);
  }
  auto fail = [&](const char* what) {
    ThrowCorrupt(pager.path(), "table definition " + std::to_string(page) + ": " + what);
  };
  size_t length = std::min<size_t>(Get32(buf, 8), buf.size());
  if (length < kBody) fail("too short");
  auto need = [&](size_t pos, size_t n) {
    if (pos + n > length) fail("runs past its length");
  };
  def.header.assign(buf.begin(), buf.begin() + kBody);
  def.row_count = Get32(buf, 16);
  def.next_autonumber = Get32(buf, 20);
  def.table_type = Get8(buf, 40);
  def.max_columns = Get16(buf, 41);
  uint16_t ncols = Get16(buf, 45);
  uint32_t nlogical = Get32(buf, 47);
  uint32_t nreal = Get32(buf, 51);
  if (nreal > 1000 || nlogical > 1000) fail("too many indexes");
  def.owned_map = Get32(buf, 55);
  def.free_map = Get32(buf, 59);
  size_t pos = kBody;
  need(pos, nreal * kRealBlock);
  def.real.resize(nreal);
  for (auto& r : def.real) {
    r.raw_block.assign(buf.begin() + pos, buf.begin() + pos + kRealBlock);
    r.row_count = Get32(buf, pos + 4);
    pos += kRealBlock;
  }
  need(pos, ncols * kColumnEntry);
  def.columns.resize(ncols);
  for (auto& c : def.columns) {
    c.raw.assign(buf.begin() + pos, buf.begin() + pos + kColumnEntry);
    c.type = Get8(buf, pos);
    c.number = Get16(buf, pos + 5);
    c.var_index = Get16(buf, pos + 7);
    c.lcid = Get16(buf, pos + 11);
    c.sort_version = Get8(buf, pos + 14);
    c.flags = Get8(buf, pos + 15);
    c.ext_flags = Get8(buf, pos + 16);
    c.fixed_offset = Get16(buf, pos + 21);
    c.length = Get16(buf, pos + 23);
    pos += kColumnEntry;
  }
  for (auto& c : def.columns) {
    need(pos, 2);
    uint16_t n = Get16(buf, pos);
    need(pos + 2, n);
    c.name = FromUcs2(std::span<const std::byte>(buf).subspan(pos + 2, n));
    pos += 2 + n;
  }
  for (auto& r : def.real) {
    need(pos, kRealDef);
    r.raw.assign(buf.begin() + pos, buf.begin() + pos + kRealDef);
    for (uint32_t k = 0; k < 10; ++k) {
      uint16_t col = Get16(buf, pos + 4 + 3 * k);
      if (col != 0xFFFF) r.columns.emplace_back(col, Get8(buf, pos + 6 + 3 * k));
    }
    r.usage_map = Get32(buf, pos + 34);
    r.root = Get32(buf, pos + 38);
    r.flags = Get8(buf, pos + 46);
    pos += kRealDef;
  }
  def.logical.resize(nlogical);
  for (auto& l : def.logical) {
    need(pos, kLogicalDef);
    l.raw.assign(buf.begin() + pos, buf.begin() + pos + kLogicalDef);
    l.number = Get32(buf, pos + 4);
    l.real_index = Get32(buf, pos + 8);
    l.rel_table_type = Get8(buf, pos + 12);
    l.rel_index = static_cast<int32_t>(Get32(buf, pos + 13));
    l.rel_table_page = Get32(buf, pos + 17);
    l.cascade_update = Get8(buf, pos + 21);
    l.cascade_delete = Get8(buf, pos + 22);
    l.type = Get8(buf, pos + 23);
    if (l.real_index >= nreal) fail("a logical index names a missing real index");
    pos += kLogicalDef;
  }
  for (auto& l : def.logical) {
    need(pos, 2);
    uint16_t n = Get16(buf, pos);
    need(pos + 2, n);
    l.name = FromUcs2(std::span<const std::byte>(buf).subspan(pos + 2, n));
    pos += 2 + n;
  }
  while (pos + 2 <= length) {
    uint16_t col = Get16(buf, pos);
    if (col == 0xFFFF) {
      pos += 2;
      break;
    }
    need(pos, 10);
    def.lv_maps.push_back({col, Get32(buf, pos + 2), Get32(buf, pos + 6)});
    pos += 10;
  }
  def.tail.assign(buf.begin() + pos, buf.begin() + length);
  std::stable_sort(def.columns.begin(), def.columns.end(),
                   [](const Column& a, const Column& b) { return a.number < b.number; });
  return def;
}

Bytes EncodeTableDef(const TableDef& def, uint32_t) {
  Bytes b = def.header;
  b.resize(kBody);
  std::span<std::byte> h(b);
  Put8(h, 0, 0x02);
  Put8(h, 1, 0x01);
  Put32(h, 12, Get32(h, 12) ? Get32(h, 12) : kDefUnknown);
  Put32(h, 16, def.row_count);
  Put32(h, 20, def.next_autonumber);
  Put8(h, 40, def.table_type);
  Put16(h, 41, def.max_columns);
  Put16(h, 43, def.VarColumnCount());
  Put16(h, 45, static_cast<uint32_t>(def.columns.size()));
  Put32(h, 47, static_cast<uint32_t>(def.logical.size()));
  Put32(h, 51, static_cast<uint32_t>(def.real.size()));
  Put32(h, 55, def.owned_map);
  Put32(h, 59, def.free_map);
  for (const auto& r : def.real) {
    Bytes blk = r.raw_block;
    blk.resize(kRealBlock);
    Put32(blk, 4, r.row_count);
    AddBytes(b, blk);
  }
  for (const auto& c : def.columns) {
    Bytes e = c.raw;
    if (e.size() != kColumnEntry) {
      e.assign(kColumnEntry, std::byte{0});
      Put32(e, 1, kDefUnknown);
    }
    Put8(e, 0, c.type);
    Put16(e, 5, c.number);
    Put16(e, 7, c.var_index);
    Put16(e, 9, c.number);
    Put16(e, 11, c.lcid);
    Put8(e, 14, c.sort_version);
    Put8(e, 15, c.flags);
    Put8(e, 16, c.ext_flags);
    Put16(e, 21, c.fixed_offset);
    Put16(e, 23, c.length);
    AddBytes(b, e);
  }
  for (const auto& c : def.columns) {
    Bytes n = ToUcs2(c.name);
    Add16(b, static_cast<uint32_t>(n.size()));
    AddBytes(b, n);
  }
  for (const auto& r : def.real) {
    Bytes e = r.raw;
    if (e.size() != kRealDef) {
      e.assign(kRealDef, std::byte{0});
      Put32(e, 0, kDefUnknown);
    }
    for (uint32_t k = 0; k < 10; ++k) {
      if (k < r.columns.size()) {
        Put16(e, 4 + 3 * k, r.columns[k].first);
        Put8(e, 6 + 3 * k, r.columns[k].second);
      } else {
        Put16(e, 4 + 3 * k, 0xFFFF);
        Put8(e, 6 + 3 * k, 0);
      }
    }
    Put32(e, 34, r.usage_map);
    Put32(e, 38, r.root);
    Put8(e, 46, r.flags);
    AddBytes(b, e);
  }
  for (const auto& l : def.logical) {
    Bytes e = l.raw;
    if (e.size() != kLogicalDef) {
      e.assign(kLogicalDef, std::byte{0});
      Put32(e, 0, kDefUnknown);
    }
    Put32(e, 4, l.number);
    Put32(e, 8, l.real_index);
    Put8(e, 12, l.rel_table_type);
    Put32(e, 13, static_cast<uint32_t>(l.rel_index));
    Put32(e, 17, l.rel_table_page);
    Put8(e, 21, l.cascade_update);
    Put8(e, 22, l.cascade_delete);
    Put8(e, 23, l.type);
    AddBytes(b, e);
  }
  for (const auto& l : def.logical) {
    Bytes n = ToUcs2(l.name);
    Add16(b, static_cast<uint32_t>(n.size()));
    AddBytes(b, n);
  }
  for (const auto& m : def.lv_maps) {
    Add16(b, m.column);
    Add32(b, m.owned);
    Add32(b, m.free);
  }
  Add16(b, 0xFFFF);
  AddBytes(b, def.tail);
  Put32(b, 8, static_cast<uint32_t>(b.size()));
  return b;
}

void StoreTableDefCounts(Pager& pager, const TableDef& def) {
  auto page = pager.Mutable(def.page);
  Put32(page, 16, def.row_count);
  Put32(page, 20, def.next_autonumber);
  for (size_t i = 0; i < def.real.size() && kBody + kRealBlock * (i + 1) <= page.size(); ++i)
    Put32(page, kBody + kRealBlock * i + 4, def.real[i].row_count);
}

void StoreTableDef(Pager& pager, TableDef& def) {
  const uint32_t ps = pager.page_size();
  Bytes b = EncodeTableDef(def, ps);
  // Page 1 of the chain holds ps bytes of the buffer; each further page 8 header bytes and ps - 8.
  size_t pages = 1;
  if (b.size() > ps) pages += (b.size() - ps + (ps - 8) - 1) / (ps - 8);
  while (def.chain.size() < pages) def.chain.push_back(pager.Append());
  size_t pos = 0;
  for (size_t i = 0; i < def.chain.size(); ++i) {
    auto page = pager.Mutable(def.chain[i]);
    std::fill(page.begin(), page.end(), std::byte{0});
    size_t start = i == 0 ? 0 : 8;
    size_t n = std::min<size_t>(ps - start, b.size() > pos ? b.size() - pos : 0);
    std::copy(b.begin() + pos, b.begin() + pos + n, page.begin() + start);
    pos += n;
    Put8(page, 0, 0x02);
    Put8(page, 1, 0x01);
    uint32_t used = static_cast<uint32_t>(start + n);
    Put16(page, 2, used + 8 <= ps ? ps - used - 8 : 0);
    Put32(page, 4, i + 1 < def.chain.size() ? def.chain[i + 1] : 0);
  }
}

}  // namespace jet::write
