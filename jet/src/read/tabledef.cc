/*
 * Reads a table's definition from its chain of pages into a TableDef, and looks up columns and
 * indexes in the result. The pages are first joined into one buffer, so that a record may cross a
 * page boundary, and a cursor then takes the records off in stored order. That order matters: each
 * list starts where the previous one ended, and names come in lists of their own after the entries
 * they belong to. Counts and lengths are checked against the joined bytes before use. Columns are
 * sorted by number only after everything positional has been read.
 */
#include "read/tabledef.h"

#include <algorithm>
#include <unordered_set>

#include "bytes.h"
#include "read/text.h"

namespace jet {

using namespace format;

// Returns string literals, so the caller has nothing to free; a type outside the list gives
// "Unknown" and no error.
const char* ColumnTypeName(uint8_t type) {
  switch (type) {
    case kBool:
      return "Yes/No";
    case kByte:
      return "Byte";
    case kInt:
      return "Integer";
    case kLong:
      return "Long Integer";
    case kMoney:
      return "Currency";
    case kFloat:
      return "Single";
    case kDouble:
      return "Double";
    case kDateTime:
      return "Date/Time";
    case kBinary:
      return "Binary";
    case kText:
      return "Text";
    case kOle:
      return "OLE Object";
    case kMemo:
      return "Memo";
    case kGuid:
      return "Replication ID";
    case kNumeric:
      return "Decimal";
    default:
      return "Unknown";
  }
}

// Both sides are case-folded and the first match in column-number order wins. The pointer leads
// into `columns` and is lost when that vector changes.
const Column* TableDef::FindColumn(std::string_view wanted) const {
  const std::string folded = FoldCaseUtf8(wanted);
  for (const Column& c : columns)
    if (FoldCaseUtf8(c.name) == folded) return &c;
  return nullptr;
}

// Searches instead of indexing, because deleted columns leave gaps and a number need not equal a
// position.
const Column* TableDef::ColumnByNumber(uint16_t number) const {
  for (const Column& c : columns)
    if (c.number == number) return &c;
  return nullptr;
}

const LogicalIndex* TableDef::IndexByNumber(uint32_t number) const {
  for (const LogicalIndex& li : indexes)
    if (li.number == number) return &li;
  return nullptr;
}

namespace {

// Reads records off the joined definition, failing with the definition's first page named.
class DefCursor {
 public:
  DefCursor(const std::vector<uint8_t>& buf, const Pager& pager, uint32_t page, size_t pos)
      : buf_(buf), pager_(pager), page_(page), pos_(pos) {}

  // Returns a pointer into the joined buffer and moves past the record. Testing n against the size
  // first keeps the subtraction from wrapping. In a 100-byte buffer, 8 bytes can be taken at
  // position 92 but not at 93.
  const uint8_t* Take(size_t n, const char* what) {
    if (n > buf_.size() || pos_ > buf_.size() - n)
      pager_.Corrupt(page_, std::string("table definition: ") + what +
                                " runs past the end of the definition (" + std::to_string(buf_.size()) +
                                " bytes)");
    const uint8_t* p = buf_.data() + pos_;
    pos_ += n;
    return p;
  }
  // Checks that `count` records of `size` bytes fit before reading them one by one.
  void NeedRecords(uint64_t count, size_t size, const char* what) {
    // Called before vectors are sized from a count in the file, so a damaged count fails here and
    // not as a huge allocation. The product is formed in 64 bits, and the position does not move.
    if (count * size > buf_.size() - std::min(pos_, buf_.size()))
      pager_.Corrupt(page_, std::string("table definition: ") + std::to_string(count) + " " + what +
                                " do not fit in the definition");
  }
  size_t pos() const { return pos_; }

