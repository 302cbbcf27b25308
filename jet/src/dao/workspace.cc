// Workspaces and the engine: accounts, opening bases, transactions.
#include "jet/workspace.h"

#include <algorithm>

#include "dao/file_storage.h"
#include "dao/open.h"
#include "dao/workgroup.h"
#include "env.h"
#include "jet/engine.h"
#include "jet/status.h"
#include "read/text.h"
#include "sql/collate.h"
#include "write/check.h"

namespace jet {

namespace dao {

// In "MS Access;PWD=a;b" the first part has no '='; the second starts at 10 with '=' at offset 3,
// so the result is everything from 14 on: "a;b". The first PWD key therefore has to come last in
// the string. Without one the result is empty.
std::string ConnectPassword(const std::string& connect) {
  size_t start = 0;
  while (start <= connect.size()) {
    size_t end = connect.find(';', start);
    if (end == std::string::npos) end = connect.size();
    const std::string part = connect.substr(start, end - start);
    const size_t eq = part.find('=');
    if (eq != std::string::npos) {
      std::string key = part.substr(0, eq);
      while (!key.empty() && key.front() == ' ') key.erase(key.begin());
      while (!key.empty() && key.back() == ' ') key.pop_back();
      // The password is the rest of the string: it may itself hold ';' or '='.
      if (sql::UpperCase(key) == "PWD") return connect.substr(start + eq + 1);
    }
    // When the string ends in ';', start equals its size and one more, empty part is looked at;
    // after that the loop ends.
    start = end + 1;
  }
  return {};
}

}  // namespace dao

Workspace::Workspace(DBEngine* engine, std::string name, std::string user,
                     std::shared_ptr<const Account> account)
    : engine_(engine), name_(std::move(name)), user_(std::move(user)), account_(std::move(account)) {}

Workspace::~Workspace() { Close(); }

// A base opened inside transactions gets one BeginTrans per open level, so that later CommitTrans
// and Rollback calls, which go to all open bases, find the same depth in it. With transactions_ at
// 2 it is called twice.
void Workspace::Adopt(Database* db) {
  open_.push_back(db);
  for (int i = 0; i < transactions_; ++i) db->BeginTrans();
}

void Workspace::Forget(Database* db) {
  open_.erase(std::remove(open_.begin(), open_.end(), db), open_.end());
}

// Tries to open for writing first and falls back to reading, then checks the workgroup before a
// Database exists. The caller owns the result; the workspace keeps a plain pointer, which Forget
// removes.
std::unique_ptr<Database> Workspace::OpenDatabase(const std::string& path, bool exclusive, bool read_only,
                                                  const std::string& connect) {
  (void)exclusive;  // bases are always shared: the file locks arbitrate between processes
  if (closed_) Raise(Dao::kObjectInvalid);
  Env* env = engine_->env();
  const std::string password = dao::ConnectPassword(connect);
  std::unique_ptr<sql::Storage> storage;
  if (!read_only) {
    try {
      storage = dao::OpenWritableStorage(env, path, password);
    } catch (const Error& e) {
      // Jet 3 bases, and files we may not write, are still read, and the base says it is
      // read-only; any other failure (an I/O error, a journal that cannot be rolled back) is the
      // caller's to see.
      if (e.number() != static_cast<int>(Dao::kUnrecognizedFormat) &&
          e.number() != static_cast<int>(Dao::kNoAccess))
        throw;
      read_only = true;
    }
  }
  // Still empty when reading was asked for or when the fallback above was taken.
  if (!storage) storage = dao::OpenFileStorage(env, path, password, false);
  bool read_only_account = false;
  const std::string id = dao::SecuringWorkgroup(*storage);
  if (!id.empty()) {
    // An account outside a workgroup has an empty workgroup_id, which cannot equal id here, so it
    // is refused on a secured base.
    if (!account_ || account_->workgroup_id != id) Raise(Dao::kNoPermission, {path});
    read_only_account = !account_->may_write;
  }
  auto db = std::make_unique<Database>(this, path, std::move(storage), read_only, read_only_account);
  // Comes after the checks, so a refused base does not enter open_.
  Adopt(db.get());
  return db;
}

std::unique_ptr<Database> Workspace::CreateDatabase(const std::string& path, const std::string& locale,
                                                    const std::string& password) {
  if (closed_) Raise(Dao::kObjectInvalid);
  // Checked before anything is created, so an existing file is not overwritten by this call.
  if (engine_->env()->Exists(path)) Raise(Dao::kDatabaseExists, {}, path);
  dao::CreateDatabaseFile(engine_->env(), path, locale, password);
  // PWD is put last because ConnectPassword takes the rest of the string; a password such as "a;b"
  // comes through whole.
  return OpenDatabase(path, false, false, password.empty() ? "" : "MS Access;PWD=" + password);
}

void Workspace::BeginTrans() {
  if (closed_) Raise(Dao::kObjectInvalid);
  for (Database* db : open_) db->BeginTrans();
  // Counts nesting levels. Bases opened later catch up with this number in Adopt.
  ++transactions_;
}

void Workspace::CommitTrans() {
  // Without an open level there is nothing to commit, and the count would drop below zero.
  if (transactions_ == 0) Raise(Dao::kNoTransaction);
  for (Database* db : open_) db->CommitTrans();
  --transactions_;
}

void Workspace::Rollback() {
  if (transactions_ == 0) Raise(Dao::kNoTransaction);
  for (Database* db : open_) db->Rollback();
  --transactions_;
}

// Rolls back the open levels while the bases are still open, then closes them. Uncommitted work is
// therefore dropped; to keep it, the caller must commit first.
void Workspace::Close() {
  if (closed_) return;
  while (transactions_ > 0) {
    try {
      Rollback();
    } catch (const Error&) {
      // A failing rollback gives up the remaining levels, which ends the loop and lets the bases
      // be closed all the same.
      transactions_ = 0;
    }
  }
  // Goes over a copy, since Forget erases from open_ and would upset a loop running over the list
  // itself.
  for (Database* db : std::vector<Database*>(open_)) db->Close();
  open_.clear();
  closed_ = true;
}

// ---- Engine ------------------------------------------------------------------------------------

DBEngine::DBEngine(Env* env) : env_(env ? env : Env::Default()) {
  // The default workspace must stay the first entry: RemoveWorkspace skips that place. Its account
  // belongs to no workgroup, so it opens unsecured bases only.
  workspaces_.push_back(std::make_unique<Workspace>(this, "#Default Workspace#", "Admin",
                                                    std::make_shared<Account>(Account{"Admin", "", false})));
}

DBEngine::~DBEngine() {
  // Closes in reverse order, so the default workspace goes last.
  for (auto it = workspaces_.rbegin(); it != workspaces_.rend(); ++it) (*it)->Close();
}

// The caller owns the new workspace; Workspaces finds it only after AppendWorkspace. A failed
// sign-in raises before a workspace is made.
std::unique_ptr<Workspace> DBEngine::CreateWorkspace(const std::string& name, const std::string& user,
                                                     const std::string& password) {
  auto account = dao::SignIn(env_, system_db_, user, password);
  return std::make_unique<Workspace>(this, name, account->name, std::move(account));
}

// Names must be unique by SameName, as lookup returns the first match. The engine takes ownership
// even on failure: if this raises, ws is destroyed with the parameter.
void DBEngine::AppendWorkspace(std::unique_ptr<Workspace> ws) {
  for (const auto& w : workspaces_)
    if (SameName(w->Name(), ws->Name())) Raise(Dao::kNameExists, {}, ws->Name());
  workspaces_.push_back(std::move(ws));
}

Workspace& DBEngine::Workspaces(const std::string& name) {
  for (const auto& w : workspaces_)
    if (SameName(w->Name(), name)) return *w;
  Raise(Dao::kItemNotFound, {}, "workspace " + name);
}

Workspace& DBEngine::Workspaces(int index) {
  if (index < 0 || index >= static_cast<int>(workspaces_.size()))
    Raise(Dao::kItemNotFound, {}, "workspace " + std::to_string(index));
  return *workspaces_[static_cast<size_t>(index)];
}

// Builds the file through the ordinary recordset path. OpenDatabase looks for the workgroup table
// when the base has none yet, so the default account can fill it here.
void DBEngine::CreateWorkgroup(const std::string& path, const std::vector<WorkgroupAccount>& accounts) {
  Workspace& ws = DefaultWorkspace();
  auto db = ws.CreateDatabase(path);
  db->CreateTableDef(dao::kWorkgroupTable, {{"WorkgroupId", jet::Type::kText, 40, true, false}});
  db->CreateTableDef(dao::kAccountsTable,
                     {{"Name", jet::Type::kText, 20, true, false},
                      {"PasswordHash", jet::Type::kText, 128, true, false},
                      {"Rights", jet::Type::kText, 10, true, false}},
                     {{"PrimaryKey", {"Name"}, true, true, false}});
  auto id = db->OpenRecordset(dao::kWorkgroupTable);
  id->AddNew();
  id->Fields(0).SetValue(jet::Value::Text(dao::NewWorkgroupId()));
  id->Update();
  id->Close();
  auto rs = db->OpenRecordset(dao::kAccountsTable);
  for (const WorkgroupAccount& a : accounts) {
    rs->AddNew();
    rs->Fields("Name").SetValue(jet::Value::Text(a.name));
    rs->Fields("PasswordHash").SetValue(jet::Value::Text(dao::HashPassword(a.password)));
    // These words are what SignIn compares with when it sets may_write.
    rs->Fields("Rights").SetValue(jet::Value::Text(a.may_write ? "write" : "read"));
    rs->Update();
  }
  rs->Close();
  db->Close();
}

// Copies the workgroup's identity into the base. OpenDatabase compares it at the next opening; a
// Database already open is not checked again here.
void DBEngine::SecureDatabase(Database& db, const std::string& workgroup) {
  std::string id;
  try {
    auto wg = dao::OpenFileStorage(env_, workgroup, {}, false);
    // An exception leaves id empty, so an unreadable file and one without an identity end in the
    // same error below.
    id = dao::SecuringWorkgroup(*wg);
  } catch (const Error&) {
  }
  // "?" stands for a workgroup table without a usable identity. This is tested before db is
  // touched, so a failure leaves the base as it was.
  if (id.empty() || id == "?") Raise(Dao::kNoWorkgroup, {}, workgroup);
  db.CreateTableDef(dao::kWorkgroupTable, {{"WorkgroupId", jet::Type::kText, 40, true, false}});
  auto rs = db.OpenRecordset(dao::kWorkgroupTable);
  rs->AddNew();
  rs->Fields(0).SetValue(jet::Value::Text(id));
  rs->Update();
  rs->Close();
}

std::vector<std::string> DBEngine::CheckDatabase(const std::string& path, const std::string& password) {
  return write::CheckDatabase(path, password, env_).problems;
}

void DBEngine::RemoveWorkspace(const std::string& name) {
  // Starts at the second entry, so the default workspace cannot be removed; asking for it raises
  // kItemNotFound. The constructor's entry keeps begin() + 1 valid.
  for (auto it = workspaces_.begin() + 1; it != workspaces_.end(); ++it)
    if (SameName((*it)->Name(), name)) {
      (*it)->Close();
      // Destroys the workspace, so references obtained from Workspaces end here. The loop must
      // stop now, as erase invalidates the iterator.
      workspaces_.erase(it);
      return;
    }
  Raise(Dao::kItemNotFound, {}, "workspace " + name);
}

}  // namespace jet
