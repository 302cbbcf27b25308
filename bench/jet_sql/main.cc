// The song base's three heavy query patterns, run by the engine and by SQLite on the same data
// with the same indexes, in one run:
//   (a) one "SELECT ... WHERE [Исполнитель] = n" per performer, lyricist and composer, asking
//       only whether a row exists (how the search program builds its trees and lists);
//   (b) the standard joined query read to its end;
//   (c) 1,000 lookups of a song by [Номер песни] (FindFirst on the joined query's dynaset; a
//       keyed SELECT for SQLite).
// Then the search program's start-up (the queries of (a), then the joined query read to its end)
// and a title search (the joined query read again, titles matched), each the median of five, on
// a quiet base and while a second process commits a change to [Список песен] every 100 ms, as
// the downloader does: every commit makes the engine read the changed tables again.
// The bases are generated on first use (30,000 songs, 3,000 performers, 2,000 lyricists, 2,000
// composers) and kept in the folder given on the command line.
//
//   jet_sql_bench DIR
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "jet/engine.h"
#include "jet/status.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSongs = 30000, kPerformers = 3000, kLyricists = 2000, kComposers = 2000, kFinds = 1000;

const char* const kCommon =
    "SELECT [Список песен].[Название песни], Композиторы.[Композитор текст], [Авторы слов].[Поэт текст], "
    "[Список "
    "песен].Исполнитель, Исполнитель.[Исполнитель текст], [Список песен].[Текстовый файл], [Список "
    "песен].[Karaoke "
    "файл], [Список песен].[Дата занесения в базу], [Список песен].[Дата появления на сервере],[Список "
    "песен].Оценка, [Список песен].[Номер песни] FROM Композиторы INNER JOIN (Исполнитель INNER JOIN "
    "([Авторы слов] "
    "INNER JOIN [Список песен] ON [Авторы слов].Поэт = [Список песен].Поэт) ON Исполнитель.Исполнитель = "
    "[Список "
    "песен].Исполнитель) ON Композиторы.Композитор = [Список песен].Композитор";

const char* const kSchema[] = {
    "CREATE TABLE Исполнитель (Исполнитель SHORT NOT NULL PRIMARY KEY, [Исполнитель текст] TEXT(100), [Узел "
    "1 "
    "уровня] BIT, [Какому пункту принадлежит] SHORT, Сервер BYTE)",
    "CREATE TABLE [Авторы слов] (Поэт SHORT NOT NULL PRIMARY KEY, [Поэт текст] TEXT(100), Сервер BYTE)",
    "CREATE TABLE Композиторы (Композитор SHORT NOT NULL PRIMARY KEY, [Композитор текст] TEXT(100), Сервер "
    "BYTE)",
    "CREATE TABLE [Список песен] ([Номер песни] LONG NOT NULL PRIMARY KEY, [Название песни] TEXT(100), "
    "Исполнитель "
    "SHORT, Поэт SHORT, Композитор SHORT, [Karaoke файл] TEXT(100), [Текстовый файл] TEXT(100), [Дата "
    "занесения в "
    "базу] DATETIME, [Дата появления на сервере] DATETIME, [Дата файла на сервере] DATETIME, Сервер BYTE, "
    "Оценка "
    "SHORT, Выбор BIT)",
    "CREATE INDEX ПоИсполнителю ON [Список песен] (Исполнитель)",
    "CREATE INDEX ПоПоэту ON [Список песен] (Поэт)",
    "CREATE INDEX ПоКомпозитору ON [Список песен] (Композитор)",
};

std::string Name(std::mt19937& rng, int words) {
  static const char* const kParts[] = {"ве", "сна", "ли", "бо", "вь", "ро", "за", "мо", "ре", "ка",
                                       "тя", "ню",  "ша", "го", "ры", "сё", "ла", "да", "ми", "ёж"};
  std::string s;
  for (int w = 0; w < words; ++w) {
    if (w) s += ' ';
    const int syll = 2 + static_cast<int>(rng() % 3);
    for (int k = 0; k < syll; ++k) s += kParts[rng() % 20];
  }
  return s;
}

// The rows of the base, as SQL value lists (the same text feeds both engines).
struct Data {
  std::vector<std::string> performers, lyricists, composers, songs;
  std::vector<int> performer_keys, lyricist_keys, composer_keys, song_keys;
};

