// Encoding of Jet 4 rows and of text values (rows are read with the reader's RowDecoder).
//
// A row is: u16 column count, the fixed area, the variable data, u16 end of the variable data,
// the u16 start offsets of the variable columns in reverse order, u16 variable column count and
// the null mask (bit set = not null; Yes/No values are their bit). Long values (Memo, OLE) keep a
// 12-byte header in the variable area; the callback stores what lies outside the row.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "jet/field.h"
#include "write/bytes.h"
#include "write/tabledef.h"

namespace jet::write {

// Stores a long value's bytes and returns its 12-byte header; given the column.
using LongValueStore = std::function<Bytes(const Column&, const Bytes&)>;

// Encodes `values` (one per column of def.columns, same order) as a row. Throws 3163 when a value
// is too long for its column, 3464 when its type does not fit the column, 6 on numeric overflow.
// The values are those a caller gave, already through Coerce, or those read from the file: a
// damaged day or number among the latter is written back as it is stored (Range::kAsStored).
Bytes EncodeRow(const TableDef& def, const std::vector<Value>& values, const LongValueStore& store);

// Jet 4 text: compressed Unicode (FF FE, one byte a character) when allowed and shorter, else
// UCS-2LE.
Bytes EncodeText(const std::string& utf8, bool may_compress);
// Number of UTF-16 units of `utf8` (two for a character past U+FFFF), what column sizes count.
size_t TextLength(const std::string& utf8);
// Throws 3421 naming `where` when `utf8` is not well-formed UTF-8.
void RefuseMalformedText(const std::string& utf8, const std::string& where);

// Whether Coerce refuses a day past the calendar and a number no Single or Double holds (a value
// a caller gives), or keeps it (a value read from the file, written back as it is stored).
enum class Range { kChecked, kAsStored };

// A value converted to the kind the column stores (kInt for the integer types, kBool, kCurrency,
// kDouble for Single and Double, kDate, kText, kBinary for Binary, OLE and GUID, kDecimal at the
// column's scale), or an error 3464 / 6 / 3349.
Value Coerce(const Column& col, const Value& v, Range range = Range::kChecked);

}  // namespace jet::write
