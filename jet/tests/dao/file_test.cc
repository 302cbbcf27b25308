// The data-access objects over a base file made by the engine: the song base's schema and rows
// go in through SQL and record sets, come back after reopening, and an independent reader sees them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "env.h"
#include "jet/engine.h"
#include "jet/status.h"
#include "sql_song_base.h"
#include "test_support.h"

namespace jet {
namespace {

namespace fs = std::filesystem;

// Runs `f` and turns a thrown Error into its number, so a refusal can be compared with a plain
// integer. 0 means that `f` ended without throwing, which lets a table of cases use 0 for
// "accepted". An exception of another type is not caught and fails the test by itself.
template <typename F>
int ErrorOf(F&& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.number();
  }
  return 0;
}

// Gives each test its own directory with a freshly built song base at `path_`. The base is closed
// before the test body runs, so a body has to open the file itself and sees what was really
// written to it.
class SongBaseFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep test processes running at once apart; clearing the
    // directory first drops what an earlier run under the same id may have left.
    dir_ = fs::temp_directory_path() / ("jet_dao_file_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "SingaraBase.mdb").string();
    auto db = engine_.DefaultWorkspace().CreateDatabase(path_, ";LANGID=0x0419;CP=1251;COUNTRY=0");
    for (const std::string& s : jet::testing::SongBaseSchema()) db->Execute(s);
    // Each row statement must report exactly one row written, so a bad row shows up here under its
    // own text and not later as a wrong count.
    for (const std::string& s : jet::testing::SongBaseRows()) EXPECT_EQ(db->Execute(s), 1) << s;
    db->Close();
  }
  void TearDown() override { fs::remove_all(dir_); }

  DBEngine engine_;
  fs::path dir_;
  std::string path_;
};

TEST_F(SongBaseFile, QueriesAndEditsSurviveReopening) {
  {
    auto db = engine_.DefaultWorkspace().OpenDatabase(path_);
    // In DAO the count of a record set that is still being walked covers the rows reached so far,
    // so MoveLast comes before RecordCount.
    auto rs = db->OpenRecordset(jet::testing::CommonQuery());
    rs->MoveLast();
    EXPECT_EQ(rs->RecordCount(), 4);
    rs->FindFirst("[Список песен].[Номер песни] = 3461");
    ASSERT_FALSE(rs->NoMatch());
    EXPECT_EQ(rs->Fields("Поэт текст").Value().AsText(), "Д'Артаньян");
    // The new title goes in between Edit and Update, and Update writes it. Song 3461 is the middle
    // row of the final check, where it reads "Дождь".
    rs->Edit();
    rs->Fields("Название песни").SetValue(jet::Value::Text("Дождь"));
    rs->Update();
    rs->Close();
    auto q = db->OpenRecordset(
        "SELECT * FROM [Исполнитель] WHERE [Какому пункту принадлежит] = 1 AND Сервер = 1 ORDER BY "
        "[Исполнитель текст]");
    std::string names;
    for (; !q->Eof(); q->MoveNext()) names += q->Fields("Исполнитель текст").Value().AsText() + "|";
    // The expected order shows the collation at work: ё sorts as е and letter case is ignored, so
    // "ёлки" comes before "Ель" (к before ь). Plain code point order would put "ёлки" last.
    EXPECT_EQ(names, "Группы|ёлки|Ель|");
    q->Close();
    EXPECT_EQ(db->Execute("UPDATE [Список песен] SET Выбор = True WHERE Сервер = 1"), 3);
    EXPECT_EQ(db->Execute("DELETE FROM [Список песен] WHERE [Номер песни] = 1252"), 1);
    // Composer 99 does not exist, so the foreign key refuses the row with 3201. The next statement
    // repeats the key of server 1 and gets 3022. Neither may leave a row behind.
    EXPECT_EQ(ErrorOf([&] {
                db->Execute(
                    "INSERT INTO [Список песен] ([Номер песни], Исполнитель, Поэт, Композитор) VALUES (9, "
                    "21, 11, 99)");
              }),
              3201);
    EXPECT_EQ(ErrorOf([&] { db->Execute("INSERT INTO Серверы VALUES (1, 'Снова', 'x', True)"); }), 3022);
    db->Close();
  }
  // A second engine shares no state with `engine_`, so what it reads has to come from the file.
  DBEngine other;
  auto db = other.DefaultWorkspace().OpenDatabase(path_);
  auto rs = db->OpenRecordset("SELECT [Название песни], Выбор FROM [Список песен] ORDER BY [Номер песни]",
                              RecordsetType::kSnapshot);
  std::string rows;
  for (; !rs->Eof(); rs->MoveNext())
    rows += rs->Fields(0).Value().AsText() + "=" + rs->Fields(1).Value().AsText() + "|";
  // Four songs less the deleted 1252 leave three, in order of their numbers, with the edited title
  // and the flag set by the UPDATE.
  EXPECT_EQ(rows, "Любовь моя=True|Дождь=True|Ёлочка=True|");
  rs->Close();
  db->Close();
}

