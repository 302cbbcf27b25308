// A workspace: one account's session with the engine.
//
// Databases are opened and created in a workspace, under its account's rights; its transactions
// (BeginTrans, CommitTrans, Rollback) span every database opened in it. Made by
// DBEngine::CreateWorkspace; the default workspace belongs to the engine.
//
// Every Database opened here must be closed before the workspace is closed or destroyed. One
// thread at a time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "jet/database.h"

namespace jet {

class DBEngine;
struct Account;

class Workspace {
 public:
  ~Workspace();
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  const std::string& Name() const { return name_; }
  const std::string& UserName() const { return user_; }

  // Opens the database at `path`, shared and writable unless `read_only`. `connect` is empty or
  // "MS Access;PWD=" + the database password (keyword in any letter case). Throws 3024 when the
  // file is missing, 3031 for a wrong database password, 3343/3049 for a file that is no sound Jet
  // database, 3033 when the base is secured by a workgroup and this account has no rights on it
  // (or the engine has no workgroup file), 3043 when the file cannot be opened or its journal not
  // rolled back. A Jet 3 base, and a file this process may not write (its permissions, a read-only
  // file system), are opened read-only instead: read_only() of the base says so.
  std::unique_ptr<Database> OpenDatabase(const std::string& path, bool exclusive = false,
                                         bool read_only = false, const std::string& connect = {});

  // Creates a new, empty Jet 4 database and opens it. `locale` is a DAO locale string
  // (";LANGID=0x0419;CP=1251;COUNTRY=0" for Cyrillic); `password` sets a database password.
  // Throws 3204 "Database already exists." when the file exists.
  std::unique_ptr<Database> CreateDatabase(const std::string& path,
                                           const std::string& locale = ";LANGID=0x0409;CP=1252;COUNTRY=0",
                                           const std::string& password = {});

  // Transactions over every open database of the workspace; may nest. CommitTrans and Rollback
  // without BeginTrans throw 3034.
  void BeginTrans();
  void CommitTrans();
  void Rollback();

  // Closes the workspace (rolling back an open transaction). Databases still open throw on use.
  void Close();

  // Internal: made by the engine.
  Workspace(DBEngine* engine, std::string name, std::string user, std::shared_ptr<const Account> account);
  void Forget(Database* db);
  void Adopt(Database* db);  // joins the workspace's list and its open transactions
  const Account* account() const { return account_.get(); }

 private:
  DBEngine* engine_;
  std::string name_, user_;
  std::shared_ptr<const Account> account_;
  std::vector<Database*> open_;
  int transactions_ = 0;
  bool closed_ = false;
};

}  // namespace jet
