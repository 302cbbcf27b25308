// Accounts of a workgroup file: signing in and password hashes.
#include "dao/workgroup.h"

#include <sodium.h>

#include "dao/file_storage.h"
#include "env.h"
#include "jet/status.h"
#include "read/text.h"

namespace jet::dao {

namespace {

// Moderate limits: a signing-in costs some milliseconds and a few MiB, yet every guess of a
// stolen hash costs the same.
constexpr unsigned long long kOpsLimit = 2;
// 8u << 20 is 8,388,608 bytes, or 8 MiB.
constexpr size_t kMemLimit = 8u << 20;

[[noreturn]] void BadAccount() { Raise(Dao::kBadAccount); }

// sodium_init may be called repeatedly: it returns 1 when already started, and only a negative
// result is a failure.
void InitSodium() {
  if (sodium_init() < 0) Raise(Dao::kDiskFull, {}, "libsodium could not start");
}

// Returns -1 for a missing column, so callers must test the result before using it as an index.
int Column(const sql::TableDef& def, const char* name) {
  for (size_t c = 0; c < def.columns.size(); ++c)
    if (SameName(def.columns[c].name, name)) return static_cast<int>(c);
  return -1;
}

}  // namespace

// Each byte gives two digits, high half first: 0xA7 becomes "A7". With the braces that makes 34
// characters, which fit the TEXT(40) column.
std::string NewWorkgroupId() {
  InitSodium();
  unsigned char bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  static const char kHex[] = "0123456789ABCDEF";
  std::string id = "{";
  for (unsigned char b : bytes) {
    id.push_back(kHex[b >> 4]);
    id.push_back(kHex[b & 15]);
  }
  id.push_back('}');
  return id;
}

// The salt is random, so the same password gives a different string each time; compare through
// VerifyPassword, not by equality. The result ends at its zero byte and fits the TEXT(128) column.
std::string HashPassword(const std::string& password) {
  InitSodium();
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(out, password.data(), password.size(), kOpsLimit, kMemLimit,
                            crypto_pwhash_ALG_ARGON2ID13) != 0)
    Raise(Dao::kDiskFull, {}, "password hashing ran out of memory");
  return out;
}

// Salt and limits are read from the hash string, so hashes made under other limits still verify
// after the constants change.
bool VerifyPassword(const std::string& hash, const std::string& password) {
  InitSodium();
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

std::shared_ptr<const Account> SignIn(Env* env, const std::string& system_db, const std::string& user,
                                      const std::string& password) {
  if (system_db.empty()) {
    if (SameName(user, "Admin") && password.empty())
      return std::make_shared<Account>(Account{"Admin", "", false});
    BadAccount();
  }
  std::unique_ptr<sql::Storage> wg;
  try {
    wg = OpenFileStorage(env, system_db, {}, false);
  } catch (const Error&) {
    Raise(Dao::kNoWorkgroup, {}, system_db);
  }
  const std::string id = SecuringWorkgroup(*wg);
  sql::TableData accounts;
  if (id.empty() || !wg->ReadTable(kAccountsTable, &accounts))
    Raise(Dao::kNoWorkgroup, {}, system_db + " holds no accounts");
  const int name_col = Column(accounts.def, "Name");
  const int hash_col = Column(accounts.def, "PasswordHash");
  const int rights_col = Column(accounts.def, "Rights");
  // Checked before the loop, which casts these numbers to unsigned indexes.
  if (name_col < 0 || hash_col < 0 || rights_col < 0)
    Raise(Dao::kNoWorkgroup, {}, system_db + " has a damaged account table");
  for (const auto& row : accounts.rows) {
    if (!SameName(row[static_cast<size_t>(name_col)].AsText(), user)) continue;
    // A wrong password for a listed name ends here. An Admin account in the table with its own
    // password is therefore not bypassed by the empty-password rule below.
    if (!VerifyPassword(row[static_cast<size_t>(hash_col)].AsText(), password)) BadAccount();
    auto a = std::make_shared<Account>();
    // Takes the name as the table spells it, not as the user typed it.
    a->name = row[static_cast<size_t>(name_col)].AsText();
    a->workgroup_id = id;
    // Rights other than "write" count as read-only.
    a->may_write = SameName(row[static_cast<size_t>(rights_col)].AsText(), "write");
    return a;
  }
  // Admin with an empty password stays usable for unsecured bases.
  if (SameName(user, "Admin") && password.empty())
    return std::make_shared<Account>(Account{"Admin", "", false});
  BadAccount();
}

std::string SecuringWorkgroup(sql::Storage& base) {
  sql::TableData t;
  if (!base.ReadTable(kWorkgroupTable, &t)) return {};
  const int c = Column(t.def, "WorkgroupId");
  if (c < 0 || t.rows.empty()) return "?";  // marked, but by nothing we can match: nobody may open it
  return t.rows.front()[static_cast<size_t>(c)].AsText();
}

}  // namespace jet::dao
