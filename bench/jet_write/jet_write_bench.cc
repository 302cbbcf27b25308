// Writes and reads songs-shaped rows with our Jet writer, with SQLite and with mdb-json, and prints
// rows per second and ratios. See README.md.
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "jet/status.h"
#include "write/database.h"

namespace {

using namespace jet::write;
using jet::Value;
using Clock = std::chrono::steady_clock;

// Sizes of the three lookup tables. Both databases fill them with keys 1 to N, and MakeSong takes
// its remainders by the same constants, so every generated song refers to an existing row. Change
// them here only, or the foreign keys stop matching.
constexpr int kPerformers = 2000, kLyricists = 500, kComposers = 500;

// Wall-clock time of one call on a steady clock, unaffected by system clock changes. Whatever the
// callback does counts, including destroying its locals, so a database opened inside a lambda is
// also closed inside the measured time.
double Seconds(const std::function<void()>& fn) {
  auto start = Clock::now();
  fn();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Text columns pass their size; the other types used here leave it at 0.
ColumnSpec Col(const char* name, uint8_t type, uint16_t size = 0) {
  ColumnSpec c;
  c.name = name;
  c.type = type;
  c.size = size;
  return c;
}

// Builds the single-column primary key that each of the four Jet tables gets.
IndexSpec Pk(const char* column) {
  IndexSpec s;
  s.name = "PrimaryKey";
  s.columns = {{column, true}};
  s.primary = true;
  return s;
}

// One row in a form neither engine owns: JetRow and SqliteInsert both read it, so the two
// databases receive the same values. Dates are day numbers whose fraction is the time of day.
struct Song {
  int64_t number, performer, lyricist, composer, server, score;
  std::string title, karaoke, lyrics;
  double added, played, changed;
  bool chosen;
};

// Derives everything from i, so each run and each engine sees identical rows. The multipliers
// share no factor with the table sizes, which spreads the references evenly: 2000 consecutive
// songs name each performer once. For i = 1 the number is 2, the performer 1 + 7919 % 2000 = 1920,
// the lyricist 32 and the composer 18.
Song MakeSong(int64_t i) {
  Song s;
  s.number = i + 1;
  s.title = "Песня номер " + std::to_string(i) + " — припев";
  s.performer = 1 + (i * 7919) % kPerformers;
  s.lyricist = 1 + (i * 31) % kLyricists;
  s.composer = 1 + (i * 17) % kComposers;
  s.karaoke = "D:\\Karaoke\\" + std::to_string(i % 1000) + "\\song" + std::to_string(i) + ".kar";
  s.lyrics = "D:\\Lyrics\\song" + std::to_string(i) + ".txt";
  // The cast comes before the division so the thirds survive: i = 1 gives 40000.33, a date with a
  // time of day, where integer division would give 40000.
  s.added = 40000.0 + static_cast<double>(i % 5000) / 3;
  s.played = 44000.5 + static_cast<double>(i % 700);
  s.changed = 45000.25;
  s.server = i % 4;
  s.score = i % 6;
  s.chosen = i % 3 == 0;
  return s;
}

// Prepares everything except the songs, so the timed sections measure song inserts alone. The
// handle is local and is gone on return; callers open the file again themselves.
void CreateJet(const std::string& file) {
  WritableMdb::Create(file, ";LANGID=0x0419;CP=1251;COUNTRY=0");
  auto db = WritableMdb::Open(file);
  db->CreateTable({"Исполнители",
                   {Col("Код исполнителя", kLong), Col("Исполнитель", kText, 100)},
                   {Pk("Код исполнителя")}});
  db->CreateTable({"Поэты", {Col("Код поэта", kInt), Col("Поэт", kText, 100)}, {Pk("Код поэта")}});
  db->CreateTable({"Композиторы",
                   {Col("Код композитора", kInt), Col("Композитор", kText, 100)},
                   {Pk("Код композитора")}});
  // The reference columns repeat the types of the keys they point to: kLong for the performer,
  // kInt for the lyricist and composer. JetRow addresses these columns by name, so a renamed
  // column must be changed there too.
  db->CreateTable({"Список песен",
                   {Col("Номер песни", kLong), Col("Название песни", kText, 255), Col("Исполнитель", kLong),
                    Col("Поэт", kInt), Col("Композитор", kInt), Col("Karaoke файл", kText, 255),
                    Col("Текстовый файл", kText, 255), Col("Дата добавления", kDateTime),
                    Col("Дата исполнения", kDateTime), Col("Дата изменения", kDateTime), Col("Сервер", kByte),
                    Col("Оценка", kInt), Col("Выбор", kBool)},
                   {Pk("Номер песни")}});
  // One transaction for the 3000 lookup rows; without it each insert would be committed separately
  // and setup would take longer.
  db->Begin();
  for (int i = 1; i <= kPerformers; ++i)
    db->Insert("Исполнители", {{"Код исполнителя", Value::Int(i)},
                               {"Исполнитель", Value::Text("Исполнитель " + std::to_string(i))}});
  for (int i = 1; i <= kLyricists; ++i)
    db->Insert("Поэты", {{"Код поэта", Value::Int(i)}, {"Поэт", Value::Text("Поэт " + std::to_string(i))}});
  for (int i = 1; i <= kComposers; ++i)
    db->Insert("Композиторы", {{"Код композитора", Value::Int(i)},
                               {"Композитор", Value::Text("Композитор " + std::to_string(i))}});
  db->Commit();
  // The relationships are added once the lookup rows are committed and while the song table is
  // still empty. They mirror the REFERENCES clauses on the SQLite side.
  db->CreateRelationship({"ИсполнителиСписок песен",
                          "Исполнители",
                          {"Код исполнителя"},
                          "Список песен",
                          {"Исполнитель"},
                          false,
                          false});
  db->CreateRelationship(
      {"ПоэтыСписок песен", "Поэты", {"Код поэта"}, "Список песен", {"Поэт"}, false, false});
  db->CreateRelationship({"КомпозиторыСписок песен",
                          "Композиторы",
                          {"Код композитора"},
                          "Список песен",
                          {"Композитор"},
                          false,
                          false});
}

// Called inside the timed loops, so building the thirteen name and value pairs is part of the Jet
// insert time.
NamedValues JetRow(const Song& s) {
  return {{"Номер песни", Value::Int(s.number)},
          {"Название песни", Value::Text(s.title)},
          {"Исполнитель", Value::Int(s.performer)},
          {"Поэт", Value::Int(s.lyricist)},
          {"Композитор", Value::Int(s.composer)},
          {"Karaoke файл", Value::Text(s.karaoke)},
          {"Текстовый файл", Value::Text(s.lyrics)},
          {"Дата добавления", Value::Date(s.added)},
          {"Дата исполнения", Value::Date(s.played)},
          {"Дата изменения", Value::Date(s.changed)},
          {"Сервер", Value::Int(s.server)},
          {"Оценка", Value::Int(s.score)},
          {"Выбор", Value::Bool(s.chosen)}};
}

// Ends the process on any error, so callers need no checks. sqlite3_exec accepts several
// statements separated by semicolons, which the schema text in CreateSqlite relies on.
void Exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s\n", err);
    std::exit(1);
  }
}

