/*
 * Turns row pointers and page slots into row bytes, and row bytes into typed cells. Slot lookup
 * checks one entry of a page's row table, and fetching builds on it to hop through overflow
 * pointers to the page where the data lies. The decoder parses a row's layout once per load and
 * keeps bare pointers into the page, so the fetcher and the cursor each hold a page reference
 * beside their decoder. A row must be loaded before its columns are tested or decoded. Damage goes
 * to the pager's Corrupt with a page number and a reason, while a deleted row or overflow target
 * met as a home row is passed over quietly.
 */
#include "read/row.h"

#include <cstring>

#include "bytes.h"
#include "jet/status.h"
#include "read/lval.h"
#include "read/usage_map.h"

namespace jet {

using namespace format;

uint32_t RowCount(const Pager& pager, const Page& page) {
  const Layout& L = pager.layout();
  if (page.type() != kPageData)
    pager.Corrupt(page.number, "expected a data page (type 1), found type " + std::to_string(page.type()));
  const uint32_t count = LoadU16(page.data() + L.data_row_count);
  if (L.data_row_table + 2 * count > page.size())
    pager.Corrupt(page.number, "row table of " + std::to_string(count) + " rows overruns the page");
  return count;
}

// Rows fill the page from its end downwards, so a row ends where the row before it starts and row
// 0 ends at the page's end. With 4096-byte pages and starts 4000 and 3900, row 0 has 96 bytes and
// row 1 has 100.
std::string ReadRowSlot(const Layout& L, const uint8_t* page, uint32_t size, uint32_t row, RowSpan& out) {
  const uint32_t count = LoadU16(page + L.data_row_count);
  if (L.data_row_table + 2 * count > size)
    return "row table of " + std::to_string(count) + " rows overruns the page";
  if (row >= count) return "row " + std::to_string(row) + " asked for, the page has " + std::to_string(count);
  const uint8_t* table = page + L.data_row_table;
  const uint16_t entry = LoadU16(table + 2 * row);
  out = RowSpan();
  out.flags = entry & static_cast<uint16_t>(~kRowOffsetMask);
  // Returning before the range check means a deleted entry's offset is not judged here, though it
  // still bounds the next row.
  if (out.deleted()) return {};
  const uint32_t start = entry & kRowOffsetMask;
  // The previous entry's flag bits must be masked off too; its offset counts as the boundary even
  // if that row is deleted.
  const uint32_t end = row == 0 ? size : (LoadU16(table + 2 * (row - 1)) & kRowOffsetMask);
  const uint32_t table_end = L.data_row_table + 2 * count;
  // An empty row (start equal to end) passes; it is the decoder that rejects it.
  if (start < table_end || start > end || end > size)
    return "row " + std::to_string(row) + " spans " + std::to_string(start) + ".." + std::to_string(end) +
           ", outside the page's row area";
  out.data = page + start;
  out.size = end - start;
  return {};
}

// The count is thrown away: RowCount is called for its page type check, which ReadRowSlot does not
// make.
RowSpan LocateRow(const Pager& pager, const Page& page, uint32_t row) {
  RowCount(pager, page);
  RowSpan span;
  const std::string why = ReadRowSlot(pager.layout(), page.data(), page.size(), row, span);
  if (!why.empty()) pager.Corrupt(page.number, why);
  return span;
}

// Each hop replaces `keep`, so the next pointer is copied out of the old page before that page is
// let go. A row flagged as an overflow target is returned like a plain one; another pointer row
// continues the chain, and the hop limit ends a chain that loops.
RowSpan FetchRow(Pager& pager, uint32_t ptr, PageRef& keep) {
  constexpr int kMaxHops = 8;
  for (int hop = 0; hop < kMaxHops; ++hop) {
    keep = pager.Get(PointerPage(ptr));
    const RowSpan span = LocateRow(pager, *keep, PointerRow(ptr));
    if (span.deleted())
      pager.Corrupt(keep->number,
                    "row " + std::to_string(PointerRow(ptr)) + " is deleted but still referenced");
    if (!span.overflow_pointer()) return span;
    if (span.size < 4) pager.Corrupt(keep->number, "overflow row shorter than its pointer");
    ptr = LoadU32(span.data);
  }
  pager.Corrupt(PointerPage(ptr),
                "overflow rows point on for more than " + std::to_string(kMaxHops) + " hops");
}

RowDecoder::RowDecoder(Pager& pager, const TableDef& def, const CodePage& text)
    : pager_(pager), def_(def), text_(text), layout_(pager.layout()) {}

// Names the page and row given to Load. For an overflow row these are the page holding the data
// and the row number at the home page.
void RowDecoder::Damaged(const std::string& why) const {
  pager_.Corrupt(page_, "row " + std::to_string(row_) + " of table '" + def_.name + "': " + why);
}

// The row is laid out as column count, fixed area, variable data, variable-offset table and, at
// the very end, the null mask. The tables are therefore found by working back from the end, each
// step checked before its bytes are read. No bytes are copied, so the page must stay held while
// this row is in use.
void RowDecoder::Load(const RowSpan& row, uint32_t page, uint32_t row_number) {
  data_ = row.data;
  size_ = row.size;
  page_ = page;
  row_ = row_number;
  const uint32_t rc = layout_.row_count_bytes;
  if (size_ < rc) Damaged("empty");
  row_columns_ = rc == 1 ? data_[0] : LoadU16(data_);
  // One bit per column, rounded up to whole bytes: 9 columns take 2 bytes.
  mask_size_ = (row_columns_ + 7) / 8;
  if (size_ < rc + mask_size_) Damaged("too short for its null mask");
  mask_ = data_ + size_ - mask_size_;
  const uint32_t tail = size_ - mask_size_;  // bytes before the null mask
  uint32_t limit;                            // where the variable-offset table begins
  if (def_.var_columns == 0) {
    // A table without variable columns may leave out the variable section altogether (writers do
    // in both formats); where a row still carries one, its bytes simply lie unread before the mask.
    var_count_ = 0;
    limit = tail;
    var_offsets_.assign(1, tail);
  } else if (layout_.jet4()) {
    if (tail < rc + 2) Damaged("too short for its variable column count");
    // The count sits last and the offsets run backwards before it. With tail 39 and 2 variable
    // columns, the count is at 37, the three offsets are at 35, 33 and 31, and limit becomes 31.
    var_count_ = LoadU16(data_ + tail - 2);
    const uint64_t table_bytes = 2ull * (var_count_ + 1);
    if (rc + 2 + table_bytes > tail) Damaged(std::to_string(var_count_) + " variable columns do not fit");
    limit = static_cast<uint32_t>(tail - 2 - table_bytes);
    var_offsets_.resize(var_count_ + 1);
    for (uint32_t i = 0; i <= var_count_; ++i) var_offsets_[i] = LoadU16(data_ + tail - 4 - 2 * i);
  } else {
    // One-byte offsets; rows past 256 bytes carry a jump table, one byte per 256 bytes of row,
    // each naming the first variable column whose offset lies another 256 bytes further.
    if (tail < rc + 1) Damaged("too short for its variable column count");
    var_count_ = data_[tail - 1];
    // A row of 256 bytes has no jump byte, one of 257 has one.
    uint32_t jumps = (size_ - 1) / 256;
    if (rc + 1 + jumps + var_count_ + 1 > tail)
      Damaged(std::to_string(var_count_) + " variable columns do not fit");
    // Must be computed before `jumps` may be lowered below, because an unused jump byte still
    // takes up its place. With size 260, a 1-byte mask and 3 variable columns, tail is 259, top
    // 256 and limit 253; no data offset can then reach 256, so the jump is dropped.
    const uint32_t top = tail - 2 - jumps;  // offset of variable column 0; column i sits i bytes lower
    limit = top - var_count_;
    if (limit / 256 < jumps) --jumps;  // the last jump byte is unused when the table lies below it
    var_offsets_.resize(var_count_ + 1);
    uint32_t used = 0;
    // `used` carries over from column to column, and several jumps may name the same column. If
    // the single jump byte holds 2, columns 0 and 1 keep their stored byte, and a stored 10 for
    // column 2 becomes 266.
    for (uint32_t i = 0; i <= var_count_; ++i) {
      while (used < jumps && data_[tail - 2 - used] == i) ++used;
      var_offsets_[i] = data_[top - i] + 256 * used;
    }
  }
  // Variable data begins right after the fixed area, so the first variable offset doubles as the
  // fixed area's end.
  fixed_end_ = var_offsets_[0];
  if (fixed_end_ < rc || fixed_end_ > limit)
    Damaged("fixed area ends at " + std::to_string(fixed_end_) + ", outside " + std::to_string(rc) + ".." +
            std::to_string(limit));
  // Entry i is the end of column i - 1, hence the number in the message. Only the upper bound is
  // checked here; Raw checks that a column's start and end are in order.
  for (uint32_t i = 1; i <= var_count_; ++i)
    if (var_offsets_[i] > limit) Damaged("variable column " + std::to_string(i - 1) + " ends past its data");
}

// A set bit means a value is present, or true for a Yes/No column. Column 10 is bit 2 of byte 1.
// The number must be below row_columns_, or the read leaves the mask, so callers test that first.
bool RowDecoder::MaskBit(uint32_t number) const { return (mask_[number / 8] >> (number % 8)) & 1; }

bool RowDecoder::IsNull(const Column& c) const {
  // The row stores fewer columns than the definition has, so there is no mask bit to look at. This
  // comes before the Yes/No test, so such a column counts as null whatever its type.
  if (c.number >= row_columns_) return true;
  if (c.type == kBool) return false;
  if (!MaskBit(c.number)) return true;
  // The row's own variable count can be smaller than the definition's. This test also keeps Raw's
  // lookup of var_index + 1 inside var_offsets_.
  if (!c.fixed() && c.var_index >= var_count_) return true;
  return false;
}

// A null gives a span with a null data pointer, while a present but zero-length value keeps a real
// pointer with size 0. Decode relies on that difference, so test data() and not the size. Yes/No
// columns also give the null span, as their value is in the mask.
std::span<const uint8_t> RowDecoder::Raw(const Column& c) const {
  if (c.type == kBool || IsNull(c)) return {};
  if (c.fixed()) {
    // Fixed offsets count from after the row's column count, so its width is added.
    const uint32_t start = layout_.row_count_bytes + c.fixed_offset;
    if (start + c.length > fixed_end_)
      Damaged("column '" + c.name + "' lies past the fixed area (" + std::to_string(fixed_end_) + " bytes)");
    return {data_ + start, c.length};
  }
  const uint32_t start = var_offsets_[c.var_index];
  const uint32_t end = var_offsets_[c.var_index + 1];
  if (start > end) Damaged("column '" + c.name + "' ends before it starts");
  if (start < fixed_end_) Damaged("column '" + c.name + "' starts inside the fixed area");
  return {data_ + start, end - start};
}

void RowDecoder::DecodeText(std::span<const uint8_t> bytes, std::string& out) const {
  if (layout_.jet4())
    AppendJet4Text(bytes, out);
  else
    text_.Append(bytes, out);
}

// Sets only the fields that belong to the resulting kind; the others may still hold values from an
// earlier cell, so read `out` by its kind.
void RowDecoder::Decode(const Column& c, Cell& out) {
  out.bytes.clear();
  if (c.type == kBool) {
    if (c.number >= row_columns_) {
      out.kind = CellKind::kNull;
      return;
    }
    out.kind = CellKind::kBool;
    out.i = MaskBit(c.number);
    return;
  }
  const std::span<const uint8_t> raw = Raw(c);
  if (raw.data() == nullptr) {
    out.kind = CellKind::kNull;
    return;
  }
  // The span's length comes from the definition or the row, not from the type, so it is checked
  // before the loads below read a set number of bytes. Zero means the type has no minimum.
  const uint32_t need = FixedSize(c.type);
  if (need != 0 && raw.size() < need)
    Damaged("column '" + c.name + "' holds " + std::to_string(raw.size()) + " bytes, its type needs " +
            std::to_string(need));
  const uint8_t* p = raw.data();
  switch (c.type) {
    case kByte:
      out.kind = CellKind::kInt;
      out.i = p[0];
      return;
    case kInt:
      out.kind = CellKind::kInt;
      // The cast through the 16-bit signed type restores the sign: 0xFFFF becomes -1.
      out.i = static_cast<int16_t>(LoadU16(p));
      return;
    case kLong:
      out.kind = CellKind::kInt;
      out.i = static_cast<int32_t>(LoadU32(p));
      return;
    case kMoney:
      out.kind = CellKind::kCurrency;
      // The scaled integer is passed on as stored, without division.
      out.i = static_cast<int64_t>(LoadU64(p));
      return;
    case kFloat:
      out.kind = CellKind::kSingle;
      out.d = LoadF32(p);
      return;
    case kDouble:
      out.kind = CellKind::kDouble;
      out.d = LoadF64(p);
      return;
    case kDateTime:
      out.kind = CellKind::kDate;
      out.d = LoadF64(p);
      return;
    case kGuid:
      out.kind = CellKind::kGuid;
      out.bytes.assign(reinterpret_cast<const char*>(p), 16);
      return;
    case kNumeric: {
      // A sign byte, then four 32-bit little-endian words, most significant first.
      out.kind = CellKind::kDecimal;
      out.negative = (p[0] & 0x80) != 0;
      out.precision = c.precision;
      out.scale = c.scale;
      // The first two words form the high half and the last two the low half. With low half 12345
      // and scale 2 the value is 123.45; precision and scale come from the definition, not the
      // row.
      out.hi = uint64_t{LoadU32(p + 1)} << 32 | LoadU32(p + 5);
      out.lo = uint64_t{LoadU32(p + 9)} << 32 | LoadU32(p + 13);
      if (out.scale > 38) Damaged("column '" + c.name + "' has decimal scale " + std::to_string(out.scale));
      return;
    }
    case kText:
      out.kind = CellKind::kText;
      DecodeText(raw, out.bytes);
      return;
    case kMemo:
      out.kind = CellKind::kText;
      if (layout_.jet4()) {
        // The whole value is gathered before its text is decoded in one go. The buffer is shared
        // by successive memo cells, so it must be emptied first.
        scratch_.clear();
        ReadLongValue(pager_, raw, page_, scratch_);
        AppendJet4Text({reinterpret_cast<const uint8_t*>(scratch_.data()), scratch_.size()}, out.bytes);
      } else {
        scratch_.clear();
        ReadLongValue(pager_, raw, page_, scratch_);
        text_.Append({reinterpret_cast<const uint8_t*>(scratch_.data()), scratch_.size()}, out.bytes);
      }
      return;
    case kOle:
      out.kind = CellKind::kBinary;
      ReadLongValue(pager_, raw, page_, out.bytes);
      return;
    default:  // Binary and types of later versions: the bytes as stored
      out.kind = CellKind::kBinary;
      out.bytes.assign(reinterpret_cast<const char*>(p), raw.size());
      return;
  }
}

RowFetcher::RowFetcher(Pager& pager, const TableDef& def, const CodePage& text)
    : pager_(pager), def_(def), decoder_(pager, def, text) {}

// When this returns false the decoder still holds the row loaded before, so its columns must not
// be taken for the requested one.
bool RowFetcher::Load(uint32_t pointer) {
  PageRef home = pager_.Get(PointerPage(pointer));
  if (home->type() != kPageData || LoadU32(home->data() + kDataOwner) != def_.page)
    pager_.Corrupt(home->number, "row pointer of table '" + def_.name + "' leads to a page it does not own");
  const RowSpan span = LocateRow(pager_, *home, PointerRow(pointer));
  if (span.deleted() || span.overflow_target()) return false;
  if (span.overflow_pointer()) {
    if (span.size < 4) pager_.Corrupt(home->number, "overflow row shorter than its pointer");
    // `home` stays alive through this call while page_ moves on to the page that holds the data.
    const RowSpan target = FetchRow(pager_, LoadU32(span.data), page_);
    decoder_.Load(target, page_->number, PointerRow(pointer));
  } else {
    // The span points into this page, so the reference is kept before the decoder takes the span.
    page_ = std::move(home);
    decoder_.Load(span, page_->number, PointerRow(pointer));
  }
  return true;
}

RowCursor::RowCursor(Pager& pager, const TableDef& def, const CodePage& text)
    : RowCursor(pager, def, text, ReadUsageMap(pager, def.owned_map)) {}

RowCursor::RowCursor(Pager& pager, const TableDef& def, const CodePage& text, std::vector<uint32_t> pages)
    : pager_(pager), def_(def), pages_(std::move(pages)), decoder_(pager, def, text) {}

// Alternates between two steps: hand out the next live row of the current page, or find the next
// page with rows. After the end, further calls return false again because next_page_ stays past
// the list.
bool RowCursor::Next() {
  for (;;) {
    if (page_ && next_row_ < rows_) {
      row_ = next_row_++;
      const RowSpan span = LocateRow(pager_, *page_, row_);
      if (span.deleted() || span.overflow_target()) continue;
      if (span.overflow_pointer()) {
        if (span.size < 4) pager_.Corrupt(page_number_, "overflow row shorter than its pointer");
        // Only data_page_ changes here; page_ and page_number_ stay on the home page, so pointer()
        // still names the home row and the scan resumes there.
        const RowSpan target = FetchRow(pager_, LoadU32(span.data), data_page_);
        decoder_.Load(target, data_page_->number, row_);
      } else {
        data_page_ = page_;
        decoder_.Load(span, page_number_, row_);
      }
      return true;
    }
    // Next page of the table.
    page_.reset();
    // page_ is empty at this point and is set again only by a page that passes the checks, so
    // running out of pages leaves it empty and ends the walk.
    while (next_page_ < pages_.size()) {
      PageRef pg = pager_.Get(pages_[next_page_++]);
      // The owned-pages map lists data pages of this table only.
      if (pg->type() != kPageData)
        pager_.Corrupt(pg->number, "table '" + def_.name + "' owns it, but it is no data page (type " +
                                       std::to_string(pg->type()) + ")");
      // Long-value pages of the table's memo and OLE columns may be listed too; they hold no rows.
      if (std::memcmp(pg->data() + kDataOwner, kLongValueMagic, 4) == 0) continue;
      // Has to follow the long-value test, since those pages carry a marker in the owner field and
      // would be reported as belonging to another table.
      if (LoadU32(pg->data() + kDataOwner) != def_.page)
        pager_.Corrupt(pg->number, "table '" + def_.name + "' owns it, but it belongs to definition page " +
                                       std::to_string(LoadU32(pg->data() + kDataOwner)));
      page_ = std::move(pg);
      page_number_ = page_->number;
      // A page with no rows is fine: the outer loop finds nothing to hand out and comes back for
      // the next page.
      rows_ = RowCount(pager_, *page_);
      next_row_ = 0;
      break;
    }
    if (!page_) return false;
  }
}

}  // namespace jet