// Every query text of the programs gives over the file what it gives over tables in memory.
TEST_F(SongBaseFile, ProgramQueriesRunOverTheFile) {
  auto db = engine_.DefaultWorkspace().OpenDatabase(path_);
  for (const jet::testing::QueryCase& c : jet::testing::ProgramQueryCases()) {
    auto rs = db->OpenRecordset(c.text, RecordsetType::kSnapshot);
    std::string got;
    // `first` puts the separator between values only, so two rows give "a|b" with no bar at the
    // end, the form `want` has.
    for (bool first = true; !rs->Eof(); rs->MoveNext(), first = false)
      got += (first ? "" : "|") + rs->Fields(c.column).Value().AsText();
    EXPECT_EQ(got, c.want) << c.text;
    rs->Close();
  }
  db->Close();
}

TEST_F(SongBaseFile, IndependentReaderSeesTheRows) {
  const std::string cmd = "mdb-json '" + path_ + "' 'Список песен' 2>/dev/null";
  // popen succeeds once the shell has started, even if the shell cannot find mdb-json. In that
  // case the output is empty and the two searches at the end fail.
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  EXPECT_NE(out.find("Любовь моя"), std::string::npos) << out;
  // The title checks that Cyrillic text is stored in a form another program can decode; the number
  // checks a column name and an integer value together.
  EXPECT_NE(out.find("\"Номер песни\":4411"), std::string::npos) << out;
}

TEST_F(SongBaseFile, TransactionsRollBackOnTheFile) {
  auto db = engine_.DefaultWorkspace().OpenDatabase(path_);
  // The transaction belongs to the workspace, not to the database object. `db` was opened from
  // this same default workspace, so its statements fall under BeginTrans.
  Workspace& ws = engine_.DefaultWorkspace();
  ws.BeginTrans();
  db->Execute("DELETE FROM [Список песен]");
  // A record set opened inside the transaction has to see the uncommitted delete. It is closed
  // before Rollback, so no open record set spans the change.
  auto inside = db->OpenRecordset("SELECT * FROM [Список песен]");
  EXPECT_TRUE(inside->Eof());
  inside->Close();
  ws.Rollback();
  auto after = db->OpenRecordset("SELECT * FROM [Список песен]");
  after->MoveLast();
  EXPECT_EQ(after->RecordCount(), 4);
  after->Close();
  // One statement is one change of the file: failing on its last row, it leaves every row.
  EXPECT_EQ(ErrorOf([&] { db->Execute("UPDATE Серверы SET [Сервер ID] = 5 WHERE [Сервер ID] >= 2"); }), 3022);
  db->Close();
  DBEngine other;
  auto again = other.DefaultWorkspace().OpenDatabase(path_);
  auto ids = again->OpenRecordset("SELECT [Сервер ID] FROM Серверы ORDER BY [Сервер ID]");
  std::string got;
  for (; !ids->Eof(); ids->MoveNext()) got += ids->Fields(0).Value().AsText() + "|";
  // The refused UPDATE covers ids 2 and 3: whichever row is changed first becomes 5 and the other
  // then collides with it. Finding 1, 2 and 3 in the file shows that the first change was taken
  // back too.
  EXPECT_EQ(got, "1|2|3|");
  ids->Close();
  again->Close();
  // The path already holds a base, so creating one there is refused with 3204.
  EXPECT_EQ(ErrorOf([&] { engine_.DefaultWorkspace().CreateDatabase(path_); }), 3204);
}

// The column properties a definition gives (no zero-length string, a default) are stored with the
// file and enforced after reopening.
TEST_F(SongBaseFile, FieldDefinitionKeepsZeroLengthRuleAndDefault) {
  {
    auto db = engine_.DefaultWorkspace().OpenDatabase(path_);
    FieldDef code{"Code", Type::kInteger};
    FieldDef name{"Name", Type::kText, 20};
    // With this off, an empty string is refused with 3315. The insert below uses '' and not NULL,
    // as the two are different values with different rules.
    name.allow_zero_length = false;
    FieldDef note{"Note", Type::kText, 20};
    // The default is the text of an expression, not the value itself, so a string carries its own
    // quotes: "нет" in quotes is stored, and the row receives нет without them.
    note.default_value = "\"нет\"";
    db->CreateTableDef("Люди", {code, name, note});
    db->Close();
  }
  DBEngine other;
  auto db = other.DefaultWorkspace().OpenDatabase(path_);
  EXPECT_EQ(ErrorOf([&] { db->Execute("INSERT INTO Люди (Code, Name) VALUES (1, '')"); }), 3315);
  // Note is left out of the column list, which is what brings its default in.
  EXPECT_EQ(db->Execute("INSERT INTO Люди (Code, Name) VALUES (2, 'Вера')"), 1);
  auto rs = db->OpenRecordset("SELECT Code, Note FROM Люди");
  ASSERT_FALSE(rs->Eof());
  // The first row is Code 2 and there is no second, so the insert refused with 3315 stored
  // nothing.
  EXPECT_EQ(rs->Fields("Code").Value().AsInt(), 2);
  EXPECT_EQ(rs->Fields("Note").Value().AsText(), "нет");
  rs->MoveNext();
  EXPECT_TRUE(rs->Eof());
  rs->Close();
  db->Close();
}

