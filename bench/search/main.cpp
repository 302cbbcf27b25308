// The search program's speed and memory, each against a named peer in the same run:
//   start-up (Search_Logic::Start: trees and lists from DISTINCT sets) against the engine alone
//     running the per-row "has songs?" queries of the trees and lists and reading Common_Query;
//   a lyrics search by scan against `LC_ALL=C grep -ril` of the word in Windows-1251 (warm,
//     median of 5);
//   the same lyrics search through the index against the scan (the lists asserted equal);
//   search as you type, one key (timer end to list ready), 30,000 songs;
//   peak resident memory after start-up, a one-letter title search and a lyrics search;
//   the unknown user's chart over 20 stores of 2,000 played songs (Fill_Favorites) against the
//     engine alone reading the users list and every store and choosing the 50 places;
//   peak resident memory of a process of its own after start-up, a date search, the chart and
//     100 plays by a named user, each followed by its favourites (as the window refills them).
//
//   search_bench DIR     (installations made in DIR/30k and DIR/32k when missing; the chart's 20
//                         users added to DIR/30k once)
//   search_bench DIR chart           the chart and the memory run only
//   search_bench --memory FOLDER     the memory run alone, over an installation made before
#include <sys/resource.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <string_view>
#include <vector>

#include "Search_Logic.h"
#include "installation_builder.h"
#include "jet/database.h"
#include "jet/engine.h"
#include "jet/recordset.h"
#include "jet/workspace.h"
#include "number_text.h"
#include "scripted_prompt.h"
#include "song_base.h"
#include "text_1251.h"
#include "user_store.h"

namespace {

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

bool Make(const QString& folder, int songs, int servers) {
  if (QFile::exists(folder + QStringLiteral("/SingaraBase.mdb"))) return true;
  std::printf("making %s (%d songs x %d servers)...\n", qPrintable(folder), songs, servers);
  std::fflush(stdout);
  singara::setup::SetupRequest r;
  r.folder = folder;
  r.programs_folder = QCoreApplication::applicationDirPath();
  for (int d = 1; d <= servers; ++d)
    r.servers.push_back({d, QStringLiteral("Сервер ") + QString::number(d),
                         QStringLiteral("http://127.0.0.1:%1/").arg(18300 + d), true});
  r.demo = true;
  r.songs = songs;
  const auto result = singara::setup::BuildInstallation(r);
  if (!result.ok) std::fprintf(stderr, "setup failed: %s\n", qPrintable(result.error));
  return result.ok;
}

// The peer of the start-up: the engine alone, the queries of the first version one by one.
double Engine_Start(const QString& folder) {
  const auto t0 = Clock::now();
  jet::DBEngine engine;
  singara::Song_Base base =
      singara::Open_Song_Base(engine, folder, singara::Song_Base_Account::kSearch, "New");
  auto& db = *base.db;
  const auto exists = [&](const std::string& sql) {
    auto rs = db.OpenRecordset(sql, jet::RecordsetType::kSnapshot);
    const bool any = !rs->Eof();
    rs->Close();
    return any;
  };
  auto servers =
      db.OpenRecordset("SELECT * FROM Серверы WHERE Поддерживать = True", jet::RecordsetType::kSnapshot);
  for (; !servers->Eof(); servers->MoveNext()) {
    const std::string id = singara::Number_Text(servers->Fields("Сервер ID").Value().AsInt()).toStdString();
    auto first = db.OpenRecordset("SELECT * FROM [Исполнитель] WHERE [Какому пункту принадлежит] =" + id +
                                      " AND Сервер =" + id + " ORDER BY [Исполнитель текст]",
                                  jet::RecordsetType::kSnapshot);
    for (; !first->Eof(); first->MoveNext()) {
      const std::string code =
          singara::Number_Text(first->Fields("Исполнитель").Value().AsInt()).toStdString();
      if (!first->Fields("Узел 1 уровня").Value().AsBool())
        exists("SELECT * FROM [Список песен] WHERE [Исполнитель] =" + code);
      auto second =
          db.OpenRecordset("SELECT * FROM [Исполнитель] WHERE [Узел 1 уровня] = False AND Сервер = " + id +
                               " AND [Какому пункту принадлежит] =" + code + " ORDER BY [Исполнитель текст]",
                           jet::RecordsetType::kSnapshot);
      for (; !second->Eof(); second->MoveNext())
        exists("SELECT * FROM [Список песен] WHERE [Исполнитель] =" +
               singara::Number_Text(second->Fields("Исполнитель").Value().AsInt()).toStdString());
      second->Close();
    }
    first->Close();
  }
  servers->Close();
  for (const auto& [table, field, order] :
       {std::tuple{"[Авторы слов]", "Поэт", "[Поэт текст]"},
        std::tuple{"[Композиторы]", "Композитор", "[Композитор текст]"}}) {
    auto rs = db.OpenRecordset(std::string("SELECT * FROM ") + table + " ORDER BY " + order,
                               jet::RecordsetType::kSnapshot);
    for (; !rs->Eof(); rs->MoveNext())
      exists(std::string("SELECT [Номер песни] FROM [Список песен] WHERE [") + field +
             "] = " + singara::Number_Text(rs->Fields(field).Value().AsInt()).toStdString());
    rs->Close();
  }
  auto common = db.OpenRecordset(singara::kCommonQuery, jet::RecordsetType::kSnapshot);
  long rows = 0;
  for (; !common->Eof(); common->MoveNext()) ++rows;
  common->Close();
  singara::Close_Song_Base(engine, base);
  return Seconds(t0, Clock::now());
}

// The process's peak resident memory since its start (VmHWM: unlike getrusage's figure, it does
// not carry the peak of the process that forked it over an exec).
long Peak_Rss_Mb() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (status.open(QIODevice::ReadOnly)) {
    for (const QByteArray& line : status.readAll().split('\n'))
      if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLong() / 1024;
  }
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024;
}