Data Generate() {
  std::mt19937 rng(20261220);
  Data d;
  for (int i = 1; i <= kPerformers; ++i) {
    const int key = i * 10 + 1;
    d.performer_keys.push_back(key);
    d.performers.push_back(std::to_string(key) + ", '" + Name(rng, 2) + "', False, 1, 1");
  }
  for (int i = 1; i <= kLyricists; ++i) {
    const int key = i * 10 + 1;
    d.lyricist_keys.push_back(key);
    d.lyricists.push_back(std::to_string(key) + ", '" + Name(rng, 2) + "', 1");
  }
  for (int i = 1; i <= kComposers; ++i) {
    const int key = i * 10 + 1;
    d.composer_keys.push_back(key);
    d.composers.push_back(std::to_string(key) + ", '" + Name(rng, 2) + "', 1");
  }
  for (int i = 1; i <= kSongs; ++i) {
    const int key = i * 10 + 1;
    d.song_keys.push_back(key);
    // A tenth of the performers and catalogue rows have no song, as on a real site.
    const int p = d.performer_keys[rng() % (kPerformers * 9 / 10)];
    const int l = d.lyricist_keys[rng() % (kLyricists * 9 / 10)];
    const int c = d.composer_keys[rng() % (kComposers * 9 / 10)];
    const std::string title = Name(rng, 3);
    char dates[96];
    std::snprintf(dates, sizeof dates, "%d.5, %d, %d", 36000 + i / 10, 35000 + i / 12, 35000 + i / 12);
    d.songs.push_back(std::to_string(key) + ", '" + title + "', " + std::to_string(p) + ", " +
                      std::to_string(l) + ", " + std::to_string(c) + ", 'song" + std::to_string(i) +
                      ".kar', 'song" + std::to_string(i) + ".txt', " + dates + ", 1, " +
                      std::to_string(rng() % 6) + ", False");
  }
  return d;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void BuildJet(const std::string& path, const Data& d) {
  jet::DBEngine engine;
  auto db = engine.DefaultWorkspace().CreateDatabase(path, ";LANGID=0x0419;CP=1251;COUNTRY=0");
  for (const char* s : kSchema) db->Execute(s);
  jet::Workspace& ws = engine.DefaultWorkspace();
  ws.BeginTrans();
  for (const auto& v : d.performers) db->Execute("INSERT INTO Исполнитель VALUES (" + v + ")");
  for (const auto& v : d.lyricists) db->Execute("INSERT INTO [Авторы слов] VALUES (" + v + ")");
  for (const auto& v : d.composers) db->Execute("INSERT INTO Композиторы VALUES (" + v + ")");
  for (const auto& v : d.songs) db->Execute("INSERT INTO [Список песен] VALUES (" + v + ")");
  ws.CommitTrans();
  db->Close();
}

void Check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::exit(1);
  }
}

void Exec(sqlite3* db, const std::string& sql) {
  Check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db);
}

// `s` with every `from` replaced by `to` (built anew: g++ 12 warns wrongly about replace()).
std::string ReplaceAll(const std::string& s, const std::string& from, const std::string& to) {
  std::string out;
  size_t at = 0;
  for (size_t hit; (hit = s.find(from, at)) != std::string::npos; at = hit + from.size()) {
    out.append(s, at, hit - at);
    out += to;
  }
  out.append(s, at, std::string::npos);
  return out;
}

void BuildSqlite(const std::string& path, const Data& d) {
  sqlite3* db;
  Check(sqlite3_open(path.c_str(), &db), db);
  for (const char* s : kSchema) {
    std::string t = s;
    for (const char* from : {"DATETIME", "SHORT", "LONG", "BYTE", "BIT"}) t = ReplaceAll(t, from, "INTEGER");
    Exec(db, ReplaceAll(t, "TEXT(100)", "TEXT COLLATE NOCASE"));
  }
  Exec(db, "BEGIN");
  auto fix = [](const std::string& v) { return ReplaceAll(v, "False", "0"); };
  for (const auto& v : d.performers) Exec(db, "INSERT INTO Исполнитель VALUES (" + fix(v) + ")");
  for (const auto& v : d.lyricists) Exec(db, "INSERT INTO [Авторы слов] VALUES (" + fix(v) + ")");
  for (const auto& v : d.composers) Exec(db, "INSERT INTO Композиторы VALUES (" + fix(v) + ")");
  for (const auto& v : d.songs) Exec(db, "INSERT INTO [Список песен] VALUES (" + fix(v) + ")");
  Exec(db, "COMMIT");
  sqlite3_close(db);
}

struct Result {
  double seconds = 0;
  long rows = 0;
};

// (a) through the engine.
Result JetExists(jet::Database& db, const Data& d) {
  Result r;
  const auto t = std::chrono::steady_clock::now();
  struct Part {
    const char* column;
    const std::vector<int>* keys;
  };
  const Part parts[] = {
      {"[Исполнитель]", &d.performer_keys}, {"[Поэт]", &d.lyricist_keys}, {"[Композитор]", &d.composer_keys}};
  for (const Part& p : parts)
    for (int key : *p.keys) {
      auto rs = db.OpenRecordset(
          "SELECT * FROM [Список песен] WHERE " + std::string(p.column) + " = " + std::to_string(key),
          jet::RecordsetType::kSnapshot);
      r.rows += !rs->Eof();
      rs->Close();
    }
  r.seconds = Seconds(t);
  return r;
}

