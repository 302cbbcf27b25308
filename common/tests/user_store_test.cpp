// The user stores as real Jet files in a temporary installation folder: the users list, the
// passwords, a named user's per-song settings and plays, and the stores' failures.
#include "user_store.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "jet/engine.h"
#include "jet/status.h"

namespace singara {
namespace {

// Every test works in a temporary folder of its own, which is deleted together with the fixture.
// `place()` pairs that folder with the database password, and the store functions take nothing
// else to find their files, so each call opens the stores afresh from disk.
class UserStore : public ::testing::Test {
 protected:
  StorePlace place() const { return StorePlace{dir_.path(), QStringLiteral("QuietOak")}; }
  QString File(const QString& name) const { return dir_.filePath(name); }

  // Users.usr with named users "A", "B", "C" (codes 1, 2, 3).
  void ThreeUsers() {
    // The list has to exist before users are added. It starts with the unknown user under code 0,
    // so the three names get 1, 2 and 3 in this order, and their stores are User1.usr to
    // User3.usr.
    Ensure_Users_List(place());
    for (const char* name : {"A", "B", "C"}) Add_User(place(), QString::fromLatin1(name), false);
  }

  // The rows of `table` in `file` as text (opened for writing: the engine's reader refuses rows of a
  // table without variable-length columns as the writer lays them out), one line each, fields joined by "|".
  std::vector<std::string> Rows(const QString& file, const char* table,
                                const std::string& password = "QuietOak") {
    // The engine, base and recordset live only within this call, so a test can read a file between
    // two store operations without holding it open.
    jet::DBEngine engine;
    auto db =
        engine.DefaultWorkspace().OpenDatabase(file.toStdString(), false, false, "MS Access;PWD=" + password);
    auto rs = db->OpenRecordset(table, jet::RecordsetType::kSnapshot);
    std::vector<std::string> rows;
    for (; !rs->Eof(); rs->MoveNext()) {
      std::string line;
      for (int i = 0; i < rs->FieldCount(); ++i) {
        const jet::Value& v = rs->Fields(i).Value();
        if (i) line += '|';
        // A null is spelled out, which keeps it apart from an empty text. An empty last field
        // leaves the line ending in a bare "|".
        line += v.is_null() ? std::string("null") : v.AsText();
      }
      rows.push_back(line);
    }
    rs->Close();
    db->Close();
    return rows;
  }

