// The downloader against a site that fails: each fault switch of the demo site, the watchdog on
// the fake clock, local writes that fail, stored songs met again, the stop action.
#include <QFile>
#include <QTimer>
#include <optional>
#include <set>

#include "bar_fixture.h"
#include "demo_data/catalogue.h"
#include "http_engine.h"

namespace singara::bar {
namespace {

using testing::Bar;
using testing::Installation;
using testing::Read;
using testing::Site;

size_t Songs(const Installation& inst) { return inst.Rows(kSongsTable).size(); }

// The engine alone, one request a case.
struct Engine {
  explicit Engine(const QString& folder) : http(state, view, clock, files) {
    state.App_Folder = folder + u'/';
  }
  Downloader_State state;
  testing::RecordingView view;
  testing::FakeClock clock;
  testing::FailingFileLayer files;
  HttpEngine http;
};

TEST(Engine, AnswersAndFailures) {
  const struct {
    const char* fault;  // demo site switch, or ""
    const char* path;
    bool ok;
    HttpEngine::Failure failure;
    const char* header;  // how Header.tmp starts
  } cases[] = {
      {"", "index.htm?id_m=101", true, HttpEngine::Failure::kNone, "HTTP/1.1 200 OK\r\n"},
      {"", "Files/Kar/101.kar", true, HttpEngine::Failure::kNone, "HTTP/1.1 200 OK\r\n"},
      {"nolength@kar", "Files/Kar/101.kar", true, HttpEngine::Failure::kNone, "HTTP/1.1 200 OK\r\n"},
      {"", "index.htm?id_m=9999", false, HttpEngine::Failure::kStatus, "HTTP/1.1 404 Not Found\r\n"},
      {"drop@kar:all", "Files/Kar/101.kar", false, HttpEngine::Failure::kTransport, "ErrorCode: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fault) + " " + c.path);
    Site site(*c.fault ? QStringList{QStringLiteral("--fault"), QString::fromLatin1(c.fault)}
                       : QStringList{});
    ASSERT_TRUE(site.ready());
    QTemporaryDir dir;
    Engine e(dir.path());
    const QString url = site.root() + QString::fromLatin1(c.path);
    const QString target = dir.filePath(QStringLiteral("exec1.tmp"));
    EXPECT_EQ(e.http.Download_File(url, target), c.ok);
    EXPECT_EQ(e.http.last_failure(), c.failure);
    EXPECT_TRUE(Read(dir.filePath(QStringLiteral("Header.tmp"))).startsWith(c.header))
        << Read(dir.filePath(QStringLiteral("Header.tmp"))).toStdString();
    if (c.failure == HttpEngine::Failure::kTransport) {
      EXPECT_FALSE(QFile::exists(target));
      continue;
    }
    // Text answers as sent plus CR LF (a not-found answer's body too), karaoke files byte for byte.
    const QByteArray sent = Site::Get(url);
    EXPECT_EQ(Read(target),
              QString::fromLatin1(c.path).endsWith(QStringLiteral(".kar")) ? sent : sent + "\r\n");
    EXPECT_FALSE(e.state.Transfer_Failed);
  }
}

TEST(Engine, ShortAndOversizedBodiesFailAndLeaveNothing) {
  Site site({QStringLiteral("--fault"), QStringLiteral("short@kar")});
  ASSERT_TRUE(site.ready());
  QTemporaryDir dir;
  Engine e(dir.path());
  const QString target = dir.filePath(QStringLiteral("exec2.tmp"));
  EXPECT_FALSE(e.http.Download_File(site.root() + QStringLiteral("Files/Kar/101.kar"), target));
  EXPECT_FALSE(QFile::exists(target));
  e.http.SetBodyCap(100);
  EXPECT_FALSE(e.http.Download_File(site.root() + QStringLiteral("Files/Kar/101.kar"), target));
  EXPECT_EQ(e.http.last_failure(), HttpEngine::Failure::kTooBig);
  EXPECT_FALSE(QFile::exists(target));
  e.http.SetBodyCap(kDefaultBodyCap);
  EXPECT_TRUE(e.http.Download_File(site.root() + QStringLiteral("Files/Kar/101.kar"), target));
  EXPECT_TRUE(QDir(dir.path())
                  .entryList({QLatin1String(kWorkingFilePrefix) + u'*'}, QDir::Files | QDir::Hidden)
                  .isEmpty());
}

// The watchdog counts whole seconds without progress from the request's start: 120 wait, 121 break.
TEST(Engine, WatchdogBreaksAStallAfterMoreThan120Seconds) {
  Site site({QStringLiteral("--fault"), QStringLiteral("stall@kar:300")});
  ASSERT_TRUE(site.ready());
  QTemporaryDir dir;
  Engine e(dir.path());
  bool still_running_at_120 = false;
  QTimer poke;
  int step = 0;
  QObject::connect(&poke, &QTimer::timeout, [&] {
    // Once half the body has arrived, time passes on the fake clock only.
    if (e.view.file_values.empty() || e.view.file_values.back() == 0) return;
    if (step == 0) {
      e.clock.seconds += 120;
      e.clock.Tick();
      still_running_at_120 = !e.state.Transfer_Done;
      step = 1;
    } else if (step == 1) {
      e.clock.seconds += 1;
      e.clock.Tick();
      step = 2;
    }
  });
  poke.start(10);
  EXPECT_FALSE(e.http.Download_File(site.root() + QStringLiteral("Files/Kar/101.kar"),
                                    dir.filePath(QStringLiteral("exec2.tmp"))));
  EXPECT_TRUE(still_running_at_120);
  EXPECT_EQ(step, 2);
  EXPECT_EQ(e.http.last_failure(), HttpEngine::Failure::kBrokenOff);
  EXPECT_EQ(e.view.labels[BarLabel::kDebugTime], QStringLiteral("Загрузка файлов: 121"));
}

TEST(Engine, FileProgressMovesAsBytesArrive) {
  Site site({QStringLiteral("--fault"), QStringLiteral("trickle@kar:5")});
  ASSERT_TRUE(site.ready());
  QTemporaryDir dir;
  Engine e(dir.path());
  EXPECT_TRUE(e.http.Download_File(site.root() + QStringLiteral("Files/Kar/101.kar"),
                                   dir.filePath(QStringLiteral("exec2.tmp"))));
  std::set<int> values(e.view.file_values.begin(), e.view.file_values.end());
  EXPECT_GT(values.size(), 5u);
}

// Each fault switch through the whole loop: what the user is asked, and what ends in the base.
TEST(Faults, SiteFaultsThroughTheLoop) {
  const demo::Catalogue c = demo::SampleCatalogue(1);
  const size_t performers = c.performers.size();
  const int last_performer_song = [&] {
    for (const demo::Song& s : c.songs)
      if (s.performer == c.performers.back().site_number) return s.site_number;
    return 0;
  }();
  ASSERT_NE(last_performer_song, 0);
  const struct {
    const char* fault;
    int song;
    std::vector<int> error_answers;   // Form_Download_Error: 0 retry, 1 exit
    std::vector<const char*> titles;  // message boxes, in order
    size_t songs;                     // rows afterwards
    size_t performers_less;           // performers the merge left out
    int exit_answer = 1;              // Exit_Form, when the close action asks
  } cases[] = {
      {"drop@song:all", 101, {1}, {}, 0, 0},
      {"short@kar:3", 101, {}, {}, 1, 0},
      {"nolength@lyrics", 101, {}, {}, 1, 0},
      {"404@kar:all", 101, {}, {"Downloader"}, 0, 0},
      {"cookie@slast:5", 101, {}, {}, 1, 0},
      // Ten repeats in a row go uncounted, then eleven counted ones bring the dialog.
      {"cookie@slast:21", 101, {0}, {}, 1, 0},
      {"cookie@slast:all", 101, {1}, {}, 0, 0},
      {"baddate@slast:us", 101, {1}, {}, 0, 0},
      {"baddate@song:words", 101, {}, {"Downloader"}, 1, 0, 0},
      // A malformed line beside the records: skipped, the rest merged.
      {"badrecord:fields", 101, {}, {}, 1, 0},
      {"badrecord:quote", 101, {}, {}, 1, 0},
      {"badrecord:number", 101, {}, {}, 1, 0},
      {"badrecord:range", 101, {}, {}, 1, 0},
      {"stale", last_performer_song, {}, {"Downloader"}, 0, 1},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.fault);
    Site site({QStringLiteral("--fault"), QString::fromLatin1(k.fault)});
    ASSERT_TRUE(site.ready());
    Installation inst(site);
    inst.Enqueue({k.song * 10 + 1});
    Bar bar(inst);
    for (int a : k.error_answers) bar.forms.error_answers.push_back(a);
    for (size_t i = 0; i < k.titles.size(); ++i) bar.prompt.Answer(PromptAnswer::kOk);
    bar.forms.exit_answers.push_back(k.exit_answer);
    ASSERT_TRUE(bar.RunUntilIdle());
    std::vector<std::string> titles;
    for (const auto& a : bar.prompt.asked()) titles.push_back(a.title.toStdString());
    EXPECT_EQ(titles, std::vector<std::string>(k.titles.begin(), k.titles.end()));
    EXPECT_EQ(bar.forms.download_errors, static_cast<int>(k.error_answers.size()));
    EXPECT_EQ(Songs(inst), k.songs);
    if (k.error_answers.empty() || k.error_answers.back() != 1) {
      EXPECT_TRUE(inst.Queue().empty());
      EXPECT_EQ(inst.Rows(kPerformersTable).size(), performers - k.performers_less);
    } else {
      EXPECT_EQ(inst.Queue(), std::vector<int64_t>{k.song * 10 + 1});  // the exit kept the task
    }
  }
}

// A date the site writes wrongly: the message, the close action (the user returns), the song
// stored with that date empty.
TEST(Faults, BadSongDateLeavesTheDateEmpty) {
  Site site({QStringLiteral("--fault"), QStringLiteral("baddate@song:iso")});
  ASSERT_TRUE(site.ready());
  Installation inst(site);
  inst.Enqueue({1011});
  Bar bar(inst);
  bar.prompt.Answer(PromptAnswer::kOk);
  bar.forms.exit_answers.push_back(0);
  ASSERT_TRUE(bar.RunUntilIdle());
  ASSERT_EQ(bar.prompt.asked().size(), 1u);
  EXPECT_TRUE(bar.prompt.asked()[0].text.startsWith(QStringLiteral("Ошибка конвертации даты")));
  EXPECT_EQ(bar.forms.exit_forms, 1);
  const auto rows = inst.Rows(kSongsTable);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].at(kDateAppearedField).isEmpty() || rows[0].at(kDateFileField).isEmpty());
}