// Starts from an empty file, since CREATE TABLE would fail on one left behind. Returns an open
// connection that the caller must close.
sqlite3* CreateSqlite(const std::string& file) {
  std::filesystem::remove(file);
  sqlite3* db;
  sqlite3_open(file.c_str(), &db);
  // SQLite applies this setting per connection and ignores it inside a transaction, so it has to
  // come before BEGIN.
  Exec(db, "PRAGMA foreign_keys=ON");
  // SQLite does not index referencing columns by itself, so the three indexes on songs are created
  // explicitly and are maintained on every insert.
  Exec(db,
       "CREATE TABLE performers(id INTEGER PRIMARY KEY, name TEXT);"
       "CREATE TABLE lyricists(id INTEGER PRIMARY KEY, name TEXT);"
       "CREATE TABLE composers(id INTEGER PRIMARY KEY, name TEXT);"
       "CREATE TABLE songs(number INTEGER PRIMARY KEY, title TEXT, performer INTEGER REFERENCES "
       "performers(id),"
       " lyricist INTEGER REFERENCES lyricists(id), composer INTEGER REFERENCES composers(id), karaoke TEXT, "
       "lyrics TEXT,"
       " added REAL, played REAL, changed REAL, server INTEGER, score INTEGER, chosen INTEGER);"
       "CREATE INDEX songs_performer ON songs(performer); CREATE INDEX songs_lyricist ON songs(lyricist);"
       "CREATE INDEX songs_composer ON songs(composer);");
  Exec(db, "BEGIN");
  for (int i = 1; i <= kPerformers; ++i)
    Exec(db, ("INSERT INTO performers VALUES(" + std::to_string(i) + ", 'p')").c_str());
  for (int i = 1; i <= kLyricists; ++i)
    Exec(db, ("INSERT INTO lyricists VALUES(" + std::to_string(i) + ", 'l')").c_str());
  for (int i = 1; i <= kComposers; ++i)
    Exec(db, ("INSERT INTO composers VALUES(" + std::to_string(i) + ", 'c')").c_str());
  Exec(db, "COMMIT");
  return db;
}