  QTemporaryDir dir_;
};

TEST_F(UserStore, FreshListHoldsOnlyTheUnknownUserInTheStoredLayout) {
  // The one row reads as code 0, the name, a single space for the file name, the default mark and
  // an empty password. The space is there because the column refuses a zero-length string, and the
  // unknown user has no store to name.
  Ensure_Users_List(place());
  const UserRow def = Find_Default_User(place());
  EXPECT_EQ(def.code, 0);
  EXPECT_EQ(def.name, QStringLiteral("Неизвестный"));
  EXPECT_FALSE(def.has_password);
  EXPECT_EQ(Rows(File(QStringLiteral("Users.usr")), "Users"),
            (std::vector<std::string>{"0|Неизвестный| |True|"}));

  jet::DBEngine engine;
  auto db = engine.DefaultWorkspace().OpenDatabase(File(QStringLiteral("Users.usr")).toStdString(), false,
                                                   true, "MS Access;pwd=QuietOak");
  auto rs = db->OpenRecordset("Users", jet::RecordsetType::kSnapshot);
  const struct {
    const char* name;
    jet::Type type;
    int size;
  } layout[] = {{"User_code", jet::Type::kInteger, 2},
                {"User_name", jet::Type::kText, 60},
                {"User_File_Name", jet::Type::kText, 60},
                {"Default_User", jet::Type::kBoolean, 1},
                {"User_Password", jet::Type::kText, kVerifierWidth}};
  ASSERT_EQ(rs->FieldCount(), 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(rs->Fields(i).Name(), layout[i].name);
    EXPECT_EQ(rs->Fields(i).Type(), layout[i].type) << layout[i].name;
    // The size is compared for text columns alone; the sizes given for the integer and the boolean
    // in the table above are not checked.
    if (layout[i].type == jet::Type::kText) {
      EXPECT_EQ(rs->Fields(i).Size(), layout[i].size) << layout[i].name;
    }
  }
  rs->Close();
  db->Close();

  // The name columns refuse a zero-length string; User_Password takes one, and it is the default.
  {
    jet::DBEngine writer;
    auto wdb = writer.DefaultWorkspace().OpenDatabase(File(QStringLiteral("Users.usr")).toStdString(), false,
                                                      false, "MS Access;pwd=QuietOak");
    auto users = wdb->OpenRecordset("Users", jet::RecordsetType::kDynaset);
    // Each round fills a complete row that would be accepted and then empties one of the two
    // columns, so error 3315 can come only from that column.
    for (const char* column : {"User_name", "User_File_Name"}) {
      users->AddNew();
      users->Fields("User_code").SetValue(jet::Value::Int(5));
      users->Fields("User_name").SetValue(jet::Value::Text("x"));
      users->Fields("User_File_Name").SetValue(jet::Value::Text("User5.usr"));
      users->Fields(column).SetValue(jet::Value::Text(""));
      try {
        users->Update();
        ADD_FAILURE() << column << " took a zero-length string";
      } catch (const jet::Error& e) {
        EXPECT_EQ(e.number(), 3315) << column;
      }
      // The refused row is still pending after the failed Update. It is dropped here so that the
      // next AddNew starts from a clean record.
      users->CancelUpdate();
    }
    // This row leaves Default_User and User_Password unset. Read back, they show the column
    // defaults: False and an empty string, not null.
    users->AddNew();
    users->Fields("User_code").SetValue(jet::Value::Int(5));
    users->Fields("User_name").SetValue(jet::Value::Text("x"));
    users->Fields("User_File_Name").SetValue(jet::Value::Text("User5.usr"));
    users->Update();
    users->Close();
    wdb->Close();
  }
  EXPECT_EQ(Rows(File(QStringLiteral("Users.usr")), "Users").back(), "5|x|User5.usr|False|");

  // The password protects the file.
  try {
    jet::DBEngine other;
    other.DefaultWorkspace().OpenDatabase(File(QStringLiteral("Users.usr")).toStdString(), false, true,
                                          "MS Access;pwd=wrong");
    ADD_FAILURE() << "opened with a wrong password";
  } catch (const jet::Error& e) {
    // Error 3031 is the engine's number for an invalid database password.
    EXPECT_EQ(e.number(), 3031);
  }
}

TEST_F(UserStore, ExistingListIsUsedUnchanged) {
  ThreeUsers();
  QFile f(File(QStringLiteral("Users.usr")));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray before = f.readAll();
  f.close();
  // The second call finds a list with three users. Comparing the whole file byte for byte shows
  // that it is not even rewritten with equal contents.
  Ensure_Users_List(place());
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), before);
  // No temporary file is left beside the stores (the engine's journals aside).
  QStringList files = QDir(dir_.path()).entryList(QDir::Files, QDir::Name);
  // The journals are the engine's own files and may remain after it closes, so they are taken out
  // before the folder is compared with the exact list of stores.
  files.removeIf([](const QString& name) { return name.endsWith(QStringLiteral("-journal")); });
  EXPECT_EQ(files, (QStringList{QStringLiteral("User1.usr"), QStringLiteral("User2.usr"),
                                QStringLiteral("User3.usr"), QStringLiteral("Users.usr")}));
}

TEST_F(UserStore, NewStoreHasElevenFieldsAndNoRows) {
  ThreeUsers();
  jet::DBEngine engine;
  auto db = engine.DefaultWorkspace().OpenDatabase(File(QStringLiteral("User2.usr")).toStdString(), false,
                                                   true, "MS Access;pwd=QuietOak");
  auto rs = db->OpenRecordset("User", jet::RecordsetType::kSnapshot);
  // The fields are compared by position as well as by name and type, so the order here is part of
  // the stored layout.
  const std::vector<std::pair<std::string, jet::Type>> layout = {
      {"Code", jet::Type::kInteger},          {"Tempo", jet::Type::kInteger},
      {"Ton", jet::Type::kInteger},           {"Volume", jet::Type::kInteger},
      {"Melody", jet::Type::kBoolean},        {"MelodyTransposition", jet::Type::kInteger},
      {"MelodyInstrument", jet::Type::kByte}, {"Played", jet::Type::kLong},
      {"Favorite", jet::Type::kBoolean},      {"Reserv1", jet::Type::kInteger},
      {"Reserv2", jet::Type::kInteger}};
  ASSERT_EQ(rs->FieldCount(), 11);
  for (int i = 0; i < 11; ++i) {
    EXPECT_EQ(rs->Fields(i).Name(), layout[static_cast<size_t>(i)].first);
    EXPECT_EQ(rs->Fields(i).Type(), layout[static_cast<size_t>(i)].second)
        << layout[static_cast<size_t>(i)].first;
  }
  EXPECT_TRUE(rs->Eof());
  rs->Close();
  db->Close();
}