// A catalogue the base was not brought up to date with this run: the base refuses the song, the
// bar ends asking nothing more, the server's date is reset and the entry stays.
TEST(Faults, RefusedSongWithoutAFreshCatalogueBreaksTheSynchronization) {
  const demo::Catalogue c = demo::SampleCatalogue(1);
  int song = 0;
  for (const demo::Song& s : c.songs)
    if (s.performer == c.performers.back().site_number) song = s.site_number;
  Site site({QStringLiteral("--fault"), QStringLiteral("stale")});
  ASSERT_TRUE(site.ready());
  Installation inst(site);
  {
    Bar first(inst);  // merges the stale catalogue, fetches nothing
    ASSERT_TRUE(first.RunUntilIdle());
  }
  inst.Enqueue({song * 10 + 1});
  Bar bar(inst);
  bar.prompt.Answer(PromptAnswer::kOk);
  ASSERT_TRUE(bar.RunUntilIdle());
  ASSERT_EQ(bar.prompt.asked().size(), 1u);
  EXPECT_EQ(bar.prompt.asked()[0].title, QStringLiteral("Синхронизация нарушена"));
  EXPECT_TRUE(bar.view.closed);
  EXPECT_EQ(bar.forms.exit_forms, 0);
  EXPECT_EQ(
      Read_Setting(inst.Settings(), QStringLiteral("General"), QStringLiteral("Last_Update 1"), QString()),
      QStringLiteral("1.1.1998 00:00:00"));
  EXPECT_EQ(inst.Queue(), std::vector<int64_t>{song * 10 + 1});
  EXPECT_TRUE(inst.Files(kKaraokeFolder).isEmpty());
}

