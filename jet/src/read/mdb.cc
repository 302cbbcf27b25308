/*
 * Ties a database file, its header, page cache and catalog together, and decodes table definitions
 * on first use. The definitions sit in defs_ behind unique_ptr, so a reference handed out stays
 * valid while the map grows, until its entry is erased or Refresh clears them.
 */
#include "read/mdb.h"

#include "jet/status.h"

namespace jet {

std::unique_ptr<MdbFile> MdbFile::Open(Env* env, const std::string& path, const std::string& password,
                                       bool writable) {
  std::unique_ptr<MdbFile> db(new MdbFile);
  db->file_ = env->Open(path, writable ? OpenMode::kReadWrite : OpenMode::kRead);
  // The order matters: the header supplies the code page, page layout and database key, and the
  // password is checked before the Pager exists. ReloadCatalog comes last because it reads through
  // pager_ and code_page_.
  db->header_ = ReadHeader(db->file_.get());
  CheckPassword(db->header_, password);
  db->code_page_ = CodePage(db->header_.EffectiveCodePage());
  db->pager_ = std::make_unique<Pager>(db->file_.get(), *db->header_.layout, db->header_.database_key);
  db->ReloadCatalog();
  return db;
}

void MdbFile::ReloadCatalog() {
  // Only the catalog's own definition is read again; other cached definitions stay as they are.
  defs_.erase(format::kCatalogTableDefPage);
  const TableDef& catalog = TableAt(format::kCatalogTableDefPage);
  catalog_ = ReadCatalog(*pager_, catalog, code_page_);
  // A definition read before the catalog listed its page has an empty name, which is filled in
  // here.
  for (auto& [page, def] : defs_)
    if (def->name.empty())
      for (const CatalogEntry& e : catalog_)
        if (e.type == kObjectTable && e.page() == page) def->name = e.name;
}

void MdbFile::Refresh() {
  // Pages and definitions are both dropped before the catalog is read, so nothing decoded from old
  // bytes feeds into it.
  pager_->InvalidateAll();
  pager_->Refresh();
  defs_.clear();
  ReloadCatalog();
}

std::vector<CatalogEntry> MdbFile::Tables(bool system) const {
  std::vector<CatalogEntry> out;
  for (const CatalogEntry& e : catalog_)
    if (e.type == kObjectTable && (system || !e.system())) out.push_back(e);
  return out;
}

const CatalogEntry* MdbFile::FindTable(std::string_view name) const {
  const std::string folded = FoldCaseUtf8(name);
  for (const CatalogEntry& e : catalog_)
    if (e.type == kObjectTable && FoldCaseUtf8(e.name) == folded) return &e;
  return nullptr;
}

const TableDef& MdbFile::Table(std::string_view name) {
  const CatalogEntry* e = FindTable(name);
  if (!e) Raise(Dao::kNoSuchTable, {std::string(name)}, path());
  return TableAt(e->page());
}

const TableDef& MdbFile::TableAt(uint32_t page) {
  auto it = defs_.find(page);
  if (it != defs_.end()) return *it->second;
  // The catalog's own definition is needed before catalog_ is first filled, so its name cannot
  // come from there.
  std::string name = page == format::kCatalogTableDefPage ? "MSysObjects" : std::string();
  for (const CatalogEntry& e : catalog_)
    if (e.type == kObjectTable && e.page() == page) name = e.name;
  auto def = std::make_unique<TableDef>(ReadTableDef(*pager_, page, code_page_, name));
  // Stored only once ReadTableDef has returned, so a throw leaves no entry behind.
  return *defs_.emplace(page, std::move(def)).first->second;
}

std::vector<RelationshipColumn> MdbFile::Relationships() {
  const CatalogEntry* e = FindTable("MSysRelationships");
  if (!e) return {};
  return ReadRelationships(*pager_, TableAt(e->page()), code_page_);
}

}  // namespace jet
