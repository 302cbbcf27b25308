// Long values (Memo, OLE Object): the 12-byte field a row holds, and the data it leads to — inline
// after the field, in one long-value row, or in a chain of long-value rows.
//
// One thread at a time, through the caller's Pager.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "read/pager.h"

namespace jet {

// Appends the data of the long value whose field (12-byte header, possibly followed by inline
// data) is `field` to `out`. `page` names the row's page in errors. Throws jet::Error 3049 when
// the field or a long-value row is damaged, or a chain loops or ends early.
void ReadLongValue(Pager& pager, std::span<const uint8_t> field, uint32_t page, std::string& out);

}  // namespace jet