std::vector<int64_t> Sorted(const singara::WordsResult& r) {
  std::vector<int64_t> v;
  for (const auto& i : r.items) v.push_back(i.number);
  std::sort(v.begin(), v.end());
  return v;
}

// ---- The chart of all users and the memory run ----

constexpr int kChart_Users = 20;
constexpr int kChart_Songs = 2000;
constexpr char kListener[] = "Слушатель";  // the memory run's user, added and deleted by that run

QString Chart_User_Name(int u) { return QStringLiteral("Певец %1").arg(u); }

std::string Store_Connect(const QString& folder) {
  return "MS Access;pwd=" + singara::Database_Password(folder).toStdString();
}

// The songs of the base a user store can hold (numbers up to 32767), in number order.
std::vector<int64_t> Storable_Songs(const QString& folder) {
  jet::DBEngine engine;
  singara::Song_Base base =
      singara::Open_Song_Base(engine, folder, singara::Song_Base_Account::kSearch, "New");
  std::vector<int64_t> out;
  auto rs = base.db->OpenRecordset(
      std::string("SELECT [Номер песни] FROM [Список песен] WHERE [Номер песни] <= 32767"),
      jet::RecordsetType::kSnapshot);
  for (; !rs->Eof(); rs->MoveNext()) out.push_back(rs->Fields(0).Value().AsInt());
  rs->Close();
  singara::Close_Song_Base(engine, base);
  std::sort(out.begin(), out.end());
  return out;
}

// The chart's users, made once: 20 named users, each with a store of 2,000 played songs (every
// user's own run of the storable songs, 1 to 40 plays each).
bool Make_Chart_Users(const QString& folder, const std::vector<int64_t>& songs) {
  if (songs.size() < static_cast<size_t>(kChart_Songs)) {
    std::fprintf(stderr, "only %zu songs up to 32767 in %s\n", songs.size(), qPrintable(folder));
    return false;
  }
  const singara::Store_Place place{folder, singara::Database_Password(folder)};
  singara::Ensure_Users_List(place);
  std::set<QString> have;
  for (const singara::User_Row& u : singara::List_Users(place)) have.insert(u.name);
  for (int u = 1; u <= kChart_Users; ++u) {
    if (have.count(Chart_User_Name(u)) != 0) continue;
    const int16_t code = singara::Add_User(place, Chart_User_Name(u), false);
    jet::DBEngine engine;
    auto db = engine.DefaultWorkspace().OpenDatabase(
        (folder + QStringLiteral("/User%1.usr").arg(code)).toStdString(), false, false,
        Store_Connect(folder));
    engine.DefaultWorkspace().BeginTrans();
    auto rs = db->OpenRecordset(std::string("User"), jet::RecordsetType::kDynaset);
    const size_t offset = (static_cast<size_t>(u) * 331) % songs.size();
    for (int i = 0; i < kChart_Songs; ++i) {
      rs->AddNew();
      rs->Fields("Code").SetValue(jet::Value::Int(songs[(offset + static_cast<size_t>(i)) % songs.size()]));
      for (const char* zero : {"Tempo", "Ton", "MelodyTransposition", "MelodyInstrument"})
        rs->Fields(zero).SetValue(jet::Value::Int(0));
      rs->Fields("Volume").SetValue(jet::Value::Int(100));
      rs->Fields("Melody").SetValue(jet::Value::Bool(true));
      rs->Fields("Played").SetValue(jet::Value::Int(1 + (i * 7 + u * 13) % 40));
      rs->Fields("Favorite").SetValue(jet::Value::Bool(false));
      rs->Update();
    }
    rs->Close();
    engine.DefaultWorkspace().CommitTrans();
    db->Close();
  }
  return true;
}

