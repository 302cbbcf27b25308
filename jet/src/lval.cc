/*
 * Appends a memo or OLE value to a string, starting from the 12-byte header kept in the table row.
 * The top two bits of its first word choose between data inside the field, data in one other row,
 * and a chain of rows; LongValueRow resolves the pointers of the last two.
 */
#include "lval.h"

#include <algorithm>
#include <unordered_set>

#include "bytes.h"
#include "format.h"
#include "row.h"

namespace jet {

using namespace format;

namespace {

// The long-value row at `ptr`, with the damage named as a long value's when it is not there.
RowSpan LongValueRow(Pager& pager, uint32_t ptr, PageRef& keep) {
  // The page reference is stored in the caller's variable so that the page stays held while the
  // caller reads the returned span.
  keep = pager.Get(PointerPage(ptr));
  if (keep->type() != kPageData)
    pager.Corrupt(keep->number, "a long value points into a page that holds no rows");
  const uint32_t rows = RowCount(pager, *keep);
  if (PointerRow(ptr) >= rows)
    pager.Corrupt(keep->number, "a long value points to row " + std::to_string(PointerRow(ptr)) +
                                    ", the page has " + std::to_string(rows));
  return LocateRow(pager, *keep, PointerRow(ptr));
}

}  // namespace

void ReadLongValue(Pager& pager, std::span<const uint8_t> field, uint32_t page, std::string& out) {
  if (field.size() < kLongValueHeader)
    pager.Corrupt(page,
                  "long value field of " + std::to_string(field.size()) + " bytes, shorter than its header");
  const uint32_t word = LoadU32(field.data());
  const uint32_t length = word & kLongValueLengthMask;
  const uint32_t ptr = LoadU32(field.data() + 4);
  // The inline bit is tested first and wins if both bits are set. A word of 0x80000005 means five
  // bytes directly after the header.
  if (word & kLongValueInline) {
    if (length > field.size() - kLongValueHeader)
      pager.Corrupt(page, "inline long value of " + std::to_string(length) + " bytes overruns its field");
    out.append(reinterpret_cast<const char*>(field.data() + kLongValueHeader), length);
    return;
  }
  if (word & kLongValueSingleRow) {
    PageRef lp;
    const RowSpan row = LongValueRow(pager, ptr, lp);
    if (length > row.size)
      pager.Corrupt(lp->number, "long value of " + std::to_string(length) + " bytes in a row of " +
                                    std::to_string(row.size));
    out.append(reinterpret_cast<const char*>(row.data), length);
    return;
  }
  // A chain: each row starts with the pointer of the next one.
  const size_t start = out.size();
  // The reservation stops at 16 MiB, so a damaged length cannot demand up to 1 GiB before any row
  // has been read.
  out.reserve(start + std::min<uint32_t>(length, 1u << 24));
  std::unordered_set<uint32_t> seen;
  for (uint32_t at = ptr; out.size() - start < length;) {
    if (at == 0)
      pager.Corrupt(page, "long value chain ends after " + std::to_string(out.size() - start) + " of " +
                              std::to_string(length) + " bytes");
    // A row holding only its link adds no bytes, so the length alone would not end a circular
    // chain.
    if (!seen.insert(at).second) pager.Corrupt(PointerPage(at), "long value chain loops");
    PageRef lp;
    const RowSpan row = LongValueRow(pager, at, lp);
    if (row.size < 4) pager.Corrupt(lp->number, "long value chain row shorter than its link");
    // The last row may hold more than is still needed: for a length of 5000 and rows with 4000
    // data bytes, the second gives 1000.
    const size_t want = std::min<size_t>(row.size - 4, length - (out.size() - start));
    out.append(reinterpret_cast<const char*>(row.data + 4), want);
    at = LoadU32(row.data);
  }
}

}  // namespace jet