TEST_F(UserStore, FreedCodeIsReusedAndDeletingTheDefaultMarksTheUnknownUser) {
  ThreeUsers();
  // The default mark goes to user 2, whose deletion must also remove the store and pass the mark
  // to code 0. The next user added takes the freed code 2, not 4, and the `true` moves the mark to
  // the new row.
  Set_Default_User(place(), 2);
  EXPECT_EQ(Find_Default_User(place()).code, 2);
  Delete_User(place(), QStringLiteral("B"));
  EXPECT_FALSE(QFile::exists(File(QStringLiteral("User2.usr"))));
  EXPECT_EQ(Find_Default_User(place()).code, 0);

  EXPECT_EQ(Add_User(place(), QStringLiteral("D"), true), 2);
  EXPECT_TRUE(QFile::exists(File(QStringLiteral("User2.usr"))));
  EXPECT_EQ(Find_Default_User(place()).name, QStringLiteral("D"));
  // Exactly one row is marked.
  int marked = 0;
  // Default_User is the only boolean in the row, so "|True|" finds the mark. Each comparison adds
  // 0 or 1 to the count.
  for (const std::string& row : Rows(File(QStringLiteral("Users.usr")), "Users"))
    marked += row.find("|True|") != std::string::npos;
  EXPECT_EQ(marked, 1);

  std::vector<QString> names;
  for (const UserRow& u : List_Users(place())) names.push_back(u.name);
  // The list comes ordered by name, not by code. The unknown user takes its place in that order,
  // after the Latin names, although its code is the lowest.
  EXPECT_EQ(names, (std::vector<QString>{QStringLiteral("A"), QStringLiteral("C"), QStringLiteral("D"),
                                         QStringLiteral("Неизвестный")}));

  // A code nobody has leaves no row marked: the unknown user is then the default.
  Set_Default_User(place(), 99);
  EXPECT_EQ(Find_Default_User(place()).code, 0);
  EXPECT_EQ(Find_Default_User(place()).name, QStringLiteral("Неизвестный"));
  // An empty name is refused; the list is unchanged.
  EXPECT_THROW(Add_User(place(), QString(), false), jet::Error);

  // The unknown user is never deleted; a name nobody has changes nothing.
  Delete_User(place(), QStringLiteral("Неизвестный"));
  Delete_User(place(), QStringLiteral("nobody"));
  // Four rows remain: the three named users and the unknown one. Neither of the two deletions
  // above removed anything or raised an error.
  EXPECT_EQ(List_Users(place()).size(), 4u);
}

TEST_F(UserStore, NamesWithApostrophesAreOnlyLiterals) {
  Ensure_Users_List(place());
  // Each name would break or widen a query if its apostrophes were not doubled. The second would
  // turn a comparison by name into a condition true for every row.
  const QString tricky[] = {QStringLiteral("O'Brien"), QStringLiteral("x' OR '1'='1"), QStringLiteral("'")};
  for (const QString& name : tricky) {
    const int16_t code = Add_User(place(), name, false);
    const auto found = Find_User_By_Name(place(), name);
    ASSERT_TRUE(found) << name.toStdString();
    // The code returned by adding must be the one found by name, which shows that the name was
    // stored as given and that the lookup hit its own row.
    EXPECT_EQ(found->code, code);
    EXPECT_EQ(found->name, name);
  }
  // The lookup compares whole names: "O" is the beginning of a stored name but finds nobody.
  EXPECT_FALSE(Find_User_By_Name(place(), QStringLiteral("O")));
  Set_Password(place(), 1, QStringLiteral("pw"));
  EXPECT_TRUE(Find_User_By_Name(place(), QStringLiteral("O'Brien"))->has_password);
  EXPECT_TRUE(Verify_Password(place(), 1, QStringLiteral("pw")));
  // Were the name read as part of the condition, this would hit other rows too. Four rows less one
  // leaves three.
  Delete_User(place(), QStringLiteral("x' OR '1'='1"));
  EXPECT_EQ(List_Users(place()).size(), 3u);  // only that one went
  EXPECT_FALSE(Find_User_By_Name(place(), QStringLiteral("x' OR '1'='1")));
}

TEST_F(UserStore, PasswordIsKeptOnlyAsASaltedVerifier) {
  ThreeUsers();
  // Two users get the same password, so that their stored values can be compared: a per-user salt
  // has to make them differ.
  Set_Password(place(), 1, QStringLiteral("секрет"));
  Set_Password(place(), 3, QStringLiteral("секрет"));
  const std::vector<std::string> rows = Rows(File(QStringLiteral("Users.usr")), "Users");
  for (const std::string& row : rows) EXPECT_EQ(row.find("секрет"), std::string::npos) << row;
  // Here a row's index equals the user's code, because the unknown user comes first and the others
  // follow as they were added. The password is the last field, so the text from the last "|" on is
  // the verifier.
  EXPECT_NE(rows[1].substr(rows[1].rfind('|')), rows[3].substr(rows[3].rfind('|')));  // salted
  EXPECT_EQ(rows[1].substr(rows[1].rfind('|') + 1, 5), "SGV1:");

  EXPECT_TRUE(Verify_Password(place(), 1, QStringLiteral("секрет")));
  // Passwords are compared with letter case, unlike user names, which are looked up without it.
  EXPECT_FALSE(Verify_Password(place(), 1, QStringLiteral("Секрет")));
  EXPECT_FALSE(Verify_Password(place(), 1, QString()));
  EXPECT_TRUE(Verify_Password(place(), 2, QStringLiteral("anything")));  // no password
  EXPECT_FALSE(Verify_Password(place(), 9, QString()));                  // no such user
  // Setting an empty password removes the protection. The user then counts as having none, and an
  // empty password is accepted again, though it was refused a moment ago.
  Set_Password(place(), 1, QString());
  EXPECT_FALSE(Find_User_By_Name(place(), QStringLiteral("A"))->has_password);
  EXPECT_TRUE(Verify_Password(place(), 1, QString()));
}

