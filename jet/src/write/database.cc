/*
 * Opens, creates and changes Jet 4 databases. Public calls wrap their work in Read or Change,
 * which take care of locking, stale caches, commit and rollback, or join a transaction already
 * open. Rows are decoded by the reader's classes laid over the same pager, while writes go through
 * pager_, maps_ and IndexTree. A row change runs its checks first, then stores long values, the
 * row, its index entries and the counts in the definition. Table states, catalog and index pages
 * are cached between calls and must be dropped after a rollback or a change made elsewhere.
 */
#include "write/database.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>

#include "jet/status.h"
#include "write/index_keys.h"
#include "write/index_tree.h"
#include "write/journal.h"
#include "write/page_rows.h"
#include "write/rc4.h"
#include "write/row_codec.h"

namespace jet::write {

namespace {

constexpr uint32_t kPageSize = format::kJet4PageSize;
constexpr uint32_t kCatalogPage = format::kCatalogTableDefPage;
constexpr size_t kMaxRowSize = format::kJet4.max_row_size;
// Up to this many bytes a long value sits in the row itself, after its 12-byte header.
constexpr size_t kInlineLongValue = 64;
// A piece and its 4-byte link must fit an empty page together, or StoreLongValue gives up with a
// corruption error.
constexpr size_t kLongValuePiece = 4000;
// Five leading bytes and 64 bytes of bits, which covers 512 pages.
constexpr size_t kMapRowSize = 69;
// PlaceRow takes a page off the free map only when fewer bytes than this are left on it.
constexpr uint32_t kDataFreeThreshold = 64;

[[noreturn]] void Unsupported(const std::string& detail) { Raise(Dao::kNotSupported, {}, detail); }

double NowOle() {
  using namespace std::chrono;
  // Days since the Unix epoch, shifted by the 25569 days between 1899-12-30 and 1970-01-01: noon
  // on the first day of the epoch gives 25569.5.
  double secs = duration<double>(system_clock::now().time_since_epoch()).count();
  return secs / 86400.0 + 25569.0;
}

// A creation date outside 32 bits (a damaged header) masks nothing, as the reader has it.
Bytes PasswordMask(double creation_date) {
  Bytes m(4);
  // The range test comes before the cast because converting NaN or a value outside int32_t is
  // undefined. A date of 25569.5 is cut to 25569, or 0x63E1, and gives the bytes E1 63 00 00.
  if (std::isfinite(creation_date) && creation_date > -2147483648.0 && creation_date < 2147483648.0)
    Put32(m, 0, static_cast<uint32_t>(static_cast<int32_t>(std::trunc(creation_date))));
  return m;
}

std::string Lower(std::string s) {
  // The cast to unsigned char matters: tolower is undefined for negative values, which a plain
  // char above 127 can have.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Splits DAO's ";KEY=value;..." into lower-case keys.
std::map<std::string, std::string> ParseConnect(const std::string& s) {
  std::map<std::string, std::string> out;
  size_t pos = 0;
  // For ";CP=1252;PWD=a;b" this yields cp = "1252" and pwd = "a;b". Parts without '=' are skipped,
  // and a key given twice keeps its last value. At the last part pos becomes size + 1, which ends
  // the loop.
  while (pos <= s.size()) {
    size_t end = s.find(';', pos);
    if (end == std::string::npos) end = s.size();
    std::string part = s.substr(pos, end - pos);
    size_t eq = part.find('=');
    if (eq != std::string::npos) {
      std::string key = Lower(part.substr(0, eq));
      // The password runs to the end: it may hold ';'.
      if (key == "pwd") {
        out[key] = s.substr(pos + eq + 1);
        break;
      }
      out[key] = part.substr(eq + 1);
    }
    pos = end + 1;
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Tables as kept in memory between changes.

const ColumnProps* WritableMdb::TableState::PropsOf(size_t column) {
  // Built on first use and again whenever the sizes differ, which is how clearing column_props
  // asks for a rebuild. The pointers lead into props, so whoever replaces props must clear this
  // list. A column without properties gets a null pointer.
  if (column_props.size() != def.columns.size()) {
    column_props.assign(def.columns.size(), nullptr);
    for (size_t i = 0; i < def.columns.size(); ++i) {
      auto it = props.find(FoldName(def.columns[i].name));
      if (it != props.end()) column_props[i] = &it->second;
    }
  }
  return column_props[column];
}

WritableMdb::WritableMdb(Env* env, std::string path) : env_(env), path_(std::move(path)) {}

WritableMdb::~WritableMdb() {
  // A transaction still open is undone here. Errors are swallowed because an exception leaving a
  // destructor would end the program.
  if (pager_ && pager_->in_transaction()) {
    try {
      pager_->Rollback();
    } catch (...) {
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Opening and creating.

std::unique_ptr<WritableMdb> WritableMdb::Open(const std::string& path, const std::string& password,
                                               Env* env) {
  // Runs before the file is opened and its header read, so that the checks below see the file as
  // recovery leaves it.
  RecoverHotJournal(*env, path);
  std::unique_ptr<File> file;
  bool read_only = false;
  try {
    file = env->Open(path, OpenMode::kReadWrite);
  } catch (const Error& e) {
    // Only a refusal to write is read on; an I/O failure is the caller's to see.
    if (e.number() != static_cast<int>(Dao::kNoAccess)) throw;
    file = env->Open(path, OpenMode::kRead);  // read-only: every change fails when it writes
    read_only = true;
  }
  Bytes page0(kPageSize);
  // Checked before the read, which needs a whole first page.
  if (file->Size() < 2 * kPageSize) ThrowCorrupt(path, "the file is shorter than two pages");
  file->Read(0, page0);
  // Compares the 15 letters of the signature only, not a terminating zero.
  if (Get8(page0, 0) != 0 || std::memcmp(page0.data() + 4, "Standard Jet DB", 15) != 0)
    Raise(Dao::kUnrecognizedFormat, {path});
  if (Get8(page0, format::kHeaderVersion) != 1)
    Raise(Dao::kUnrecognizedFormat, {path}, "only Jet 4 databases are written by this engine");
  // RC4 is its own inverse, so this is the same call that Create uses to mask the header. The
  // creation date, password and database key are read only after it.
  Rc4Apply(format::kHeaderMaskKey,
           std::span<std::byte>(page0).subspan(format::kHeaderMaskStart, format::kHeaderMaskLengthJet4));
  double created;
  uint64_t bits = Get64(page0, format::kHeaderCreationDateJet4);
  // Copies the bit pattern into the double; a cast would convert the number instead.
  std::memcpy(&created, &bits, 8);
  Bytes mask = PasswordMask(created);
  std::u16string stored;
  // The field holds 20 UTF-16 units, low byte first, each byte XORed with the mask byte at its
  // position modulo 4. Unit 3 lies in bytes 6 and 7 and so uses mask bytes 2 and 3. Unused units
  // are zero once unmasked and are stripped below.
  for (size_t i = 0; i < 20; ++i) {
    uint16_t ch = static_cast<uint16_t>(
        (Get8(page0, format::kHeaderPassword + 2 * i) ^ static_cast<uint8_t>(mask[(2 * i) % 4])) |
        (Get8(page0, format::kHeaderPassword + 1 + 2 * i) ^ static_cast<uint8_t>(mask[(2 * i + 1) % 4]))
            << 8);
    stored.push_back(static_cast<char16_t>(ch));
  }
  while (!stored.empty() && stored.back() == 0) stored.pop_back();
  // The given password is turned into the same UTF-16 units before comparing. When none is stored,
  // the argument is not looked at.
  if (!stored.empty()) {
    Bytes given = ToUcs2(password);
    std::u16string g;
    for (size_t i = 0; i + 1 < given.size(); i += 2) g.push_back(static_cast<char16_t>(Get16(given, i)));
    if (g != stored) Raise(Dao::kBadPassword);
  }
  uint32_t db_key = Get32(page0, format::kHeaderDatabaseKey);
  auto db = std::unique_ptr<WritableMdb>(new WritableMdb(env, path));
  db->pager_ = std::make_unique<Pager>(env, std::move(file), kPageSize);
  // Set before the usage maps are built on the pager.
  db->pager_->set_database_key(db_key);
  db->maps_ = std::make_unique<UsageMaps>(*db->pager_);
  db->read_only_ = read_only;
  return db;
}

void WritableMdb::Create(const std::string& path, const std::string& locale, Env* env) {
  if (env->Exists(path)) Raise(Dao::kDatabaseExists, {}, path);
  auto opts = ParseConnect(locale);
  std::string password = opts.count("pwd") ? opts["pwd"] : std::string();
  // The header has room for 20 units, or 40 bytes; a longer password is refused before anything is
  // written.
  if (TextLength(password) > 20) Raise(Dao::kBadPassword, {}, "longer than 20 characters");
  int code_page = 1252;
  if (opts.count("cp")) code_page = std::atoi(opts["cp"].c_str());
  // atoi gives 0 for text that is not a number, so "cp=abc" falls back to 1252 as well.
  if (code_page <= 0 || code_page > 65535) code_page = 1252;

  Bytes page0(kPageSize);
  Put16(page0, 0, 0x0100);
  std::memcpy(page0.data() + 4, "Standard Jet DB", 15);
  Put8(page0, format::kHeaderVersion, format::kVersionJet4);
  // The masked area.
  const uint8_t fixed[] = {0x00, 0x01, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
                           0x03, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00};
  for (size_t i = 0; i < sizeof fixed; ++i) Put8(page0, format::kHeaderMaskStart + i, fixed[i]);
  Put16(page0, format::kHeaderCodePage, static_cast<uint32_t>(code_page));
  Put32(page0, format::kHeaderDatabaseKey, 0);  // no page encoding
  // One clock reading serves both the mask and the stored date. Open rebuilds the mask from the
  // stored date, so a second reading on the other side of midnight would make the password
  // unreadable.
  double created = NowOle();
  Bytes mask = PasswordMask(created);
  Bytes pw = ToUcs2(password);
  // Pads the password with zeros to the full field, so that each of the 40 bytes is masked.
  pw.resize(40);
  for (size_t i = 0; i < format::kHeaderPasswordLengthJet4; ++i)
    page0[format::kHeaderPassword + i] = pw[i] ^ mask[i % 4];
  Put16(page0, format::kHeaderSortOrderJet4, kGeneralLcid);
  Put8(page0, 0x71, 0);
  uint64_t bits;
  std::memcpy(&bits, &created, 8);
  Put64(page0, format::kHeaderCreationDateJet4, bits);
  // Masking comes after the fields of the masked area are filled in; changing one of them later
  // would write plain bytes into it.
  Rc4Apply(format::kHeaderMaskKey,
           std::span<std::byte>(page0).subspan(format::kHeaderMaskStart, format::kHeaderMaskLengthJet4));
  Put32(page0, 0x98, 0x0654);
  std::memcpy(page0.data() + 0x9C, "4.0", 4);

  // Page 1: the global usage map (set bits: free pages) and its companion row.
  Bytes page1(kPageSize);
  Bytes global(kMapRowSize), other(kMapRowSize);
  // Bit p % 8 of byte 5 + p / 8 stands for page p: page 10 is bit 2 of byte 6. Pages 0 and 1 are
  // in use and stay clear, and the loop ends at page 511, the last one the row can describe.
  for (uint32_t p = 2; p < (kMapRowSize - 5) * 8; ++p)
    Put8(global, 5 + p / 8, Get8(global, 5 + p / 8) | 1u << (p % 8));
  LayOutPage(page1, 1, false, {PageRow{0, global}, PageRow{0, other}});

  // Built under a temporary name and renamed into place once whole.
  const std::string temp = path + ".creating";
  // Removes what an interrupted attempt may have left under the temporary name.
  env->Remove(temp);
  try {
    {
      auto file = env->Open(temp, OpenMode::kCreate);
      file->Truncate(0);
      // Both pages go to disk before the pager and the usage maps are built on the file.
      file->Write(0, page0);
      file->Write(kPageSize, page1);
      file->Sync();
      auto db = std::unique_ptr<WritableMdb>(new WritableMdb(env, temp));
      db->pager_ = std::make_unique<Pager>(env, std::move(file), kPageSize);
      db->maps_ = std::make_unique<UsageMaps>(*db->pager_);
      // The system objects are made in one transaction. The enclosing block then destroys db, and
      // with it the pager that owns the file, before the rename.
      db->Change([&] { db->CreateSystemObjects(); });
    }
    env->Remove(JournalPath(temp));
    env->Rename(temp, path);
    // Syncing the directory is what makes the new name itself last through a crash.
    env->SyncDir(path);
  } catch (...) {
    // Errors of the tidying up are swallowed so that the caller gets the one that made Create
    // fail.
    try {
      env->Remove(temp);
      env->Remove(JournalPath(temp));
    } catch (...) {
    }
    throw;
  }
}

// ---------------------------------------------------------------------------------------------
// Transactions and caches.

void WritableMdb::DropCaches() {
  // Frees every TableState, so a reference from Table or TableAt must not be used after this call.
  tables_.clear();
  index_cache_.Clear();
  catalog_.clear();
  names_.clear();
  listed_.clear();
  catalog_loaded_ = false;
  // Makes NewMapRow start a new page, since the remembered one may have been undone by a rollback.
  map_page_ = 0;
}

void WritableMdb::Refreshed(bool current) {
  // The pager answers false when the file may differ from what the caches were filled from.
  if (!current) DropCaches();
}

// Runs fn as one unit. Outside a user transaction it begins, flushes and commits by itself and
// undoes everything on an exception. Inside one it only runs fn and leaves the commit to Commit.
// There a plain refusal, such as a duplicate key, keeps the transaction usable, while a disk or
// corruption error marks it poisoned, and after that further changes are refused until a rollback.
void WritableMdb::Change(const std::function<void()>& fn) {
  if (poisoned_) Raise(Dao::kDiskIo, {}, "an earlier failure in this transaction: roll it back");
  if (user_txn_) {
    try {
      fn();
    } catch (const Error& e) {
      // Checks come before any write; a failure past them leaves the transaction half done.
      if (e.number() == static_cast<int>(Dao::kDiskIo) || e.number() == static_cast<int>(Dao::kDiskFull) ||
          e.number() == static_cast<int>(Dao::kCorrupt))
        poisoned_ = true;
      throw;
    }
    return;
  }
  Refreshed(pager_->Begin());
  try {
    fn();
    // Changed index pages wait in index_cache_; without this step the commit would store rows
    // without their index entries.
    index_cache_.Flush(*pager_);
    pager_->Commit();
  } catch (...) {
    pager_->Rollback();
    // The caches still describe the pages just undone.
    DropCaches();
    throw;
  }
}

void WritableMdb::Read(const std::function<void()>& fn) {
  // Calls nest: LoadCatalog scans MSysObjects, and Scan comes back here. An inner call runs under
  // the lock already held, and inside a transaction it works on that transaction's own pages.
  if (user_txn_ || pager_->in_transaction() || reading_ > 0) {
    fn();
    return;
  }
  // The lock comes before Refresh, so the file cannot change between the test for stale caches and
  // the reading.
  pager_->LockShared();
  ++reading_;
  try {
    Refreshed(pager_->Refresh());
    fn();
  } catch (...) {
    --reading_;
    pager_->UnlockShared();
    throw;
  }
  --reading_;
  pager_->UnlockShared();
}

void WritableMdb::Begin() {
  if (user_txn_) Unsupported("transactions do not nest");
  // Another process may have written since the last call, so the caches are tested here as in
  // Change.
  Refreshed(pager_->Begin());
  user_txn_ = true;
  poisoned_ = false;
}

void WritableMdb::Commit() {
  if (!user_txn_) Raise(Dao::kNoTransaction);
  if (poisoned_) {
    // Must come while user_txn_ is still set, because Rollback refuses to run without it.
    Rollback();
    Raise(Dao::kDiskIo, {}, "the transaction failed part way and was rolled back");
  }
  // Cleared before the flush, so a commit that fails leaves no user transaction open.
  user_txn_ = false;
  try {
    index_cache_.Flush(*pager_);
    pager_->Commit();
  } catch (...) {
    pager_->Rollback();
    DropCaches();
    throw;
  }
}

void WritableMdb::Savepoint() {
  if (!user_txn_) Raise(Dao::kNoTransaction);
  if (poisoned_) Raise(Dao::kDiskIo, {}, "an earlier failure in this transaction: roll it back");
  index_cache_.Flush(*pager_);  // changed index pages wait there; the savepoint must hold them
  pager_->Savepoint();
}

void WritableMdb::RollbackToSavepoint() {
  if (!user_txn_) Raise(Dao::kNoTransaction);
  pager_->RollbackToSavepoint();
  poisoned_ = false;  // the pages are as they were when the savepoint was set, before any failure
  // Also discards index pages changed since the savepoint that were still waiting in the cache.
  DropCaches();
}

void WritableMdb::ReleaseSavepoint() {
  if (!user_txn_) Raise(Dao::kNoTransaction);
  pager_->ReleaseSavepoint();
}

void WritableMdb::Rollback() {
  if (!user_txn_) Raise(Dao::kNoTransaction);
  // Both flags are reset first, so an exception from the pager does not leave the object believing
  // that a transaction is open.
  user_txn_ = false;
  poisoned_ = false;
  pager_->Rollback();
  DropCaches();
}

// ---------------------------------------------------------------------------------------------
// The catalog.

void WritableMdb::LoadCatalog() {
  // Loads once and then keeps the result until DropCaches.
  if (catalog_loaded_) return;
  // Fetched by its fixed page, because looking it up by name would need the catalog that is being
  // loaded.
  TableState& cat = TableAt(kCatalogPage);
  const Column* id = cat.def.FindColumn("Id");
  const Column* name = cat.def.FindColumn("Name");
  const Column* type = cat.def.FindColumn("Type");
  if (!id || !name || !type) ThrowCorrupt(path_, "MSysObjects lacks Id, Name or Type");
  // The distance from the first column is the column's position in a decoded row.
  size_t name_i = static_cast<size_t>(name - cat.def.columns.data());
  size_t type_i = static_cast<size_t>(type - cat.def.columns.data());
  const Column* owner = cat.def.FindColumn("Owner");
  listed_.clear();
  for (const CatalogEntry& e : jet::ReadCatalog(Reader(), ReadDef(cat), code_page_)) {
    if (e.type != kObjectTable) continue;
    // catalog_ and names_ are keyed by the folded name, while names_ and listed_ keep the
    // spelling. Only tables are entered, so other objects cannot be found by Table.
    catalog_[FoldName(e.name)] = e.page();
    names_[FoldName(e.name)] = e.name;
    listed_.emplace_back(e.name, e.system());
  }
  // A second pass over the same rows looks for the type 2 row named MSysDb and keeps its Owner
  // bytes in owner_. Table answers "MSysObjects" without the catalog, so this does not recurse.
  Scan("MSysObjects", [&](RowId, const std::vector<Value>& v) {
    if (v[type_i].kind() == Value::Kind::kInt && v[type_i].AsInt() == 2) {
      if (v[name_i].is_text() && v[name_i].text() == "MSysDb" && owner) {
        const Value& b = v[static_cast<size_t>(owner - cat.def.columns.data())];
        if (b.kind() == Value::Kind::kBinary)
          owner_.assign(AsBytes(b.text()).begin(), AsBytes(b.text()).end());
      }
    }
    return true;
  });
  // Used only when neither this scan nor an earlier one found an owner; DropCaches leaves owner_
  // alone.
  if (owner_.empty()) owner_ = {std::byte{0x64}, std::byte{0x8B}};
  // Set last, so that an exception on the way makes the next call load everything again.
  catalog_loaded_ = true;
}

// Returns the cached state of the table defined at this page, reading it on first use. The states
// are held by pointer, so a reference stays good while more tables are added. The name and column
// properties are not filled in here; Table does that.
WritableMdb::TableState& WritableMdb::TableAt(uint32_t page) {
  auto it = tables_.find(page);
  if (it != tables_.end()) return *it->second;
  auto t = std::make_unique<TableState>();
  t->def = ReadTableDef(Reader(), page);
  for (size_t r = 0; r < t->def.real.size(); ++r) {
    // The first index whose keys cannot be computed makes the table read-only. The reason is kept
    // for the message in CheckWritable.
    if (auto why = IndexUnsupported(t->def, t->def.real[r])) {
      t->unwritable = "index " + std::to_string(r) + " cannot be kept by this engine: " + *why;
      break;
    }
  }
  TableState& ref = *t;
  tables_[page] = std::move(t);
  return ref;
}

WritableMdb::TableState& WritableMdb::Table(const std::string& name) {
  // Answered without LoadCatalog, which itself scans this table and would otherwise call back
  // here.
  if (FoldName(name) == "msysobjects") {
    TableState& t = TableAt(kCatalogPage);
    t.name = "MSysObjects";
    return t;
  }
  LoadCatalog();
  auto it = catalog_.find(FoldName(name));
  if (it == catalog_.end()) Raise(Dao::kNoSuchTable, {name});
  TableState& t = TableAt(it->second);
  // An empty name means the state is new or was so far reached only by page, through a
  // relationship, so its properties are still to be loaded.
  if (t.name.empty()) {
    t.name = names_[it->first];
    // Column properties live in the catalog row's LvProp.
    TableState& cat = TableAt(kCatalogPage);
    const Column* lvprop = cat.def.FindColumn("LvProp");
    const Column* id = cat.def.FindColumn("Id");
    if (lvprop && id) {
      size_t lp = static_cast<size_t>(lvprop - cat.def.columns.data());
      size_t ii = static_cast<size_t>(id - cat.def.columns.data());
      uint32_t page = it->second;
      Scan("MSysObjects", [&](RowId, const std::vector<Value>& v) {
        // The Id of a table's catalog row is its definition page, which is how the row is
        // recognised.
        if (v[ii].kind() == Value::Kind::kInt && static_cast<uint32_t>(v[ii].AsInt()) == page) {
          if (v[lp].kind() == Value::Kind::kBinary) {
            const auto b = AsBytes(v[lp].text());
            t.props = ParseColumnProps(b);
            // PropsOf holds pointers into the old props; clearing makes it build them again.
            t.column_props.clear();
          }
          // Ids are looked for once, so the scan stops at the match.
          return false;
        }
        return true;
      });
    }
  }
  return t;
}

std::vector<std::string> WritableMdb::TableNames(bool with_system) {
  std::vector<std::string> out;
  Read([&] {
    LoadCatalog();
    for (const auto& [name, system] : listed_)
      if (with_system || !system) out.push_back(name);
  });
  return out;
}

TableDef WritableMdb::Definition(const std::string& table) {
  TableDef def;
  // Copies the definition out, so the caller's copy outlives the caches.
  Read([&] { def = Table(table).def; });
  return def;
}

ColumnProps WritableMdb::Properties(const std::string& table, const std::string& column) {
  ColumnProps p;
  Read([&] {
    TableState& t = Table(table);
    auto it = t.props.find(FoldName(column));
    if (it != t.props.end()) p = it->second;
  });
  return p;
}

bool IsEngineCatalog(const std::string& table) {
  const std::string f = FoldName(table);
  // Exactly these four names are refused; other system tables can be written like any table.
  return f == "msysobjects" || f == "msysaces" || f == "msysqueries" || f == "msysrelationships";
}

void RefuseCatalogWrite(const std::string& table) {
  if (IsEngineCatalog(table))
    Raise(Dao::kReadOnly, {}, "'" + table + "' is a system table: only the engine changes it");
}

void WritableMdb::CheckWritable(TableState& t) {
  // Changing a row without maintaining every index would leave that index disagreeing with the
  // rows.
  if (t.unwritable) Unsupported("table '" + t.name + "' can be read but not changed: " + *t.unwritable);
}

// ---------------------------------------------------------------------------------------------
// Long values.

uint32_t WritableMdb::NewMapRow() {
  // The row is all zeros, a map that lists no page. Map rows share one page until it is full. The
  // result packs page and row number, so row 3 of page 0x12 is 0x1203.
  Bytes row(kMapRowSize);
  if (map_page_ != 0) {
    if (auto r = AppendRow(pager_->Mutable(map_page_), row)) return map_page_ << 8 | *r;
  }
  map_page_ = maps_->NewPage();
  LayOutPage(pager_->Mutable(map_page_), 0, false, {});
  return map_page_ << 8 | *AppendRow(pager_->Mutable(map_page_), row);
}

// Adds an empty page to the table. It has to be entered in both the owned and the free map: a page
// missing from the first would belong to no one, and one missing from the second would not be
// offered for new rows. Long value pages go into the maps of their column, so lv may be null only
// when lval is false.
uint32_t WritableMdb::NewDataPage(TableState& t, bool lval, const LongValueMaps* lv) {
  uint32_t page = maps_->NewPage();
  LayOutPage(pager_->Mutable(page), t.def.page, lval, {});
  if (lval) {
    maps_->Set(lv->owned, page, true);
    maps_->Set(lv->free, page, true);
  } else {
    maps_->Set(t.def.owned_map, page, true);
    maps_->Set(t.def.free_map, page, true);
  }
  return page;
}

// Stores a long value in one of three forms and returns the bytes that go into the row. Up to 64
// bytes stay inline, up to 4000 take one row on a long value page, and more become a chain of
// rows. The first header word holds the length, with the high bit for inline, the next bit for a
// single row and neither for a chain.
Bytes WritableMdb::StoreLongValue(TableState& t, const Column& c, const Bytes& data) {
  if (data.size() <= kInlineLongValue) {
    // Ten bytes of data give 22 bytes, beginning with the word 0x8000000A.
    Bytes inline_value(12 + data.size());
    Put32(inline_value, 0, static_cast<uint32_t>(data.size()) | 0x80000000u);
    std::copy(data.begin(), data.end(), inline_value.begin() + 12);
    return inline_value;
  }
  Bytes h(12);
  LongValueMaps* lv = nullptr;
  for (auto& m : t.def.lv_maps)
    if (m.column == c.number) lv = &m;
  if (!lv) {
    // The first value of a column that does not fit inline creates the column's two maps. The
    // definition names them, so it is written again.
    t.def.lv_maps.push_back({c.number, NewMapRow(), NewMapRow()});
    // Taken after push_back, which may move the elements.
    lv = &t.def.lv_maps.back();
    StoreDef(t);
  }
  auto put = [&](const Bytes& row) -> uint32_t {
    // A reference into lv_hint, so that a new page is remembered for the next piece as well.
    uint32_t& hint = t.lv_hint[c.number];
    if (hint != 0 && hint < pager_->page_count()) {
      auto page = pager_->Read(hint);
      // The hint is only a memory of an earlier call, so the page must prove to be a long value
      // page before it is written.
      if (Get8(page, 0) == kPageData && std::memcmp(page.data() + kDataOwner, kLongValueMagic, 4) == 0) {
        if (auto r = AppendRow(pager_->Mutable(hint), row)) return hint << 8 | *r;
        // The page could not take this row, so it leaves the free map and a new page becomes the
        // hint.
        maps_->Set(lv->free, hint, false);
      }
    }
    hint = NewDataPage(t, true, lv);
    auto r = AppendRow(pager_->Mutable(hint), row);
    if (!r) ThrowCorrupt(path_, "a long value piece does not fit an empty page");
    return hint << 8 | *r;
  };
  if (data.size() <= kLongValuePiece) {
    uint32_t ptr = put(data);
    Put32(h, 0, static_cast<uint32_t>(data.size()) | 0x40000000u);
    Put32(h, 4, ptr);
    return h;
  }
  // A chain, written from its end so each piece knows the next.
  uint32_t next = 0;
  size_t pieces = (data.size() + kLongValuePiece - 1) / kLongValuePiece;
  // 9000 bytes make pieces of 4000, 4000 and 1000. The last one, from offset 8000, is written
  // first with link 0, then the middle one and the first. The test before the decrement lets the
  // unsigned index reach 0 without wrapping.
  for (size_t i = pieces; i-- > 0;) {
    size_t start = i * kLongValuePiece;
    size_t n = std::min(kLongValuePiece, data.size() - start);
    Bytes row(4);
    Put32(row, 0, next);
    row.insert(row.end(), data.begin() + static_cast<long>(start),
               data.begin() + static_cast<long>(start + n));
    next = put(row);
  }
  Put32(h, 0, static_cast<uint32_t>(data.size()));
  // After the loop next is the address of the first piece.
  Put32(h, 4, next);
  return h;
}

// Replaces one slot and lays the whole page out again. Slots keep their numbers, so the ids of the
// other rows on the page stay valid. An empty data with kRowDeleted is how callers delete.
void WritableMdb::RewriteSlot(uint32_t page, uint32_t row, uint16_t flags, const Bytes& data, bool lval) {
  auto ro = pager_->Read(page);
  auto rows = PageRows(ro);
  uint32_t owner = Get32(ro, kDataOwner);
  if (row >= rows.size())
    ThrowCorrupt(path_, "row " + std::to_string(row) + " is not on page " + std::to_string(page));
  rows[row].flags = flags;
  rows[row].data = data;
  if (!LayOutPage(pager_->Mutable(page), owner, lval, rows))
    ThrowCorrupt(path_, "page " + std::to_string(page) + " cannot hold its rows");
}

void WritableMdb::FreeLongValues(TableState& t, std::span<const std::byte> row_bytes, RowId where) {
  // Walk the row's long value headers and drop the rows they use.
  const jet::TableDef& def = ReadDef(t);
  jet::RowDecoder row(Reader(), def, code_page_);
  // The bytes may come from an overflow target, so where names the place they were read from.
  row.Load({reinterpret_cast<const uint8_t*>(row_bytes.data()), static_cast<uint32_t>(row_bytes.size())},
           where >> 8, where & 0xFF);
  for (size_t i = 0; i < t.def.columns.size(); ++i) {
    const Column& c = t.def.columns[i];
    if (!IsLongValue(c.type)) continue;
    const auto h = std::as_bytes(row.Raw(*t.read_columns[i]));
    // A field shorter than a header holds no pointer to follow.
    if (h.size() < kLongValueHeader) continue;
    const uint32_t word = Get32(h, 0);
    if (word & kLongValueInline) continue;
    uint32_t ptr = Get32(h, 4);
    const bool single = word & kLongValueSingleRow;
    // Ends at a zero link, a page past the end, or a missing or deleted slot. The count of hops
    // bounds the walk over a damaged chain.
    for (int hops = 0; ptr != 0 && hops < 600000; ++hops) {
      uint32_t page = ptr >> 8;
      if (page >= pager_->page_count()) break;
      auto data = pager_->Read(page);
      auto slot = FindRow(data, ptr & 0xFF);
      if (!slot || (slot->flags & kRowDeleted) == kRowDeleted) break;
      // Read before the slot is emptied below. A single row carries no link; its first four bytes
      // are data.
      uint32_t next = single || slot->end - slot->start < 4 ? 0 : Get32(data, slot->start);
      RewriteSlot(page, ptr & 0xFF, kRowDeleted, {}, true);
      // The page has room again, so later values of this column may use it.
      for (auto& m : t.def.lv_maps)
        if (m.column == c.number) maps_->Set(m.free, page, true);
      ptr = next;
    }
  }
}

Bytes WritableMdb::EncodeWithLongValues(TableState& t, const std::vector<Value>& values) {
  // Each long value is replaced by the header from StoreLongValue, so only that header counts
  // towards the row limit and not the stored text.
  Bytes row = EncodeRow(t.def, values,
                        [&](const Column& c, const Bytes& data) { return StoreLongValue(t, c, data); });
  if (row.size() > kMaxRowSize) Raise(Dao::kRecordTooLarge, {}, "table '" + t.name + "'");
  return row;
}

// ---------------------------------------------------------------------------------------------
// Rows.

// ---------------------------------------------------------------------------------------------
// Reading, through the reader.

jet::Pager& WritableMdb::Reader() {
  // Built once and kept. The reader holds a plain pointer to bridge_, which therefore has to live
  // as long as it does.
  if (!reader_) {
    bridge_ = std::make_unique<PagerSource>(*pager_);
    reader_ = std::make_unique<jet::Pager>(bridge_.get(), format::kJet4);
  }
  return *reader_;
}

// Gives the reader's own form of the definition, made on first use. It also fills read_columns,
// where entry i is the reader's column for def.columns[i]; code that uses read_columns must have
// called this first.
const jet::TableDef& WritableMdb::ReadDef(TableState& t) {
  if (!t.read_def) {
    auto def = std::make_unique<jet::TableDef>(jet::ReadTableDef(Reader(), t.def.page, code_page_, t.name));
    std::vector<const jet::Column*> columns;
    for (const Column& c : t.def.columns) {
      const jet::Column* rc = def->ColumnByNumber(c.number);
      if (!rc)
        ThrowCorrupt(path_, "table definition " + std::to_string(t.def.page) + ": column '" + c.name +
                                "' is unreadable");
      columns.push_back(rc);
    }
    // Both members are set only after every column was found, so an exception leaves neither half
    // filled.
    t.read_def = std::move(def);
    t.read_columns = std::move(columns);
  }
  return *t.read_def;
}

void WritableMdb::StoreDef(TableState& t) {
  StoreTableDef(*pager_, t.def);
  // The reader's copy is out of date once the definition changes. References obtained from ReadDef
  // end here.
  t.read_def.reset();
  t.read_columns.clear();
}

namespace {}  // namespace

std::vector<Value> WritableMdb::RowValues(TableState& t, jet::RowDecoder& row) {
  // The size comes from read_columns, so ReadDef must have run for this table.
  std::vector<Value> out(t.read_columns.size());
  jet::Cell cell;
  for (size_t i = 0; i < out.size(); ++i) {
    row.Decode(*t.read_columns[i], cell);
    out[i] = CellValue(cell);
  }
  return out;
}

std::vector<Value> WritableMdb::DecodeAt(TableState& t, RowId row) {
  // A row id is the page number shifted by 8 with the row number in the low byte: 0x1203 is row 3
  // of page 0x12.
  const uint32_t page = row >> 8;
  if (page == 0 || page >= pager_->page_count()) Raise(Dao::kNoCurrentRecord);
  const auto data = pager_->Read(page);
  // The owner test turns an id that belongs to another table, or to a page since used otherwise,
  // into "no current record".
  if (Get8(data, 0) != kPageData || Get32(data, kDataOwner) != t.def.page) Raise(Dao::kNoCurrentRecord);
  jet::RowFetcher fetch = jet::RowFetcher(Reader(), ReadDef(t), code_page_);
  if (!fetch.Load(row)) Raise(Dao::kNoCurrentRecord);
  return RowValues(t, fetch.decoder());
}

// Finds room for the encoded row and returns its id. It tries the hinted page, then adds a new
// one. Callers store the index entries afterwards, since those need the id.
RowId WritableMdb::PlaceRow(TableState& t, const Bytes& data, uint16_t flags) {
  auto try_page = [&](uint32_t page) -> std::optional<RowId> {
    // Page 0 is the header, so a hint of 0 means that there is none.
    if (page == 0 || page >= pager_->page_count()) return std::nullopt;
    auto ro = pager_->Read(page);
    if (Get8(ro, 0) != kPageData || Get32(ro, kDataOwner) != t.def.page) return std::nullopt;
    // Two bytes more than the data are needed for the row's entry in the slot table. If they are
    // lacking, the room held by deleted rows is counted as well, and the page is laid out again
    // only when that is enough.
    if (Get16(ro, kDataFreeSpace) < data.size() + 2) {
      auto rows = PageRows(ro);
      if (FreeSpaceFor(pager_->page_size(), rows) < data.size()) return std::nullopt;
      LayOutPage(pager_->Mutable(page), t.def.page, false, rows);  // reclaims deleted rows' room
    }
    auto r = AppendRow(pager_->Mutable(page), data, flags);
    if (!r) return std::nullopt;
    return page << 8 | *r;
  };
  if (t.data_hint == 0) {
    auto pages = maps_->Pages(t.def.free_map);
    // Starts with the last page of the free map.
    t.data_hint = pages.empty() ? 0 : pages.back();
  }
  if (auto r = try_page(t.data_hint)) return *r;
  // A page that merely could not take this large row stays listed. It leaves the map only when
  // less than 64 bytes are free.
  if (t.data_hint != 0 && t.data_hint < pager_->page_count() && maps_->Test(t.def.free_map, t.data_hint) &&
      Get16(pager_->Read(t.data_hint), 2) < kDataFreeThreshold)
    maps_->Set(t.def.free_map, t.data_hint, false);
  t.data_hint = NewDataPage(t, false, nullptr);
  if (auto r = try_page(t.data_hint)) return *r;
  ThrowCorrupt(path_, "a row does not fit an empty page");
}

std::vector<Value> WritableMdb::ValuesOf(TableState& t, const NamedValues& values) {
  // Columns that are not named stay null. A name given twice keeps the later value.
  std::vector<Value> out(t.def.columns.size());
  std::vector<bool> seen(out.size(), false);
  for (const auto& [name, v] : values) {
    const Column* c = t.def.FindColumn(name);
    if (!c) Raise(Dao::kItemNotFound, {}, "column '" + name + "' of '" + t.name + "'");
    size_t i = static_cast<size_t>(c - t.def.columns.data());
    out[i] = Coerce(*c, v);
  }
  return out;
}

namespace {

std::optional<Value> ParseDefault(const std::string& expr) {
  std::string s = expr;
  while (!s.empty() && s.front() == ' ') s.erase(s.begin());
  while (!s.empty() && s.back() == ' ') s.pop_back();
  if (s.empty()) return std::nullopt;
  // Quoted text: the outer quotes go and a doubled quote inside becomes one, so 'it''s' yields
  // it's.
  if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front()) {
    std::string inner = s.substr(1, s.size() - 2);
    std::string out;
    for (size_t i = 0; i < inner.size(); ++i) {
      out.push_back(inner[i]);
      if (inner[i] == s.front() && i + 1 < inner.size() && inner[i + 1] == s.front()) ++i;
    }
    return Value::Text(out);
  }
  std::string l = Lower(s);
  if (l == "true" || l == "yes" || l == "on") return Value::Bool(true);
  if (l == "false" || l == "no" || l == "off") return Value::Bool(false);
  char* end = nullptr;
  long long i = std::strtoll(s.c_str(), &end, 10);
  // The whole text must be a number: "12" becomes an integer, "1.5" stops at the dot and is taken
  // as a double below, and "5 days" fails both tests.
  if (end && *end == '\0') return Value::Int(i);
  double d = std::strtod(s.c_str(), &end);
  if (end && *end == '\0') return Value::Double(d);
  return std::nullopt;  // an expression this engine does not evaluate
}

}  // namespace

std::vector<Value> WritableMdb::Complete(TableState& t, const NamedValues& values, bool for_insert) {
  std::vector<Value> out = ValuesOf(t, values);
  if (!for_insert) return out;
  // Tells a column given as null from one not given at all; only the latter receives its default.
  std::vector<bool> given(out.size(), false);
  for (const auto& [name, v] : values)
    given[static_cast<size_t>(t.def.FindColumn(name) - t.def.columns.data())] = true;
  for (size_t i = 0; i < out.size(); ++i) {
    const Column& c = t.def.columns[i];
    if (c.autonumber() && out[i].is_null()) {
      // next_autonumber holds the last number used, so 7 yields 8 here. InsertRow moves the
      // counter on once the row is stored. At the largest 32-bit signed value no further number
      // can be given.
      if (t.def.next_autonumber >= 0x7FFFFFFF)
        Raise(Dao::kNumericOverflow, {}, "AutoNumber of '" + t.name + "'");
      out[i] = Value::Int(static_cast<int64_t>(t.def.next_autonumber) + 1);
      continue;
    }
    if (given[i]) continue;
    const ColumnProps* p = t.PropsOf(i);
    if (p && p->default_value)
      if (auto v = ParseDefault(*p->default_value)) out[i] = Coerce(c, *v);
  }
  return out;
}

void WritableMdb::Validate(TableState& t, const std::vector<Value>& values) {
  for (size_t i = 0; i < values.size(); ++i) {
    const Column& c = t.def.columns[i];
    const ColumnProps* p = t.PropsOf(i);
    if (!p) continue;
    // Yes/no columns are exempt, so a null there passes even when the column is required.
    if (p->required && values[i].is_null() && c.type != kBool)
      Raise(Dao::kNullRequired, {t.name + "." + c.name});
    if (!p->allow_zero_length && (c.type == kText || c.type == kMemo)) {
      if (values[i].is_text() && values[i].text().empty()) Raise(Dao::kZeroLength, {t.name + "." + c.name});
    }
  }
  for (const auto& r : t.def.real) {
    // Some indexes refuse nulls in any key column, whatever the column properties allow.
    if ((r.flags & kIndexRequired) && AnyKeyColumnNull(t.def, r, values))
      Raise(Dao::kNullInIndex, {}, "table '" + t.name + "'");
  }
}

// Refuses values whose key another row already holds in a unique index. self names the row being
// updated, whose own entry is no duplicate. only limits the test to the indexes whose key changes.
// Keys with a null column are not compared.
void WritableMdb::CheckUnique(TableState& t, const std::vector<Value>& values, std::optional<RowId> self,
                              const std::vector<bool>* only) {
  for (size_t k = 0; k < t.def.real.size(); ++k) {
    const RealIndex& r = t.def.real[k];
    if ((only && !(*only)[k]) || !r.unique() || AnyKeyColumnNull(t.def, r, values)) continue;
    Bytes key = EncodeIndexKey(t.def, r, values);
    for (RowId other : IndexTree(*pager_, *maps_, t.def.page, r, &index_cache_).Find(key)) {
      if (self && other == *self) continue;
      Raise(Dao::kDuplicateKey, {}, "table '" + t.name + "'");
    }
  }
}

namespace {

bool SameKeyValues(const TableDef& def, const RealIndex& r, const std::vector<Value>& a,
                   const std::vector<Value>& b) {
  // Compares just the columns of this index, so a change elsewhere in the row counts as the same
  // key.
  for (auto [number, order] : r.columns) {
    const Column* c = def.ByNumber(number);
    size_t i = static_cast<size_t>(c - def.columns.data());
    if (a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace

void WritableMdb::CheckReferences(TableState& t, const std::vector<Value>& values,
                                  const std::vector<Value>* old) {
  for (const auto& l : t.def.logical) {
    if (l.type != 2 || l.rel_table_type != 2) continue;  // this table holds the foreign key
    const RealIndex& mine = t.def.real[l.real_index];
    // A foreign key with a null column refers to nothing and needs no related row.
    if (AnyKeyColumnNull(t.def, mine, values)) continue;
    // On an update an unchanged key is not looked up again.
    if (old && SameKeyValues(t.def, mine, values, *old)) continue;
    TableState& other = TableAt(l.rel_table_page);
    const LogicalIndex* theirs = nullptr;
    for (const auto& ol : other.def.logical)
      if (static_cast<int32_t>(ol.number) == l.rel_index) theirs = &ol;
    if (!theirs) ThrowCorrupt(path_, "a relationship of '" + t.name + "' names a missing index");
    const RealIndex& pr = other.def.real[theirs->real_index];
    // Puts the values into the other table's column positions, so that the key is encoded as that
    // table's index stores it.
    auto key_values = MapKey(t.def, mine, values, other.def, pr);
    if (IndexTree(*pager_, *maps_, other.def.page, pr, &index_cache_)
            .Find(EncodeIndexKey(other.def, pr, key_values))
            .empty()) {
      std::string other_name = other.name;
      // A table reached only through its page has no name yet, so the message takes it from the
      // catalog.
      if (other_name.empty()) {
        LoadCatalog();
        for (const auto& [folded, page] : catalog_)
          if (page == other.def.page) other_name = names_[folded];
      }
      Raise(Dao::kRelatedRequired, {other_name});
    }
  }
}

void WritableMdb::AddIndexEntries(TableState& t, const std::vector<Value>& values, RowId row,
                                  const std::vector<bool>* only) {
  for (size_t k = 0; k < t.def.real.size(); ++k) {
    const RealIndex& r = t.def.real[k];
    if (only && !(*only)[k]) continue;
    // RemoveIndexEntries skips by the same rule. If the two differed, a removal would look for an
    // entry that was never made.
    if ((r.flags & kIndexIgnoreNulls) && AllKeyColumnsNull(t.def, r, values)) continue;
    IndexTree(*pager_, *maps_, t.def.page, r, &index_cache_).Insert(EncodeIndexKey(t.def, r, values), row);
  }
}

void WritableMdb::RemoveIndexEntries(TableState& t, const std::vector<Value>& values, RowId row,
                                     const std::vector<bool>* only) {
  for (size_t k = 0; k < t.def.real.size(); ++k) {
    const RealIndex& r = t.def.real[k];
    if (only && !(*only)[k]) continue;
    if ((r.flags & kIndexIgnoreNulls) && AllKeyColumnsNull(t.def, r, values)) continue;
    // A missing entry means that index and rows already disagree. The corruption error poisons a
    // user transaction, since the indexes before this one have been changed.
    if (!IndexTree(*pager_, *maps_, t.def.page, r, &index_cache_)
             .Remove(EncodeIndexKey(t.def, r, values), row))
      ThrowCorrupt(path_, "an index of '" + t.name + "' lacks the entry of row " + std::to_string(row));
  }
}

// Checks first, then writes: the values, the keys, uniqueness and references are tested while no
// page has changed. Then the long values are stored, the row is placed and its id entered in each
// index. The counts in the definition come last.
RowId WritableMdb::InsertRow(TableState& t, std::vector<Value> values, bool check_refs) {
  CheckWritable(t);
  Validate(t, values);
  // Keys first: a refused row must leave nothing behind.
  for (const auto& r : t.def.real) EncodeIndexKey(t.def, r, values);
  CheckUnique(t, values, std::nullopt);
  if (check_refs) CheckReferences(t, values, nullptr);
  // A different number afterwards shows that StoreLongValue added maps to the definition, which
  // then has to be stored whole and not just its counts.
  const size_t lv_maps_before = t.def.lv_maps.size();
  Bytes data = EncodeWithLongValues(t, values);
  RowId row = PlaceRow(t, data, 0);
  AddIndexEntries(t, values, row);
  ++t.def.row_count;
  // Each index carries a row count of its own, kept equal to the table's.
  for (auto& r : t.def.real) r.row_count = t.def.row_count;
  // A number given by the caller moves the counter only upwards: with the counter at 7, a row with
  // 20 makes the next one 21, and a row with 3 changes nothing.
  for (size_t i = 0; i < values.size(); ++i)
    if (t.def.columns[i].autonumber())
      if (values[i].kind() == Value::Kind::kInt &&
          values[i].AsInt() > static_cast<int64_t>(t.def.next_autonumber))
        t.def.next_autonumber = static_cast<uint32_t>(values[i].AsInt());
  if (t.def.lv_maps.size() == lv_maps_before)
    StoreTableDefCounts(*pager_, t.def);
  else
    StoreDef(t);
  return row;
}

RowId WritableMdb::Insert(const std::string& table, const NamedValues& values) {
  RefuseCatalogWrite(table);
  RowId row = 0;
  Change([&] {
    // The table is looked up inside Change, after stale caches have been dropped.
    TableState& t = Table(table);
    row = InsertRow(t, Complete(t, values, true), true);
  });
  return row;
}

// Deletes a row and, where the relationship cascades, the rows that refer to it. Those go first,
// each through this same method. Then come the row's index entries, its long values and its slot,
// and finally the counts.
void WritableMdb::DeleteRow(TableState& t, RowId row, int depth) {
  if (depth > 16) Unsupported("cascading deletes run deeper than 16 tables");
  CheckWritable(t);
  // The old values are needed to find the referring rows and to rebuild the keys of the entries to
  // remove.
  std::vector<Value> old = DecodeAt(t, row);
  // Rows of other tables that point here.
  for (const auto& l : t.def.logical) {
    // Takes the relationships in which the other table holds the foreign key, the reverse of the
    // test in CheckReferences.
    if (l.type != 2 || l.rel_table_type != 1) continue;
    TableState& child = TableAt(l.rel_table_page);
    const RealIndex& fr = ForeignIndexOf(t, l, child);
    // Turns this row's key into the child's columns, as the child's index stores it.
    auto key_values = MapKey(t.def, t.def.real[l.real_index], old, child.def, fr);
    auto rows = IndexTree(*pager_, *maps_, child.def.page, fr, &index_cache_)
                    .Find(EncodeIndexKey(child.def, fr, key_values));
    if (rows.empty()) continue;
    // A row that is its own parent goes with itself.
    if (&child == &t) std::erase(rows, row);
    if (rows.empty()) continue;
    if (!l.cascade_delete) ThrowRelatedRecords(child);
    cascaded_rows_ += rows.size();
    for (RowId r : rows) DeleteRow(child, r, depth + 1);
  }
  RemoveIndexEntries(t, old, row);
  uint32_t page = row >> 8;
  auto data = pager_->Read(page);
  auto slot = FindRow(data, row & 0xFF);
  // Copied, because the long values and slots freed below change pages.
  Bytes bytes(data.begin() + slot->start, data.begin() + slot->end);
  // A row that outgrew its page left a 4-byte pointer in its home slot. The data and its long
  // values are at the target, so that slot is emptied as well as the home slot. Index entries name
  // the home slot.
  if (slot->flags & kRowOverflowPointer) {
    RowId target = Get32(bytes, 0);
    auto tdata = pager_->Read(target >> 8);
    auto tslot = FindRow(tdata, target & 0xFF);
    Bytes tbytes(tdata.begin() + tslot->start, tdata.begin() + tslot->end);
    FreeLongValues(t, tbytes, target);
    RewriteSlot(target >> 8, target & 0xFF, kRowDeleted, {}, false);
    maps_->Set(t.def.free_map, target >> 8, true);
  } else {
    FreeLongValues(t, bytes, row);
  }
  RewriteSlot(page, row & 0xFF, kRowDeleted, {}, false);
  // Offers the freed room to PlaceRow.
  maps_->Set(t.def.free_map, page, true);
  // The count is unsigned, so lowering a damaged count of 0 would wrap around.
  if (t.def.row_count > 0) --t.def.row_count;
  for (auto& r : t.def.real) r.row_count = t.def.row_count;
  StoreTableDefCounts(*pager_, t.def);
}

const RealIndex& WritableMdb::ForeignIndexOf(const TableState& t, const LogicalIndex& l,
                                             const TableState& child) {
  // The relationship gives the number of a logical index, which in turn leads to the real index
  // that holds the entries.
  for (const auto& cl : child.def.logical)
    if (static_cast<int32_t>(cl.number) == l.rel_index) return child.def.real[cl.real_index];
  ThrowCorrupt(path_, "a relationship of '" + t.name + "' names a missing index");
}

void WritableMdb::ThrowRelatedRecords(const TableState& child) {
  std::string child_name;
  LoadCatalog();
  for (const auto& [folded, page] : catalog_)
    if (page == child.def.page) child_name = names_[folded];
  Raise(Dao::kRelatedRecords, {child_name});
}

void WritableMdb::Delete(const std::string& table, RowId row) {
  RefuseCatalogWrite(table);
  Change([&] { DeleteRow(Table(table), row, 0); });
}

// Changes a row in place of the old one and keeps its id, so indexes whose key stays the same need
// no work. The checks and the search for rows that must follow come first. Then the changed index
// entries, the long values and the row itself are replaced. The cascaded rows are updated last,
// each through this method.
void WritableMdb::UpdateRow(TableState& t, RowId row, std::vector<Value> values,
                            const std::vector<Value>& old, int depth) {
  if (depth > 16) Unsupported("cascading updates run deeper than 16 tables");
  CheckWritable(t);
  Validate(t, values);
  // Keys first: a refused change must leave nothing behind. An index whose key stays the same
  // keeps its entry (the row keeps its id), so only the indexes whose key changes are touched.
  std::vector<bool> moved(t.def.real.size(), false);
  bool any_moved = false;
  for (size_t k = 0; k < t.def.real.size(); ++k) {
    const RealIndex& r = t.def.real[k];
    // Encoded keys are compared, so a change that leaves the key bytes equal does not count as a
    // move.
    moved[k] = EncodeIndexKey(t.def, r, values) != EncodeIndexKey(t.def, r, old);
    any_moved = any_moved || moved[k];
  }
  // The row's own id is passed, so that its present entry is not taken for a duplicate.
  if (any_moved) CheckUnique(t, values, row, &moved);
  CheckReferences(t, values, &old);
  // Rows of other tables that point at a key that changes.
  struct Cascade {
    TableState* table;
    RowId row;
    std::vector<Value> values, old;
  };
  // Collected before any write for two reasons: a relationship that does not cascade must be able
  // to refuse the change, and the children are found by the old key.
  std::vector<Cascade> cascades;
  for (const auto& l : t.def.logical) {
    if (l.type != 2 || l.rel_table_type != 1) continue;
    const RealIndex& mine = t.def.real[l.real_index];
    if (SameKeyValues(t.def, mine, values, old)) continue;
    TableState& child = TableAt(l.rel_table_page);
    const RealIndex& fr = ForeignIndexOf(t, l, child);
    auto rows = IndexTree(*pager_, *maps_, child.def.page, fr, &index_cache_)
                    .Find(EncodeIndexKey(child.def, fr, MapKey(t.def, mine, old, child.def, fr)));
    if (&child == &t) std::erase(rows, row);  // a row that is its own parent changes with itself
    if (rows.empty()) continue;
    if (!l.cascade_update) ThrowRelatedRecords(child);
    auto new_key = MapKey(t.def, mine, values, child.def, fr);
    for (RowId r : rows) {
      std::vector<Value> cv = DecodeAt(child, r);
      std::vector<Value> before = cv;
      // new_key is laid out in the child's columns, but only those of the foreign key are filled,
      // so just they are copied and the rest of the child row stays.
      for (auto [number, order] : fr.columns) {
        size_t i = static_cast<size_t>(child.def.ByNumber(number) - child.def.columns.data());
        cv[i] = new_key[i];
      }
      cascades.push_back({&child, r, std::move(cv), std::move(before)});
    }
  }
  // The row itself.
  RemoveIndexEntries(t, old, row, &moved);
  uint32_t page = row >> 8;
  Bytes home;
  uint16_t home_flags;
  {
    auto data = pager_->Read(page);
    auto slot = FindRow(data, row & 0xFF);
    home.assign(data.begin() + slot->start, data.begin() + slot->end);
    home_flags = slot->flags;
  }
  RowId where = row;
  // Of the home flags only the overflow target bit is carried over to the new data.
  uint16_t where_flags = home_flags & kRowOverflowTarget;
  // For a row moved earlier, where becomes the place of its data while row remains its id.
  if (home_flags & kRowOverflowPointer) {
    where = Get32(home, 0);
    where_flags = kRowOverflowTarget;
    auto tdata = pager_->Read(where >> 8);
    auto tslot = FindRow(tdata, where & 0xFF);
    FreeLongValues(t, Bytes(tdata.begin() + tslot->start, tdata.begin() + tslot->end), where);
  } else {
    FreeLongValues(t, home, row);
  }
  const size_t lv_maps_before = t.def.lv_maps.size();
  // The old long values have been freed, so all of them are written anew, changed or not. values
  // must therefore hold the full contents of every column.
  Bytes data = EncodeWithLongValues(t, values);
  const std::optional<RowSlot> now = FindRow(pager_->Read(where >> 8), where & 0xFF);
  if (now && now->flags == where_flags && now->end - now->start == data.size()) {
    // As long as it was (a changed flag, a number): written over in place.
    auto page_bytes = pager_->Mutable(where >> 8);
    std::copy(data.begin(), data.end(), page_bytes.begin() + static_cast<long>(now->start));
  } else {
    auto ro = pager_->Read(where >> 8);
    auto rows = PageRows(ro);
    // Tries the new data in the same slot together with the other rows of the page.
    rows[where & 0xFF].data = data;
    rows[where & 0xFF].flags = where_flags;
    if (!LayOutPage(pager_->Mutable(where >> 8), t.def.page, false, rows)) {
      // Grown past its page: the data moves, the home slot keeps a pointer to it.
      if (where != row) {
        // A row that moved before gives up its former target, so the home slot points straight at
        // the data and no chain of pointers forms.
        RewriteSlot(where >> 8, where & 0xFF, kRowDeleted, {}, false);
        maps_->Set(t.def.free_map, where >> 8, true);
      }
      RowId target = PlaceRow(t, data, kRowOverflowTarget);
      Bytes pointer(4);
      Put32(pointer, 0, target);
      // The home slot shrinks to the 4-byte pointer and keeps its number, which leaves the index
      // entries valid.
      RewriteSlot(page, row & 0xFF, kRowOverflowPointer, pointer, false);
    }
  }
  AddIndexEntries(t, values, row, &moved);
  // The row count stays; the definition changes only when a long value took a new map.
  if (t.def.lv_maps.size() != lv_maps_before) StoreDef(t);
  cascaded_rows_ += cascades.size();
  // Runs after the new key is in this table's index, because CheckReferences for each child looks
  // it up there.
  for (Cascade& c : cascades) UpdateRow(*c.table, c.row, std::move(c.values), c.old, depth + 1);
}

void WritableMdb::Update(const std::string& table, RowId row, const NamedValues& values) {
  RefuseCatalogWrite(table);
  Change([&] {
    TableState& t = Table(table);
    const std::vector<Value> old = DecodeAt(t, row);
    // Columns that are not named keep their old value. A column named with a null does become
    // null, since the names decide and not the values.
    std::vector<Value> merged = old;
    std::vector<Value> given = ValuesOf(t, values);
    for (const auto& [name, v] : values) {
      size_t i = static_cast<size_t>(t.def.FindColumn(name) - t.def.columns.data());
      merged[i] = given[i];
    }
    UpdateRow(t, row, std::move(merged), old, 0);
  });
}

std::vector<Value> WritableMdb::Get(const std::string& table, RowId row) {
  std::vector<Value> out;
  Read([&] { out = DecodeAt(Table(table), row); });
  return out;
}

void WritableMdb::Scan(const std::string& table,
                       const std::function<bool(RowId, const std::vector<Value>&)>& fn) {
  Read([&] {
    TableState& t = Table(table);
    // Runs inside Read, so it may be called within another read or a transaction. fn gets the row
    // id with the decoded values and ends the scan by returning false.
    jet::RowCursor rows(Reader(), ReadDef(t), code_page_);
    while (rows.Next())
      if (!fn(rows.pointer(), RowValues(t, rows.decoder()))) return;
  });
}

void WritableMdb::ReadRows(
    const std::string& table,
    const std::function<void(jet::Pager&, const jet::TableDef&, std::span<const jet::Column* const>,
                             const jet::CodePage&)>& fn) {
  Read([&] {
    TableState& t = Table(table);
    // ReadDef comes first because it also fills read_columns. Both belong to the cached state, so
    // fn must not keep references to them after it returns.
    const jet::TableDef& def = ReadDef(t);
    fn(Reader(), def, t.read_columns, code_page_);
  });
}

std::vector<RowId> WritableMdb::Seek(const std::string& table, const std::string& index,
                                     const std::vector<Value>& values) {
  std::vector<RowId> out;
  Read([&] {
    TableState& t = Table(table);
    for (const auto& l : t.def.logical) {
      // The name is that of a logical index; the first one that matches decides which real index
      // is searched.
      if (FoldName(l.name) != FoldName(index)) continue;
      const RealIndex& r = t.def.real[l.real_index];
      if (auto why = IndexUnsupported(t.def, r)) Unsupported(*why);
      std::vector<Value> row(t.def.columns.size());
      // Values go to the key columns in index order. Extra ones are ignored, and missing ones
      // leave nulls: one value for a two-column index looks for keys whose second column is null,
      // not for all keys that begin with the first.
      for (size_t k = 0; k < r.columns.size() && k < values.size(); ++k) {
        size_t i = static_cast<size_t>(t.def.ByNumber(r.columns[k].first) - t.def.columns.data());
        row[i] = Coerce(t.def.columns[i], values[k]);
      }
      out = IndexTree(*pager_, *maps_, t.def.page, r, &index_cache_).Find(EncodeIndexKey(t.def, r, row));
      return;
    }
    Raise(Dao::kItemNotFound, {}, "index '" + index + "' of '" + t.name + "'");
  });
  return out;
}

}  // namespace jet::write