Result SqliteExists(sqlite3* db, const Data& d) {
  Result r;
  const auto t = std::chrono::steady_clock::now();
  struct Part {
    const char* column;
    const std::vector<int>* keys;
  };
  const Part parts[] = {
      {"[Исполнитель]", &d.performer_keys}, {"[Поэт]", &d.lyricist_keys}, {"[Композитор]", &d.composer_keys}};
  for (const Part& p : parts)
    for (int key : *p.keys) {
      const std::string sql =
          "SELECT * FROM [Список песен] WHERE " + std::string(p.column) + " = " + std::to_string(key);
      sqlite3_stmt* st;
      Check(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), db);
      r.rows += sqlite3_step(st) == SQLITE_ROW;
      sqlite3_finalize(st);
    }
  r.seconds = Seconds(t);
  return r;
}

// (b)
Result JetJoin(jet::Database& db) {
  Result r;
  const auto t = std::chrono::steady_clock::now();
  auto rs = db.OpenRecordset(kCommon, jet::RecordsetType::kSnapshot);
  size_t bytes = 0;
  for (; !rs->Eof(); rs->MoveNext()) {
    for (int i = 0; i < rs->FieldCount(); ++i) {  // every value read in its own type
      const jet::Value& v = rs->Fields(i).Value();
      bytes += v.is_text() ? v.text().size() : static_cast<size_t>(v.AsDouble() != 0);
    }
    ++r.rows;
  }
  rs->Close();
  r.seconds = Seconds(t);
  if (bytes == 0) std::fputs("no data\n", stderr);
  return r;
}

Result SqliteJoin(sqlite3* db) {
  Result r;
  const auto t = std::chrono::steady_clock::now();
  sqlite3_stmt* st;
  Check(sqlite3_prepare_v2(db, kCommon, -1, &st, nullptr), db);
  size_t bytes = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      if (sqlite3_column_type(st, i) == SQLITE_TEXT)
        bytes += static_cast<size_t>(sqlite3_column_bytes(st, i)) + (sqlite3_column_text(st, i) != nullptr);
      else
        bytes += sqlite3_column_double(st, i) != 0;
    }
    ++r.rows;
  }
  sqlite3_finalize(st);
  r.seconds = Seconds(t);
  if (bytes == 0) std::fputs("no data\n", stderr);
  return r;
}

// (c)
std::vector<int> FindKeys(const Data& d) {
  std::mt19937 rng(7);
  std::vector<int> keys;
  for (int i = 0; i < kFinds; ++i) keys.push_back(d.song_keys[rng() % d.song_keys.size()]);
  return keys;
}

Result JetFind(jet::Database& db, const Data& d) {
  Result r;
  const std::vector<int> keys = FindKeys(d);
  const auto t = std::chrono::steady_clock::now();
  auto rs = db.OpenRecordset(kCommon, jet::RecordsetType::kDynaset);
  for (int key : keys) {
    rs->FindFirst("[Список песен].[Номер песни] = " + std::to_string(key));
    if (!rs->NoMatch()) r.rows += !rs->Fields("Karaoke файл").Value().AsText().empty();
  }
  rs->Close();
  r.seconds = Seconds(t);
  return r;
}

Result SqliteFind(sqlite3* db, const Data& d) {
  Result r;
  const std::vector<int> keys = FindKeys(d);
  const auto t = std::chrono::steady_clock::now();
  for (int key : keys) {
    const std::string sql =
        std::string(kCommon) + " WHERE [Список песен].[Номер песни] = " + std::to_string(key);
    sqlite3_stmt* st;
    Check(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), db);
    if (sqlite3_step(st) == SQLITE_ROW) r.rows += sqlite3_column_text(st, 6) != nullptr;
    sqlite3_finalize(st);
  }
  r.seconds = Seconds(t);
  return r;
}

// The best of five runs: the machine may be busy with other work.
template <typename F>
Result Best(F&& run) {
  Result best = run();
  for (int i = 1; i < 5; ++i) {
    const Result r = run();
    if (r.seconds < best.seconds) best = r;
  }
  return best;
}

// This process's processor time: what a run spent working, not waiting for the writer's lock.
double CpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Each run's time is printed as it ends (under a writer a run can take minutes), with the
// processor time it took.
template <typename F>
double MedianSeconds(const char* what, F&& run) {
  std::vector<double> t;
  for (int i = 0; i < 5; ++i) {
    const double cpu = CpuSeconds();
    t.push_back(run().seconds);
    std::printf("  %s, run %d: %.3f s (processor %.3f s)\n", what, i + 1, t.back(), CpuSeconds() - cpu);
  }
  std::sort(t.begin(), t.end());
  return t[2];
}