// Local writes that fail ask about the disk (Retry/Cancel), never count as network failures, and
// leave nothing half-written.
TEST(Faults, FailedLocalWritesAskAboutTheDisk) {
  const struct {
    const char* target;  // the write that fails once
    WriteFailure failure;
    const char* title;
  } cases[] = {{"Karaoke/", WriteFailure::kDiskFull, "Диск переполнен"},
               {"Lyrics/", WriteFailure::kWriteProtected, "Защита от записи"},
               {"exec2.tmp", WriteFailure::kOther, "Ошибка записи"},
               {"Header.tmp", WriteFailure::kDiskFull, "Диск переполнен"}};
  Site site;
  ASSERT_TRUE(site.ready());
  for (const auto& k : cases) {
    SCOPED_TRACE(k.target);
    Installation inst(site);
    inst.Enqueue({1011});
    Bar bar(inst);
    bool armed = false;
    bar.files.failure = k.failure;
    bar.files.fail = [&](const QString& path) {
      if (!armed && bar.logic.state().Is_Ready && path.contains(QString::fromUtf8(k.target)))
        return armed = true;
      return false;
    };
    bar.prompt.Answer(PromptAnswer::kRetry);
    ASSERT_TRUE(bar.RunUntilIdle());
    ASSERT_EQ(bar.prompt.asked().size(), 1u);
    EXPECT_EQ(bar.prompt.asked()[0].title.toStdString(), k.title);
    EXPECT_EQ(bar.prompt.asked()[0].buttons, PromptButtons::kRetryCancel);
    EXPECT_EQ(bar.forms.download_errors, 0);
    EXPECT_EQ(Songs(inst), 1u);
    EXPECT_EQ(inst.Files(kKaraokeFolder), QStringList{QStringLiteral("Калинка.kar")});
  }
  // Cancel: the close action; the task stays for the next start.
  Installation inst(site);
  inst.Enqueue({1011});
  Bar bar(inst);
  bar.files.fail = [&](const QString& path) { return path.contains(QStringLiteral("Karaoke/")); };
  bar.prompt.Answer(PromptAnswer::kCancel);
  bar.forms.exit_answers.push_back(1);
  ASSERT_TRUE(bar.RunUntilIdle());
  EXPECT_EQ(bar.forms.exit_forms, 1);
  EXPECT_EQ(Songs(inst), 0u);
  EXPECT_EQ(inst.Queue(), std::vector<int64_t>{1011});
  EXPECT_TRUE(inst.Files(kKaraokeFolder).isEmpty());
  EXPECT_TRUE(inst.Files(kLyricsFolder).isEmpty());
}

