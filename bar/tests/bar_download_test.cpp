// The downloader's logic end to end, headless: a real installation, singara-demo-site as a
// process on loopback, scripted prompts and forms, the fake clock.
#include <QFile>

#include "bar_fixture.h"
#include "demo_data/catalogue.h"
#include "jet/status.h"

namespace singara::bar {
namespace {

using testing::Bar;
using testing::Installation;
using testing::Read;
using testing::Site;

QString SongLink(const Site& site, int server, int number) {
  return site.root(server) + QStringLiteral("index.htm?id_m=") + QString::number(number);
}

std::map<std::string, QString> SongRow(const Installation& inst, int64_t id) {
  for (const auto& row : inst.Rows(kSongsTable))
    if (row.at(kSongNumberField).toLongLong() == id) return row;
  return {};
}

// Songs of the site's both servers, dropped, handed over before the bar was ready and pasted,
// become rows and files byte-equal to the site's; both catalogues are merged; the queue ends
// empty; every request carries the header block; the working files are gone after the close.
TEST(Download, SongsOfBothServersBecomeRowsAndFiles) {
  Site site({QStringLiteral("--servers"), QStringLiteral("2")});
  ASSERT_TRUE(site.ready());
  Installation inst(site, 2);
  Bar bar(inst);
  ASSERT_TRUE(bar.logic.Load());
  const demo::Catalogue one = demo::SampleCatalogue(1), two = demo::SampleCatalogue(2);
  const int mirrored = two.songs.front().site_number;
  EXPECT_FALSE(bar.logic.Drop(SongLink(site, 1, 101)));  // not ready yet
  bar.logic.HandOver(SongLink(site, 1, 101) + QStringLiteral("\r\nнет ссылки\n") +
                     SongLink(site, 2, mirrored));
  bool dropped = false;
  bar.logic.SetIdleHook([&] {
    if (!dropped) {
      dropped = true;
      EXPECT_TRUE(bar.logic.Drop(SongLink(site, 1, 122) + QStringLiteral("&skins=x")));
      return;
    }
    bar.logic.CloseAction();
  });
  bar.logic.Run();
  EXPECT_TRUE(bar.prompt.asked().empty()) << bar.prompt.asked().front().text.toStdString();

  // Catalogues of both servers.
  EXPECT_EQ(inst.Rows(kPerformersTable).size(), one.performers.size() + two.performers.size());
  EXPECT_EQ(inst.Rows(kComposersTable).size(), one.composers.size() + two.composers.size());
  EXPECT_EQ(inst.Rows(kLyricistsTable).size(), one.lyricists.size() + two.lyricists.size());
  EXPECT_EQ(
      Read_Setting(inst.Settings(), QStringLiteral("General"), QStringLiteral("Last_Update 2"), QString()),
      demo::DayFirst(two.newest));

  // Songs: 1011, 1221 ("Дождик/Радуга"), mirrored × 10 + 2.
  const struct {
    int server, number;
    QString file;
  } songs[] = {// The mirror's first song is Калинка too; 1012 comes before 1011 and keeps the plain name.
               {1, 101, QStringLiteral("Калинка 2")},
               {1, 122, QStringLiteral("Дождик_Радуга")},
               {2, mirrored, QStringLiteral("Калинка")}};
  ASSERT_EQ(mirrored, 101);
  for (const auto& s : songs) {
    const auto row = SongRow(inst, s.number * 10 + s.server);
    ASSERT_FALSE(row.empty()) << s.number;
    const demo::Song* song = (s.server == 1 ? one : two).song(s.number);
    EXPECT_EQ(row.at(kSongTitleField), song->title);
    EXPECT_EQ(row.at(kKaraokeFileField), s.file + QStringLiteral(".kar"));
    EXPECT_EQ(row.at(kLyricsFileField), s.file + QStringLiteral(".txt"));
    EXPECT_EQ(row.at(kPerformerField).toLongLong(), song->performer * 10 + s.server);
    EXPECT_EQ(row.at(kServerField).toInt(), s.server);
    EXPECT_EQ(Read(inst.File(QStringLiteral("Karaoke/") + s.file + QStringLiteral(".kar"))),
              Site::Get(site.root(s.server) + QStringLiteral("Files/Kar/") + QString::number(s.number) +
                        QStringLiteral(".kar")));
    EXPECT_EQ(Read(inst.File(QStringLiteral("Lyrics/") + s.file + QStringLiteral(".txt"))),
              demo::LyricsFile(*song));
  }
  EXPECT_EQ(inst.Rows(kSongsTable).size(), 3u);
  EXPECT_TRUE(inst.Queue().empty());
  EXPECT_EQ(bar.view.labels[BarLabel::kStack], QStringLiteral("Очередь: нет"));
  EXPECT_EQ(bar.forms.exit_forms, 0);  // the queue was empty at the close

  // The header block: ours for the info and catalogue pages, the browser's for the rest.
  for (const QString& line : site.Log()) {
    if (line.contains(QStringLiteral("user-agent=\"Mozilla/5.0\""))) continue;  // the test's own fetches
    const bool ours =
        line.contains(QStringLiteral("page=song ")) || line.contains(QStringLiteral("page=catalogue "));
    EXPECT_TRUE(line.contains(ours ? QStringLiteral("user-agent=\"Singara: Downloader\"")
                                   : QStringLiteral("user-agent=\"Mozilla/4.04 [en] (Win95; I ;Nav)\"")))
        << line.toStdString();
    EXPECT_TRUE(line.contains(QStringLiteral("referer=\"http://") + QUrl(site.root(1)).authority() + u'"'))
        << line.toStdString();
    EXPECT_TRUE(line.contains(QStringLiteral("accept-language=\"ru,") + QLatin1String(kClientTag1) +
                              QStringLiteral(";q=0.4,") + QLatin1String(kClientTag2) + u'"'));
    EXPECT_TRUE(line.contains(QStringLiteral("accept=\"*/*\"")));
  }
  EXPECT_TRUE(QDir(inst.folder()).entryList({QStringLiteral("*.tmp")}, QDir::Files).isEmpty());
}

// Start_Init: the queue line counts the pages still to fetch; a second start finds the recorded
// dates not older than the site's and fetches no catalogue.
TEST(Download, SynchronizationCountsPagesAndSkipsKnownData) {
  Site site({QStringLiteral("--servers"), QStringLiteral("2")});
  ASSERT_TRUE(site.ready());
  Installation inst(site, 2);
  {
    Bar bar(inst);
    ASSERT_TRUE(bar.logic.Load());
    bar.logic.Start_Init();
    std::vector<QString> counts;
    for (const QString& line : bar.view.stack_lines)
      if (line.endsWith(QStringLiteral(" файлов"))) counts.push_back(line);
    EXPECT_EQ(counts, (std::vector<QString>{
                          QStringLiteral("Очередь: 4 файлов"), QStringLiteral("Очередь: 4 файлов"),
                          QStringLiteral("Очередь: 3 файлов"), QStringLiteral("Очередь: 2 файлов"),
                          QStringLiteral("Очередь: 2 файлов"), QStringLiteral("Очередь: 1 файлов"),
                          QStringLiteral("Очередь: 0 файлов"), QStringLiteral("Очередь: нет файлов")}));
    EXPECT_EQ(bar.view.labels[BarLabel::kSubOperation], QStringLiteral("Готов"));
    bar.logic.CloseAction(false);
  }
  EXPECT_EQ(site.Requests(QStringLiteral("catalogue")).size(), 2);
  {
    Bar bar(inst);
    ASSERT_TRUE(bar.logic.Load());
    bar.logic.Start_Init();
    bar.logic.CloseAction(false);
  }
  EXPECT_EQ(site.Requests(QStringLiteral("slast")).size(), 4);
  EXPECT_EQ(site.Requests(QStringLiteral("catalogue")).size(), 2);
}

// The bar closed while the synchronization waits on events (SIGTERM, the session's end): the
// catalogue just read is not merged into the closed base and no later step runs.
TEST(Download, CloseDuringTheSynchronizationEndsIt) {
  Site site;
  ASSERT_TRUE(site.ready());
  Installation inst(site);
  Bar bar(inst);
  ASSERT_TRUE(bar.logic.Load());
  // The queue line that follows the catalogue page's arrival.
  bar.view.on_label = [&](BarLabel label, const QString&) {
    if (label == BarLabel::kStack &&
        bar.view.labels[BarLabel::kSubOperation] == QStringLiteral("Загрузка новых данных"))
      bar.logic.CloseAction(false);
  };
  bar.logic.Run();
  EXPECT_TRUE(bar.view.closed);
  EXPECT_TRUE(inst.Rows(kPerformersTable).empty());
  EXPECT_EQ(Read_Setting(inst.Settings(), QStringLiteral("General"), QStringLiteral("Last_Update 1"),
                         QStringLiteral("none")),
            QStringLiteral("none"));
}

// The drop handler's rules, each against a fresh queue line.
TEST(Download, DropsQueueEachSongOnceAndOnlyWhatTheyShould) {
  Site site;
  ASSERT_TRUE(site.ready());
  Installation inst(site);
  QFile wav(inst.File(QStringLiteral("Add.wav")));
  ASSERT_TRUE(wav.open(QIODevice::WriteOnly));
  wav.close();
  Bar bar(inst);
  ASSERT_TRUE(bar.logic.Load());
  bar.logic.Start_Init();
  bar.logic.mutable_state().Is_Ready = true;
  const QString link = SongLink(site, 1, 1234);
  EXPECT_TRUE(bar.logic.Drop(link));
  EXPECT_TRUE(bar.logic.Drop(link));
  EXPECT_EQ(inst.Queue(), std::vector<int64_t>{12341});
  EXPECT_EQ(bar.view.sounds, 2);
  EXPECT_EQ(bar.view.labels[BarLabel::kStack], QStringLiteral("Очередь:  1 песня"));
  EXPECT_TRUE(bar.logic.state().Has_Tasks);

  // Refused: other sites, numbers beyond 32 bits, performer links without master mode, plain text.
  const QString refused[] = {
      QStringLiteral("http://elsewhere.example/index.htm?id_m=5"),
      site.root() + QStringLiteral("index.htm?id_m=999999999999"),
      site.root() + QStringLiteral("index.htm?id_m=214748365"),  // × 10 + 1 is beyond 32 bits
      site.root() + QStringLiteral("index.htm?get_id_o=123&x=1"),
      QString(1 << 20, u'ж'),
  };
  for (const QString& r : refused) EXPECT_TRUE(bar.logic.Drop(r));
  EXPECT_EQ(inst.Queue(), std::vector<int64_t>{12341});
  EXPECT_TRUE(inst.Queue(kPerformerQueueTable).empty());
  EXPECT_EQ(bar.view.sounds, 2);

  // Master mode takes performer links ("get_id_o=" read as "get_id_r=").
  bar.logic.mutable_state().Master_Mode = true;
  EXPECT_TRUE(bar.logic.Drop(site.root() + QStringLiteral("INDEX.HTM?GET_ID_O=123&x=1")));
  EXPECT_EQ(inst.Queue(kPerformerQueueTable), std::vector<int64_t>{1231});

  int digit = 0;
  QString root;
  int64_t number = -1;
  EXPECT_TRUE(bar.logic.Execute_Server_and_ID(12341, &digit, &root, &number));
  EXPECT_EQ(digit, 1);
  EXPECT_EQ(number, 1234);
  EXPECT_EQ(root, site.root());
  EXPECT_TRUE(bar.logic.Execute_Server_and_ID(1, &digit, &root, &number));
  EXPECT_EQ(number, 0);
  EXPECT_FALSE(bar.logic.Execute_Server_and_ID(12345, &digit, &root, &number));
  bar.logic.CloseAction(false);
  // The queue survives the end.
  EXPECT_EQ(inst.Queue(), std::vector<int64_t>{12341});
}

// A performer entry is expanded first, songs highest first; songs already stored or queued are
// not queued again.
TEST(Download, PerformerCatalogueFirstThenSongsHighestFirst) {
  Site site;
  ASSERT_TRUE(site.ready());
  Installation inst(site);
  const demo::Catalogue c = demo::SampleCatalogue(1);
  const demo::Song& song = c.songs.front();
  inst.Enqueue({song.performer * 10 + 1}, kPerformerQueueTable);
  inst.Enqueue({1211, 5611 % 10 == 1 ? 1011 : 1011});
  Bar bar(inst);
  ASSERT_TRUE(bar.logic.Load());
  bar.logic.SetIdleHook([&] { bar.logic.CloseAction(false); });
  bar.logic.Run();
  std::vector<int64_t> expected = {1011, 1211};
  for (const demo::Song& s : c.songs)
    if (s.performer == song.performer) expected.push_back(s.site_number * 10 + 1);
  std::sort(expected.begin(), expected.end());
  expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
  std::vector<int64_t> stored;
  for (const auto& row : inst.Rows(kSongsTable)) stored.push_back(row.at(kSongNumberField).toLongLong());
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ(stored, expected);
  // Order of the information pages: the performer's catalogue, then the highest numbers first.
  const QStringList log = site.Log();
  QStringList order;
  for (const QString& line : log)
    if (line.contains(QStringLiteral(" page=song ")) || line.contains(QStringLiteral(" page=performer ")))
      order << line.section(QStringLiteral("target=\""), 1).section(u'"', 0, 0);
  ASSERT_FALSE(order.isEmpty());
  EXPECT_TRUE(order.front().contains(QStringLiteral("get_id_r="))) << order.front().toStdString();
  std::vector<int> numbers;
  for (const QString& t : order.mid(1)) numbers.push_back(t.section(QStringLiteral("id_m="), 1).toInt());
  EXPECT_TRUE(std::is_sorted(numbers.rbegin(), numbers.rend()));
}

}  // namespace
}  // namespace singara::bar