// The peer of the chart: the engine alone reads the users list and every named user's store,
// sums the plays per song and chooses the 50 places (totals descending, the smaller number first).
// `read_only` false opens the files as the stores are opened (shared and writable).
std::vector<int64_t> Engine_Chart(const QString& folder, bool read_only) {
  const std::string connect = Store_Connect(folder);
  jet::DBEngine engine;
  std::vector<std::string> stores;
  {
    auto db = engine.DefaultWorkspace().OpenDatabase((folder + QStringLiteral("/Users.usr")).toStdString(),
                                                     false, read_only, connect);
    auto rs = db->OpenRecordset(std::string("Users"), jet::RecordsetType::kSnapshot);
    for (; !rs->Eof(); rs->MoveNext())
      if (rs->Fields("User_code").Value().AsInt() != 0)
        stores.push_back(rs->Fields("User_File_Name").Value().AsText());
    rs->Close();
    db->Close();
  }
  std::vector<int64_t> totals(32768, 0);
  for (const std::string& name : stores) {
    auto db =
        engine.DefaultWorkspace().OpenDatabase(folder.toStdString() + "/" + name, false, read_only, connect);
    auto rs = db->OpenRecordset(std::string("User"), jet::RecordsetType::kSnapshot);
    for (; !rs->Eof(); rs->MoveNext()) {
      const int64_t code = rs->Fields("Code").Value().AsInt();
      if (code >= 1 && code < static_cast<int64_t>(totals.size()))
        totals[static_cast<size_t>(code)] += rs->Fields("Played").Value().AsInt();
    }
    rs->Close();
    db->Close();
  }
  std::vector<std::pair<int64_t, int64_t>> played;  // (total, song)
  for (size_t song = 1; song < totals.size(); ++song)
    if (totals[song] > 0) played.emplace_back(totals[song], static_cast<int64_t>(song));
  const size_t top = std::min<size_t>(50, played.size());
  std::partial_sort(played.begin(), played.begin() + static_cast<std::ptrdiff_t>(top), played.end(),
                    [](const auto& a, const auto& b) {
                      return a.first != b.first ? a.first > b.first : a.second < b.second;
                    });
  std::vector<int64_t> out;
  for (size_t i = 0; i < top; ++i) out.push_back(played[i].second);
  return out;
}

