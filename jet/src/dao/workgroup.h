// User-level security: accounts of a workgroup file and the bases it secures.
//
// A workgroup file is a Jet 4 database holding two tables:
//   MSysWorkgroup (WorkgroupId TEXT(40))               — one row: this workgroup's identity;
//   MSysAccounts  (Name TEXT(20) primary key, PasswordHash TEXT(128), Rights TEXT(10))
// PasswordHash is a libsodium crypto_pwhash_str string (Argon2id, salted, with its limits in the
// text); no password is ever stored in clear. Rights is "read" or "write" and holds for every base
// the workgroup secures. A secured base holds MSysWorkgroup with the identity of its workgroup;
// it opens only in a workspace whose account signed in at that workgroup, and read-only for an
// account with the right "read" (writes fail with 3033 naming the object). A base without
// MSysWorkgroup is open to every account, as an unsecured Jet base is.
//
// Callable from any thread; each call opens and closes the files it reads.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "jet/workspace.h"
#include "sql/storage.h"

namespace jet {

class Env;

struct Account {
  std::string name;
  std::string workgroup_id;  // empty: the built-in Admin account outside any workgroup
  bool may_write = false;    // on bases secured by the workgroup
};

namespace dao {

inline constexpr const char* kWorkgroupTable = "MSysWorkgroup";
inline constexpr const char* kAccountsTable = "MSysAccounts";

// Signs `user` in. With no workgroup file only "Admin" with an empty password is known. Throws
// 3028 when the workgroup file is missing or unreadable, 3029 for an unknown account or a wrong
// password.
std::shared_ptr<const Account> SignIn(Env* env, const std::string& system_db, const std::string& user,
                                      const std::string& password);

// The identity of the workgroup that secures the base, or "" when it is not secured.
std::string SecuringWorkgroup(sql::Storage& base);

// A fresh, random workgroup identity ("{" + 32 hex digits + "}").
std::string NewWorkgroupId();

// The hash string stored for a password (Argon2id with the engine's limits).
std::string HashPassword(const std::string& password);
bool VerifyPassword(const std::string& hash, const std::string& password);

}  // namespace dao
}  // namespace jet