 private:
  const std::vector<uint8_t>& buf_;
  const Pager& pager_;
  uint32_t page_;
  size_t pos_;
};

// The length prefix counts bytes, not characters, and is one or two bytes wide depending on the
// layout. Names follow each other without padding, so each must be read, in order, to find the
// next.
std::string ReadName(DefCursor& cur, const Layout& L, const CodePage& names) {
  size_t len =
      L.name_length_bytes == 1 ? *cur.Take(1, "a name length") : LoadU16(cur.Take(2, "a name length"));
  const uint8_t* p = cur.Take(len, "a name");
  std::string out;
  if (L.jet4())
    AppendJet4Text({p, len}, out);
  else
    names.Append({p, len}, out);
  return out;
}

}  // namespace

TableDef ReadTableDef(Pager& pager, uint32_t page, const CodePage& names, std::string name,
                      std::vector<uint8_t>* bytes) {
  const Layout& L = pager.layout();
  TableDef def;
  def.name = std::move(name);
  def.page = page;

  // Join the chain: the first page whole, each further page after its 8-byte header.
  std::vector<uint8_t> buf;
  // Pages already joined; without it a chain that points back would grow the buffer without end.
  std::unordered_set<uint32_t> seen;
  for (uint32_t p = page; p != 0;) {
    if (!seen.insert(p).second)
      pager.Corrupt(page, "table definition chain loops back to page " + std::to_string(p));
    PageRef pg = pager.Get(p);
    if (pg->type() != kPageTableDef)
      pager.Corrupt(p, "expected a table definition page (type 2), found type " + std::to_string(pg->type()));
    def.pages.push_back(p);
    // Offsets in the joined bytes therefore skip the later headers. With 4096-byte pages and an
    // 8-byte header, byte 20 of the second page is at joined offset 4108.
    const size_t from = (p == page) ? 0 : kTableDefContinuationHeader;
    buf.insert(buf.end(), pg->bytes.begin() + static_cast<std::ptrdiff_t>(from), pg->bytes.end());
    p = LoadU32(pg->data() + kTableDefNextPage);
  }
  // Guards the header loads below, which read straight from the buffer without the cursor.
  if (buf.size() < L.tdef_body) pager.Corrupt(page, "table definition shorter than its header");
  const uint8_t* h = buf.data();
  def.row_count = LoadU32(h + L.tdef_row_count);
  def.next_autonumber = LoadU32(h + L.tdef_autonumber);
  def.table_type = h[L.tdef_table_type];
  def.max_columns = LoadU16(h + L.tdef_max_columns);
  def.var_columns = LoadU16(h + L.tdef_var_columns);
  const uint32_t num_columns = LoadU16(h + L.tdef_columns);
  const uint32_t num_logical = LoadU32(h + L.tdef_logical_index);
  const uint32_t num_real = LoadU32(h + L.tdef_real_index);
  def.owned_map = LoadU32(h + L.tdef_owned_map);
  def.free_map = LoadU32(h + L.tdef_free_map);
  def.length = static_cast<uint32_t>(buf.size());
  // The joined bytes run to the end of the last page, so the stored length marks where the content
  // stops. Two pages joining to 8184 bytes with a stored length of 5000 give 5000; a stored length
  // beyond the joined bytes is cut down to them.
  if (L.jet4()) def.length = std::min(def.length, LoadU32(h + kTableDefLength));
  // Real indexes with no logical index at all are let through.
  if (num_real > num_logical && num_logical != 0)
    pager.Corrupt(page, "table definition: more real indexes (" + std::to_string(num_real) +
                            ") than logical ones (" + std::to_string(num_logical) + ")");

  DefCursor cur(buf, pager, page, L.tdef_body);
  cur.NeedRecords(num_real, L.real_index_block, "real index blocks");
  // Filled in two passes: the row counts come here, the columns and root page after the column
  // names. Both passes use the same position i.
  def.real_indexes.resize(num_real);
  for (uint32_t i = 0; i < num_real; ++i) {
    // Taken before the cursor moves, so it marks the record's start; the other offsets below are
    // taken the same way.
    def.real_indexes[i].block_offset = static_cast<uint32_t>(cur.pos());
    const uint8_t* b = cur.Take(L.real_index_block, "a real index block");
    def.real_indexes[i].number = i;
    def.real_indexes[i].row_count = LoadU32(b + kRealIndexRowCount);
  }

  cur.NeedRecords(num_columns, L.column_entry, "column entries");
  def.columns.resize(num_columns);
  for (uint32_t i = 0; i < num_columns; ++i) {
    Column& c = def.columns[i];
    c.offset = static_cast<uint32_t>(cur.pos());
    const uint8_t* e = cur.Take(L.column_entry, "a column entry");
    // Keeps the stored position, which the sort by number would otherwise lose.
    c.entry = i;
    c.type = e[0];
    c.number = LoadU16(e + L.col_number);
    c.var_index = LoadU16(e + L.col_var_index);
    c.sort_order = LoadU16(e + L.col_sort_order);
    // A zero in the layout means this format has no such field, so 0 is stored and no byte is
    // read; ext_flags works the same way.
    c.sort_version = L.col_sort_version ? e[L.col_sort_version] : 0;
    c.precision = e[L.col_precision];
    c.scale = e[L.col_scale];
    c.flags = e[L.col_flags];
    c.ext_flags = L.col_ext_flags ? e[L.col_ext_flags] : 0;
    c.fixed_offset = LoadU16(e + L.col_fixed_offset);
    c.length = LoadU16(e + L.col_length);
  }
  // Names come in entry order, so they must be matched up before the columns are sorted.
  for (uint32_t i = 0; i < num_columns; ++i) def.columns[i].name = ReadName(cur, L, names);

  for (uint32_t i = 0; i < num_real; ++i) {
    RealIndex& ri = def.real_indexes[i];
    ri.offset = static_cast<uint32_t>(cur.pos());
    const uint8_t* r = cur.Take(L.real_index_def, "a real index definition");
    for (uint32_t k = 0; k < kIndexColumnSlots; ++k) {
      // A slot is 3 bytes: a two-byte column number, then the order byte.
      const uint8_t* slot = r + L.ri_columns + 3 * k;
      const uint16_t number = LoadU16(slot);
      // An unused slot is skipped and does not end the list; later slots are still read and keep
      // their order.
      if (number == kIndexColumnUnused) continue;
      ri.columns.push_back({number, slot[2]});
    }
    ri.usage_map = LoadU32(r + L.ri_usage_map);
    ri.first_page = LoadU32(r + L.ri_first_page);
    ri.flags = r[L.ri_flags];
  }

  cur.NeedRecords(num_logical, L.logical_index_def, "logical index definitions");
  def.indexes.resize(num_logical);
  for (uint32_t i = 0; i < num_logical; ++i) {
    LogicalIndex& li = def.indexes[i];
    li.offset = static_cast<uint32_t>(cur.pos());
    const uint8_t* r = cur.Take(L.logical_index_def, "a logical index definition");
    li.number = LoadU32(r + L.li_number);
    li.real_index = LoadU32(r + L.li_real_index);
    li.related_table_type = r[L.li_rel_table_type];
    li.related_index = LoadU32(r + L.li_rel_index);
    li.related_table_page = LoadU32(r + L.li_rel_table_page);
    li.cascade_update = r[L.li_cascade_update];
    li.cascade_delete = r[L.li_cascade_delete];
    li.type = r[L.li_type];
    // After this check real_index can be used directly as a position in real_indexes.
    if (li.real_index >= num_real)
      pager.Corrupt(page, "table definition: index " + std::to_string(i) + " names real index " +
                              std::to_string(li.real_index) + " of " + std::to_string(num_real));
  }
  for (uint32_t i = 0; i < num_logical; ++i) def.indexes[i].name = ReadName(cur, L, names);

  // Jet 4 lists the usage maps of memo/OLE columns next, within the definition's length; an old
  // file may stop early, which is fine.
  if (L.jet4()) {
    // A full entry takes 10 bytes. With length 100 and position 90, one entry is read up to 100
    // and the loop stops.
    while (cur.pos() + 2 <= def.length) {
      const uint16_t number = LoadU16(cur.Take(2, "a column number"));
      // The number has been taken by now, so `end` below counts the end mark, or a last number
      // without its maps, as part of the list.
      if (number == kLongValueMapsEnd || cur.pos() + 8 > def.length) break;
      const uint8_t* m = cur.Take(8, "long value maps");
      def.long_value_maps.push_back({number, LoadU32(m), LoadU32(m + 4)});
    }
  }
  def.end = static_cast<uint32_t>(cur.pos());

  // Has to come after the name lists are read. Columns with equal numbers keep their stored order.
  std::stable_sort(def.columns.begin(), def.columns.end(),
                   [](const Column& a, const Column& b) { return a.number < b.number; });
  for (const Column& c : def.columns) {
    // The furthest end, not a sum of lengths, so gaps between fixed columns are counted: offset 4
    // with length 8 gives 12. The row's column count in front of the area is not included.
    if (c.fixed() && c.type != kBool)
      def.fixed_size = std::max<uint32_t>(def.fixed_size, uint32_t{c.fixed_offset} + c.length);
    // Rejects a slot outside the table's variable columns here, before a row is read. Yes/No
    // columns are exempt because their value is in the null mask.
    if (!c.fixed() && c.var_index >= def.var_columns && c.type != kBool)
      pager.Corrupt(page, "table definition: column '" + c.name + "' has variable slot " +
                              std::to_string(c.var_index) + " of " + std::to_string(def.var_columns));
  }
  // Kept until last because `h` and the cursor both refer to this buffer.
  if (bytes) *bytes = std::move(buf);
  return def;
}

}  // namespace jet
