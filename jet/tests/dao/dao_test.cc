// The data-access objects over the song base: workspaces, record sets of the three kinds,
// finds, edits, rights and transactions.
#include <gtest/gtest.h>

#include "dao/open.h"
#include "dao/workgroup.h"
#include "jet/engine.h"
#include "jet/status.h"
#include "memory_base.h"
#include "sql_song_base.h"

namespace jet {
namespace {

// Checks the data-access objects from the engine down to single fields, mostly over the song base.
// ErrorOf turns a thrown Error into its number, and 0 when nothing was thrown, so a refusal is
// checked by comparing numbers. The fixture creates and fills a new in-memory base for every test,
// so tests may delete and change rows freely. The tests of the engine, the password hashing and
// the rights do without the fixture and set up what they need themselves.
template <typename F>
int ErrorOf(F&& f) {
  // Only Error is caught; another exception goes on to the test framework and fails the test
  // there.
  try {
    f();
  } catch (const Error& e) {
    return e.number();
  }
  return 0;
}

class SongBaseDao : public ::testing::Test {
 protected:
  // Schema before rows, as the rows need the tables. An Error thrown here is reported by the
  // framework and the test body does not run.
  void SetUp() override {
    db_ = engine_.DefaultWorkspace().CreateDatabase(base_.path, jet::testing::kRussianLocale);
    for (const std::string& s : jet::testing::SongBaseSchema()) db_->Execute(s);
    for (const std::string& s : jet::testing::SongBaseRows()) db_->Execute(s);
  }
  void TearDown() override {
    // db_ is null when SetUp failed before the base was created. After ClosedObjectsRefuseUse the
    // base is already closed, so Close is called a second time here.
    if (db_) db_->Close();
  }

