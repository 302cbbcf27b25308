#include "lval.h"

#include <algorithm>
#include <unordered_set>

#include "bytes.h"
#include "format.h"
#include "row.h"

namespace jet {

using namespace format;

void ReadLongValue(Pager& pager, std::span<const uint8_t> field, uint32_t page, std::string& out) {
  if (field.size() < kLongValueHeader)
    pager.Corrupt(page,
                  "long value field of " + std::to_string(field.size()) + " bytes, shorter than its header");
  const uint32_t word = LoadU32(field.data());
  const uint32_t length = word & kLongValueLengthMask;
  const uint32_t ptr = LoadU32(field.data() + 4);
  if (word & kLongValueInline) {
    if (length > field.size() - kLongValueHeader)
      pager.Corrupt(page, "inline long value of " + std::to_string(length) + " bytes overruns its field");
    out.append(reinterpret_cast<const char*>(field.data() + kLongValueHeader), length);
    return;
  }
  if (word & kLongValueSingleRow) {
    PageRef lp = pager.Get(PointerPage(ptr));
    const RowSpan row = LocateRow(pager, *lp, PointerRow(ptr));
    if (length > row.size)
      pager.Corrupt(lp->number, "long value of " + std::to_string(length) + " bytes in a row of " +
                                    std::to_string(row.size));
    out.append(reinterpret_cast<const char*>(row.data), length);
    return;
  }
  // A chain: each row starts with the pointer of the next one.
  const size_t start = out.size();
  out.reserve(start + std::min<uint32_t>(length, 1u << 24));
  std::unordered_set<uint32_t> seen;
  for (uint32_t at = ptr; out.size() - start < length;) {
    if (at == 0)
      pager.Corrupt(page, "long value chain ends after " + std::to_string(out.size() - start) + " of " +
                              std::to_string(length) + " bytes");
    if (!seen.insert(at).second) pager.Corrupt(PointerPage(at), "long value chain loops");
    PageRef lp = pager.Get(PointerPage(at));
    const RowSpan row = LocateRow(pager, *lp, PointerRow(at));
    if (row.size < 4) pager.Corrupt(lp->number, "long value chain row shorter than its link");
    const size_t want = std::min<size_t>(row.size - 4, length - (out.size() - start));
    out.append(reinterpret_cast<const char*>(row.data + 4), want);
    at = LoadU32(row.data);
  }
}

}  // namespace jet
