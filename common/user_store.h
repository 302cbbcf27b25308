// The user stores: the users list and every named user's per-song player settings and plays.
//
// Two kinds of small Jet 4 files lie in the installation folder, both made with the Cyrillic
// locale and protected by the installation's database password:
//   - Users.usr, table Users: User_code (Integer), User_name (Text 60), User_File_Name (Text 60),
//     Default_User (Yes/No), User_Password (Text; empty, or a password verifier). Row 0 is the
//     unknown user "Неизвестный", who has neither a password nor a store.
//   - "User" + code + ".usr", table User: Code, Tempo, Ton, Volume (Integer), Melody (Yes/No),
//     MelodyTransposition (Integer), MelodyInstrument (Byte), Played (Long), Favorite (Yes/No),
//     Reserv1, Reserv2 (Integer). At most one row per song; no key or index.
// File names are found without regard to letter case ("User3.usr" and "user3.usr" alike).
//
// Every operation opens its file, does its work and closes it; writes run in one engine
// transaction, which holds the file's write lock from the first read to the commit, so the search
// program counting a play and the profile recorder saving settings in another process never lose
// each other's change. Names reach criteria only as quoted literals with apostrophes doubled.
//
// Failures. Operations on Users.usr throw jet::Error (a missing list throws 3024, a wrong
// password 3031): the callers report them as fatal errors. Operations on a named user's store
// never throw for the store itself; they return a StoreStatus instead — kMissing when the file
// does not exist, kUnreadable when it cannot be opened or used (not a database, wrong password,
// damaged, no table User), kOutOfRange when a song number or a value does not fit its 16-bit
// (8-bit, 32-bit) field — and then change nothing.
//
// Passwords are never stored in the clear: the verifier is "SGV1:" + libsodium's Argon2id string
// (salt and parameters inside). A value without that prefix is a clear password left by an earlier
// version; it is accepted once and replaced by its verifier (the column is widened first).
//
// Thread and process safety: one thread at a time per call; any number of processes.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace singara {

// Where the stores are and how they open.
struct StorePlace {
  QString folder;    // the installation folder, without a trailing "/"
  QString password;  // the database password of the stores
};

// The installation folder with the installation's database password.
StorePlace InstallationStorePlace();

// The database password of the user stores and the old base: the installation secret
// DatabasePassword of Secrets.ini (song_base.h), "QuietOak" when it is not set.
QString DatabasePassword(const QString& folder);

inline constexpr int16_t kUnknownUserCode = 0;

struct UserRow {
  int16_t code = kUnknownUserCode;
  QString name;
  bool has_password = false;
};

// Creates Users.usr holding only the unknown user when the folder has no such file; an existing
// file is used unchanged.
void Ensure_Users_List(const StorePlace& place);

// The user marked default; the unknown user when no row is marked.
UserRow Find_Default_User(const StorePlace& place);

// The user named `name` (letter case ignored, as the engine compares); nullopt when none.
std::optional<UserRow> Find_User_By_Name(const StorePlace& place, const QString& name);

// True when the user has no password or `typed` is its password. A clear password of an earlier
// version that matches is replaced by its verifier. An unknown code gives false.
bool Verify_Password(const StorePlace& place, int16_t code, const QString& typed);

// Adds a named user with the smallest free positive code and creates its empty store; makes it
// the only default when `make_default`. The caller has cut the name to 60 characters and refused
// an existing name. Returns the new code. Throws jet::Error 3315 for an empty name, 6 (overflow)
// when every code up to 32767 is taken, and the engine's errors when a file cannot be written.
int16_t Add_User(const StorePlace& place, const QString& name, bool make_default);

// Deletes the named user (never the unknown user) and its store file; when it was the default,
// the unknown user becomes the default. A name nobody has changes nothing.
void Delete_User(const StorePlace& place, const QString& name);

// The same for the user with `code` (users whose names differ only in letter case are told
// apart by their codes).
void DeleteUserCode(const StorePlace& place, int16_t code);

// Marks exactly the user `code` as the default.
void Set_Default_User(const StorePlace& place, int16_t code);

// Stores the verifier of `typed`, or clears the password when `typed` is empty.
void Set_Password(const StorePlace& place, int16_t code, const QString& typed);

// Every user, the unknown one included, ordered by User_name.
std::vector<UserRow> List_Users(const StorePlace& place);

// ---- A named user's store ----

enum class StoreStatus {
  kDone,        // read or written
  kNothing,     // nothing to do: the unknown user, or a song or user code 0
  kMissing,     // the store file does not exist
  kUnreadable,  // the store cannot be opened or used
  kOutOfRange,  // a song number or value does not fit its field
};

// The seven player settings of one song.
struct SongSettings {
  int16_t tempo = 0;
  int16_t ton = 0;
  int16_t volume = 100;
  bool melody = true;
  int16_t melody_transposition = 0;
  uint8_t melody_instrument = 0;
};

// "/T:0 /O:0 /M:on /V:100 /R:0 /I:0".
QString DefaultSwitches();

// The switches text of `settings`: "/T:-2 /O:0 /M:off /V:80 /R:0 /I:0".
QString SwitchesText(const SongSettings& settings);

struct SwitchesResult {
  StoreStatus status = StoreStatus::kDone;
  QString switches;  // empty for the unknown user; the defaults when the store has no row
};

// The player switches of `song` for `user_code`. For the unknown user: kNothing and no switches.
// A named user whose store is missing or unreadable, or a song number that no store can hold,
// gets the default switches with the status saying why.
SwitchesResult Read_Song_Settings(const StorePlace& place, int16_t user_code, int64_t song);

// Counts one start of `song`: Played + 1, or a new row with Played 1 and the default settings.
// kNothing for the unknown user; kOutOfRange for a song outside the 16-bit range or a count at
// the 32-bit limit.
StoreStatus Count_Play(const StorePlace& place, int16_t user_code, int64_t song);

// Stores the settings of `song`: a new row takes all seven (Played 0); an existing row takes
// Tempo, Ton, Volume and Melody only. kNothing when the user code or the song is 0; kMissing when
// the store does not exist.
StoreStatus Save_Song_Settings(const StorePlace& place, int64_t user_code, int64_t song,
                               const SongSettings& settings);

struct TopSong {
  int place = 0;  // 1 to 50, in the order of Played descending
  int16_t code = 0;
  int32_t played = 0;
};

struct TopSongsResult {
  StoreStatus status = StoreStatus::kDone;
  std::vector<TopSong> songs;  // rows with Played 0 or empty keep their place but are left out
};

// The user's most played songs: the first 50 rows by Played descending.
TopSongsResult Top_Songs_Of_User(const StorePlace& place, int16_t user_code);

struct PlayTotals {
  std::vector<int64_t> totals;   // index = song number, 0 .. highest_song (index 0 unused)
  std::vector<int16_t> skipped;  // users whose store was missing or unreadable
};

// Plays summed over the stores of every named user of Users.usr. Rows whose Code lies outside
// 1 .. highest_song are skipped. Throws jet::Error when Users.usr itself cannot be read.
PlayTotals Sum_Plays_Of_All_Users(const StorePlace& place, int64_t highest_song);

// The verifier text of `password` (exposed for tests of the stored form).
QString PasswordVerifier(const QString& password);
inline constexpr int kVerifierWidth = 160;  // width User_Password is widened to
inline constexpr int kOldPasswordWidth = 12;

}  // namespace singara