// Expects st to be the thirteen-parameter insert prepared on db; the bind positions follow the
// column order of the songs table. The text is bound as SQLITE_STATIC, so SQLite keeps pointers
// instead of copies and s must stay alive and unchanged while the statement uses it. The callers
// pass elements of a vector that outlives the statement.
void SqliteInsert(sqlite3* db, sqlite3_stmt* st, const Song& s) {
  // A statement that has been stepped must be reset before new values can be bound. On the first
  // call this does nothing.
  sqlite3_reset(st);
  sqlite3_bind_int64(st, 1, s.number);
  sqlite3_bind_text(st, 2, s.title.c_str(), -1, SQLITE_STATIC);
  sqlite3_bind_int64(st, 3, s.performer);
  sqlite3_bind_int64(st, 4, s.lyricist);
  sqlite3_bind_int64(st, 5, s.composer);
  sqlite3_bind_text(st, 6, s.karaoke.c_str(), -1, SQLITE_STATIC);
  sqlite3_bind_text(st, 7, s.lyrics.c_str(), -1, SQLITE_STATIC);
  sqlite3_bind_double(st, 8, s.added);
  sqlite3_bind_double(st, 9, s.played);
  sqlite3_bind_double(st, 10, s.changed);
  sqlite3_bind_int64(st, 11, s.server);
  sqlite3_bind_int64(st, 12, s.score);
  sqlite3_bind_int64(st, 13, s.chosen);
  // An INSERT returns no rows, so SQLITE_DONE is its success result. Outside an explicit
  // transaction the row is also committed by the time it is returned.
  if (sqlite3_step(st) != SQLITE_DONE) {
    std::fprintf(stderr, "sqlite insert: %s\n", sqlite3_errmsg(db));
    std::exit(1);
  }
}

}  // namespace

