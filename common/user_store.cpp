// The user stores over the engine's data-access objects.
#include "user_store.h"

#include <sodium.h>

#include <QFile>
#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>

#include "file_names.h"
#include "installation.h"
#include "jet/engine.h"
#include "jet/status.h"
#include "number_text.h"
#include "song_base.h"

namespace singara {

namespace {

// Keeps a list of users in one password-protected database and the song settings and play counts
// of each named user in a database of its own, all in one folder. Nothing stays open between
// calls: a call opens the file it needs, works through record sets and closes it again, with
// changes to rows made inside a transaction. The list must exist before the functions that read or
// change it are called, which is what Ensure_Users_List provides. The unknown user has a row in
// the list but no store. Trouble with the list is thrown, while trouble with a song store during
// reading or saving comes back as a status.
const char kUsersFile[] = "Users.usr";
const char kUsersTable[] = "Users";
// Differs by one letter from the table of the list: "Users" holds the users, "User" inside a
// personal store holds that user's songs.
const char kUserTable[] = "User";
const char kLocale[] = ";LANGID=0x0419;CP=1251;COUNTRY=0";
// Tells a hashed password from a clear one in the same column. Changing it would make stored
// verifiers be taken for clear passwords.
const char kVerifierPrefix[] = "SGV1:";
const char16_t kUnknownUserName[] = u"Неизвестный";

std::string Utf8(const QString& s) { return s.toStdString(); }
QString TextOf(const jet::Value& v) { return QString::fromStdString(v.AsText()); }

// User and song codes are kept in 16-bit columns, so a larger value has to be turned away before
// it is narrowed: 32767 passes, 32768 does not.
bool Fits16(int64_t n) {
  return n >= std::numeric_limits<int16_t>::min() && n <= std::numeric_limits<int16_t>::max();
}

std::string ConnectString(const StorePlace& place) { return "MS Access;pwd=" + Utf8(place.password); }

// One open store: its engine, the database, and the transaction if one runs. Record sets opened
// from `db` must be gone before this is destroyed.
class OpenFile {
 public:
  // The database is opened through engine_, so engine_ must stay declared before db_: members are
  // built in that order and destroyed in the reverse one.
  OpenFile(const StorePlace& place, const QString& path)
      : db_(engine_.DefaultWorkspace().OpenDatabase(Utf8(path), false, false, ConnectString(place))) {}
  // Leaving the scope without Commit, by an early return or an exception, undoes the transaction.
  // Exceptions are swallowed here because one leaving a destructor would end the program.
  ~OpenFile() {
    if (in_transaction_) {
      try {
        engine_.DefaultWorkspace().Rollback();
      } catch (const std::exception&) {
      }
    }
    try {
      db_->Close();
    } catch (const std::exception&) {
    }
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  jet::Database& db() { return *db_; }
  // The write lock of the file is held from here to Commit: every read in between is current.
  void Begin() {
    engine_.DefaultWorkspace().BeginTrans();
    // Set only after BeginTrans has succeeded, so the destructor does not roll back a transaction
    // that never started.
    in_transaction_ = true;
  }
  void Commit() {
    // Cleared before the call: if CommitTrans throws, the destructor goes straight to closing and
    // does not attempt a rollback.
    in_transaction_ = false;
    engine_.DefaultWorkspace().CommitTrans();
  }

 private:
  jet::DBEngine engine_;
  std::unique_ptr<jet::Database> db_;
  bool in_transaction_ = false;
};

// Finds the list whatever the case of its name on disk and raises kFileNotFound when there is
// none. Raise has to throw, since no value is returned after it.
QString UsersPath(const StorePlace& place) {
  if (auto found = Find_File_No_Case(place.folder, QString::fromLatin1(kUsersFile))) return *found;
  jet::Raise(jet::Dao::kFileNotFound, {Utf8(place.folder) + "/" + kUsersFile});
}

// Code 7 gives "User7.usr". Add_User writes this name into User_File_Name, and StorePath builds it
// again from the code, so the two must keep agreeing.
QString StoreFileName(int64_t code) {
  return QStringLiteral("User") + TrimmedNumberText(code) + QStringLiteral(".usr");
}

// Goes by the user's code alone and does not open the list. DeleteUserWhere and
// Sum_Plays_Of_All_Users use the name stored in User_File_Name instead.
std::optional<QString> StorePath(const StorePlace& place, int64_t code) {
  return Find_File_No_Case(place.folder, StoreFileName(code));
}

// Creates a store at `path` through a temporary file beside it, so that a failure part way never
// leaves a half-made store under the real name. `make` builds the whole file at the path it is
// given.
template <typename Make>
void CreateStoreFile(const QString& path, bool replace, Make make) {
  const QString temporary = path + QStringLiteral(".new");
  // A run that was cut short may have left this file behind, and the new store has to start from
  // nothing.
  QFile::remove(temporary);
  try {
    make(Utf8(temporary));
  } catch (...) {
    // The caller's exception goes on unchanged once the partial file and its journal are gone.
    // `make` keeps its database in local variables, so it is already released here.
    QFile::remove(temporary);
    QFile::remove(temporary + QStringLiteral("-journal"));
    throw;
  }
  const QByteArray from = QFile::encodeName(temporary), to = QFile::encodeName(path);
  bool moved;
  if (replace) {
    // Must come before the rename: a journal left beside the new file under the same name would be
    // taken as belonging to it.
    QFile::remove(path + QStringLiteral("-journal"));  // the replaced file's, never the new one's
    // On POSIX systems this puts the new file in place of the old one in a single step, whereas
    // QFile::rename refuses an existing target.
    moved = std::rename(from.constData(), to.constData()) == 0;
  } else {
    moved = QFile::rename(temporary, path);  // never over a file made meanwhile by another process
  }
  // For the users list a refused move can mean that another process has just made one. That list
  // stays, and the one built here is dropped without an error.
  if (!moved) QFile::remove(temporary);
  QFile::remove(temporary + QStringLiteral("-journal"));  // the closed file's, nothing to roll back
}

// Reads the row the record set stands on, so the caller must have checked Eof or NoMatch first. Of
// the password only its presence is passed on, never the text.
UserRow RowOf(jet::Recordset& rs) {
  UserRow row;
  row.code = static_cast<int16_t>(rs.Fields("User_code").Value().AsInt());
  row.name = TextOf(rs.Fields("User_name").Value());
  row.has_password = !rs.Fields("User_Password").Value().AsText().empty();
  return row;
}

// For field "Code" the result is "[Code] = " followed by the number. `field` goes in as it is, so
// it must be a column name fixed in the code.
std::string CodeCriteria(const char* field, int64_t n) {
  return std::string("[") + field + "] = " + Utf8(NumberText(n));
}

std::string NameCriteria(const QString& name) { return Text_Criterion("User_name", name); }

bool IsVerifier(const std::string& stored) { return stored.rfind(kVerifierPrefix, 0) == 0; }

bool VerifierMatches(const std::string& stored, const QString& typed) {
  // sizeof counts the closing zero of the prefix, so one is taken off: "SGV1:" takes 6 bytes, and
  // the hash starts at offset 5. Call only after IsVerifier has said yes.
  const std::string hash = stored.substr(sizeof(kVerifierPrefix) - 1);
  const QByteArray bytes = typed.toUtf8();
  // crypto_pwhash_STRBYTES includes the terminating zero, so a genuine hash is at least one
  // character shorter.
  if (hash.size() >= crypto_pwhash_STRBYTES) return false;
  return crypto_pwhash_str_verify(hash.c_str(), bytes.constData(),
                                  static_cast<unsigned long long>(bytes.size())) == 0;
}

// Widens User_Password of an earlier version's list before a verifier goes in.
void WidenPasswordColumn(jet::Database& db) {
  int width;
  {
    auto rs = db.OpenRecordset(kUsersTable, jet::RecordsetType::kSnapshot);
    width = rs->Fields("User_Password").Size();
    // The width is copied out and the record set is closed and destroyed before the table it reads
    // is altered.
    rs->Close();
  }
  if (width < kVerifierWidth)
    db.Execute("ALTER TABLE [Users] ALTER COLUMN [User_Password] TEXT(" + std::to_string(kVerifierWidth) +
               ")");
}

// Writes `value` into User_Password of the row `code`, in one transaction; with `only_over`, only
// when the column still holds that (a password set meanwhile by another process stays).
void WritePassword(const StorePlace& place, int16_t code, const std::string& value,
                   const std::optional<std::string>& only_over = std::nullopt) {
  OpenFile file(place, UsersPath(place));
  // An empty value clears the password and fits any width, so the column is widened only for a
  // verifier. This runs before Begin and is therefore not part of the transaction.
  if (!value.empty()) WidenPasswordColumn(file.db());
  file.Begin();
  {
    auto rs = file.db().OpenRecordset(kUsersTable, jet::RecordsetType::kDynaset);
    rs->FindFirst(CodeCriteria("User_code", code));
    // `only_over` is compared under the write lock, so no other process can change the password
    // between the check and the update. A missing user is passed over silently.
    if (!rs->NoMatch() && (!only_over || rs->Fields("User_Password").Value().AsText() == *only_over)) {
      rs->Edit();
      rs->Fields("User_Password").SetValue(jet::Value::Text(value));
      rs->Update();
    }
    // The record set is closed, and then destroyed by the end of the block, before the commit.
    rs->Close();
  }
  file.Commit();
}

// Makes `code` the only default by visiting all rows, which also clears several flags set at once.
// If no row has that code, no default remains. The callers run it inside their transaction, so
// other processes do not see the change half done.
void MarkDefault(jet::Database& db, int16_t code) {
  auto rs = db.OpenRecordset(kUsersTable, jet::RecordsetType::kDynaset);
  for (; !rs->Eof(); rs->MoveNext()) {
    const bool is_default = rs->Fields("User_code").Value().AsInt() == code;
    const jet::Value& now = rs->Fields("Default_User").Value();
    // Rows that are already right are not rewritten. A null flag is written even when the answer
    // is false, so afterwards each row holds a definite value.
    if (!now.is_null() && now.AsBool() == is_default) continue;
    rs->Edit();
    rs->Fields("Default_User").SetValue(jet::Value::Bool(is_default));
    rs->Update();
  }
  rs->Close();
}

// Refuses a write into a store the checker finds damaged: a change would build on the damage.
// Throws 3049 naming the first problem. The stores are small: the whole file is checked.
void CheckBeforeWrite(const StorePlace& place, const QString& path) {
  jet::DBEngine engine;
  const std::vector<std::string> problems = engine.CheckDatabase(Utf8(path), Utf8(place.password));
  // With three problems the message is the first one followed by " (and 2 more)"; with one it
  // stands alone.
  if (!problems.empty())
    jet::ThrowCorrupt(
        Utf8(path),
        problems.front() + (problems.size() > 1 ? " (and " + std::to_string(problems.size() - 1) + " more)"
                                                : std::string()));
}

enum class StoreUse { kRead, kWrite };

// Runs `work` over the open store of a named user; the store's own failures become statuses.
// A store to be written is checked first.
template <typename Work>
StoreStatus WithStore(const StorePlace& place, int64_t user_code, Work work, StoreUse use = StoreUse::kRead) {
  // The lookup stands outside the try block: no file gives kMissing, while a file that cannot be
  // checked, opened or worked on gives kUnreadable.
  const std::optional<QString> path = StorePath(place, user_code);
  if (!path) return StoreStatus::kMissing;
  try {
    if (use == StoreUse::kWrite) CheckBeforeWrite(place, *path);
    OpenFile file(place, *path);
    // If `work` throws, `file` is destroyed on the way to the handler, so an open transaction is
    // rolled back before kUnreadable is returned.
    return work(file);
  } catch (const std::exception&) {
    return StoreStatus::kUnreadable;
  }
}

// Reads the current row of a personal store, so a record must have been found. The casts match the
// column types that Add_User creates: 16-bit integers, and one byte for the instrument.
SongSettings SettingsOf(jet::Recordset& rs) {
  SongSettings s;
  s.tempo = static_cast<int16_t>(rs.Fields("Tempo").Value().AsInt());
  s.ton = static_cast<int16_t>(rs.Fields("Ton").Value().AsInt());
  s.volume = static_cast<int16_t>(rs.Fields("Volume").Value().AsInt());
  s.melody = rs.Fields("Melody").Value().AsBool();
  s.melody_transposition = static_cast<int16_t>(rs.Fields("MelodyTransposition").Value().AsInt());
  s.melody_instrument = static_cast<uint8_t>(rs.Fields("MelodyInstrument").Value().AsInt());
  return s;
}

}  // namespace

QString DatabasePassword(const QString& folder) {
  return InstallationSecret(folder, Secret::kDatabasePassword);
}

// Folder and password belong together: the password is looked up for the very folder in which the
// stores are opened.
StorePlace InstallationStorePlace() {
  const QString folder = InstallationFolder();
  return StorePlace{folder, DatabasePassword(folder)};
}

// The hash string carries its own random salt and cost settings, so the same password gives a
// different verifier each time. Check one with VerifierMatches, never by comparing two verifiers.
QString PasswordVerifier(const QString& password) {
  // sodium_init returns 0 the first time and 1 when it has already run; only a negative result is
  // a failure.
  if (sodium_init() < 0) jet::Raise(jet::Dao::kDiskIo, {}, "the password hash cannot be computed");
  char hash[crypto_pwhash_STRBYTES];
  const QByteArray bytes = password.toUtf8();
  if (crypto_pwhash_str(hash, bytes.constData(), static_cast<unsigned long long>(bytes.size()),
                        crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    jet::Raise(jet::Dao::kDiskFull, {}, "not enough memory to compute the password hash");
  return QString::fromLatin1(kVerifierPrefix) + QString::fromLatin1(hash);
}

// Does nothing when a list exists under any spelling of the name, so it can be called on each
// start. Otherwise it builds a list holding just the unknown user, marked as default and without a
// password.
void Ensure_Users_List(const StorePlace& place) {
  if (Find_File_No_Case(place.folder, QString::fromLatin1(kUsersFile))) return;
  const QString path = place.folder + QLatin1Char('/') + QString::fromLatin1(kUsersFile);
  // The two name columns refuse a zero-length string (hence the unknown user's file name " "),
  // User_Password allows one and defaults to it.
  CreateStoreFile(path, false, [&place](const std::string& temporary) {
    jet::DBEngine engine;
    auto db = engine.DefaultWorkspace().CreateDatabase(temporary, kLocale, Utf8(place.password));
    auto column = [](const char* name, jet::Type type, int chars, bool zero_length_ok) {
      jet::FieldDef f;
      f.name = name;
      f.type = type;
      f.size = chars;
      f.allow_zero_length = zero_length_ok;
      return f;
    };
    std::vector<jet::FieldDef> fields = {column("User_code", jet::Type::kInteger, 0, true),
                                         column("User_name", jet::Type::kText, 60, false),
                                         column("User_File_Name", jet::Type::kText, 60, false),
                                         column("Default_User", jet::Type::kBoolean, 0, true),
                                         column("User_Password", jet::Type::kText, kVerifierWidth, true)};
    // The default is given as an expression, hence the two quote characters inside the string.
    // back() means User_Password, so that column must stay last in the list above.
    fields.back().default_value = "\"\"";
    db->CreateTableDef(kUsersTable, fields);
    {
      auto rs = db->OpenRecordset(kUsersTable, jet::RecordsetType::kDynaset);
      rs->AddNew();
      rs->Fields("User_code").SetValue(jet::Value::Int(kUnknownUserCode));
      rs->Fields("User_name").SetValue(jet::Value::Text(Utf8(QString::fromUtf16(kUnknownUserName))));
      rs->Fields("User_File_Name").SetValue(jet::Value::Text(" "));
      rs->Fields("Default_User").SetValue(jet::Value::Bool(true));
      rs->Fields("User_Password").SetValue(jet::Value::Text(""));
      rs->Update();
      rs->Close();
    }
    // The database must be closed before CreateStoreFile moves the file to its real name.
    db->Close();
  });
}

// Returns the first row marked as default. With no row marked it falls back to a built-in unknown
// user without a password, so callers always get a usable row.
UserRow Find_Default_User(const StorePlace& place) {
  OpenFile file(place, UsersPath(place));
  auto rs = file.db().OpenRecordset(kUsersTable, jet::RecordsetType::kSnapshot);
  for (; !rs->Eof(); rs->MoveNext()) {
    if (rs->Fields("Default_User").Value().AsBool()) {
      UserRow row = RowOf(*rs);
      rs->Close();
      return row;
    }
  }
  rs->Close();
  return UserRow{kUnknownUserCode, QString::fromUtf16(kUnknownUserName), false};
}

// No match gives nullopt. If several users share the name, only the first one found is returned.
std::optional<UserRow> Find_User_By_Name(const StorePlace& place, const QString& name) {
  OpenFile file(place, UsersPath(place));
  auto rs = file.db().OpenRecordset(kUsersTable, jet::RecordsetType::kSnapshot);
  rs->FindFirst(NameCriteria(name));
  std::optional<UserRow> row;
  if (!rs->NoMatch()) row = RowOf(*rs);
  rs->Close();
  return row;
}

// An unknown code is refused, and a user without a password is accepted whatever was typed.
// Otherwise the text is checked against the verifier or, for an older entry, against the clear
// password.
bool Verify_Password(const StorePlace& place, int16_t code, const QString& typed) {
  std::string stored;
  {
    OpenFile file(place, UsersPath(place));
    auto rs = file.db().OpenRecordset(kUsersTable, jet::RecordsetType::kSnapshot);
    rs->FindFirst(CodeCriteria("User_code", code));
    const bool found = !rs->NoMatch();
    if (found) stored = rs->Fields("User_Password").Value().AsText();
    rs->Close();
    // Leaving this block closes the list, so the slow hash is computed with no file open and
    // WritePassword can open the list afresh.
    if (!found) return false;
  }
  if (stored.empty()) return true;
  if (IsVerifier(stored)) return VerifierMatches(stored, typed);
  // A clear password of an earlier version: compared exactly, then replaced by its verifier.
  if (QString::fromStdString(stored) != typed) return false;
  // Passing `stored` as the expected old value keeps a password that another process has set since
  // the list was read.
  WritePassword(place, code, Utf8(PasswordVerifier(typed)), stored);
  return true;
}

// Adds the row first and commits it, then creates the empty store, and last moves the default mark
// if asked. An empty name is refused, but a name already in the list is not checked for.
int16_t Add_User(const StorePlace& place, const QString& name, bool make_default) {
  if (name.isEmpty()) jet::Raise(jet::Dao::kZeroLength, {"Users.User_name"});
  int16_t code = 0;
  {
    OpenFile file(place, UsersPath(place));
    file.Begin();
    auto rs = file.db().OpenRecordset(kUsersTable, jet::RecordsetType::kDynaset);
    // Takes the lowest free code from 1 up: with 1, 2 and 4 in use the new user gets 3. Codes of
    // deleted users are therefore given out again. The search runs after Begin, so two processes
    // cannot pick the same code.
    for (int n = 1; n <= std::numeric_limits<int16_t>::max() && code == 0; ++n) {
      rs->FindFirst(CodeCriteria("User_code", n));
      if (rs->NoMatch()) code = static_cast<int16_t>(n);
    }
    // Raising here leaves the block without Commit, so the transaction is rolled back and the list
    // stays as it was.
    if (code == 0) jet::Raise(jet::Dao::kNumericOverflow, {}, "no free user code");
    rs->AddNew();
    rs->Fields("User_code").SetValue(jet::Value::Int(code));
    rs->Fields("User_name").SetValue(jet::Value::Text(Utf8(name)));
    rs->Fields("User_File_Name").SetValue(jet::Value::Text(Utf8(StoreFileName(code))));
    rs->Fields("Default_User").SetValue(jet::Value::Bool(make_default));
    rs->Fields("User_Password").SetValue(jet::Value::Text(""));
    rs->Update();
    rs->Close();
    file.Commit();
  }
  // A file left under the new user's name by an earlier fault belongs to nobody: it is replaced.
  const QString path = place.folder + QLatin1Char('/') + StoreFileName(code);
  // A leftover that differs only in letter case would survive beside the new file on a
  // case-sensitive disk, and the lookup, which ignores case, could then find the wrong one.
  if (auto other = StorePath(place, code); other && *other != path) QFile::remove(*other);
  CreateStoreFile(path, true, [&place](const std::string& temporary) {
    jet::DBEngine engine;
    auto db = engine.DefaultWorkspace().CreateDatabase(temporary, kLocale, Utf8(place.password));
    // The types set the limits used elsewhere: Code is 16-bit, which is why songs pass through
    // Fits16, and Played is 32-bit, which is why Count_Play stops at its maximum.
    db->CreateTableDef(kUserTable, {{"Code", jet::Type::kInteger},
                                    {"Tempo", jet::Type::kInteger},
                                    {"Ton", jet::Type::kInteger},
                                    {"Volume", jet::Type::kInteger},
                                    {"Melody", jet::Type::kBoolean},
                                    {"MelodyTransposition", jet::Type::kInteger},
                                    {"MelodyInstrument", jet::Type::kByte},
                                    {"Played", jet::Type::kLong},
                                    {"Favorite", jet::Type::kBoolean},
                                    {"Reserv1", jet::Type::kInteger},
                                    {"Reserv2", jet::Type::kInteger}});
    db->Close();
  });
  // The new row already carries the mark; this call takes it away from the others.
  if (make_default) Set_Default_User(place, code);
  return code;
}

namespace {

// Deletes the first user row `criteria` finds (never the unknown user) and its store.
void DeleteUserWhere(const StorePlace& place, const std::string& criteria) {
  OpenFile file(place, UsersPath(place));
  file.Begin();
  {
    auto rs = file.db().OpenRecordset(kUsersTable, jet::RecordsetType::kDynaset);
    rs->FindFirst(criteria);
    // Returning here skips Commit, so the destructor of `file` ends the transaction with a
    // rollback. Neither the list nor a store has been touched by then.
    if (rs->NoMatch() || rs->Fields("User_code").Value().AsInt() == kUnknownUserCode) {
      rs->Close();
      return;
    }
    // Both values are read before the row is deleted, because afterwards they can no longer be
    // fetched from it.
    const bool was_default = rs->Fields("Default_User").Value().AsBool();
    const QString store = TextOf(rs->Fields("User_File_Name").Value());
    // The stored name is used only as an entry of the installation folder.
    if (auto path = Find_File_No_Case(place.folder, store)) {
      QFile::remove(*path);
      QFile::remove(*path + QStringLiteral("-journal"));
    }
    rs->Delete();
    rs->Close();
    // Hands the mark back to the unknown user within the same transaction, so the list is not seen
    // without a default. The first record set is already closed, as MarkDefault opens its own.
    if (was_default) MarkDefault(file.db(), kUnknownUserCode);
  }
  file.Commit();
}

}  // namespace

void Delete_User(const StorePlace& place, const QString& name) { DeleteUserWhere(place, NameCriteria(name)); }

void DeleteUserCode(const StorePlace& place, int16_t code) {
  DeleteUserWhere(place, CodeCriteria("User_code", code));
}

// The given code is not checked: one that is not in the list leaves no row marked, and
// Find_Default_User then falls back to the unknown user.
void Set_Default_User(const StorePlace& place, int16_t code) {
  OpenFile file(place, UsersPath(place));
  file.Begin();
  MarkDefault(file.db(), code);
  file.Commit();
}

// Empty text removes the password: an empty string is stored instead of a verifier, and
// Verify_Password then lets the user in.
void Set_Password(const StorePlace& place, int16_t code, const QString& typed) {
  WritePassword(place, code, typed.isEmpty() ? std::string() : Utf8(PasswordVerifier(typed)));
}

std::vector<UserRow> List_Users(const StorePlace& place) {
  OpenFile file(place, UsersPath(place));
  auto rs =
      file.db().OpenRecordset("SELECT * FROM [Users] ORDER BY [User_name]", jet::RecordsetType::kSnapshot);
  std::vector<UserRow> rows;
  for (; !rs->Eof(); rs->MoveNext()) rows.push_back(RowOf(*rs));
  rs->Close();
  return rows;
}

QString DefaultSwitches() { return SwitchesText(SongSettings{}); }

// Tempo 5, ton 2, melody on, volume 100, transposition 0 and instrument 0 give "/T:5 /O:2 /M:on
// /V:100 /R:0 /I:0".
QString SwitchesText(const SongSettings& s) {
  return QStringLiteral("/T:") + TrimmedNumberText(s.tempo) + QStringLiteral(" /O:") +
         TrimmedNumberText(s.ton) + (s.melody ? QStringLiteral(" /M:on") : QStringLiteral(" /M:off")) +
         QStringLiteral(" /V:") + TrimmedNumberText(s.volume) + QStringLiteral(" /R:") +
         TrimmedNumberText(s.melody_transposition) + QStringLiteral(" /I:") +
         TrimmedNumberText(s.melody_instrument);
}

SwitchesResult Read_Song_Settings(const StorePlace& place, int16_t user_code, int64_t song) {
  if (user_code == kUnknownUserCode) return {StoreStatus::kNothing, QString()};
  // The defaults are filled in first, so a song without a row, a missing store or one that cannot
  // be opened still yields usable switches. Only the unknown user gets an empty string.
  SwitchesResult result{StoreStatus::kDone, DefaultSwitches()};
  if (!Fits16(song)) {
    result.status = StoreStatus::kOutOfRange;
    return result;
  }
  result.status = WithStore(place, user_code, [&](OpenFile& file) {
    auto rs = file.db().OpenRecordset(kUserTable, jet::RecordsetType::kSnapshot);
    rs->FindFirst(CodeCriteria("Code", song));
    if (!rs->NoMatch()) result.switches = SwitchesText(SettingsOf(*rs));
    rs->Close();
    return StoreStatus::kDone;
  });
  return result;
}

// Adds one play to the song's row, or creates the row with a count of 1. The search and the update
// share one transaction, so two processes counting at the same time do not lose a play.
StoreStatus Count_Play(const StorePlace& place, int16_t user_code, int64_t song) {
  if (user_code == kUnknownUserCode) return StoreStatus::kNothing;
  if (!Fits16(song)) return StoreStatus::kOutOfRange;
  return WithStore(
      place, user_code,
      [&](OpenFile& file) {
        file.Begin();
        auto rs = file.db().OpenRecordset(kUserTable, jet::RecordsetType::kDynaset);
        rs->FindFirst(CodeCriteria("Code", song));
        StoreStatus status = StoreStatus::kDone;
        if (!rs->NoMatch()) {
          const int64_t played = rs->Fields("Played").Value().AsInt();
          // At 2147483647 the 32-bit column is full: the count stays there and kOutOfRange is
          // returned. The commit that follows then has nothing to write.
          if (played >= std::numeric_limits<int32_t>::max()) {
            status = StoreStatus::kOutOfRange;
          } else {
            rs->Edit();
            rs->Fields("Played").SetValue(jet::Value::Int(played + 1));
            rs->Update();
          }
        } else {
          rs->AddNew();
          rs->Fields("Code").SetValue(jet::Value::Int(song));
          rs->Fields("Played").SetValue(jet::Value::Int(1));
          // The columns besides the count are filled too, because SettingsOf will read this row
          // later: no change of tempo or ton, full volume, melody on.
          rs->Fields("Tempo").SetValue(jet::Value::Int(0));
          rs->Fields("Ton").SetValue(jet::Value::Int(0));
          rs->Fields("Volume").SetValue(jet::Value::Int(100));
          rs->Fields("Melody").SetValue(jet::Value::Bool(true));
          rs->Fields("MelodyTransposition").SetValue(jet::Value::Int(0));
          rs->Fields("MelodyInstrument").SetValue(jet::Value::Int(0));
          rs->Fields("Favorite").SetValue(jet::Value::Bool(false));
          rs->Update();
        }
        rs->Close();
        file.Commit();
        return status;
      },
      StoreUse::kWrite);
}

StoreStatus Save_Song_Settings(const StorePlace& place, int64_t user_code, int64_t song,
                               const SongSettings& settings) {
  // Song 0 and the unknown user have nothing to save. This comes before the range check, so they
  // give kNothing and not an error.
  if (user_code == kUnknownUserCode || song == 0) return StoreStatus::kNothing;
  if (!Fits16(user_code) || !Fits16(song)) return StoreStatus::kOutOfRange;
  return WithStore(
      place, user_code,
      [&](OpenFile& file) {
        file.Begin();
        auto rs = file.db().OpenRecordset(kUserTable, jet::RecordsetType::kDynaset);
        rs->FindFirst(CodeCriteria("Code", song));
        const bool found = !rs->NoMatch();
        if (found) {
          // An existing row keeps its melody transposition, melody instrument, play count and
          // favorite mark. Only tempo, ton, volume and melody are overwritten below.
          rs->Edit();
        } else {
          rs->AddNew();
          rs->Fields("Code").SetValue(jet::Value::Int(song));
          rs->Fields("MelodyTransposition").SetValue(jet::Value::Int(settings.melody_transposition));
          rs->Fields("MelodyInstrument").SetValue(jet::Value::Int(settings.melody_instrument));
          rs->Fields("Played").SetValue(jet::Value::Int(0));
          rs->Fields("Favorite").SetValue(jet::Value::Bool(false));
        }
        rs->Fields("Tempo").SetValue(jet::Value::Int(settings.tempo));
        rs->Fields("Ton").SetValue(jet::Value::Int(settings.ton));
        rs->Fields("Volume").SetValue(jet::Value::Int(settings.volume));
        rs->Fields("Melody").SetValue(jet::Value::Bool(settings.melody));
        rs->Update();
        rs->Close();
        file.Commit();
        return StoreStatus::kDone;
      },
      StoreUse::kWrite);
}

TopSongsResult Top_Songs_Of_User(const StorePlace& place, int16_t user_code) {
  TopSongsResult result;
  if (user_code == kUnknownUserCode) {
    result.status = StoreStatus::kNothing;
    return result;
  }
  result.status = WithStore(place, user_code, [&](OpenFile& file) {
    auto rs = file.db().OpenRecordset("SELECT [Code], [Played] FROM [User] ORDER BY [Played] DESC",
                                      jet::RecordsetType::kSnapshot);
    // n is the song's place in the list and counts rows, not results. Plays of 7, 3 and 0 give
    // places 1 and 2; the third row uses up its place but is left out. Songs with equal counts get
    // successive places.
    for (int n = 1; n <= 50 && !rs->Eof(); ++n, rs->MoveNext()) {
      const int64_t played = rs->Fields("Played").Value().AsInt();
      if (played == 0) continue;
      result.songs.push_back(
          TopSong{n, static_cast<int16_t>(rs->Fields("Code").Value().AsInt()), static_cast<int32_t>(played)});
    }
    rs->Close();
    return StoreStatus::kDone;
  });
  return result;
}

// Index n of the totals belongs to song n, and index 0 stays zero. A user whose store is missing
// or cannot be read to the end adds nothing and is named in `skipped`, so one bad store does not
// spoil the sum.
PlayTotals Sum_Plays_Of_All_Users(const StorePlace& place, int64_t highest_song) {
  // No store holds a song above the 16-bit range, so the table never needs to be longer.
  const int64_t highest = std::clamp<int64_t>(highest_song, 0, std::numeric_limits<int16_t>::max());
  PlayTotals result;
  // One more element than the highest song, so that song is itself a valid index. A request for
  // 40000 is cut to 32767 and gives 32768 elements; a negative one gives a single element.
  result.totals.assign(static_cast<size_t>(highest) + 1, 0);
  std::vector<std::pair<int16_t, QString>> stores;
  {
    OpenFile file(place, UsersPath(place));
    auto rs = file.db().OpenRecordset(kUsersTable, jet::RecordsetType::kSnapshot);
    for (; !rs->Eof(); rs->MoveNext()) {
      const int64_t code = rs->Fields("User_code").Value().AsInt();
      if (code != kUnknownUserCode)
        stores.emplace_back(static_cast<int16_t>(code), TextOf(rs->Fields("User_File_Name").Value()));
    }
    // The user codes and file names are copied out first, so the list is closed before the stores
    // are opened one after another.
    rs->Close();
  }
  for (const auto& [code, name] : stores) {
    const std::optional<QString> path = Find_File_No_Case(place.folder, name);
    bool read = false;
    if (path) {
      try {
        OpenFile file(place, *path);
        std::vector<std::pair<int64_t, int64_t>> plays;  // added only once the whole store is read
        auto rs = file.db().OpenRecordset(kUserTable, jet::RecordsetType::kSnapshot);
        for (; !rs->Eof(); rs->MoveNext())
          plays.emplace_back(rs->Fields("Code").Value().AsInt(), rs->Fields("Played").Value().AsInt());
        rs->Close();
        for (const auto& [song, played] : plays)
          if (song >= 1 && song <= highest) result.totals[static_cast<size_t>(song)] += played;
        read = true;
      } catch (const std::exception&) {
      }
    }
    if (!read) result.skipped.push_back(code);
  }
  return result;
}

}  // namespace singara