// A list of an earlier version: User_Password 12 wide, holding a clear password.
TEST_F(UserStore, ClearPasswordOfAnEarlierListIsAcceptedOnceAndReplaced) {
  {
    jet::DBEngine engine;
    auto db = engine.DefaultWorkspace().CreateDatabase(File(QStringLiteral("Users.usr")).toStdString(),
                                                       ";LANGID=0x0419;CP=1251;COUNTRY=0", "QuietOak");
    // The password column is too narrow for a verifier, whose prefix "SGV1:$argon2id$" alone takes
    // 15 characters. Replacing the clear password therefore also requires a wider column in a list
    // that already has rows.
    db->CreateTableDef("Users", {{"User_code", jet::Type::kInteger},
                                 {"User_name", jet::Type::kText, 60},
                                 {"User_File_Name", jet::Type::kText, 60},
                                 {"Default_User", jet::Type::kBoolean},
                                 {"User_Password", jet::Type::kText, kOldPasswordWidth}});
    auto rs = db->OpenRecordset("Users");
    const struct {
      int code;
      const char* name;
      const char* password;
    } rows[] = {{0, "Неизвестный", ""}, {1, "Old", "abc'12"}, {2, "Other", "xyz"}};
    // The rows follow the layout the operations themselves produce: code 0 has a space for its
    // file name, the others have "User" plus the code. User 1 carries the default mark, which has
    // to survive the replacement of the password.
    for (const auto& r : rows) {
      rs->AddNew();
      rs->Fields("User_code").SetValue(jet::Value::Int(r.code));
      rs->Fields("User_name").SetValue(jet::Value::Text(r.name));
      rs->Fields("User_File_Name")
          .SetValue(jet::Value::Text(r.code ? "User" + std::to_string(r.code) + ".usr" : " "));
      rs->Fields("Default_User").SetValue(jet::Value::Bool(r.code == 1));
      rs->Fields("User_Password").SetValue(jet::Value::Text(r.password));
      rs->Update();
    }
    rs->Close();
    db->Close();
  }
  // A wrong attempt, differing only in letter case, must neither pass nor cause the clear password
  // to be replaced.
  EXPECT_FALSE(Verify_Password(place(), 1, QStringLiteral("ABC'12")));
  EXPECT_EQ(Rows(File(QStringLiteral("Users.usr")), "Users")[1], "1|Old|User1.usr|True|abc'12");  // unchanged

  // A correct attempt is the moment at which the clear text is known to be right, so this call
  // both accepts it and stores the verifier in its place.
  EXPECT_TRUE(Verify_Password(place(), 1, QStringLiteral("abc'12")));
  const std::vector<std::string> after = Rows(File(QStringLiteral("Users.usr")), "Users");
  EXPECT_EQ(after[1].find("abc'12"), std::string::npos);
  EXPECT_NE(after[1].find("|SGV1:$argon2id$"), std::string::npos);
  EXPECT_EQ(after[2], "2|Other|User2.usr|False|xyz");  // other rows keep theirs
  // This time the password is checked against the verifier and no longer against clear text. One
  // character less is refused, so the match is not by prefix.
  EXPECT_TRUE(Verify_Password(place(), 1, QStringLiteral("abc'12")));
  EXPECT_FALSE(Verify_Password(place(), 1, QStringLiteral("abc'1")));
  // User 2 was left with a clear password in the changed table and can still log on with it, so
  // both kinds of entry work side by side in one list.
  EXPECT_TRUE(Verify_Password(place(), 2, QStringLiteral("xyz")));
}