// A queued song met again: stored as it is, it is not fetched; stored differently, the user
// decides, and "Нет" keeps the stored song and its files.
TEST(Faults, QueuedSongsAlreadyStored) {
  Site site;
  ASSERT_TRUE(site.ready());
  Installation inst(site);
  inst.Enqueue({1011});
  {
    Bar bar(inst);
    ASSERT_TRUE(bar.RunUntilIdle());
  }
  const auto kars = [&] { return site.Requests(QStringLiteral("kar")).size(); };
  const qsizetype fetched = kars();
  inst.Enqueue({1011});
  {
    Bar bar(inst);
    ASSERT_TRUE(bar.RunUntilIdle());
    EXPECT_TRUE(bar.prompt.asked().empty());
  }
  EXPECT_EQ(kars(), fetched);
  EXPECT_TRUE(inst.Queue().empty());

  // The stored row under another title: the question, answered Нет, then Да.
  {
    jet::DBEngine engine;
    SongBase base = Open_Song_Base(engine, inst.folder(), SongBaseAccount::kDownloader, "T");
    base.db->Execute(std::string("UPDATE [") + kSongsTable + "] SET [" + kSongTitleField + "] = 'Другая'");
    Close_Song_Base(engine, base);
  }
  for (PromptAnswer answer : {PromptAnswer::kNo, PromptAnswer::kYes}) {
    inst.Enqueue({1011});
    Bar bar(inst);
    bar.prompt.Answer(answer);
    ASSERT_TRUE(bar.RunUntilIdle());
    ASSERT_EQ(bar.prompt.asked().size(), 1u);
    EXPECT_EQ(bar.prompt.asked()[0].title, QStringLiteral("Неразрешимая ситуация"));
    EXPECT_TRUE(
        bar.prompt.asked()[0].text.contains(QStringLiteral("под номером 1011 в базе уже есть песня Другая")));
    const auto rows = inst.Rows(kSongsTable);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at(kSongTitleField),
              answer == PromptAnswer::kNo ? QStringLiteral("Другая") : QStringLiteral("Калинка"));
    EXPECT_TRUE(inst.Queue().empty());
  }
  // Replaced: the new files beside the old ones' names, never over them.
  EXPECT_EQ(inst.Files(kKaraokeFolder),
            (QStringList{QStringLiteral("Калинка 2.kar"), QStringLiteral("Калинка.kar")}));
}