// The engine's catalog tables are read-only to every caller, as in Jet: each write is refused
// with 3027 and the catalog stays whole (every table still opens).
TEST_F(SongBaseFile, SystemTablesRefuseWrites) {
  auto db = engine_.DefaultWorkspace().OpenDatabase(path_);
  // Taken before the writes and compared at the end with the list another engine reads from the
  // file.
  const std::vector<std::string> tables = db->TableNames();
  // The refusal must not depend on the kind of statement, the letter case of the table name or the
  // presence of a WHERE clause, so deletes, updates, an insert, an index and a column change are
  // all tried.
  for (const char* sql : {
           "DELETE FROM MSysObjects",
           "DELETE FROM msysobjects WHERE Type = 1",
           "UPDATE MSysObjects SET Name = 'Переименовано' WHERE Name = 'Серверы'",
           "INSERT INTO MSysObjects (Id, Name, Type) VALUES (99, 'x', 1)",
           "DELETE FROM MSysACEs",
           "DELETE FROM MSysRelationships",
           "UPDATE MSysRelationships SET grbit = 0",
           "DELETE FROM MSysQueries",
           "CREATE INDEX n ON MSysObjects (Name)",
           "ALTER TABLE MSysRelationships ALTER COLUMN szObject TEXT(255)",
       })
    EXPECT_EQ(ErrorOf([&] { db->Execute(sql); }), 3027) << sql;
  auto rs = db->OpenRecordset("MSysObjects");
  ASSERT_FALSE(rs->Eof());
  // The whole Edit, SetValue, Update sequence sits in one call, so the test holds whichever of the
  // three steps raises 3027.
  EXPECT_EQ(ErrorOf([&] {
              rs->Edit();
              rs->Fields("Name").SetValue(jet::Value::Text("x"));
              rs->Update();
            }),
            3027);
  // Drops an edit that may still be pending, so that the Delete below is judged on its own.
  rs->CancelUpdate();
  EXPECT_EQ(ErrorOf([&] { rs->Delete(); }), 3027);
  rs->Close();
  db->Close();
  DBEngine other;
  auto again = other.DefaultWorkspace().OpenDatabase(path_);
  EXPECT_EQ(again->TableNames(), tables);
  // Opening each listed table shows that its catalog entries still lead to it, which comparing
  // names alone would not.
  for (const std::string& t : tables) again->OpenRecordset(t)->Close();
}

