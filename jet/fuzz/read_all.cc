#include "read_all.h"

#include <memory>

#include "jet/status.h"
#include "mdb.h"
#include "cell.h"
#include "write/fault_env.h"

namespace jet::fuzz {
namespace {

constexpr const char* kPath = "/fuzz/input.mdb";

std::unique_ptr<MdbFile> OpenImage(write::FaultEnv& env) {
  try {
    return MdbFile::Open(&env, kPath);
  } catch (const Error& e) {
    if (e.number() != static_cast<int>(Dao::kBadPassword)) throw;
    return MdbFile::Open(&env, kPath, "password");
  }
}

// Turns a value into text as an export does, so the formatting code sees damaged values too.
size_t Print(const Cell& v, std::string& out) {
  out.clear();
  switch (v.kind) {
    case CellKind::kCurrency: AppendCurrency(v.i, out); break;
    case CellKind::kDecimal: AppendDecimal(v, out); break;
    case CellKind::kDate: out = FormatDateTime(v.d); break;
    case CellKind::kGuid: out = FormatGuid(v.bytes); break;
    default: out = v.bytes; break;
  }
  return out.size();
}

}  // namespace

size_t ReadEverything(const std::string& image) {
  write::FaultEnv env;
  env.SetContents(kPath, image);
  std::unique_ptr<MdbFile> db = OpenImage(env);
  size_t values = 0;
  std::string text;
  Cell v;
  for (const CatalogEntry& entry : db->Tables(/*system=*/true)) {
    const TableDef& def = db->Table(entry.name);
    for (const LogicalIndex& index : def.indexes) {
      if (index.foreign_key() && index.related_table_page != 0) db->TableAt(index.related_table_page);
    }
    RowCursor cursor = db->Scan(def);
    while (cursor.Next()) {
      for (const Column& c : def.columns) {
        if (cursor.IsNull(c)) continue;
        cursor.Decode(c, v);
        Print(v, text);
        ++values;
      }
    }
  }
  values += db->Relationships().size();
  return values;
}

}  // namespace jet::fuzz