// The stop action during a stalled transfer: Да empties both queues and the loop idles.
TEST(Faults, StopDuringAStallEmptiesTheQueue) {
  Site site({QStringLiteral("--fault"), QStringLiteral("stall@kar:300")});
  ASSERT_TRUE(site.ready());
  Installation inst(site);
  inst.Enqueue({1011, 1021});
  inst.Enqueue({11}, kPerformerQueueTable);
  Bar bar(inst);
  ASSERT_TRUE(bar.logic.Load());
  QTimer poke;
  bool stopped = false;
  QObject::connect(&poke, &QTimer::timeout, [&] {
    if (stopped || bar.view.file_values.empty() || bar.view.file_values.back() == 0) return;
    stopped = true;
    bar.prompt.Answer(PromptAnswer::kNo);
    bar.logic.StopAction();  // Нет changes nothing
    EXPECT_FALSE(bar.logic.state().Transfer_Done);
    bar.prompt.Answer(PromptAnswer::kYes);
    bar.logic.StopAction();
  });
  poke.start(10);
  bar.logic.SetIdleHook([&] {
    if (stopped) bar.logic.CloseAction(false);
  });
  bar.logic.Run();
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(inst.Queue().empty());
  EXPECT_TRUE(inst.Queue(kPerformerQueueTable).empty());
  EXPECT_FALSE(bar.logic.state().Stop_Requested);
  EXPECT_EQ(bar.view.labels[BarLabel::kBaseOperation], QStringLiteral("Ожидание"));
  EXPECT_EQ(bar.view.labels[BarLabel::kStack], QStringLiteral("Очередь: нет"));
  EXPECT_EQ(bar.forms.download_errors, 0);
}