// Jet's rules for names and definitions, with Jet's numbers: a name holds 1-64 characters, no
// leading blank, no control characters and none of . ! ` [ ]; a column is defined once and a
// table has one primary key; a statement names each column it writes once.
TEST_F(SongBaseFile, NamesAndDefinitionsFollowJetsRules) {
  auto db = engine_.DefaultWorkspace().OpenDatabase(path_);
  // Exactly 64 characters, the longest name allowed. One case adds another "n" to make 65 and is
  // refused; the last case uses the name as it is and expects 0.
  const std::string longest(64, 'n');
  // `error` is compared with the result of ErrorOf, so 0 marks a statement that must succeed.
  // Column names are compared without letter case: x and X count as one column defined twice, and
  // [Сервер ID] and [сервер id] as one column written twice.
  struct Case {
    std::string sql;
    int error;
  } cases[] = {
      {"CREATE TABLE [a.b] (x LONG)", 3125},
      {"CREATE TABLE [a!b] (x LONG)", 3125},
      {"CREATE TABLE [ a] (x LONG)", 3125},
      {"CREATE TABLE [a`b] (x LONG)", 3125},
      {"CREATE TABLE [a\tb] (x LONG)", 3125},
      {"CREATE TABLE [" + longest + "n] (x LONG)", 3125},
      {"CREATE TABLE Q (x LONG, [y.z] LONG)", 3125},
      {"CREATE TABLE D (x LONG, X TEXT(5))", 3191},
      {"CREATE TABLE P (x LONG, y LONG, CONSTRAINT p1 PRIMARY KEY (x), CONSTRAINT p2 PRIMARY KEY (y))", 3283},
      {"CREATE INDEX [i.j] ON Серверы (Описание)", 3125},
      {"INSERT INTO Серверы ([Сервер ID], [сервер id]) VALUES (7, 8)", 3134},
      {"UPDATE Серверы SET Описание = 'a', Описание = 'b'", 3144},
      {"CREATE TABLE [" + longest + "] ([Название (№ 1), ёлки-палки] LONG)", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf([&] { db->Execute(c.sql); }), c.error) << c.sql;
  auto rs = db->OpenRecordset("SELECT Описание FROM Серверы ORDER BY [Сервер ID]");
  // The refused UPDATE named this column twice, with 'a' and then 'b'. The old text shows that
  // neither assignment was carried out before the refusal.
  EXPECT_EQ(rs->Fields(0).Value().AsText(), "Первый") << "a refused statement changes nothing";
  rs->Close();
  db->Close();
}

// A name differs from another only in letter case beyond ASCII and Russian (Latin-1, Latin
// Extended-A, Greek): SQL finds it in any case, a writable and a read-only open alike, as the
// reader and the writer do.
TEST_F(SongBaseFile, SqlFindsNamesInAnyLetterCaseAsTheReaderDoes) {
  {
    auto db = engine_.DefaultWorkspace().OpenDatabase(path_);
    db->Execute("CREATE TABLE [Étude] ([Łódź] LONG, [Ωμέγα] TEXT(20))");
    // A name differing only in letter case counts as taken, so the second CREATE TABLE gets 3010
    // and makes no second table.
    EXPECT_EQ(ErrorOf([&] { db->Execute("CREATE TABLE [éTUDE] (x LONG)"); }), 3010);
    EXPECT_EQ(db->Execute("INSERT INTO [éTUDE] ([łÓDŹ], [ωΜέΓΑ]) VALUES (1, 'один')"), 1);
    EXPECT_EQ(db->Execute("INSERT INTO [ÉTUDE] VALUES (2, 'два')"), 1);
    // The table, the assigned column and the column in WHERE are each spelled in another case than
    // in the definition. Row 2 goes from 'два' to 'три', which the read below expects.
    EXPECT_EQ(db->Execute("UPDATE [étude] SET [ΩΜέΓΑ] = 'три' WHERE [ŁÓDŹ] = 2"), 1);
    db->Close();
  }
  for (const bool read_only : {false, true}) {
    SCOPED_TRACE(read_only ? "read-only" : "writable");
    auto db = engine_.DefaultWorkspace().OpenDatabase(path_, false, read_only);
    // A writable open can fall back to read-only when writing is refused, so the mode is checked
    // first; otherwise both passes could test the same path.
    ASSERT_EQ(db->read_only(), read_only);
    auto rs = db->OpenRecordset("SELECT [éTUDE].[łódź], [ωμέγα] FROM [ÉTUDE] ORDER BY [ŁóDź]");
    std::string rows;
    for (; !rs->Eof(); rs->MoveNext())
      rows += std::to_string(rs->Fields("ŁÓDŹ").Value().AsInt()) + " " +
              rs->Fields("ΩΜέΓΑ").Value().AsText() + "|";
    EXPECT_EQ(rows, "1 один|2 три|");
    rs->Close();
    db->Close();
  }
}

// Where the 8 bytes of `day` lie in the file at `path`, each place.
std::vector<size_t> PlacesOfDouble(const std::string& path, double day) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  char want[8];
  // Copies the double's bytes in the host's order, so the search finds a cell only where the host
  // and the file order bytes alike.
  std::memcpy(want, &day, 8);
  std::vector<size_t> out;
  // The length 8 is given because the pattern may hold zero bytes: 37321.0 begins with them in
  // little-endian order, and a search by C string would end at the first. Going on from at + 1
  // also finds overlapping matches.
  for (size_t at = bytes.find(want, 0, 8); at != std::string::npos; at = bytes.find(want, at + 1, 8))
    out.push_back(at);
  return out;
}

