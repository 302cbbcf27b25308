/*
 * Moves table definitions between the reader's decoding, the writer's TableDef and the definition
 * pages. ReadTableDef copies each decoded record together with its stored bytes; EncodeTableDef
 * lays the known fields over those bytes, so a changed field takes effect while the rest of the
 * record survives. StoreTableDef encodes the whole definition and cuts it across the page chain,
 * whereas StoreTableDefCounts patches counters in place on the first page. The small helpers
 * convert and match names and work out row layout figures from the columns.
 */
#include "write/tabledef.h"

#include <algorithm>
#include <cstring>

#include "jet/status.h"
#include "read/tabledef.h"
#include "read/text.h"

namespace jet::write {
namespace {

constexpr const format::Layout& L = format::kJet4;
constexpr size_t kBody = L.tdef_body;
constexpr size_t kColumnEntry = L.column_entry;
constexpr size_t kRealBlock = L.real_index_block;
constexpr size_t kRealDef = L.real_index_def;
constexpr size_t kLogicalDef = L.logical_index_def;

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
  // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
  if (!units.empty()) std::memcpy(out.data(), units.data(), units.size());
  return out;
}

std::string FromUcs2(std::span<const std::byte> ucs2) {
  std::string out;
  AppendUtf16Le(std::span(reinterpret_cast<const uint8_t*>(ucs2.data()), ucs2.size()), out);
  return out;
}

std::string FoldName(const std::string& utf8) { return FoldCaseUtf8(utf8); }

bool IsLongValue(uint8_t type) { return type == kMemo || type == kOle; }

bool IsFixedType(uint8_t type) { return type == kBool || FixedSize(type) != 0; }

bool IsScalarType(uint8_t type) { return IsFixedType(type) && type != kGuid && type != kNumeric; }

// The folded names are rebuilt only when their number differs from that of the columns, so code
// that renames or reorders columns in place has to clear folded_names itself. The returned pointer
// goes into `columns` and does not survive a change that moves its elements.
const Column* TableDef::FindColumn(const std::string& name) const {
  if (folded_names.size() != columns.size()) {
    folded_names.clear();
    for (size_t i = 0; i < columns.size(); ++i) folded_names.emplace_back(FoldName(columns[i].name), i);
  }
  // Exact names first: no folding for the common case.
  for (const auto& c : columns)
    if (c.name == name) return &c;
  std::string folded = FoldName(name);
  // Reached only when no column matches exactly, so an exact spelling wins over an earlier column
  // that merely folds to the same name.
  for (const auto& [f, i] : folded_names)
    if (f == folded) return &columns[i];
  return nullptr;
}

const Column* TableDef::ByNumber(uint16_t number) const {
  for (const auto& c : columns)
    if (c.number == number) return &c;
  return nullptr;
}

// The highest var_index plus one, not the number of variable columns: indexes 0 and 3 alone give
// 4, so gaps in the numbering still count.
uint16_t TableDef::VarColumnCount() const {
  uint16_t n = 0;
  for (const auto& c : columns)
    if (!c.fixed()) n = std::max<uint16_t>(n, static_cast<uint16_t>(c.var_index + 1));
  return n;
}

// The end of the furthest fixed column: 4 bytes at offset 0 and 8 bytes at offset 4 give 12.
// Yes/No columns are left out because their value is a bit of the null mask.
uint16_t TableDef::FixedAreaSize() const {
  uint16_t n = 0;
  for (const auto& c : columns)
    if (c.fixed() && c.type != kBool)
      n = std::max<uint16_t>(n, static_cast<uint16_t>(c.fixed_offset + c.length));
  return n;
}

TableDef ReadTableDef(jet::Pager& reader, uint32_t page) {
  std::vector<uint8_t> bytes;
  const jet::TableDef read = jet::ReadTableDef(reader, page, jet::CodePage(), {}, &bytes);
  // `at` is an offset the reader reports into `bytes`. The result is a copy, since that buffer
  // goes away on return.
  auto stored = [&](uint32_t at, size_t n) {
    const auto* p = reinterpret_cast<const std::byte*>(bytes.data()) + at;
    return Bytes(p, p + n);
  };
  TableDef def;
  def.page = page;
  def.chain = read.pages;
  def.row_count = read.row_count;
  def.next_autonumber = read.next_autonumber;
  def.table_type = read.table_type;
  def.max_columns = read.max_columns;
  def.owned_map = read.owned_map;
  def.free_map = read.free_map;
  def.header = stored(0, kBody);
  for (const jet::Column& rc : read.columns) {
    Column& c = def.columns.emplace_back();
    c.name = rc.name;
    c.type = rc.type;
    c.number = rc.number;
    c.var_index = rc.var_index;
    c.fixed_offset = rc.fixed_offset;
    c.length = rc.length;
    c.flags = rc.flags;
    c.ext_flags = rc.ext_flags;
    c.lcid = rc.sort_order;
    c.sort_version = rc.sort_version;
    c.raw = stored(rc.offset, kColumnEntry);
  }
  for (const jet::RealIndex& ri : read.real_indexes) {
    RealIndex& r = def.real.emplace_back();
    for (const jet::IndexColumn& ic : ri.columns) r.columns.emplace_back(ic.number, ic.order);
    r.usage_map = ri.usage_map;
    r.root = ri.first_page;
    r.flags = ri.flags;
    r.row_count = ri.row_count;
    r.raw = stored(ri.offset, kRealDef);
    r.raw_block = stored(ri.block_offset, kRealBlock);
  }
  for (const jet::LogicalIndex& li : read.indexes) {
    LogicalIndex& l = def.logical.emplace_back();
    l.name = li.name;
    l.number = li.number;
    l.real_index = li.real_index;
    l.rel_table_type = li.related_table_type;
    // The cast turns a stored 0xFFFFFFFF into -1, the field's default; EncodeTableDef casts it
    // back to the same bits.
    l.rel_index = static_cast<int32_t>(li.related_index);
    l.rel_table_page = li.related_table_page;
    l.cascade_update = li.cascade_update;
    l.cascade_delete = li.cascade_delete;
    l.type = li.type;
    l.raw = stored(li.offset, kLogicalDef);
  }
  for (const jet::LongValueMaps& m : read.long_value_maps)
    def.lv_maps.push_back({m.column_number, m.owned_map, m.free_map});
  // The comparison also keeps the unsigned subtraction from wrapping when nothing follows the last
  // list.
  if (read.end < read.length) def.tail = stored(read.end, read.length - read.end);
  return def;
}

TableDef ReadTableDef(Pager& pager, uint32_t page) {
  // The reader holds a pointer to `source`, so `source` is declared first and outlives it.
  PagerSource source(pager);
  jet::Pager reader(&source, format::kJet4);
  return ReadTableDef(reader, page);
}

// The order of the sections is part of the format: header, row count blocks, columns, column
// names, real indexes, logical indexes, their names, long-value maps, tail. Each name list follows
// the order of its records, as a name carries no number of its own.
Bytes EncodeTableDef(const TableDef& def, uint32_t) {
  Bytes b = def.header;
  b.resize(kBody);
  // `h` points into `b`, so the header fields are all set before the appends below, which can move
  // the buffer's storage.
  std::span<std::byte> h(b);
  Put8(h, 0, kPageTableDef);
  Put8(h, 1, 0x01);
  // A stored nonzero value is kept; a new definition, whose header is all zeros after the resize,
  // gets the constant.
  Put32(h, kHeaderUnknown, Get32(h, kHeaderUnknown) ? Get32(h, kHeaderUnknown) : kDefUnknown);
  Put32(h, L.tdef_row_count, def.row_count);
  Put32(h, L.tdef_autonumber, def.next_autonumber);
  Put8(h, L.tdef_table_type, def.table_type);
  Put16(h, L.tdef_max_columns, def.max_columns);
  Put16(h, L.tdef_var_columns, def.VarColumnCount());
  Put16(h, L.tdef_columns, static_cast<uint32_t>(def.columns.size()));
  Put32(h, L.tdef_logical_index, static_cast<uint32_t>(def.logical.size()));
  Put32(h, L.tdef_real_index, static_cast<uint32_t>(def.real.size()));
  Put32(h, L.tdef_owned_map, def.owned_map);
  Put32(h, L.tdef_free_map, def.free_map);
  for (const auto& r : def.real) {
    Bytes blk = r.raw_block;
    blk.resize(kRealBlock);
    Put32(blk, kRealIndexRowCount, r.row_count);
    AddBytes(b, blk);
  }
  for (const auto& c : def.columns) {
    Bytes e = c.raw;
    // A column not read from a file has no stored bytes, so its entry starts from zeros plus the
    // constant. The index records below do the same.
    if (e.size() != kColumnEntry) {
      e.assign(kColumnEntry, std::byte{0});
      Put32(e, kColumnUnknown, kDefUnknown);
    }
    Put8(e, 0, c.type);
    Put16(e, L.col_number, c.number);
    Put16(e, L.col_var_index, c.var_index);
    Put16(e, kColumnNumberAgain, c.number);
    Put16(e, L.col_sort_order, c.lcid);
    Put8(e, L.col_sort_version, c.sort_version);
    Put8(e, L.col_flags, c.flags);
    Put8(e, L.col_ext_flags, c.ext_flags);
    Put16(e, L.col_fixed_offset, c.fixed_offset);
    Put16(e, L.col_length, c.length);
    AddBytes(b, e);
  }
  for (const auto& c : def.columns) {
    Bytes n = ToUcs2(c.name);
    // The length prefix counts bytes, not characters: "Id" is written as 4.
    Add16(b, static_cast<uint32_t>(n.size()));
    AddBytes(b, n);
  }
  for (const auto& r : def.real) {
    Bytes e = r.raw;
    if (e.size() != kRealDef) {
      e.assign(kRealDef, std::byte{0});
      Put32(e, kIndexUnknown, kDefUnknown);
    }
    // Every slot is rewritten, 3 bytes each, so a key column dropped from the index does not
    // linger from the stored bytes.
    for (uint32_t k = 0; k < kIndexColumnSlots; ++k) {
      const size_t slot = L.ri_columns + 3 * k;
      Put16(e, slot, k < r.columns.size() ? r.columns[k].first : kIndexColumnUnused);
      Put8(e, slot + 2, k < r.columns.size() ? r.columns[k].second : 0);
    }
    Put32(e, L.ri_usage_map, r.usage_map);
    Put32(e, L.ri_first_page, r.root);
    Put8(e, L.ri_flags, r.flags);
    AddBytes(b, e);
  }
  for (const auto& l : def.logical) {
    Bytes e = l.raw;
    if (e.size() != kLogicalDef) {
      e.assign(kLogicalDef, std::byte{0});
      Put32(e, kIndexUnknown, kDefUnknown);
    }
    Put32(e, L.li_number, l.number);
    Put32(e, L.li_real_index, l.real_index);
    Put8(e, L.li_rel_table_type, l.rel_table_type);
    Put32(e, L.li_rel_index, static_cast<uint32_t>(l.rel_index));
    Put32(e, L.li_rel_table_page, l.rel_table_page);
    Put8(e, L.li_cascade_update, l.cascade_update);
    Put8(e, L.li_cascade_delete, l.cascade_delete);
    Put8(e, L.li_type, l.type);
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
  // The list has no count; this marker is what ends it, even when there are no maps.
  Add16(b, kLongValueMapsEnd);
  AddBytes(b, def.tail);
  // Set last, because the length covers everything appended above, the tail included.
  Put32(b, kTableDefLength, static_cast<uint32_t>(b.size()));
  return b;
}

// Blocks are addressed by position, the third index's at 63 + 2 * 12 = 87, so def.real must have
// the order and number last stored on the page. The loop bound keeps each write inside the page.
void StoreTableDefCounts(Pager& pager, const TableDef& def) {
  auto page = pager.Mutable(def.page);
  Put32(page, L.tdef_row_count, def.row_count);
  Put32(page, L.tdef_autonumber, def.next_autonumber);
  for (size_t i = 0; i < def.real.size() && kBody + kRealBlock * (i + 1) <= page.size(); ++i)
    Put32(page, kBody + kRealBlock * i + kRealIndexRowCount, def.real[i].row_count);
}

void StoreTableDef(Pager& pager, TableDef& def) {
  const uint32_t ps = pager.page_size();
  constexpr size_t kMore = kTableDefContinuationHeader;
  Bytes b = EncodeTableDef(def, ps);
  // Page 1 of the chain holds ps bytes of the buffer; each further page its header and ps - 8.
  size_t pages = 1;
  // Rounds up: with 4096-byte pages a buffer of 10000 leaves 5904 for pages of 4088, which takes 2
  // more, 3 in all. The condition keeps the subtraction from wrapping.
  if (b.size() > ps) pages += (b.size() - ps + (ps - kMore) - 1) / (ps - kMore);
  while (def.chain.size() < pages) def.chain.push_back(pager.Append());
  size_t pos = 0;
  // Goes over the whole chain, not just `pages`: when the definition has shrunk, the surplus pages
  // get n = 0 and stay linked, empty but for their header.
  for (size_t i = 0; i < def.chain.size(); ++i) {
    auto page = pager.Mutable(def.chain[i]);
    std::fill(page.begin(), page.end(), std::byte{0});
    size_t start = i == 0 ? 0 : kMore;
    size_t n = std::min<size_t>(ps - start, b.size() > pos ? b.size() - pos : 0);
    std::copy(b.begin() + pos, b.begin() + pos + n, page.begin() + start);
    pos += n;
    // The header fields come after the copy because on the first page the copied bytes include the
    // header.
    Put8(page, 0, kPageTableDef);
    Put8(page, 1, 0x01);
    uint32_t used = static_cast<uint32_t>(start + n);
    // A page with 1000 bytes used records 4096 - 1000 - 8 = 3088; a page too full for that
    // subtraction records 0.
    Put16(page, kDataFreeSpace, used + kMore <= ps ? ps - used - kMore : 0);
    Put32(page, kTableDefNextPage, i + 1 < def.chain.size() ? def.chain[i + 1] : 0);
  }
}

}  // namespace jet::write