// A stop that comes in while no fetch runs: during the start-up synchronization, between a song's
// karaoke file and its lyrics, while its lyrics file is written. The song is dropped with the
// emptied queue, nothing of it stays, and the loop idles with the stop taken (a stop still set
// would end the next repair's first failed fetch).
TEST(Faults, StopOutsideAFetchIsTakenByTheLoop) {
  enum class When { kSynchronization, kBeforeLyrics, kLyricsWrite };
  const struct {
    const char* name;
    When when;
  } cases[] = {{"synchronization", When::kSynchronization},
               {"before the lyrics", When::kBeforeLyrics},
               {"lyrics write", When::kLyricsWrite}};
  Site site;
  ASSERT_TRUE(site.ready());
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Installation inst(site);
    inst.Enqueue({1011});
    Bar bar(inst);
    bar.prompt.Answer(PromptAnswer::kYes);
    bool stopped = false;
    auto stop = [&] {
      if (stopped) return;
      stopped = true;
      bar.logic.StopAction();
    };
    bar.view.on_label = [&](BarLabel label, const QString& text) {
      if (label != BarLabel::kSubOperation) return;
      if ((k.when == When::kSynchronization && text == QStringLiteral("Загрузка новых данных")) ||
          (k.when == When::kBeforeLyrics && text.startsWith(QStringLiteral("Загрузка текста песни"))))
        stop();
    };
    bar.files.fail = [&](const QString& path) {
      if (k.when == When::kLyricsWrite && path.contains(QStringLiteral("/Lyrics/"))) stop();
      return false;
    };
    const qsizetype lyrics_requests = site.Requests(QStringLiteral("lyrics")).size();
    ASSERT_TRUE(bar.logic.Load());
    std::optional<bool> stop_at_idle;
    bar.logic.SetIdleHook([&] {
      stop_at_idle = bar.logic.state().Stop_Requested;
      bar.logic.CloseAction(false);
    });
    bar.logic.Run();
    EXPECT_TRUE(stopped);
    ASSERT_EQ(bar.prompt.asked().size(), 1u);
    EXPECT_EQ(bar.prompt.asked()[0].title, QStringLiteral("Остановка загрузки"));
    EXPECT_EQ(stop_at_idle, std::optional<bool>(false));
    EXPECT_EQ(Songs(inst), 0u);
    EXPECT_TRUE(inst.Queue().empty());
    EXPECT_TRUE(inst.Files(kKaraokeFolder).isEmpty()) << inst.Files(kKaraokeFolder).join(u' ').toStdString();
    EXPECT_TRUE(inst.Files(kLyricsFolder).isEmpty()) << inst.Files(kLyricsFolder).join(u' ').toStdString();
    if (k.when != When::kLyricsWrite) {
      EXPECT_EQ(site.Requests(QStringLiteral("lyrics")).size(), lyrics_requests);
    }
    EXPECT_EQ(bar.view.labels[BarLabel::kBaseOperation], QStringLiteral("Ожидание"));
    EXPECT_EQ(bar.view.labels[BarLabel::kStack], QStringLiteral("Очередь: нет"));
  }
}

// A close (SIGTERM, the session's end) while a message is up: the step that asked goes no
// further, the closed bases are not touched, the task stays.
TEST(Faults, CloseWhileAMessageIsUpEndsTheStep) {
  const struct {
    const char* fault;
    const char* title;       // the message up when the close comes in
    PromptAnswer answer;     // what it is answered all the same
    const char* fail_write;  // a write that fails, or ""
  } cases[] = {{"404@kar:all", "Downloader", PromptAnswer::kOk, ""},
               {"", "Диск переполнен", PromptAnswer::kRetry, "Karaoke/"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.title);
    Site site(*k.fault ? QStringList{QStringLiteral("--fault"), QString::fromLatin1(k.fault)}
                       : QStringList{});
    ASSERT_TRUE(site.ready());
    Installation inst(site);
    inst.Enqueue({1011});
    Bar bar(inst);
    bar.prompt.Answer(k.answer);
    bar.prompt.on_message = [&](const QString& title) {
      if (title == QString::fromUtf8(k.title)) bar.logic.CloseAction(false);
    };
    bar.files.fail = [&](const QString& path) {
      return *k.fail_write && path.contains(QString::fromUtf8(k.fail_write));
    };
    ASSERT_TRUE(bar.RunUntilIdle());
    ASSERT_EQ(bar.prompt.asked().size(), 1u);
    EXPECT_TRUE(bar.view.closed);
    EXPECT_EQ(Songs(inst), 0u);
    EXPECT_EQ(inst.Queue(), std::vector<int64_t>{1011});
    EXPECT_TRUE(inst.Files(kKaraokeFolder).isEmpty());
    EXPECT_TRUE(inst.Files(kLyricsFolder).isEmpty());
  }
}

// A close while the first start's connection dialog is up: the load opens nothing, shows no page.
TEST(Faults, CloseDuringTheFirstConnectionDialogOpensNothing) {
  Site site;
  ASSERT_TRUE(site.ready());
  Installation inst(site);
  Write_Setting(inst.Settings(), QStringLiteral("Proxy"), QStringLiteral("ConnectionType"),
                QStringLiteral("First start"));
  Bar bar(inst);
  bar.forms.on_proxy_form = [&] { bar.logic.CloseAction(false); };
  EXPECT_FALSE(bar.logic.Load());
  EXPECT_EQ(bar.forms.proxy_forms, 1);
  EXPECT_TRUE(bar.view.closed);
  EXPECT_TRUE(bar.view.bar_page.isEmpty());
  bar.logic.Run();  // returns at once
}

}  // namespace
}  // namespace singara::bar