// A Date/Time cell damaged past the calendar (the engine never stores such a day) blocks no edit of
// the row's other columns: it is written back as stored. A caller giving such a day is refused.
TEST_F(SongBaseFile, DamagedDateLetsTheRowsOtherColumnsBeEdited) {
  const std::string path = (dir_ / "damaged.mdb").string();
  {
    auto db = engine_.DefaultWorkspace().CreateDatabase(path, ";LANGID=0x0419;CP=1251;COUNTRY=0");
    db->Execute("CREATE TABLE Выбор (Номер LONG, Когда DATETIME, Песня TEXT(40))");
    db->Execute("INSERT INTO Выбор VALUES (1, #3/6/2002#, 'Ель')");
    db->Execute("INSERT INTO Выбор VALUES (2, #3/7/2002#, 'Дождь')");
    db->Close();
  }
  const std::vector<size_t> places = PlacesOfDouble(path, 37321.0);
  // With a single match, the overwrite below can only hit the date cell of row 1. Two matches
  // would leave it open which bytes are the cell.
  ASSERT_EQ(places.size(), 1u) << "3/6/2002 is day 37321, stored once";
  {
    // Opening for both reading and writing keeps the contents; opening for output alone would
    // empty the file. The block's end closes the stream, so the bytes are written out before the
    // engine opens the file.
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    // Far past the last calendar day, 12/31/9999, which is day 2958465.
    const double damaged = 1e9;
    f.seekp(static_cast<std::streamoff>(places[0]));
    f.write(reinterpret_cast<const char*>(&damaged), 8);
  }
  auto db = engine_.DefaultWorkspace().OpenDatabase(path);
  ASSERT_FALSE(db->read_only());
  {
    // SELECT * brings the damaged date into the record set along with the title, so Update has to
    // cope with a cell that the caller never touched.
    auto rs = db->OpenRecordset("SELECT * FROM Выбор WHERE Номер = 1");
    ASSERT_FALSE(rs->Eof());
    rs->Edit();
    rs->Fields("Песня").SetValue(Value::Text("Ёлка"));
    rs->Update();
    rs->Close();
  }
  // The same rule through SQL: only the number changes, from 1 to 3. Finding the row by 'Ёлка'
  // also shows that the edit above was stored.
  EXPECT_EQ(db->Execute("UPDATE Выбор SET Номер = 3 WHERE Песня = 'Ёлка'"), 1);
  {
    auto rs = db->OpenRecordset("SELECT * FROM Выбор WHERE Номер = 2");
    rs->Edit();
    // The value is refused with 6 as it is assigned, before Update. The edit stays open, so the
    // title can still be set and written after the refusal.
    EXPECT_EQ(ErrorOf([&] { rs->Fields("Когда").SetValue(Value::Date(1e9)); }), 6)
        << "a day past the calendar given by the caller";
    rs->Fields("Песня").SetValue(Value::Text("Туман"));
    rs->Update();
    rs->Close();
  }
  db->Close();
  EXPECT_EQ(PlacesOfDouble(path, 1e9).size(), 1u) << "the damaged cell is stored as it was";
  // Day 37322 is 3/7/2002, the date of row 2: it outlived both the refused value and the later
  // Update of the same row.
  EXPECT_EQ(PlacesOfDouble(path, 37322.0).size(), 1u) << "the refused value changed nothing";
  for (const bool read_only : {false, true}) {
    SCOPED_TRACE(read_only ? "read-only" : "writable");
    auto again = engine_.DefaultWorkspace().OpenDatabase(path, false, read_only);
    auto rs = again->OpenRecordset("SELECT Номер, Когда, Песня FROM Выбор ORDER BY Номер");
    ASSERT_FALSE(rs->Eof());
    EXPECT_EQ(rs->Fields("Номер").Value().AsInt(), 2);
    EXPECT_EQ(rs->Fields("Песня").Value().AsText(), "Туман");
    rs->MoveNext();
    ASSERT_FALSE(rs->Eof());
    EXPECT_EQ(rs->Fields("Номер").Value().AsInt(), 3);
    EXPECT_EQ(rs->Fields("Песня").Value().AsText(), "Ёлка");
    // Reading hands the damaged day back as the stored number in both modes, without raising an
    // error or changing the value.
    EXPECT_EQ(rs->Fields("Когда").Value().AsDouble(), 1e9);
    rs->Close();
  }
}

// The real file system, except that opening the base for writing fails with `refusal`.
class RefusingEnv final : public Env {
 public:
  RefusingEnv(std::string path, Dao refusal) : path_(std::move(path)), refusal_(refusal) {}
  std::unique_ptr<File> Open(const std::string& path, OpenMode mode) override {
    // Only this exact path is refused, and only for modes other than kRead. A second attempt to
    // open the base for reading therefore passes, as do other files the engine opens.
    if (path == path_ && mode != OpenMode::kRead) Raise(refusal_, {path}, "refused by the test");
    return Env::Default()->Open(path, mode);
  }
  bool Exists(const std::string& path) override { return Env::Default()->Exists(path); }
  void Remove(const std::string& path) override { Env::Default()->Remove(path); }
  void Rename(const std::string& from, const std::string& to) override { Env::Default()->Rename(from, to); }
  void SyncDir(const std::string& path) override { Env::Default()->SyncDir(path); }

 private:
  std::string path_;
  Dao refusal_;
};

// A base this process may not write is read, and says it is read-only; a disk error on opening it
// for writing is the caller's to see, not a quiet read-only base.
TEST_F(SongBaseFile, OnlyARefusalToWriteOpensReadOnly) {
  {
    // `env` is declared before the engine that holds a pointer to it, so it is destroyed after the
    // engine.
    RefusingEnv env(path_, Dao::kNoAccess);
    DBEngine engine(&env);
    auto db = engine.DefaultWorkspace().OpenDatabase(path_);
    EXPECT_TRUE(db->read_only());
    auto rs = db->OpenRecordset("SELECT COUNT(*) FROM [Список песен]");
    EXPECT_EQ(rs->Fields(0).Value().AsDouble(), 4);
    rs->Close();
    // The fallback must hold for later statements as well: a write to the base opened this way
    // gets 3027.
    EXPECT_EQ(ErrorOf([&] { db->Execute("DELETE FROM [Список песен]"); }), 3027);
    db->Close();
  }
  {
    RefusingEnv env(path_, Dao::kDiskIo);
    DBEngine engine(&env);
    // kDiskIo reaches the caller as 3043, while kNoAccess above led to a read-only base. Only the
    // kind of refusal differs between the two blocks.
    EXPECT_EQ(ErrorOf([&] { engine.DefaultWorkspace().OpenDatabase(path_); }), 3043);
    // Asked for read-only, the base opens.
    EXPECT_TRUE(engine.DefaultWorkspace().OpenDatabase(path_, false, true)->read_only());
  }
  // With the ordinary environment the same file opens for writing, so the read-only state came
  // from the refusal and left no mark on the base.
  auto db = engine_.DefaultWorkspace().OpenDatabase(path_);
  EXPECT_FALSE(db->read_only());
}