TEST_F(UserStore, SwitchesPlaysAndSavedSettings) {
  ThreeUsers();
  // No row, unknown user.
  EXPECT_EQ(Read_Song_Settings(place(), 3, 125).switches, QStringLiteral("/T:0 /O:0 /M:on /V:100 /R:0 /I:0"));
  // The unknown user has no store: reading gives kNothing and empty switches. That differs from a
  // named user without a row for the song, who gets the full default text. Counting and saving
  // likewise do nothing for code 0, and saving does nothing for song number 0.
  const SwitchesResult unknown = Read_Song_Settings(place(), 0, 125);
  EXPECT_EQ(unknown.status, StoreStatus::kNothing);
  EXPECT_TRUE(unknown.switches.isEmpty());
  EXPECT_EQ(Count_Play(place(), 0, 125), StoreStatus::kNothing);
  EXPECT_EQ(Save_Song_Settings(place(), 0, 125, {}), StoreStatus::kNothing);
  EXPECT_EQ(Save_Song_Settings(place(), 3, 0, {}), StoreStatus::kNothing);

  // First play of an empty store adds a row with the defaults; the next counts on.
  EXPECT_EQ(Count_Play(place(), 3, 125), StoreStatus::kDone);
  // The fields in order are song 125, tempo 0, key 0, volume 100, melody on, transposition 0,
  // instrument 0, played 1 and not a favourite; the two reserve fields stay null.
  EXPECT_EQ(Rows(File(QStringLiteral("User3.usr")), "User"),
            (std::vector<std::string>{"125|0|0|100|True|0|0|1|False|null|null"}));
  EXPECT_EQ(Count_Play(place(), 3, 125), StoreStatus::kDone);
  EXPECT_EQ(Rows(File(QStringLiteral("User3.usr")), "User")[0], "125|0|0|100|True|0|0|2|False|null|null");

  // Saving over an existing row changes tempo, key, volume and melody only.
  EXPECT_EQ(Save_Song_Settings(place(), 3, 125, SongSettings{-2, 0, 80, false, 7, 9}), StoreStatus::kDone);
  // The call passed 7 and 9 for transposition and instrument, yet both stay 0 in the existing row.
  // The play count of 2 is kept as well.
  EXPECT_EQ(Rows(File(QStringLiteral("User3.usr")), "User")[0], "125|-2|0|80|False|0|0|2|False|null|null");
  EXPECT_EQ(Read_Song_Settings(place(), 3, 125).switches,
            QStringLiteral("/T:-2 /O:0 /M:off /V:80 /R:0 /I:0"));

  // A new row takes all seven and Played 0.
  EXPECT_EQ(Save_Song_Settings(place(), 3, 7, SongSettings{1, -32768, 32767, true, -3, 255}),
            StoreStatus::kDone);
  // A new row does take those two values. The key, volume and instrument given are limits of their
  // column types, -32768, 32767 and 255, and they must come back unchanged.
  EXPECT_EQ(Rows(File(QStringLiteral("User3.usr")), "User")[1],
            "7|1|-32768|32767|True|-3|255|0|False|null|null");
  EXPECT_EQ(Read_Song_Settings(place(), 3, 7).switches,
            QStringLiteral("/T:1 /O:-32768 /M:on /V:32767 /R:-3 /I:255"));
  // Other users' stores are untouched.
  EXPECT_TRUE(Rows(File(QStringLiteral("User1.usr")), "User").empty());
}

TEST_F(UserStore, SongNumbersOutsideSixteenBitsAreRefusedNotWrapped) {
  ThreeUsers();
  // The first two numbers lie just outside the range on either side. The third is 65536 + 125, so
  // cut to sixteen bits it would land on song 125; the last would become 0.
  for (int64_t song : {int64_t{32768}, int64_t{-32769}, int64_t{65661}, int64_t{1} << 40}) {
    EXPECT_EQ(Count_Play(place(), 1, song), StoreStatus::kOutOfRange) << song;
    EXPECT_EQ(Save_Song_Settings(place(), 1, song, {}), StoreStatus::kOutOfRange) << song;
    const SwitchesResult r = Read_Song_Settings(place(), 1, song);
    EXPECT_EQ(r.status, StoreStatus::kOutOfRange);
    // A refused read still hands back the default switches, so a caller that ignores the status
    // has a usable text.
    EXPECT_EQ(r.switches, DefaultSwitches());
  }
  EXPECT_EQ(Save_Song_Settings(place(), 65537, 125, {}), StoreStatus::kOutOfRange);  // would wrap to 1
  // The store is still empty, so none of the refused calls left a row behind, under a wrapped
  // number or otherwise.
  EXPECT_TRUE(Rows(File(QStringLiteral("User1.usr")), "User").empty());
  // 32767 itself fits.
  EXPECT_EQ(Count_Play(place(), 1, 32767), StoreStatus::kDone);
}

