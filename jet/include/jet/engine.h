// The engine object: the root of the data-access objects.
//
// A program makes one DBEngine, sets its workgroup file (SystemDB), creates workspaces for an
// account and password, appends them to the engine's list and takes them back by name ("New",
// "New2", "Old"), and opens databases in them. The default workspace (index 0) belongs to the
// account "Admin" with an empty password and needs no workgroup file; it serves bases without
// user-level security (the user stores, the update base).
//
// Ownership: the engine owns the workspaces appended to it; a workspace owns nothing it opens —
// the caller owns each Database and Recordset it is given, and must close (or destroy) them
// before the workspace they came from. One thread at a time; several processes may each have
// an engine over the same files.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "jet/database.h"
#include "jet/workspace.h"

namespace jet {

class Env;

// An account of a new workgroup file. `may_write`: the account may change the bases the
// workgroup secures; otherwise it only reads them.
struct WorkgroupAccount {
  std::string name;
  std::string password;
  bool may_write = false;
};

class DBEngine {
 public:
  // `env` (not owned; null for the real file system) is where files are opened.
  explicit DBEngine(Env* env = nullptr);
  ~DBEngine();
  DBEngine(const DBEngine&) = delete;
  DBEngine& operator=(const DBEngine&) = delete;

  // The workgroup file that holds the accounts. Checked when a workspace is created.
  void SetSystemDB(const std::string& path) { system_db_ = path; }
  const std::string& SystemDB() const { return system_db_; }

  // A workspace for `user` and `password`, not yet in the engine's list. Throws 3029 "Not a valid
  // account name or password." for an unknown account or a wrong password, 3024 / 3049 when the
  // workgroup file is missing or damaged (for accounts other than "Admin").
  std::unique_ptr<Workspace> CreateWorkspace(const std::string& name, const std::string& user,
                                             const std::string& password);

  // Appends `ws` to the list; throws 3367 when a workspace of that name is already there.
  void AppendWorkspace(std::unique_ptr<Workspace> ws);
  // The workspace named `name` (any letter case); throws 3265 when there is none.
  Workspace& Workspaces(const std::string& name);
  // By position: 0 is the default workspace, then the appended ones in order. Throws 3265.
  Workspace& Workspaces(int index);
  int WorkspaceCount() const { return static_cast<int>(workspaces_.size()); }
  Workspace& DefaultWorkspace() { return Workspaces(0); }
  // Closes the workspace and takes it out of the list (a closed workspace leaves the list as in DAO).
  void RemoveWorkspace(const std::string& name);

  // Creates the workgroup file `path` holding `accounts`; passwords are stored only as salted
  // Argon2id hashes. Throws 3204 when the file exists.
  void CreateWorkgroup(const std::string& path, const std::vector<WorkgroupAccount>& accounts);
  // Secures the base `db` (opened writable, not yet secured) by the workgroup file `workgroup`:
  // from then on it opens only in workspaces signed in at that workgroup, read-only for accounts
  // without the right to write. Throws 3028 when the workgroup file cannot be read.
  void SecureDatabase(Database& db, const std::string& workgroup);

  // Checks the database at `path` as `jetdb check` does (pages, usage maps, rows, long values,
  // indexes against the rows, relationships) and returns the damage found, one text each; empty
  // when it is sound. Throws 3024, 3031 or 3343 when the file cannot be opened at all. Reads only
  // (a hot journal left by a writer that died is settled first, as at every open).
  std::vector<std::string> CheckDatabase(const std::string& path, const std::string& password = {});

  Env* env() const { return env_; }

 private:
  Env* env_;
  std::string system_db_;
  std::vector<std::unique_ptr<Workspace>> workspaces_;
};

}  // namespace jet