// The relationships of a base, listed alike by a writable and a read-only open: the schema's
// three foreign keys, one made in this session with its cascades, and none of one rolled back.
TEST_F(SongBaseFile, RelationsListTheSameWritableAndReadOnly) {
  // Writes one line for each relationship, foreign side first and a comma after each field, with
  // the cascades at the end. Comparing whole texts thus checks names, sides, fields, flags and
  // order at once.
  auto text = [](const std::vector<RelationDef>& rels) {
    std::string s;
    for (const RelationDef& r : rels) {
      s += r.name + ": " + r.foreign_table + "(";
      for (const std::string& f : r.foreign_fields) s += f + ",";
      s += ") -> " + r.table + "(";
      for (const std::string& f : r.fields) s += f + ",";
      s +=
          std::string(")") + (r.cascade_update ? " update" : "") + (r.cascade_delete ? " delete" : "") + "\n";
    }
    return s;
  };
  const std::string performer = "ИсполнительПесни: Список песен(Исполнитель,) -> Исполнитель(Исполнитель,)\n";
  const std::string composer = "КомпозиторПесни: Список песен(Композитор,) -> Композиторы(Композитор,)\n";
  const std::string poet = "ПоэтПесни: Список песен(Поэт,) -> Авторы слов(Поэт,)\n";
  auto db = engine_.DefaultWorkspace().OpenDatabase(path_);
  ASSERT_FALSE(db->read_only());
  EXPECT_EQ(text(db->Relations()), performer + composer + poet);
  db->Execute("CREATE TABLE Оценки (Песня LONG, Оценка SHORT)");
  // The relationship made inside this transaction must be absent from each list below, both in the
  // session that rolled it back and after reopening.
  engine_.DefaultWorkspace().BeginTrans();
  db->CreateRelation({"Отменённая", "Композиторы", "Оценки", {"Композитор"}, {"Оценка"}, false, false});
  engine_.DefaultWorkspace().Rollback();
  db->CreateRelation({"ОценкиПесни", "Список песен", "Оценки", {"Номер песни"}, {"Песня"}, true, true});
  // The list is ordered by name, so the new relationship stands between the composer's and the
  // poet's and is not added at the end.
  const std::string all = performer + composer +
                          "ОценкиПесни: Оценки(Песня,) -> Список песен(Номер песни,) update delete\n" + poet;
  EXPECT_EQ(text(db->Relations()), all);
  db->Close();
  auto read_only = engine_.DefaultWorkspace().OpenDatabase(path_, false, true);
  ASSERT_TRUE(read_only->read_only());
  EXPECT_EQ(text(read_only->Relations()), all);
  EXPECT_EQ(text(engine_.DefaultWorkspace().OpenDatabase(path_)->Relations()), all);
}

}  // namespace
}  // namespace jet