TEST_F(UserStore, PlayCountAtTheLimitIsNotWrapped) {
  ThreeUsers();
  // One play creates the row, which is then set to the largest value a 32-bit signed column holds.
  // Nothing in the store functions sets a count directly, so the test writes it through the
  // engine.
  ASSERT_EQ(Count_Play(place(), 1, 5), StoreStatus::kDone);
  {
    jet::DBEngine engine;
    auto db = engine.DefaultWorkspace().OpenDatabase(File(QStringLiteral("User1.usr")).toStdString(), false,
                                                     false, "MS Access;pwd=QuietOak");
    db->Execute("UPDATE [User] SET [Played] = 2147483647");
    db->Close();
  }
  // Another play would overflow the column. The call reports that, and the row keeps its count
  // instead of turning negative.
  EXPECT_EQ(Count_Play(place(), 1, 5), StoreStatus::kOutOfRange);
  EXPECT_EQ(Rows(File(QStringLiteral("User1.usr")), "User")[0],
            "5|0|0|100|True|0|0|2147483647|False|null|null");
}

// Every operation on a named user's store reports a store it cannot use and changes nothing.
TEST_F(UserStore, MissingOrUnusableStoreIsReportedAndLeftAlone) {
  ThreeUsers();
  // User 1: missing. User 2: not a database. User 3: another password.
  QFile::remove(File(QStringLiteral("User1.usr")));
  {
    QFile f(File(QStringLiteral("User2.usr")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QByteArray(4096, 'x'));
  }
  QFile::remove(File(QStringLiteral("User3.usr")));
  {
    jet::DBEngine engine;
    // This is a sound database that the expected password does not open. Its table needs no full
    // layout, since the operations fail at opening, before they reach it.
    auto db = engine.DefaultWorkspace().CreateDatabase(File(QStringLiteral("User3.usr")).toStdString(),
                                                       ";LANGID=0x0419;CP=1251;COUNTRY=0", "other");
    db->CreateTableDef("User", {{"Code", jet::Type::kInteger}, {"Played", jet::Type::kLong}});
    db->Close();
  }
  // Reads a store's raw bytes, so that the comparison does not depend on the engine being able to
  // open the file. A file that cannot be opened gives an empty array.
  auto bytes = [this](int code) {
    QFile f(File(QStringLiteral("User%1.usr").arg(code)));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  };
  const QByteArray before2 = bytes(2), before3 = bytes(3);
  const struct {
    int16_t code;
    StoreStatus expected;
  } cases[] = {{1, StoreStatus::kMissing}, {2, StoreStatus::kUnreadable}, {3, StoreStatus::kUnreadable}};
  // Counting, saving, reading and ranking are each tried on each bad store. A missing file is told
  // apart from one that exists but cannot be used, and a failed read still returns the default
  // switches.
  for (const auto& c : cases) {
    EXPECT_EQ(Count_Play(place(), c.code, 125), c.expected) << c.code;
    EXPECT_EQ(Save_Song_Settings(place(), c.code, 125, {}), c.expected) << c.code;
    const SwitchesResult r = Read_Song_Settings(place(), c.code, 125);
    EXPECT_EQ(r.status, c.expected) << c.code;
    EXPECT_EQ(r.switches, DefaultSwitches());
    const TopSongsResult top = Top_Songs_Of_User(place(), c.code);
    EXPECT_EQ(top.status, c.expected) << c.code;
    EXPECT_TRUE(top.songs.empty());
  }
  // None of the calls may create the missing store anew, since that would hide the loss behind an
  // empty file.
  EXPECT_FALSE(QFile::exists(File(QStringLiteral("User1.usr"))));
  EXPECT_EQ(bytes(2), before2);
  EXPECT_EQ(bytes(3), before3);
  // The sum over all users does not stop at a bad store. It goes on and returns the codes it had
  // to leave out, here all three.
  const PlayTotals totals = Sum_Plays_Of_All_Users(place(), 200);
  EXPECT_EQ(totals.skipped, (std::vector<int16_t>{1, 2, 3}));

  // The users list itself missing is an engine error for the caller to report.
  QFile::remove(File(QStringLiteral("Users.usr")));
  // A store's failure is returned as a status, but the list's failure is thrown: 3024 is the
  // engine's number for a file not found.
  try {
    Find_Default_User(place());
    ADD_FAILURE() << "no error for a missing list";
  } catch (const jet::Error& e) {
    EXPECT_EQ(e.number(), 3024);
  }
}

// Two programs adding users at the same time get different codes, each with its own store.
TEST_F(UserStore, UsersAddedByTwoProcessesAtOnceGetDifferentCodes) {
  // The list is made before the fork, so both processes start from the same file and compete only
  // in adding users.
  Ensure_Users_List(place());
  constexpr int kEach = 12;
  const pid_t child = ::fork();
  if (child == 0) {
    // Failures are counted and passed on through the exit status, because a gtest failure recorded
    // in the child would never reach the parent. The child ends with `_exit` and so does not
    // return into the test, where the fixture's destructor would delete the folder that the parent
    // is still using.
    int failures = 0;
    for (int i = 0; i < kEach; ++i) {
      try {
        Add_User(place(), QStringLiteral("child %1").arg(i), false);
      } catch (const std::exception&) {
        ++failures;
      }
    }
    ::_exit(failures == 0 ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  // One of the parent's users is added as the default. The users added after it by either process
  // must leave that mark alone, which the last check confirms.
  for (int i = 0; i < kEach; ++i) Add_User(place(), QStringLiteral("parent %1").arg(i), i == 5);
  int status = 0;
  // The child must be finished before the list is read, or some of its users might still be
  // missing.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  std::set<int> codes;
  for (const UserRow& u : List_Users(place())) {
    codes.insert(u.code);
    if (u.code != 0) {
      EXPECT_TRUE(QFile::exists(File(QStringLiteral("User%1.usr").arg(u.code)))) << u.code;
    }
  }
  // Twelve users from each process and the unknown one make 25 different codes. With 24 as the
  // highest, the range from 0 is filled without gaps.
  EXPECT_EQ(codes.size(), 2u * kEach + 1);
  EXPECT_EQ(*codes.rbegin(), 2 * kEach);  // 0 .. 24, none skipped, none twice
  EXPECT_EQ(Find_Default_User(place()).name, QStringLiteral("parent 5"));
}

// A damaged users list gives the engine's error, never a crash or another kind of failure.
TEST_F(UserStore, DamagedListIsAnEngineError) {
  ThreeUsers();
  Set_Password(place(), 2, QStringLiteral("pw"));
  QFile f(File(QStringLiteral("Users.usr")));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray good = f.readAll();
  f.close();
  // The fixed seed gives the same damage on every run, so a failure can be repeated.
  std::mt19937 random(1220);
  int errors = 0;
  for (int round = 0; round < 40; ++round) {
    QByteArray damaged = good;
    // Each round starts from the good file and overwrites 1 to 32 bytes at random places, so the
    // damage does not add up from round to round.
    for (int i = 1 + static_cast<int>(random() % 32); i > 0; --i)
      damaged[static_cast<qsizetype>(random() % static_cast<uint32_t>(damaged.size()))] =
          static_cast<char>(random());
    // A journal left by the round before belongs to other contents of the file. It is removed so
    // that the engine cannot apply it to the new bytes.
    QFile::remove(File(QStringLiteral("Users.usr-journal")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(damaged);
    f.close();
    // The results are ignored, since damaged data may still be readable. What counts is that
    // nothing but `jet::Error` comes out: another exception is not caught here and fails the test.
    // Setting the default user comes last, so that a list which can still be read is also written
    // to.
    try {
      Find_Default_User(place());
      List_Users(place());
      Find_User_By_Name(place(), QStringLiteral("B"));
      Verify_Password(place(), 2, QStringLiteral("pw"));
      Set_Default_User(place(), 3);
    } catch (const jet::Error&) {
      ++errors;
    }
  }
  EXPECT_GT(errors, 0);  // the damage was seen
}

TEST_F(UserStore, StoreNamesMatchWithoutLetterCase) {
  ThreeUsers();
  // Both the name and the extension change case. On a case-sensitive file system an exact lookup
  // of User3.usr would now report the store as missing.
  ASSERT_TRUE(QFile::rename(File(QStringLiteral("User3.usr")), File(QStringLiteral("user3.USR"))));
  EXPECT_EQ(Save_Song_Settings(place(), 3, 125, SongSettings{4, 0, 0, true, 0, 0}), StoreStatus::kDone);
  EXPECT_EQ(Read_Song_Settings(place(), 3, 125).switches, QStringLiteral("/T:4 /O:0 /M:on /V:0 /R:0 /I:0"));
  Delete_User(place(), QStringLiteral("c"));  // lookups by name ignore letter case too
  EXPECT_FALSE(QFile::exists(File(QStringLiteral("user3.USR"))));
}

TEST_F(UserStore, TopSongsAndTotalsOverAllUsers) {
  ThreeUsers();
  // User 1 plays songs 1..60, song n played n % 7 times; song 3 also by user 2.
  for (int song = 1; song <= 60; ++song) {
    // Saving creates the row with a play count of 0, so songs whose number divides by 7 have a row
    // although they were never played.
    ASSERT_EQ(Save_Song_Settings(place(), 1, song, {}), StoreStatus::kDone);
    for (int k = 0; k < song % 7; ++k) ASSERT_EQ(Count_Play(place(), 1, song), StoreStatus::kDone);
  }
  for (int k = 0; k < 4; ++k) ASSERT_EQ(Count_Play(place(), 2, 3), StoreStatus::kDone);
  ASSERT_EQ(Count_Play(place(), 2, 500), StoreStatus::kDone);  // beyond the highest song

  const TopSongsResult top = Top_Songs_Of_User(place(), 1);
  ASSERT_EQ(top.status, StoreStatus::kDone);
  // 60 rows: counts 6 and 5 (8 songs each), 4, 3, 2 and 1 (9 each), 0 (8). The first 50 places
  // end among the count-1 songs.
  ASSERT_FALSE(top.songs.empty());
  EXPECT_EQ(top.songs.front().place, 1);
  EXPECT_EQ(top.songs.front().played, 6);
  EXPECT_EQ(top.songs.back().place, 50);
  EXPECT_EQ(top.songs.size(), 50u);
  for (size_t i = 1; i < top.songs.size(); ++i) {
    EXPECT_GE(top.songs[i - 1].played, top.songs[i].played);
    // Places run on without gaps or repeats, so songs with equal counts still get different
    // places.
    EXPECT_EQ(top.songs[i].place, static_cast<int>(i) + 1);
    EXPECT_GT(top.songs[i].played, 0);
  }
  EXPECT_TRUE(Top_Songs_Of_User(place(), 3).songs.empty());

  const PlayTotals totals = Sum_Plays_Of_All_Users(place(), 100);
  // The table is indexed by song number from 0 up to the highest one asked for, hence 101 entries
  // for 100. The play of song 500 falls outside and is left out without an error.
  ASSERT_EQ(totals.totals.size(), 101u);
  // Song 3 has 3 plays from user 1 (3 % 7) and 4 from user 2. Song 14 has a row with 0 plays and
  // song 70 has no row at all; both read as 0.
  EXPECT_EQ(totals.totals[3], 3 + 4);
  EXPECT_EQ(totals.totals[13], 6);
  EXPECT_EQ(totals.totals[14], 0);
  EXPECT_EQ(totals.totals[70], 0);
  EXPECT_TRUE(totals.skipped.empty());
  // A highest number beyond any store's reach does not make a huge table.
  EXPECT_EQ(Sum_Plays_Of_All_Users(place(), int64_t{1} << 40).totals.size(), 32768u);
}

// The list as the operations leave it reads the same through mdbtools, an independent reader, as
// through our engine's reader; mdbtools ignores the database password, which only guards opening.
TEST_F(UserStore, MdbtoolsReadsTheListAsOurReaderDoes) {
  // The operations leave a list with some history: a moved default mark, a password verifier and a
  // deleted first row. The names include Cyrillic letters and an apostrophe, so text encoding is
  // compared too.
  Ensure_Users_List(place());
  for (const char* name : {"Анна-Мария", "O'Brien", "Ёжик в тумане"})
    Add_User(place(), QString::fromUtf8(name), false);
  Set_Default_User(place(), 2);
  Set_Password(place(), 3, QStringLiteral("пароль"));
  Delete_User(place(), QStringLiteral("Анна-Мария"));

  std::vector<std::string> ours;
  {
    jet::DBEngine engine;
    auto db = engine.DefaultWorkspace().OpenDatabase(File(QStringLiteral("Users.usr")).toStdString(), false,
                                                     true, "MS Access;pwd=QuietOak");
    auto rs = db->OpenRecordset("Users", jet::RecordsetType::kSnapshot);
    // The boolean is written as 1 or 0 because mdb-json gives that column as a number, and the two
    // lists are compared as plain text.
    for (; !rs->Eof(); rs->MoveNext())
      ours.push_back(rs->Fields(0).Value().AsText() + "|" + rs->Fields(1).Value().AsText() + "|" +
                     rs->Fields(2).Value().AsText() + "|" + (rs->Fields(3).Value().AsBool() ? "1" : "0") +
                     "|" + rs->Fields(4).Value().AsText());
    rs->Close();
    db->Close();
  }
  QProcess p;
  p.start(QStringLiteral("mdb-json"), {File(QStringLiteral("Users.usr")), QStringLiteral("Users")});
  // The test needs the mdb-json program. If it cannot be started, the wait returns false and the
  // test fails; it is not skipped.
  ASSERT_TRUE(p.waitForFinished(60000));
  ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  std::vector<std::string> theirs;
  // The output has one JSON object per line. The newline at the end leaves an empty last piece,
  // which is skipped.
  for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
    if (line.trimmed().isEmpty()) continue;
    const QJsonObject o = QJsonDocument::fromJson(line).object();
    theirs.push_back(std::to_string(o.value(QStringLiteral("User_code")).toInt()) + "|" +
                     o.value(QStringLiteral("User_name")).toString().toStdString() + "|" +
                     o.value(QStringLiteral("User_File_Name")).toString().toStdString() + "|" +
                     std::to_string(o.value(QStringLiteral("Default_User")).toInt()) + "|" +
                     o.value(QStringLiteral("User_Password")).toString().toStdString());
  }
  // Checking the count first rules out two empty lists agreeing. The comparison after it covers
  // the order of the rows as well as their contents.
  ASSERT_EQ(ours.size(), 3u);
  EXPECT_EQ(theirs, ours);
}

}  // namespace
}  // namespace singara