Result JetTitleSearch(jet::Database& db) {
  Result r;
  const auto t = std::chrono::steady_clock::now();
  auto rs = db.OpenRecordset(kCommon, jet::RecordsetType::kSnapshot);
  for (; !rs->Eof(); rs->MoveNext())
    r.rows += rs->Fields("Название песни").Value().AsText().find("рока") != std::string::npos;
  rs->Close();
  r.seconds = Seconds(t);
  return r;
}

// A second process that commits a change to [Список песен] every 100 ms until it is killed.
pid_t StartWriter(const std::string& path) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  try {
    jet::DBEngine engine;
    auto db = engine.DefaultWorkspace().OpenDatabase(path);
    for (int k = 0;; ++k) {
      db->Execute("UPDATE [Список песен] SET Оценка = " + std::to_string(k % 6) +
                  " WHERE [Номер песни] = 11");
      usleep(100000);
    }
  } catch (const jet::Error& e) {
    std::fprintf(stderr, "writer: error %d: %s\n", e.number(), e.what());
  }
  _exit(1);
}

void Report(const char* what, const Result& jet, const Result& lite) {
  std::printf("%-40s %9.3f s %9.3f s %7.2fx   rows %ld / %ld\n", what, jet.seconds, lite.seconds,
              lite.seconds > 0 ? jet.seconds / lite.seconds : 0.0, jet.rows, lite.rows);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: jet_sql_bench DIR\n", stderr);
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  try {
    const fs::path dir = argv[1];
    fs::create_directories(dir);
    const std::string jet_path = (dir / "SongBase.mdb").string(),
                      lite_path = (dir / "SongBase.sqlite").string();
    const Data d = Generate();
    if (!fs::exists(jet_path)) {
      const auto t = std::chrono::steady_clock::now();
      BuildJet(jet_path, d);
      std::printf("built %s in %.1f s\n", jet_path.c_str(), Seconds(t));
    }
    if (!fs::exists(lite_path)) BuildSqlite(lite_path, d);

    jet::DBEngine engine;
    auto db =
        engine.DefaultWorkspace().OpenDatabase(jet_path);  // shared and writable, as the programs open it
    sqlite3* lite;
    Check(sqlite3_open_v2(lite_path.c_str(), &lite, SQLITE_OPEN_READONLY, nullptr), lite);

    std::printf("%-40s %11s %11s %8s\n", "best of 5", "engine", "SQLite", "ratio");
    // The first query of the engine reads the tables and builds its key maps: measured apart.
    {
      const auto t = std::chrono::steady_clock::now();
      auto rs = db->OpenRecordset("SELECT * FROM [Список песен] WHERE [Исполнитель] = 11");
      rs->Close();
      std::printf("%-40s %9.3f s\n", "engine: first query (tables read)", Seconds(t));
    }
    Report("(a) 7,000 existence queries", Best([&] { return JetExists(*db, d); }),
           Best([&] { return SqliteExists(lite, d); }));
    Report("(b) joined query read to the end", Best([&] { return JetJoin(*db); }),
           Best([&] { return SqliteJoin(lite); }));
    Report("(c) 1,000 lookups by [Номер песни]", Best([&] { return JetFind(*db, d); }),
           Best([&] { return SqliteFind(lite, d); }));
    sqlite3_close(lite);

    auto startup = [&] {
      Result r = JetExists(*db, d);
      const Result join = JetJoin(*db);
      return Result{r.seconds + join.seconds, r.rows + join.rows};
    };
    auto title = [&] { return JetTitleSearch(*db); };
    std::printf("\n%-40s %11s %11s %8s\n", "median of 5", "quiet", "writer", "ratio");
    const double quiet_startup = MedianSeconds("quiet start-up", startup),
                 quiet_title = MedianSeconds("quiet title search", title);
    const pid_t writer = StartWriter(jet_path);
    usleep(300000);  // the writer has opened the base and committed
    const double busy_title = MedianSeconds("title search under the writer", title),
                 busy_startup = MedianSeconds("start-up under the writer", startup);
    kill(writer, SIGKILL);
    int status = 0;
    waitpid(writer, &status, 0);
    std::printf("%-40s %9.3f s %9.3f s %7.2fx\n", "start-up: (a), then (b)", quiet_startup, busy_startup,
                busy_startup / quiet_startup);
    std::printf("%-40s %9.3f s %9.3f s %7.2fx\n", "title search (joined query read)", quiet_title, busy_title,
                busy_title / quiet_title);
    db->Close();
    return 0;
  } catch (const jet::Error& e) {
    std::fprintf(stderr, "error %d: %s\n", e.number(), e.what());
    return 1;
  }
}
