// The search program's speed and memory, each against a named peer in the same run:
//   start-up (Search_Logic::Start: trees and lists from DISTINCT sets) against the engine alone
//     running the per-row "has songs?" queries of the trees and lists and reading Common_Query;
//   a lyrics search by scan against `LC_ALL=C grep -ril` of the word in Windows-1251 (warm,
//     median of 5);
//   the same lyrics search through the index against the scan (the lists asserted equal);
//   search as you type, one key (timer end to list ready), 30,000 songs;
//   peak resident memory after start-up, a one-letter title search and a lyrics search.
//
//   search_bench DIR     (installations made in DIR/30k and DIR/32k when missing)
#include <sys/resource.h>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <vector>

#include "Search_Logic.h"
#include "installation_builder.h"
#include "jet/engine.h"
#include "jet/recordset.h"
#include "number_text.h"
#include "scripted_prompt.h"
#include "song_base.h"
#include "text_1251.h"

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
  singara::setup::Setup_Request r;
  r.folder = folder;
  r.programs_folder = QCoreApplication::applicationDirPath();
  for (int d = 1; d <= servers; ++d)
    r.servers.push_back({d, QStringLiteral("Сервер ") + QString::number(d),
                         QStringLiteral("http://127.0.0.1:%1/").arg(18300 + d), true});
  r.demo = true;
  r.songs = songs;
  const auto result = singara::setup::Build_Installation(r);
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
  auto common = db.OpenRecordset(singara::kCommon_Query, jet::RecordsetType::kSnapshot);
  long rows = 0;
  for (; !common->Eof(); common->MoveNext()) ++rows;
  common->Close();
  singara::Close_Song_Base(engine, base);
  return Seconds(t0, Clock::now());
}

long Peak_Rss_Mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024;
}

std::vector<int64_t> Sorted(const singara::Words_Result& r) {
  std::vector<int64_t> v;
  for (const auto& i : r.items) v.push_back(i.number);
  std::sort(v.begin(), v.end());
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: search_bench DIR\n");
    return 2;
  }
  const QString dir = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(dir);
  const QString big = dir + QStringLiteral("/30k"), lyrics = dir + QStringLiteral("/32k");
  if (!Make(big, 15000, 2) || !Make(lyrics, 32767, 1)) return 1;
  singara::Scripted_Prompt prompt;
  prompt.Set_Unexpected_Handler(
      [](const std::string& what) { std::fprintf(stderr, "prompt: %s\n", what.c_str()); });

  // Typing and memory, 30,000 songs (first: the peak is the process's).
  {
    singara::Search_Logic logic(big, prompt);
    logic.Start({});
    std::printf("peak RSS after start-up: %ld MB\n", Peak_Rss_Mb());
    singara::Words_Request request{QStringLiteral("а"), QString(), 1, true, false};
    logic.Search_Words(request);
    std::printf("peak RSS after a one-letter title search: %ld MB\n", Peak_Rss_Mb());
    logic.Search_Words_Typed(request);  // the song table read once
    const QString typed = QStringLiteral("любовь");
    std::vector<double> keys;
    for (int n = 1; n <= typed.size(); ++n) {
      request.word1 = typed.left(n);
      const auto t0 = Clock::now();
      logic.Search_Words_Typed(request);
      keys.push_back(Seconds(t0, Clock::now()));
    }
    std::printf("typing, 30,000 songs: median %.1f ms a key, worst %.1f ms (goal <30 ms)\n",
                Median(keys) * 1000, *std::max_element(keys.begin(), keys.end()) * 1000);
    request = {QStringLiteral("ламосте"), QString(), 1, false, true};
    logic.Search_Words(request);
    std::printf("peak RSS after a lyrics search: %ld MB (goal <150 MB)\n", Peak_Rss_Mb());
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
        "start-up, 30,000 songs: Search_Logic %.3f s vs engine alone (per-row queries + Common_Query) %.3f s "
        "-> %.2fx (goal <=1.5x, <1 s)\n",
        Median(ours), Median(peer), Median(ours) / Median(peer));
  }
  // Lyrics words over 32,767 files.
  {
    singara::Search_Logic scan(lyrics, prompt);
    scan.Start({});
    scan.Use_Index(false);
    const QString word = QStringLiteral("ламосте");
    const singara::Words_Request request{word, QString(), 1, false, true};
    const QByteArray bytes = singara::Encode_1251(word);
    std::vector<double> ours, grep;
    singara::Words_Result scanned;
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
      scanned = scan.Search_Words(request);
      const double s = Seconds(t0, Clock::now());
      if (round > 0) {
        grep.push_back(g);
        ours.push_back(s);
      }
    }
    std::printf(
        "lyrics scan, 32,767 files: %.3f s vs LC_ALL=C grep -ril %.3f s -> %.2fx (goal <=1.2x); %zu songs\n",
        Median(ours), Median(grep), Median(ours) / Median(grep), scanned.items.size());

    singara::Search_Logic indexed(lyrics, prompt);
    indexed.Start({});
    const auto b0 = Clock::now();
    indexed.Index().Refresh();
    const double build = Seconds(b0, Clock::now());
    std::vector<double> idx;
    singara::Words_Result found;
    for (int round = 0; round < 5; ++round) {
      const auto t0 = Clock::now();
      found = indexed.Search_Words(request);
      idx.push_back(Seconds(t0, Clock::now()));
    }
    const bool same = Sorted(found) == Sorted(scanned);
    std::printf(
        "index, 32,767 files: %.4f s vs scan %.3f s -> %.1fx faster (goal >=50x); lists %s; index built in "
        "%.1f s\n",
        Median(idx), Median(ours), Median(ours) / Median(idx), same ? "equal" : "DIFFER", build);
    if (!same) return 1;
  }
  return 0;
}