// A player that starts and ends at once, for the plays of the benchmark (an installation made by
// the builder has none).
void Ensure_Quiet_Player(const QString& folder) {
  QFile player(folder + QStringLiteral("/Player/Playdeck"));
  if (player.exists()) return;
  QDir().mkpath(folder + QStringLiteral("/Player"));
  if (!player.open(QIODevice::WriteOnly)) return;
  player.write("#!/bin/sh\nexit 0\n");
  player.close();
  player.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// The memory run, in a process of its own: start-up, the date search "После указан- ной даты"
// over all songs, the unknown user's chart, then 100 plays by a named user, each followed by its
// favourites.
int Memory_Run(const QString& folder) {
  singara::Scripted_Prompt prompt;
  prompt.Set_Unexpected_Handler(
      [](const std::string& what) { std::fprintf(stderr, "prompt: %s\n", what.c_str()); });
  const singara::Store_Place place{folder, singara::Database_Password(folder)};
  singara::Delete_User(place, QString::fromUtf8(kListener));  // left by a run that was stopped
  const int16_t listener = singara::Add_User(place, QString::fromUtf8(kListener), false);
  const std::vector<int64_t> songs = Storable_Songs(folder);
  int failed = 0;
  {
    singara::Search_Logic logic(folder, prompt);
    logic.Start({});
    std::printf("  after start-up: %ld MB\n", Peak_Rss_Mb());
    const size_t dated =
        logic.Search_By_Dates(singara::DateCriterion(false, 2, singara::EarliestDate(), QDate())).size();
    std::printf("  after a date search (%zu songs): %ld MB\n", dated, Peak_Rss_Mb());
    const size_t chart = logic.Fill_Favorites().size();
    std::printf("  after the chart of all users (%zu places): %ld MB\n", chart, Peak_Rss_Mb());
    logic.SetCurrentUser(listener, QString::fromUtf8(kListener));
    const auto t0 = Clock::now();
    for (size_t i = 0; i < 100 && i < songs.size(); ++i) {
      if (logic.PlaySong(songs[i * 7 % songs.size()]) != singara::Search_Logic::PlayOutcome::kStarted)
        ++failed;
      logic.Fill_Favorites();
    }
    std::printf("  after 100 plays with their favourites (%.1f ms a play): %ld MB (goal <150 MB)\n",
                Seconds(t0, Clock::now()) * 10, Peak_Rss_Mb());
  }
  singara::Delete_User_Code(place, listener);
  if (failed != 0) std::fprintf(stderr, "%d plays did not start\n", failed);
  return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: search_bench DIR\n");
    return 2;
  }
  if (argc == 3 && std::string_view(argv[1]) == "--memory")
    return Memory_Run(QString::fromLocal8Bit(argv[2]));
  const bool chart_only = argc == 3 && std::string_view(argv[2]) == "chart";
  QDir().mkpath(QString::fromLocal8Bit(argv[1]));
  const QString dir = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
  const QString big = dir + QStringLiteral("/30k"), lyrics = dir + QStringLiteral("/32k");
  if (!Make(big, 15000, 2) || !Make(lyrics, 32767, 1)) return 1;
  singara::Scripted_Prompt prompt;
  prompt.Set_Unexpected_Handler(
      [](const std::string& what) { std::fprintf(stderr, "prompt: %s\n", what.c_str()); });

  if (!chart_only) {
    // Typing and memory, 30,000 songs (first: the peak is the process's).
    {
      singara::Search_Logic logic(big, prompt);
      logic.Start({});
      std::printf("peak RSS after start-up: %ld MB\n", Peak_Rss_Mb());
      singara::WordsRequest request{QStringLiteral("а"), QString(), 1, true, false};
      logic.SearchWords(request);
      std::printf("peak RSS after a one-letter title search: %ld MB\n", Peak_Rss_Mb());
      logic.SearchWordsTyped(request);  // the song table read once
      const QString typed = QStringLiteral("любовь");
      std::vector<double> keys;
      for (int n = 1; n <= typed.size(); ++n) {
        request.word1 = typed.left(n);
        const auto t0 = Clock::now();
        logic.SearchWordsTyped(request);
        keys.push_back(Seconds(t0, Clock::now()));
      }
      std::printf("typing, 30,000 songs: median %.1f ms a key, worst %.1f ms (goal <30 ms)\n",
                  Median(keys) * 1000, *std::max_element(keys.begin(), keys.end()) * 1000);
      request = {QStringLiteral("ламосте"), QString(), 1, false, true};
      logic.SearchWords(request);
      std::printf("peak RSS after a lyrics search: %ld MB (goal <150 MB)\n", Peak_Rss_Mb());
    }
    // The date search "После указан- ной даты" over all songs, 30,000 songs.
    {
      singara::Search_Logic logic(big, prompt);
      logic.Start({});
      const std::string criterion = singara::DateCriterion(false, 2, singara::EarliestDate(), QDate());
      std::vector<double> ours, peer;
      size_t found = 0, peer_found = 0;
      for (int round = 0; round < 5; ++round) {
        auto t0 = Clock::now();
        found = logic.Search_By_Dates(criterion).size();
        ours.push_back(Seconds(t0, Clock::now()));
        t0 = Clock::now();
        jet::DBEngine engine;
        singara::Song_Base base =
            singara::Open_Song_Base(engine, big, singara::Song_Base_Account::kSearch, "New");
        const auto t1 = Clock::now();
        auto rs = base.db->OpenRecordset(singara::kCommonQuery, jet::RecordsetType::kSnapshot);
        peer_found = 0;
        for (rs->FindFirst(criterion); !rs->NoMatch(); rs->FindNext(criterion)) ++peer_found;
        rs->Close();
        peer.push_back(Seconds(t1, Clock::now()));
        singara::Close_Song_Base(engine, base);
      }
      std::printf(
          "dates, 30,000 songs: Search_By_Dates %.3f s vs engine alone %.3f s -> %.2fx (goal <=1.5x); "
          "%zu/%zu "
          "songs\n",
          Median(ours), Median(peer), Median(ours) / Median(peer), found, peer_found);
    }
    // Start-up, 30,000 songs.
    {
      std::vector<double> ours, peer;
      for (int round = 0; round < 3; ++round) {
        peer.push_back(Engine_Start(big));
        const auto t0 = Clock::now();
        singara::Search_Logic logic(big, prompt);
        logic.Start({});
        ours.push_back(Seconds(t0, Clock::now()));
      }
      std::printf(
          "start-up, 30,000 songs: Search_Logic %.3f s vs engine alone (per-row queries + Common_Query) %.3f "
          "s "
          "-> %.2fx (goal <=1.5x, <1 s)\n",
          Median(ours), Median(peer), Median(ours) / Median(peer));
    }
    // Lyrics words over 32,767 files.
    {
      singara::Search_Logic scan(lyrics, prompt);
      scan.Start({});
      scan.UseIndex(false);
      const QString word = QStringLiteral("ламосте");
      const singara::WordsRequest request{word, QString(), 1, false, true};
      const QByteArray bytes = singara::Encode_1251(word);
      std::vector<double> ours, grep;
      singara::WordsResult scanned;
      for (int round = 0; round < 6; ++round) {  // the first round warms the cache
        auto t0 = Clock::now();
        QProcess p;
        p.setProcessEnvironment([] {
          auto e = QProcessEnvironment::systemEnvironment();
          e.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
          return e;
        }());
        p.start(QStringLiteral("grep"),
                {QStringLiteral("-ril"), QString::fromLatin1(bytes), lyrics + QStringLiteral("/Lyrics")});
        p.waitForFinished(-1);
        const double g = Seconds(t0, Clock::now());
        t0 = Clock::now();
        scanned = scan.SearchWords(request);
        const double s = Seconds(t0, Clock::now());
        if (round > 0) {
          grep.push_back(g);
          ours.push_back(s);
        }
      }
      std::printf(
          "lyrics scan, 32,767 files: %.3f s vs LC_ALL=C grep -ril %.3f s -> %.2fx (goal <=1.2x); %zu "
          "songs\n",
          Median(ours), Median(grep), Median(ours) / Median(grep), scanned.items.size());

      singara::Search_Logic indexed(lyrics, prompt);
      indexed.Start({});
      const auto b0 = Clock::now();
      indexed.Index().Refresh();
      const double build = Seconds(b0, Clock::now());
      std::vector<double> idx;
      singara::WordsResult found;
      for (int round = 0; round < 5; ++round) {
        const auto t0 = Clock::now();
        found = indexed.SearchWords(request);
        idx.push_back(Seconds(t0, Clock::now()));
      }
      const bool same = Sorted(found) == Sorted(scanned);
      std::printf(
          "index, 32,767 files: %.4f s vs scan %.3f s -> %.1fx faster (goal >=50x); lists %s; index built in "
          "%.1f s\n",
          Median(idx), Median(ours), Median(ours) / Median(idx), same ? "equal" : "DIFFER", build);
      if (!same) return 1;
    }
  }
  // The unknown user's chart over 20 stores of 2,000 played songs, 30,000 songs in the base.
  {
    const std::vector<int64_t> storable = Storable_Songs(big);
    if (!Make_Chart_Users(big, storable)) return 1;
    singara::Search_Logic logic(big, prompt);
    logic.Start({});
    std::vector<double> ours, peer, peer_writable;
    std::vector<int64_t> chart, peer_chart;
    for (int round = 0; round < 5; ++round) {
      auto t0 = Clock::now();
      peer_chart = Engine_Chart(big, true);
      peer.push_back(Seconds(t0, Clock::now()));
      t0 = Clock::now();
      Engine_Chart(big, false);
      peer_writable.push_back(Seconds(t0, Clock::now()));
      t0 = Clock::now();
      const auto rows = logic.Fill_Favorites();
      ours.push_back(Seconds(t0, Clock::now()));
      chart.clear();
      for (const auto& r : rows) chart.push_back(r.item.number);
    }
    const bool same = chart == peer_chart;
    std::printf(
        "chart of all users, 20 stores x 2,000 songs: Fill_Favorites %.3f s vs engine alone %.3f s (files "
        "read-only) -> %.2fx (goal <=1.5x); vs engine alone opening them shared and writable, as the stores "
        "open, %.3f s -> %.2fx; %zu places, %s\n",
        Median(ours), Median(peer), Median(ours) / Median(peer), Median(peer_writable),
        Median(ours) / Median(peer_writable), chart.size(), same ? "equal" : "DIFFER");
    if (!same) return 1;
  }
  // Memory after start-up, a date search, the chart and 100 plays, in a process of its own.
  {
    Ensure_Quiet_Player(big);
    std::printf("peak RSS of a run of its own, 30,000 songs:\n");
    std::fflush(stdout);
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--memory"), big});
    if (!p.waitForFinished(-1) || p.exitCode() != 0) return 1;
  }
  return 0;
}