namespace jet {
namespace {

// Nested transactions on a file, as DAO nests them: an inner Rollback undoes only the inner level.
TEST(NestedTransactions, InnerLevelsRollBackAloneOnAFile) {
  const fs::path dir = fs::temp_directory_path() / ("jet_nested_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string path = (dir / "t.mdb").string();
  DBEngine engine;
  Workspace& ws = engine.DefaultWorkspace();
  auto db = ws.CreateDatabase(path, ";LANGID=0x0419;CP=1251;COUNTRY=0");
  db->Execute("CREATE TABLE T (id LONG PRIMARY KEY, s TEXT(20))");
  // The ids in order, each followed by a space. It takes the database as an argument so that it
  // serves both the first session and the reopened file.
  auto ids = [&](Database& d) {
    std::string out;
    auto rs = d.OpenRecordset("SELECT id FROM T ORDER BY id", RecordsetType::kSnapshot);
    for (; !rs->Eof(); rs->MoveNext()) out += rs->Fields(0).Value().AsText() + " ";
    rs->Close();
    return out;
  };
  ws.BeginTrans();
  db->Execute("INSERT INTO T (id, s) VALUES (1, 'outer')");
  ws.BeginTrans();
  db->Execute("INSERT INTO T (id, s) VALUES (2, 'inner')");
  EXPECT_EQ(ids(*db), "1 2 ");
  ws.Rollback();
  EXPECT_EQ(ids(*db), "1 ");
  // The outer level, holding row 1, is still open here. This second level adds row 3, and a third
  // changes row 1 and adds row 4. Rolling back the third must undo both its update and its insert
  // but keep row 3.
  ws.BeginTrans();
  db->Execute("INSERT INTO T (id, s) VALUES (3, 'inner, kept')");
  ws.BeginTrans();
  db->Execute("UPDATE T SET s = 'changed' WHERE id = 1");
  db->Execute("INSERT INTO T (id, s) VALUES (4, 'innermost')");
  ws.Rollback();
  ws.CommitTrans();  // hands row 3 to the outer level
  EXPECT_EQ(ids(*db), "1 3 ");
  // Commits the outermost level, which still had to be open after the inner rollbacks and commit.
  // Rows 1 and 3 become permanent here.
  EXPECT_NO_THROW(ws.CommitTrans());
  // An inner commit is undone by the outer rollback.
  ws.BeginTrans();
  ws.BeginTrans();
  db->Execute("INSERT INTO T (id, s) VALUES (5, 'gone')");
  ws.CommitTrans();
  ws.Rollback();
  // The rollback closed the last open level, so there is nothing left to commit. Without the
  // throw, a level would have stayed open.
  EXPECT_THROW(ws.CommitTrans(), Error);
  db->Close();

  auto again = ws.OpenDatabase(path);
  EXPECT_EQ(ids(*again), "1 3 ");
  auto rs = again->OpenRecordset("SELECT s FROM T WHERE id = 1", RecordsetType::kSnapshot);
  // Row 1 still has its first text, so the 'changed' written in the innermost level did not reach
  // the file.
  EXPECT_EQ(rs->Fields(0).Value().AsText(), "outer");
  rs->Close();
  again->Close();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace jet

namespace jet {
namespace {

// A value as mdb-json prints it, taken back into a column of `type`: Currency exactly from its
// decimal text, dates from "yyyy-mm-dd hh:mm:ss".
Value FromMdbTools(jet::Type type, const std::string& text) {
  switch (type) {
    case jet::Type::kCurrency: {
      // The sign is taken off first and put back at the end, as "-0.0001" has a whole part of 0
      // that could not carry it.
      const bool negative = !text.empty() && text[0] == '-';
      const size_t point = text.find('.');
      const std::string whole = text.substr(negative ? 1 : 0, point - (negative ? 1 : 0));
      std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
      // Pads on the right to four digits, so that "0.5" gives "5000" ten-thousandths and not 5;
      // digits beyond the fourth are cut off.
      fraction.resize(4, '0');
      // The magnitude is unsigned because the lowest Currency, -922337203685477.5808, has the
      // magnitude 2^63, one more than int64_t holds. Subtracting it from 0 in unsigned arithmetic
      // then gives the bits of INT64_MIN.
      const uint64_t magnitude = std::stoull(whole) * 10000 + std::stoull(fraction);
      return Value::Currency(negative ? static_cast<int64_t>(0 - magnitude)
                                      : static_cast<int64_t>(magnitude));
    }
    case jet::Type::kDouble:
      return Value::Double(std::strtod(text.c_str(), nullptr));
    case jet::Type::kSingle:
      // Parsed straight to float, so the text is rounded once, to the nearest Single, and then
      // widened without loss.
      return Value::Double(static_cast<double>(std::strtof(text.c_str(), nullptr)));
    case jet::Type::kDate: {
      int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
      double days = 0;
      // All six parts must be read and form a valid date; otherwise the raw text is returned as
      // Text, not as some made-up day.
      if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) != 6 ||
          !MakeDate(y, mo, d, h, mi, s, &days))
        return Value::Text(text);
      return Value::Date(days);
    }
    case jet::Type::kBoolean:
      return Value::Bool(text == "1" || text == "true");
    default:
      return Value::Int(std::stoll(text));
  }
}

// Each type's limit values go DAO -> file -> DAO unchanged (Currency to the last 1/10,000), and
// mdbtools reads the same values from the file.
TEST(TypeLimits, RoundTripThroughAFile) {
  const fs::path dir = fs::temp_directory_path() / ("jet_limits_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string path = (dir / "t.mdb").string();
  // Currency values are counts of 1/10,000. 9007199254740993 is 2^53 + 1, which a double cannot
  // hold, so a path through floating point would change it.
  const struct {
    jet::Type type;
    std::vector<Value> values;
  } columns[] = {
      {jet::Type::kCurrency,
       {Value::Currency(INT64_MAX), Value::Currency(INT64_MIN), Value::Currency(123456789012345678),
        Value::Currency(9007199254740993), Value::Currency(1), Value::Currency(-1)}},
      {jet::Type::kLong, {Value::Int(INT32_MAX), Value::Int(INT32_MIN), Value::Int(0)}},
      {jet::Type::kInteger, {Value::Int(32767), Value::Int(-32768)}},
      {jet::Type::kByte, {Value::Int(255), Value::Int(0)}},
      {jet::Type::kDouble,
       {Value::Double(1.7976931348623157e308), Value::Double(-4.9e-324), Value::Double(0.1)}},
      {jet::Type::kSingle, {Value::Double(3.4028234663852886e38), Value::Double(1.401298464324817e-45)}},
      {jet::Type::kDate,
       {Value::Date(-657434.0), Value::Date(2958465.999988426), Value::Date(0.0), Value::Date(45000.75)}},
      {jet::Type::kBoolean, {Value::Bool(true), Value::Bool(false)}},
  };
  DBEngine engine;
  Workspace& ws = engine.DefaultWorkspace();
  {
    auto db = ws.CreateDatabase(path, ";LANGID=0x0419;CP=1251;COUNTRY=0");
    std::vector<FieldDef> fields = {{"n", jet::Type::kLong}};
    for (size_t c = 0; c < std::size(columns); ++c)
      fields.push_back({"c" + std::to_string(c), columns[c].type});
    db->CreateTableDef("T", fields);
    auto rs = db->OpenRecordset("T", RecordsetType::kDynaset);
    // Six rows, as many as the longest list, Currency's. A column with fewer values is left unset
    // in the later rows, which gives the cells that must read back as Null; a longer list would
    // need more rows here and in both checks.
    for (size_t row = 0; row < 6; ++row) {
      rs->AddNew();
      rs->Fields("n").SetValue(Value::Int(static_cast<int64_t>(row)));
      for (size_t c = 0; c < std::size(columns); ++c)
        if (row < columns[c].values.size())
          rs->Fields("c" + std::to_string(c)).SetValue(columns[c].values[row]);
      rs->Update();
    }
    rs->Close();
    db->Close();
  }
  // mdbtools reads each value back as written: its text, taken back into the column's type, is
  // the value that went in.
  std::map<std::string, write::testing::Row> tools;
  // Rows are keyed by n, so the order in which the tool prints them does not matter. The -T format
  // gives dates the shape that FromMdbTools parses.
  for (const auto& r : write::testing::MdbJson(path, "T", "-T '%Y-%m-%d %H:%M:%S'"))
    tools[r.at("n").value_or("?")] = r;
  ASSERT_EQ(tools.size(), 6u);
  for (size_t row = 0; row < 6; ++row) {
    const write::testing::Row& r = tools[std::to_string(row)];
    for (size_t c = 0; c < std::size(columns); ++c) {
      const std::string name = "c" + std::to_string(c);
      const auto it = r.find(name);
      // A key absent from the printed row and a key with no value both become nullopt, so either
      // form counts as Null.
      const std::optional<std::string> text = it == r.end() ? std::nullopt : it->second;
      if (row >= columns[c].values.size()) {
        // An unset Yes/No cell is left out of this check because the type has no Null.
        if (columns[c].type != jet::Type::kBoolean) {
          EXPECT_FALSE(text) << name << " row " << row;
        }
        continue;
      }
      ASSERT_TRUE(text) << name << " row " << row;
      const Value& want = columns[c].values[row];
      if (columns[c].type == jet::Type::kDouble) {
        // mdbtools prints a Double to 16 significant digits.
        char digits[40];
        // Sixteen digits do not tell every two doubles apart, so parsing the text back could give
        // a neighbour of the value. The expected value is printed in the same way and the texts
        // are compared.
        std::snprintf(digits, sizeof digits, "%.16g", want.AsDouble());
        EXPECT_EQ(*text, digits) << name << " row " << row;
        continue;
      }
      // mdbtools 1.0 converts only the days 0 to 1,000,000 into calendar dates.
      if (columns[c].type == jet::Type::kDate && !(want.AsDouble() >= 0 && want.AsDouble() <= 1e6)) continue;
      EXPECT_EQ(FromMdbTools(columns[c].type, *text), want)
          << name << " row " << row << ": mdb-json gave " << *text;
    }
  }

  // The engine now reads its own file, with no skipped dates and no rounding to 16 digits, so this
  // pass covers what the check through mdbtools had to leave out.
  auto db = ws.OpenDatabase(path);
  auto rs = db->OpenRecordset("SELECT * FROM T ORDER BY n", RecordsetType::kSnapshot);
  for (size_t row = 0; row < 6; ++row, rs->MoveNext()) {
    ASSERT_FALSE(rs->Eof());
    for (size_t c = 0; c < std::size(columns); ++c) {
      const Value& got = rs->Fields("c" + std::to_string(c)).Value();
      if (row >= columns[c].values.size()) {
        if (columns[c].type != jet::Type::kBoolean) {  // Yes/No is never Null
          EXPECT_TRUE(got.is_null()) << c;
        }
        continue;
      }
      const Value& want = columns[c].values[row];
      if (columns[c].type == jet::Type::kCurrency) {
        // Compared as the scaled integer, since a double would hide a difference in the last units
        // of the largest amounts.
        EXPECT_EQ(got.AsCurrency(), want.AsCurrency()) << "row " << row;
        EXPECT_EQ(got.AsText(), want.AsText()) << "row " << row;
      } else if (columns[c].type == jet::Type::kSingle) {
        // A Single column keeps float precision, so both sides are narrowed before they are
        // compared.
        EXPECT_EQ(static_cast<float>(got.AsDouble()), static_cast<float>(want.AsDouble())) << "row " << row;
      } else {
        // Exact equality is meant: doubles and dates are stored in 8 bytes and must return bit for
        // bit equal in value, and the integer and Yes/No values here fit a double exactly.
        EXPECT_EQ(got.AsDouble(), want.AsDouble()) << "column " << c << " row " << row;
      }
    }
  }
  rs->Close();
  db->Close();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace jet