  // The order of these members matters: engine_ takes the address of base_.env, so base_ is built
  // first, and destruction in reverse order ends db_, then engine_, then the file system.
  jet::testing::MemoryBase base_;
  DBEngine engine_{&base_.env};
  std::unique_ptr<Database> db_;
};

TEST(Engine, WorkspacesByNameAndPosition) {
  DBEngine engine;
  EXPECT_EQ(engine.WorkspaceCount(), 1);
  EXPECT_EQ(engine.DefaultWorkspace().UserName(), "Admin");
  engine.AppendWorkspace(engine.CreateWorkspace("New", "admin", ""));
  engine.AppendWorkspace(engine.CreateWorkspace("New2", "Admin", ""));
  // Comparing addresses shows that name and position lead to the same object. The default
  // workspace holds position 0, so the first one appended is at 1.
  EXPECT_EQ(&engine.Workspaces("new"), &engine.Workspaces(1));
  EXPECT_EQ(engine.Workspaces("NEW2").Name(), "New2");
  // Names are compared without letter case, so "new" collides with "New".
  EXPECT_EQ(ErrorOf([&] { engine.AppendWorkspace(engine.CreateWorkspace("new", "Admin", "")); }), 3367);
  EXPECT_EQ(ErrorOf([&] { engine.Workspaces("Old"); }), 3265);
  EXPECT_EQ(ErrorOf([&] { engine.Workspaces(7); }), 3265);
  engine.RemoveWorkspace("New");
  // Removal closes the gap: New2 moves from position 2 to 1.
  EXPECT_EQ(engine.Workspaces(1).Name(), "New2");
}

TEST(Engine, AccountsNeedTheirWorkgroup) {
  DBEngine engine;
  // With no system database set, both an unknown account and a password given for Admin are
  // refused with 3029. Once SetSystemDB names a file that does not exist, the same kind of call
  // fails with 3028 instead.
  EXPECT_EQ(ErrorOf([&] { engine.CreateWorkspace("New", "SG_Search", "q7TmWx30pLzR5v"); }), 3029);
  EXPECT_EQ(ErrorOf([&] { engine.CreateWorkspace("New", "Admin", "x"); }), 3029);
  engine.SetSystemDB("/nonexistent/Secured.mdw");
  EXPECT_EQ(ErrorOf([&] { engine.CreateWorkspace("New", "SG_Search", "q7TmWx30pLzR5v"); }), 3028);
}

TEST(Engine, ConnectStringPassword) {
  // The key is found in any letter case and with blanks around it. The password runs to the end of
  // the string, semicolons included: ";Pwd=a;b=c" gives "a;b=c". Without the key the result is
  // empty.
  const std::pair<const char*, const char*> cases[] = {
      {"MS Access;PWD=QuietOak", "QuietOak"},
      {"ms access;pwd=QuietOak", "QuietOak"},
      {";Pwd=a;b=c", "a;b=c"},
      {"MS Access", ""},
      {"", ""},
      {"MS Access; PWD =x", "x"},
  };
  for (const auto& [connect, want] : cases) EXPECT_EQ(dao::ConnectPassword(connect), want) << connect;
}

TEST(Workgroup, PasswordsAreStoredOnlyAsSaltedHashes) {
  const std::string a = dao::HashPassword("Bx4kPw19rtYqN2");
  const std::string b = dao::HashPassword("Bx4kPw19rtYqN2");
  // Each hash gets its own salt, so two hashes of one password differ; a password has to be
  // checked with VerifyPassword and not by comparing hashes.
  EXPECT_NE(a, b);
  // rfind with position 0 can match only at the start, which makes it a prefix test.
  EXPECT_EQ(a.rfind("$argon2id$", 0), 0u);
  EXPECT_EQ(a.find("Bx4kPw19rtYqN2"), std::string::npos);
  EXPECT_TRUE(dao::VerifyPassword(a, "Bx4kPw19rtYqN2"));
  EXPECT_FALSE(dao::VerifyPassword(a, "q7TmWx30pLzR5v"));
  // A string that is no hash makes the check answer false instead of throwing.
  EXPECT_FALSE(dao::VerifyPassword("garbage", ""));
}

TEST_F(SongBaseDao, RecordCountIsExactAfterMoveLast) {
  auto rs = db_->OpenRecordset(jet::testing::CommonQuery());
  EXPECT_EQ(rs->Type(), RecordsetType::kDynaset);
  // A dynaset counts the rows reached so far: one after opening, all four after MoveLast.
  EXPECT_EQ(rs->RecordCount(), 1);
  rs->MoveLast();
  EXPECT_EQ(rs->RecordCount(), 4);
  rs->MoveFirst();
  EXPECT_FALSE(rs->Bof());
  int n = 0;
  for (; !rs->Eof(); rs->MoveNext()) ++n;
  EXPECT_EQ(n, 4);
  // The loop stops past the last row. From there a further MoveNext and reading a field both give
  // 3021.
  EXPECT_EQ(ErrorOf([&] { rs->MoveNext(); }), 3021);
  EXPECT_EQ(ErrorOf([&] { rs->Fields(0).Value(); }), 3021);
  // A bare table name opens the table kind by default, where a SELECT opens a dynaset. Its count
  // is complete at once, without MoveLast.
  auto table = db_->OpenRecordset("Исполнитель");
  EXPECT_EQ(table->Type(), RecordsetType::kTable);
  EXPECT_EQ(table->RecordCount(), 6);
}

TEST_F(SongBaseDao, FindFirstAndNextWalkTheMatches) {
  auto rs = db_->OpenRecordset(jet::testing::CommonQuery());
  rs->FindFirst("[Список песен].[Номер песни] = 3461");  // as the quick start writes it
  ASSERT_FALSE(rs->NoMatch());
  EXPECT_EQ(rs->Fields("название ПЕСНИ").Value().AsText(), "Дождь и снег");
  rs->FindFirst("[Номер песни] = 9999");
  EXPECT_TRUE(rs->NoMatch());
  EXPECT_EQ(rs->Fields("Номер песни").Value().AsInt(), 3461);  // stays where it was
  rs->FindFirst("[Поэт текст] = 'Д''Артаньян'");
  EXPECT_FALSE(rs->NoMatch());
  rs->FindFirst("[Исполнитель] = 21");  // one column of that name in the set: not ambiguous
  EXPECT_EQ(rs->Fields("Исполнитель текст").Value().AsText(), "Алла");

  // The date search: every match, in the order of the query.
  const std::string crit = "[Дата занесения в базу] >= #5/8/1999# and [Дата занесения в базу] <= #5/9/1999#";
  std::vector<int64_t> found;
  rs->MoveFirst();
  // FindFirst starts the search and FindNext goes on from the current match until NoMatch. Both
  // bounds are inclusive: 1251 was entered on 5/8 at 10:30 and 1252 on 5/9 at midnight, which
  // equals the upper bound.
  for (rs->FindFirst(crit); !rs->NoMatch(); rs->FindNext(crit))
    found.push_back(rs->Fields("Номер песни").Value().AsInt());
  // The query has no ORDER BY, so the numbers are sorted before they are compared.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<int64_t>{1251, 1252}));

  // The numbers tell the faults apart: an unknown column gives 3070, a text compared with a number
  // 3464, and criteria that cannot be parsed 3077.
  EXPECT_EQ(ErrorOf([&] { rs->FindFirst("[Нет такого] = 1"); }), 3070);
  EXPECT_EQ(ErrorOf([&] { rs->FindFirst("[Номер песни] = '1251'"); }), 3464);
  EXPECT_EQ(ErrorOf([&] { rs->FindFirst("[Номер песни] = 1 2"); }), 3077);
  EXPECT_EQ(ErrorOf([&] { rs->FindFirst("[Поэт текст] = 'Д'Артаньян'"); }), 3077);  // apostrophe not doubled
}

// Criteria as the programs build them: the field, " = " and a number in leading-blank text (so
// two blanks before a positive number, none before a negative one), or a doubled-apostrophe text.
TEST_F(SongBaseDao, CriteriaFormsOfThePrograms) {
  // The table holds a number and its negative, so a criterion that lost the sign would be noticed
  // in the row it finds or misses.
  db_->Execute("CREATE TABLE Очередь_О (Номер LONG)");
  db_->Execute("INSERT INTO Очередь_О VALUES (1231)");
  db_->Execute("INSERT INTO Очередь_О VALUES (-1231)");
  struct Case {
    const char* source;
    const char* criteria;
    bool found;
  };
  // The misses matter as much as the hits: server 3 exists but is not supported, so the AND must
  // fail. The poet is found through a lower-case text, since text compares without letter case.
  const Case cases[] = {
      {"Очередь_О", "[Номер] =  1231", true},
      {"Очередь_О", "Номер = 1231", true},
      {"Очередь_О", "[Номер] =-1231", true},
      {"Очередь_О", "[Номер] = 1232", false},
      {"Серверы", "[Сервер ID] = 2 AND [Поддерживать] = True", true},
      {"Серверы", "[Сервер ID] = 3 AND [Поддерживать] = True", false},
      {"Исполнитель", "[Исполнитель] =  21", true},
      {"Авторы слов", "[Поэт текст] = 'д''артаньян'", true},
      {"Композиторы", "[Композитор текст] = 'Композитор Ё'", true},
      {"Композиторы", "[Композитор текст] = 'Композитор Ж'", false},
  };
  for (const Case& c : cases) {
    // The kind is given because a bare table name would otherwise open as a table.
    auto rs = db_->OpenRecordset(c.source, RecordsetType::kDynaset);
    rs->FindFirst(c.criteria);
    EXPECT_EQ(!rs->NoMatch(), c.found) << c.source << ": " << c.criteria;
    rs->Close();
  }
}

TEST_F(SongBaseDao, FieldsByNameAndPosition) {
  auto rs = db_->OpenRecordset(
      "SELECT [Список песен].[Номер песни], [Список песен].[Karaoke файл] FROM [Список песен]",
      RecordsetType::kDynaset);
  EXPECT_EQ(rs->FieldCount(), 2);
  EXPECT_EQ(rs->Fields(1).Name(), "Karaoke файл");
  EXPECT_EQ(rs->Fields("KARAOKE ФАЙЛ").Value().AsText(), "love.kar");
  EXPECT_EQ(rs->Fields(0).Type(), jet::Type::kLong);
  EXPECT_EQ(ErrorOf([&] { rs->Fields("Нет"); }), 3265);
  // Positions count from 0, so with two columns 2 is already outside.
  EXPECT_EQ(ErrorOf([&] { rs->Fields(2); }), 3265);
  // Rows count from 0 as well: position 2 is the third song, 3461, and with four songs 4 is the
  // first position refused.
  rs->SetAbsolutePosition(2);
  EXPECT_EQ(rs->Fields(0).Value().AsInt(), 3461);
  EXPECT_EQ(rs->AbsolutePosition(), 2);
  EXPECT_EQ(ErrorOf([&] { rs->SetAbsolutePosition(4); }), 3001);
}

TEST_F(SongBaseDao, EditThroughTheJoinedQueryChangesTheSongTable) {
  auto rs = db_->OpenRecordset(jet::testing::ChoiceQuery());
  rs->FindFirst("[Номер песни] = 1252");
  ASSERT_FALSE(rs->NoMatch());
  // A change goes Edit, SetValue, Update. The row stays current after Update, but the buffer is
  // gone, so another SetValue without Edit gives 3020.
  rs->Edit();
  rs->Fields("Выбор").SetValue(jet::Value::Bool(true));
  rs->Update();
  EXPECT_TRUE(rs->Fields("Выбор").Value().AsBool());
  EXPECT_EQ(ErrorOf([&] { rs->Fields("Выбор").SetValue(jet::Value::Bool(false)); }), 3020);
  // A separate snapshot reads the value back from the song table, so the check does not depend on
  // what rs itself holds.
  auto check = db_->OpenRecordset("SELECT Выбор FROM [Список песен] WHERE [Номер песни] = 1252",
                                  RecordsetType::kSnapshot);
  EXPECT_TRUE(check->Fields(0).Value().AsBool());
  check->Close();

  // Deleting a row of the joined set removes the song, not its performer.
  rs->Delete();
  // Delete leaves the position on the removed row, where reading gives 3167 until a move leads
  // away from it.
  EXPECT_EQ(ErrorOf([&] { rs->Fields(0).Value(); }), 3167);
  rs->MoveFirst();
  rs->MoveLast();
  EXPECT_EQ(rs->RecordCount(), 3);
  EXPECT_EQ(db_->OpenRecordset("SELECT * FROM [Список песен] WHERE [Номер песни] = 1252")->Eof(), true);
  EXPECT_EQ(db_->OpenRecordset("Исполнитель")->RecordCount(), 6);
}

TEST_F(SongBaseDao, AddNewOnATableAndTheRefusals) {
  db_->Execute("CREATE TABLE Очередь (Код COUNTER PRIMARY KEY, Номер LONG NOT NULL)");
  auto q = db_->OpenRecordset("Очередь");
  // An empty set is at both ends at once, and even MoveFirst is an error there.
  EXPECT_TRUE(q->Bof() && q->Eof());
  EXPECT_EQ(ErrorOf([&] { q->MoveFirst(); }), 3021);
  q->AddNew();
  // Edit mode 2 means that a new row is being added.
  EXPECT_EQ(q->EditMode(), 2);
  q->Fields("Номер").SetValue(jet::Value::Int(12342));
  q->Update();
  q->AddNew();
  // Text is converted to the column's type, leading blank included: " 561" is stored as the number
  // 561.
  q->Fields("Номер").SetValue(jet::Value::Text(" 561"));
  q->Update();
  EXPECT_EQ(q->RecordCount(), 2);
  q->MoveLast();
  // The counter column was not set by the test; the second row added gets 2.
  EXPECT_EQ(q->Fields("Код").Value().AsInt(), 2);
  EXPECT_EQ(q->Fields("Номер").Value().AsInt(), 561);

  q->AddNew();
  EXPECT_EQ(ErrorOf([&] { q->Update(); }), 3314);  // Номер is required
  EXPECT_EQ(q->EditMode(), 2);                     // the buffer stays for another try
  // A value that cannot be converted is refused by SetValue itself, before Update is tried.
  EXPECT_EQ(ErrorOf([&] { q->Fields("Номер").SetValue(jet::Value::Text("много")); }), 3421);
  q->CancelUpdate();
  EXPECT_EQ(ErrorOf([&] { q->Update(); }), 3020);

  auto songs = db_->OpenRecordset("Список песен", RecordsetType::kDynaset);
  songs->AddNew();
  songs->Fields("Номер песни").SetValue(jet::Value::Int(1251));
  songs->Fields("Исполнитель").SetValue(jet::Value::Int(21));
  songs->Fields("Поэт").SetValue(jet::Value::Int(11));
  songs->Fields("Композитор").SetValue(jet::Value::Int(11));
  // Song 1251 exists, so the key is a duplicate (3022). The failed Update keeps the buffer, and so
  // the next attempt changes just two fields: with a free key and composer 99, who does not exist,
  // the foreign key fails instead (3201).
  EXPECT_EQ(ErrorOf([&] { songs->Update(); }), 3022);
  songs->Fields("Номер песни").SetValue(jet::Value::Int(7771));
  songs->Fields("Композитор").SetValue(jet::Value::Int(99));
  EXPECT_EQ(ErrorOf([&] { songs->Update(); }), 3201);
  // The column is TEXT(100), so 101 characters are one too many, and SetValue refuses them.
  EXPECT_EQ(
      ErrorOf([&] { songs->Fields("Название песни").SetValue(jet::Value::Text(std::string(101, 'x'))); }),
      3163);
  songs->CancelUpdate();
}

TEST_F(SongBaseDao, RequerySeesWhatOthersChanged) {
  // Descending order puts server 3 first as soon as the set includes it, so the first row shows
  // whether the change is visible.
  auto rs = db_->OpenRecordset("SELECT * FROM Серверы WHERE Поддерживать = True ORDER BY [Сервер ID] DESC");
  rs->MoveLast();
  EXPECT_EQ(rs->RecordCount(), 2);
  db_->Execute("UPDATE Серверы SET Поддерживать = True WHERE [Сервер ID] = 3");
  rs->MoveFirst();
  EXPECT_EQ(rs->Fields("Сервер ID").Value().AsInt(), 2);  // the rows taken at opening
  rs->Requery();
  EXPECT_EQ(rs->Fields("Сервер ID").Value().AsInt(), 3);
  rs->MoveLast();
  EXPECT_EQ(rs->RecordCount(), 3);
  rs->Close();
}

TEST_F(SongBaseDao, SnapshotsAreReadOnly) {
  auto rs = db_->OpenRecordset("SELECT * FROM Серверы", RecordsetType::kSnapshot);
  EXPECT_FALSE(rs->Updatable());
  EXPECT_EQ(ErrorOf([&] { rs->Edit(); }), 3027);
  EXPECT_EQ(ErrorOf([&] { rs->AddNew(); }), 3027);
  EXPECT_EQ(ErrorOf([&] { rs->Delete(); }), 3027);
  // A DISTINCT row may stand for several songs (server 1 has three), so the set cannot be edited
  // although no snapshot was asked for.
  auto distinct = db_->OpenRecordset("SELECT DISTINCT Сервер FROM [Список песен]");
  EXPECT_EQ(ErrorOf([&] { distinct->Edit(); }), 3027);
}

TEST_F(SongBaseDao, ExecuteCountsRowsAndTransactionsUndoThem) {
  // The count is of rows matched, not of values changed: server 1 has songs 1251, 3461 and 4411,
  // and 3461 was already chosen.
  EXPECT_EQ(db_->Execute("UPDATE [Список песен] SET Выбор = True WHERE Сервер = 1"), 3);
  EXPECT_EQ(db_->RecordsAffected(), 3);
  EXPECT_EQ(ErrorOf([&] { db_->Execute("SELECT * FROM Серверы"); }), 3065);

  Workspace& ws = engine_.DefaultWorkspace();
  ws.BeginTrans();
  db_->Execute("DELETE FROM [Список песен] WHERE Сервер = 2");
  // Inside the transaction the same database sees its own deletion; after Rollback the song is
  // back.
  EXPECT_TRUE(db_->OpenRecordset("SELECT * FROM [Список песен] WHERE Сервер = 2")->Eof());
  ws.Rollback();
  EXPECT_FALSE(db_->OpenRecordset("SELECT * FROM [Список песен] WHERE Сервер = 2")->Eof());
  ws.BeginTrans();
  db_->Execute("DELETE FROM [Список песен] WHERE Сервер = 2");
  ws.CommitTrans();
  EXPECT_TRUE(db_->OpenRecordset("SELECT * FROM [Список песен] WHERE Сервер = 2")->Eof());
  // CommitTrans has already ended the transaction, so a second commit finds none open.
  EXPECT_EQ(ErrorOf([&] { ws.CommitTrans(); }), 3034);
}

TEST_F(SongBaseDao, ClosedObjectsRefuseUse) {
  auto rs = db_->OpenRecordset("Серверы");
  rs->Close();
  EXPECT_EQ(ErrorOf([&] { rs->MoveFirst(); }), 3420);
  auto other = db_->OpenRecordset("Серверы");
  // Closing the database also closes the record sets opened from it, so other is refused although
  // it was not closed itself.
  db_->Close();
  EXPECT_EQ(ErrorOf([&] { other->MoveFirst(); }), 3420);
  EXPECT_EQ(ErrorOf([&] { db_->OpenRecordset("Серверы"); }), 3420);
}

// A base secured by a workgroup: the read-only account reads and cannot write; an account of
// another workgroup cannot open it.
TEST(Rights, ReadOnlyAccountCannotWrite) {
  jet::testing::MemoryBase base;
  DBEngine engine(&base.env);
  {
    // The block sets up the base and closes it before the two workspaces below try to open it.
    auto db = engine.DefaultWorkspace().CreateDatabase(base.path, jet::testing::kRussianLocale);
    db->CreateTableDef(dao::kWorkgroupTable, {{"WorkgroupId", jet::Type::kText, 40, true, false}});
    db->Execute(std::string("INSERT INTO ") + dao::kWorkgroupTable + " (WorkgroupId) VALUES ('{wg-1}')");
    db->Execute("CREATE TABLE [Список песен] ([Номер песни] LONG)");
    db->Execute("INSERT INTO [Список песен] ([Номер песни]) VALUES (1251)");
    db->Close();
  }
  // The account carries the same workgroup id that was stored in the base, which lets it open the
  // base and read. Writing is still refused with 3033, both through Edit and through SQL.
  Workspace reader(&engine, "New", "SG_Search",
                   std::make_shared<Account>(Account{"SG_Search", "{wg-1}", false}));
  Workspace stranger(&engine, "Old", "Admin", std::make_shared<Account>(Account{"Admin", "", false}));
  auto db = reader.OpenDatabase(base.path);
  auto rs = db->OpenRecordset("SELECT * FROM [Список песен]");
  EXPECT_EQ(rs->Fields(0).Value().AsInt(), 1251);
  // Written out instead of using ErrorOf because the description is checked too: it must name the
  // table concerned.
  try {
    rs->Edit();
    FAIL() << "edit allowed";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), 3033);
    EXPECT_NE(e.description().find("'Список песен'"), std::string::npos);
  }
  EXPECT_EQ(ErrorOf([&] { db->Execute("DELETE FROM [Список песен]"); }), 3033);
  rs->Close();
  db->Close();
  EXPECT_EQ(ErrorOf([&] { stranger.OpenDatabase(base.path); }), 3033);
}

}  // namespace
}  // namespace jet
