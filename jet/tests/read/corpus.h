// Helpers of the reader's tests: where the corpus is, and reading a whole database.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cell.h"
#include "index.h"
#include "mdb.h"
#include "test_resources.h"

namespace jet::testing {

inline std::string CorpusDir() { return ::singara::testing::CorpusDir(); }
inline std::string CorpusFile(const std::string& name) { return CorpusDir() + "/" + name; }

// Skips the current test when the corpus is not beside the checkout (test_resources.h).
#define SKIP_WITHOUT_CORPUS() SINGARA_REQUIRE_CORPUS()

inline std::unique_ptr<MdbFile> OpenCorpus(const std::string& name, const std::string& password = {}) {
  return MdbFile::Open(Env::Default(), CorpusFile(name), password);
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A folder of its own under the system's temporary folder, removed with the object.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "jet_read_XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  std::string Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(File(name), std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return File(name);
  }

 private:
  std::string path_;
};

// One row as column name -> text form of its value ("null" for Null).
using Row = std::map<std::string, std::string>;

inline std::string Show(const Cell& v) {
  std::string s;
  switch (v.kind) {
    case CellKind::kNull:
      return "null";
    case CellKind::kBool:
      return v.i ? "true" : "false";
    case CellKind::kInt:
      return std::to_string(v.i);
    case CellKind::kCurrency:
      AppendCurrency(v.i, s);
      return s;
    case CellKind::kDecimal:
      AppendDecimal(v, s);
      return s;
    case CellKind::kSingle:
    case CellKind::kDouble: {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.17g", v.d);
      return buf;
    }
    case CellKind::kDate:
      return FormatDateTime(v.d);
    case CellKind::kGuid:
      return FormatGuid(v.bytes);
    case CellKind::kText:
    case CellKind::kBinary:
      return v.bytes;
  }
  return s;
}

// Every row of `table`, decoded through the cursor.
inline std::vector<Row> ReadRows(MdbFile& db, const std::string& table) {
  const TableDef& def = db.Table(table);
  std::vector<Row> rows;
  RowCursor cur = db.Scan(def);
  Cell v;
  while (cur.Next()) {
    Row row;
    for (const Column& c : def.columns) {
      cur.Decode(c, v);
      row[c.name] = Show(v);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Opens `path` and reads every definition, row and value of every table, system ones too, every
// index entry and the row it points at, and the relationships. Returns the number of values and
// entries read; throws what the engine throws.
inline size_t ReadEverything(const std::string& path, const std::string& password = {}) {
  auto db = MdbFile::Open(Env::Default(), path, password);
  size_t values = 0;
  Cell v;
  for (const CatalogEntry& e : db->Tables(true)) {
    const TableDef& def = db->Table(e.name);
    RowCursor cur = db->Scan(def);
    while (cur.Next())
      for (const Column& c : def.columns) {
        cur.Decode(c, v);
        ++values;
      }
    RowFetcher fetch = db->Fetcher(def);
    for (const RealIndex& ri : def.real_indexes) {
      IndexCursor entries(db->pager(), def, ri);
      while (entries.Next()) {
        fetch.Load(entries.pointer());
        ++values;
      }
    }
  }
  values += db->Relationships().size();
  return values;
}

}  // namespace jet::testing
