// The header page (page 0) of a Jet file: version, the RC4-masked area with the code page, sort
// order, database key and password, and the Jet 4 creation date.
//
// ReadHeader is called once by MdbFile::Open; the writer uses the same fields when it creates a
// database. Plain value type.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "env.h"
#include "format.h"

namespace jet {

struct Header {
  const format::Layout* layout = nullptr;  // &format::kJet3 or &format::kJet4
  uint8_t version = 0;                     // format::kVersionJet3 / kVersionJet4
  uint16_t code_page = 0;                  // as stored (0 when unset)
  uint16_t sort_order = 0;                 // LCID of the database's sort order (0x409 General)
  uint8_t sort_version = 0;                // Jet 4 only
  uint32_t database_key = 0;               // non-zero: pages >= 1 are RC4-encoded
  double creation_date = 0;                // Jet 4 only
  // The password as stored, unmasked (Jet 3: code page bytes, Jet 4: UCS-2LE), trailing zeros
  // removed; empty when the database has none.
  std::vector<uint8_t> password;
  // Page 0 with the masked area unmasked.
  std::vector<uint8_t> page;

  bool jet4() const { return version == format::kVersionJet4; }
  // The code page text of a Jet 3 file is in: the stored one, else the sort order's, else 1252.
  int EffectiveCodePage() const;
};

// Reads and checks page 0 of `file`. Throws jet::Error 3343 when the file is not a Jet 3/Jet 4
// database (another format or another version), 3049 when it is too short or damaged.
Header ReadHeader(File* file);

// Checks `password` (UTF-8; empty for none) against the header. Throws jet::Error 3031 "Not a valid
// password." when the database has a password and `password` differs. A database without a
// password opens with any password, as Jet's does.
void CheckPassword(const Header& header, const std::string& password);

}  // namespace jet
