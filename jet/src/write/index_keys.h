// Index keys of Jet 4: the byte strings index entries sort by.
//
// Each key column starts with a flag (0x7F ascending, 0x80 descending; a Null is 0x00 / 0xFF and
// nothing follows); Yes/No columns are one byte (0x00 true, 0xFF false). Integers are big-endian
// with the sign bit flipped; floating values and dates big-endian with the sign bit flipped when
// positive and every bit inverted when negative; text uses the General sort order's codes (see
// general_codes.h): inline codes, 0x01, then the extra and unprintable sections, then 0x00.
// Descending columns invert their bytes. Pure functions.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "jet/field.h"
#include "write/bytes.h"
#include "write/tabledef.h"

namespace jet::write {

// Why this engine cannot keep `index` of `def` right (a column type it does not encode, a text
// column under another sort order), or nothing when it can.
std::optional<std::string> IndexUnsupported(const TableDef& def, const RealIndex& index);

// The key of a row (`values` in def.columns order). Throws 3251 with a clear detail when a text
// value holds a character whose sort code is not known here.
Bytes EncodeIndexKey(const TableDef& def, const RealIndex& index, const std::vector<Value>& values);

// The key bytes of one text value (ascending, without the column flag).
Bytes EncodeTextKey(const std::string& utf8);

// The values of `from`'s key columns (of `from_index`) placed where `to_index` of `to` expects
// them, for looking a foreign key up in the other table's index.
std::vector<Value> MapKey(const TableDef& from, const RealIndex& from_index, const std::vector<Value>& values,
                          const TableDef& to, const RealIndex& to_index);

// True when every key column of `index` is Null in `values`.
bool AllKeyColumnsNull(const TableDef& def, const RealIndex& index, const std::vector<Value>& values);
bool AnyKeyColumnNull(const TableDef& def, const RealIndex& index, const std::vector<Value>& values);

}  // namespace jet::write