// Arguments are the row count, the folder, and optionally jet-txn followed by keep. The order of
// the full run matters: the one-transaction Jet file is written first, then read back by our
// reader and by mdb-json, and the files are deleted only after the table is printed.
int main(int argc, char** argv) {
  const int64_t rows = argc > 1 ? std::atoll(argv[1]) : 100000;
  const std::string folder = argc > 2 ? argv[2] : std::filesystem::temp_directory_path().string();
  // The process id in each file name keeps simultaneous runs in one folder apart.
  const std::string tag = std::to_string(getpid());
  const std::string jet1 = folder + "/bench-auto-" + tag + ".mdb",
                    jet2 = folder + "/bench-txn-" + tag + ".mdb";
  const std::string lite1 = folder + "/bench-auto-" + tag + ".sqlite",
                    lite2 = folder + "/bench-txn-" + tag + ".sqlite";
  std::vector<Song> songs;
  // All songs are generated before any timing starts, so their cost falls on neither engine.
  for (int64_t i = 0; i < rows; ++i) songs.push_back(MakeSong(i));
  try {
    std::printf("%lld rows, files in %s\n", static_cast<long long>(rows), folder.c_str());
    if (argc > 3 &&
        std::string(argv[3]) == "jet-txn") {  // only our one-transaction insert and read, for profiling
      CreateJet(jet2);
      double secs = Seconds([&] {
        auto db = WritableMdb::Open(jet2);
        db->Begin();
        for (const Song& s : songs) db->Insert("Список песен", JetRow(s));
        db->Commit();
      });
      std::printf("jet, one transaction: %.0f rows/s\n", static_cast<double>(rows) / secs);
      size_t n = 0;
      double read = Seconds([&] {
        auto db = WritableMdb::Open(jet2);
        // ++n > 0 counts the row and yields true, the same answer the callback of the full run
        // gives to go through the whole table.
        db->Scan("Список песен", [&](RowId, const std::vector<Value>&) { return ++n > 0; });
      });
      std::printf("jet, read all: %.0f rows/s\n", static_cast<double>(n) / read);
      // With keep the file stays on disk and its path is printed, so it can be examined
      // afterwards.
      if (argc > 4 && std::string(argv[4]) == "keep") {
        std::printf("kept %s\n", jet2.c_str());
        return 0;
      }
      std::filesystem::remove(jet2);
      std::filesystem::remove(jet2 + "-journal");
      return 0;
    }
    // Jet, each insert durable.
    CreateJet(jet1);
    // There is no Begin here, so each insert stands as its own transaction. Opening the file is
    // part of the time.
    double jet_auto = Seconds([&] {
      auto db = WritableMdb::Open(jet1);
      for (const Song& s : songs) db->Insert("Список песен", JetRow(s));
    });
    // Jet, one transaction.
    CreateJet(jet2);
    // Commit is inside the measured call, otherwise the cost of making the rows durable would be
    // left out.
    double jet_txn = Seconds([&] {
      auto db = WritableMdb::Open(jet2);
      db->Begin();
      for (const Song& s : songs) db->Insert("Список песен", JetRow(s));
      db->Commit();
    });
    // Reading back.
    size_t read_rows = 0;
    double jet_read = Seconds([&] {
      auto db = WritableMdb::Open(jet2);
      db->Scan("Список песен", [&](RowId, const std::vector<Value>&) {
        ++read_rows;
        return true;
      });
    });
    // A differing count is reported on stderr, but the run continues.
    if (read_rows != songs.size())
      std::fprintf(stderr, "read %zu rows, wrote %zu\n", read_rows, songs.size());
    // Reads the same file as the Jet scan above. The time includes starting the shell and the tool
    // as well as formatting the JSON, which is thrown away.
    double tools_read = Seconds([&] {
      std::string cmd = "mdb-json '" + jet2 + "' 'Список песен' > /dev/null";
      if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "mdb-json failed\n");
    });
    // SQLite.
    sqlite3* l1 = CreateSqlite(lite1);
    sqlite3_stmt* st;
    const char* insert = "INSERT INTO songs VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?)";
    sqlite3_prepare_v2(l1, insert, -1, &st, nullptr);
    // The statement is prepared once outside the timing and reused. With no BEGIN, SQLite commits
    // after every row, matching the first Jet measurement.
    double lite_auto = Seconds([&] {
      for (const Song& s : songs) SqliteInsert(l1, st, s);
    });
    // Statements are finalized first because sqlite3_close refuses to close a connection that
    // still has any.
    sqlite3_finalize(st);
    sqlite3_close(l1);
    sqlite3* l2 = CreateSqlite(lite2);
    sqlite3_prepare_v2(l2, insert, -1, &st, nullptr);
    double lite_txn = Seconds([&] {
      Exec(l2, "BEGIN");
      for (const Song& s : songs) SqliteInsert(l2, st, s);
      Exec(l2, "COMMIT");
    });
    sqlite3_finalize(st);
    sqlite3_close(l2);

    auto rate = [&](double secs) { return static_cast<double>(rows) / secs; };
    // Each ratio is peer time divided by Jet time, so above 1 means Jet is faster. For 100000
    // rows, 4 s for Jet against 2 s for SQLite prints 25000, 50000 and 0.50, exactly the insert
    // goal.
    std::printf("%-34s %12s %12s %8s\n", "", "Jet rows/s", "peer rows/s", "ratio");
    std::printf("%-34s %12.0f %12.0f %8.2f  (peer: SQLite autocommit)\n", "insert, each durable",
                rate(jet_auto), rate(lite_auto), lite_auto / jet_auto);
    std::printf("%-34s %12.0f %12.0f %8.2f  (peer: SQLite, one transaction)\n", "insert, one transaction",
                rate(jet_txn), rate(lite_txn), lite_txn / jet_txn);
    std::printf("%-34s %12.0f %12.0f %8.2f  (peer: mdb-json)\n", "read all", rate(jet_read), rate(tools_read),
                tools_read / jet_read);
    // The goals are only printed for the reader; missing them does not change the exit status.
    std::printf("goals: >= 0.50 for both inserts, >= 5.00 for the read\n");
  } catch (const jet::Error& e) {
    std::fprintf(stderr, "error %d: %s\n", e.number(), e.what());
    return 1;
  }
  // Removing a path that does not exist is not an error for std::filesystem::remove, so the
  // journal names can be tried whether or not a journal was left.
  for (const auto& f : {jet1, jet2, lite1, lite2}) {
    std::filesystem::remove(f);
    std::filesystem::remove(f + "-journal");
  }
  return 0;
}
