// Column properties kept in the LvProp long value of a table's MSysObjects row ("MR2\0" blocks).
//
// Access keeps Required, AllowZeroLength and DefaultValue of each column there, and the engine
// enforces them on every write. Only those three are read back; writing produces a blob with a
// name list and one block per column, the way Access lays it out.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "write/bytes.h"

namespace jet::write {

struct ColumnProps {
  bool required = false;
  bool allow_zero_length = true;
  std::optional<std::string> default_value;  // the expression text, e.g. 0 or ""
};

// Properties by folded column name. A damaged or foreign blob gives what could be read.
std::map<std::string, ColumnProps> ParseColumnProps(std::span<const std::byte> blob);

// A blob for the given columns (column name as stored -> properties; text columns also get
// AllowZeroLength).
Bytes BuildColumnProps(const std::vector<std::pair<std::string, ColumnProps>>& columns,
                       const std::vector<bool>& is_text);

}  // namespace jet::write
