// An open Jet database file, for reading: the entry point of the engine's internals.
//
// MdbFile::Open checks the header and the password, sets up the page cache and reads the catalog.
// Tables are found by name without regard to case; their definitions are read once and kept.
// Scan walks a table's rows, Fetcher reads rows by pointer, and an IndexCursor (index.h) over a
// definition's real index gives pointers in key order. The data-access layer and the writer build
// on this class: after the file changed, the writer calls ReloadCatalog for what it changed, or
// Refresh to start over.
//
// One thread at a time. Every TableDef reference and RowCursor must not outlive the MdbFile.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "env.h"
#include "read/catalog.h"
#include "read/header.h"
#include "read/index.h"
#include "read/pager.h"
#include "read/row.h"
#include "read/tabledef.h"
#include "read/text.h"

namespace jet {

class MdbFile {
 public:
  // Opens the Jet 3 or Jet 4 database at `path` through `env`. `password` (UTF-8) must match the
  // database password when there is one. Throws jet::Error: 3024 file missing, 3343 not a Jet 3/4
  // database, 3031 wrong or missing password, 3049 damaged, 3043 I/O error.
  static std::unique_ptr<MdbFile> Open(Env* env, const std::string& path, const std::string& password = {},
                                       bool writable = false);

  const Header& header() const { return header_; }
  const format::Layout& layout() const { return *header_.layout; }
  Pager& pager() { return *pager_; }
  File* file() { return file_.get(); }
  const std::string& path() const { return file_->path(); }
  // Decodes Jet 3 text and names.
  const CodePage& code_page() const { return code_page_; }

  // Local tables of the catalog in catalog order; system and hidden ones only when `system`.
  std::vector<CatalogEntry> Tables(bool system = false) const;
  // Every catalog row (tables, queries, containers...).
  const std::vector<CatalogEntry>& Catalog() const { return catalog_; }
  // The local table called `name` (any letter case), or nullptr.
  const CatalogEntry* FindTable(std::string_view name) const;

  // The definition of table `name`; throws 3078 when there is no such table, 3049 when damaged.
  const TableDef& Table(std::string_view name);
  // The definition starting at `page` (for related tables of a foreign key).
  const TableDef& TableAt(uint32_t page);

  // A cursor over the rows of `def`, which must come from this file.
  RowCursor Scan(const TableDef& def) { return RowCursor(*pager_, def, code_page_); }
  // A reader of single rows of `def` by pointer (RowCursor::pointer(), index entries).
  RowFetcher Fetcher(const TableDef& def) { return RowFetcher(*pager_, def, code_page_); }

  // The rows of MSysRelationships (empty when the database has none).
  std::vector<RelationshipColumn> Relationships();

  // Re-reads the catalog after the writer changed it.
  void ReloadCatalog();
  // Forgets every cached page and definition and re-reads the file's size and catalog: for when
  // another process or writer may have changed the file. References from Table() and cursors
  // made before do not survive it.
  void Refresh();

 private:
  MdbFile() = default;

  std::unique_ptr<File> file_;
  Header header_;
  CodePage code_page_;
  std::unique_ptr<Pager> pager_;
  std::vector<CatalogEntry> catalog_;
  std::map<uint32_t, std::unique_ptr<TableDef>> defs_;
};

}  // namespace jet
