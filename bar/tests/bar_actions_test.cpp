// The user's actions beyond downloading, headless: the base repair, the connection rules, the
// close action with its exit choices, the move to the other edge, the start site.
#include <QFile>

#include "bar_fixture.h"
#include "demo_data/catalogue.h"

namespace singara::bar {
namespace {

using testing::Bar;
using testing::Installation;
using testing::Read;
using testing::Site;

void RunBaseSql(const Installation& inst, const std::string& sql) {
  jet::DBEngine engine;
  SongBase base = Open_Song_Base(engine, inst.folder(), SongBaseAccount::kDownloader, "T");
  base.db->Execute(sql);
  Close_Song_Base(engine, base);
}

// Deleted files of stored songs return byte-equal under the names the base holds; present ones
// (in any letter case) are not fetched; names that could leave their folder are skipped.
TEST(Repair, RestoresMissingFilesOnly) {
  Site site;
  ASSERT_TRUE(site.ready());
  Installation inst(site);
  inst.Enqueue({1011, 1031, 1041, 1051});
  {
    Bar bar(inst);
    ASSERT_TRUE(bar.RunUntilIdle());
  }
  const QString kar = inst.File(QStringLiteral("Karaoke/Калинка.kar"));
  const QString txt = inst.File(QStringLiteral("Lyrics/Коробейники.txt"));
  const QByteArray kar_bytes = Read(kar), txt_bytes = Read(txt);
  ASSERT_TRUE(QFile::remove(kar));
  ASSERT_TRUE(QFile::remove(txt));
  // Another letter case is the same file.
  ASSERT_TRUE(QFile::rename(inst.File(QStringLiteral("Karaoke/Тонкая рябина.kar")),
                            inst.File(QStringLiteral("Karaoke/ТОНКАЯ РЯБИНА.KAR"))));
  // A row whose names would leave their folders.
  RunBaseSql(inst, std::string("UPDATE [") + kSongsTable + "] SET [" + kKaraokeFileField +
                       "] = '../x.kar', [" + kLyricsFileField + "] = 'a/b.txt' WHERE [" + kSongNumberField +
                       "] = 1051");
  const qsizetype kar_requests = site.Requests(QStringLiteral("kar")).size();
  const qsizetype lyrics_requests = site.Requests(QStringLiteral("lyrics")).size();

  Bar bar(inst);
  ASSERT_TRUE(bar.logic.Load());
  int idles = 0;
  bar.logic.SetIdleHook([&] {
    if (++idles == 1)
      bar.logic.RepairAction();  // as the click does, inside the idle wait
    else
      bar.logic.CloseAction();
  });
  bar.logic.Run();
  EXPECT_EQ(Read(kar), kar_bytes);
  EXPECT_EQ(Read(txt), txt_bytes);
  EXPECT_EQ(site.Requests(QStringLiteral("kar")).size(), kar_requests + 1);
  EXPECT_EQ(site.Requests(QStringLiteral("lyrics")).size(), lyrics_requests + 1);
  EXPECT_EQ(bar.logic.repair_skipped(), 2);
  EXPECT_FALSE(QFile::exists(inst.File(QStringLiteral("x.kar"))));
  EXPECT_FALSE(QFile::exists(inst.File(QStringLiteral("Lyrics/a"))));
  EXPECT_TRUE(bar.prompt.asked().empty());
}

TEST(Repair, EmptyBaseShowsNoProgressAndNotWhileBusy) {
  Site site;
  ASSERT_TRUE(site.ready());
  Installation inst(site);
  Bar bar(inst);
  ASSERT_TRUE(bar.logic.Load());
  bar.logic.RepairAction();  // not ready: nothing
  EXPECT_TRUE(bar.view.labels[BarLabel::kBaseOperation].isEmpty());
  bar.logic.SetIdleHook([&] {
    bar.view.shown[BarProgress::kQueue] = false;
    bar.logic.RepairAction();
    EXPECT_EQ(bar.view.labels[BarLabel::kBaseOperation], QStringLiteral("Проверка целостности базы"));
    EXPECT_EQ(bar.view.labels[BarLabel::kSubOperation], QStringLiteral("Проверка"));
    EXPECT_FALSE(bar.view.shown[BarProgress::kQueue]);
    bar.logic.CloseAction();
  });
  bar.logic.Run();
}

// Proxy_Form's load and OK rules over the settings file.
TEST(Proxy, LoadAndOkRules) {
  QTemporaryDir dir;
  const QString ini = dir.filePath(QStringLiteral("Singara.ini"));
  auto type = [&] {
    return Read_Setting(ini, QStringLiteral("Proxy"), QStringLiteral("ConnectionType"), QString());
  };
  // First start: the system's proxy makes it "IE", none makes it "Direct".
  ProxyChoice c = Proxy_Form_Load(ini, QStringLiteral("proxy.local:8080"));
  EXPECT_EQ(c.option, 1);
  EXPECT_EQ(c.name, QStringLiteral("proxy.local"));
  EXPECT_EQ(c.port, QStringLiteral("8080"));
  EXPECT_FALSE(c.texts_enabled());
  EXPECT_EQ(type(), QStringLiteral("IE"));
  c = Proxy_Form_Load(ini, QString());
  EXPECT_EQ(c.option, 0);
  EXPECT_EQ(type(), QStringLiteral("Direct"));
  // OK on option 1 without a system proxy falls back to option 0.
  c = Proxy_Form_OK(ini, {1, QStringLiteral("x"), QStringLiteral("1")}, QString());
  EXPECT_EQ(c.option, 0);
  EXPECT_TRUE(c.name.isEmpty());
  EXPECT_EQ(type(), QStringLiteral("Direct"));
  // Option 2 stores the named proxy, even a port that is no number; the load shows it again.
  Proxy_Form_OK(ini, {2, QStringLiteral("gate"), QStringLiteral("abc")}, QStringLiteral("proxy.local:8080"));
  EXPECT_EQ(type(), QStringLiteral("Specific"));
  c = Proxy_Form_Load(ini, QStringLiteral("proxy.local:8080"));
  EXPECT_EQ(c.option, 2);
  EXPECT_EQ(c.name, QStringLiteral("gate"));
  EXPECT_EQ(c.port, QStringLiteral("abc"));
  EXPECT_TRUE(c.texts_enabled());
}

// The system proxy comes from http_proxy as host:port, never with its user and password.
TEST(Proxy, SystemProxyFromTheEnvironment) {
  Site site;
  ASSERT_TRUE(site.ready());
  Installation inst(site);
  Bar bar(inst);
  ASSERT_TRUE(bar.logic.Load());
  const QByteArray saved = qgetenv("http_proxy");
  const std::pair<const char*, const char*> cases[] = {{"http://u:p@gate.example:3128/", "gate.example:3128"},
                                                       {"http://[::1]:3128", "[::1]:3128"}};
  for (const auto& [value, want] : cases) {
    qputenv("http_proxy", value);
    qunsetenv("no_proxy");
    EXPECT_EQ(bar.logic.SystemProxy().toStdString(), want) << value;
  }
  qputenv("http_proxy", "%%%garbage");
  EXPECT_FALSE(bar.logic.SystemProxy().contains(QStringLiteral("%")));
  qunsetenv("http_proxy");
  EXPECT_TRUE(bar.logic.SystemProxy().isEmpty());
  if (!saved.isEmpty()) qputenv("http_proxy", saved);
  bar.logic.CloseAction(false);
}

// The first start shows the connection dialog once and goes on with what it left.
TEST(Proxy, FirstStartShowsTheDialogOnce) {
  Site site;
  ASSERT_TRUE(site.ready());
  Installation inst(site);
  Write_Setting(inst.Settings(), QStringLiteral("Proxy"), QStringLiteral("ConnectionType"),
                QStringLiteral("First start"));
  Bar bar(inst);
  ASSERT_TRUE(bar.logic.Load());
  EXPECT_EQ(bar.forms.proxy_forms, 1);
  EXPECT_EQ(
      Read_Setting(inst.Settings(), QStringLiteral("Proxy"), QStringLiteral("ConnectionType"), QString()),
      QStringLiteral("Direct"));
  bar.logic.CloseAction(false);
}

// The close action: the exit question only with tasks; each choice leaves the queue as it says;
// "*.tmp" deleted, hidden ones (other programs' writes) kept.
TEST(Close, ExitChoicesAndWorkingFiles) {
  Site site;
  ASSERT_TRUE(site.ready());
  for (int choice : {0, 1, 2}) {
    SCOPED_TRACE(choice);
    Installation inst(site);
    inst.Enqueue({1011});
    inst.Enqueue({11}, kPerformerQueueTable);
    for (const char* name : {"exec1.tmp", "other.tmp", ".Singara.ini.x1.tmp"}) {
      QFile f(inst.File(QString::fromLatin1(name)));
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    Bar bar(inst);
    ASSERT_TRUE(bar.logic.Load());
    bar.logic.mutable_state().Has_Tasks = true;
    bar.forms.exit_answers.push_back(choice);
    bar.logic.CloseAction();
    EXPECT_EQ(bar.forms.exit_forms, 1);
    EXPECT_EQ(bar.logic.Ending(), choice != 0);
    if (choice == 0) {
      bar.logic.CloseAction(false);  // SIGTERM: unasked, keeping the tasks
      EXPECT_EQ(bar.forms.exit_forms, 1);
    }
    EXPECT_EQ(inst.Queue(), choice == 2 ? std::vector<int64_t>{} : std::vector<int64_t>{1011});
    EXPECT_EQ(inst.Queue(kPerformerQueueTable),
              choice == 2 ? std::vector<int64_t>{} : std::vector<int64_t>{11});
    EXPECT_FALSE(QFile::exists(inst.File(QStringLiteral("exec1.tmp"))));
    EXPECT_FALSE(QFile::exists(inst.File(QStringLiteral("other.tmp"))));
    EXPECT_TRUE(QFile::exists(inst.File(QStringLiteral(".Singara.ini.x1.tmp"))));
    EXPECT_TRUE(bar.view.closed);
  }
}

// The move to the other edge writes the setting each time; two moves end where they began.
TEST(Move, OtherEdgeAndBack) {
  Site site;
  ASSERT_TRUE(site.ready());
  Installation inst(site);
  Bar bar(inst);
  ASSERT_TRUE(bar.logic.Load());
  EXPECT_TRUE(bar.logic.state().At_Bottom);  // no DownloaderPosition
  bar.logic.MoveAction();
  EXPECT_EQ(Read_Setting(inst.Settings(), QStringLiteral("General"), QStringLiteral("DownloaderPosition"),
                         QString()),
            QStringLiteral("Top"));
  bar.logic.MoveAction();
  EXPECT_EQ(Read_Setting(inst.Settings(), QStringLiteral("General"), QStringLiteral("DownloaderPosition"),
                         QString()),
            QStringLiteral("Bottom"));
  EXPECT_EQ(bar.view.docked, (std::vector<bool>{false, true}));
  EXPECT_TRUE(bar.view.bar_visible);
  // Only the exact "Top" docks at the top.
  Write_Setting(inst.Settings(), QStringLiteral("General"), QStringLiteral("DownloaderPosition"),
                QStringLiteral("top"));
  bar.logic.CloseAction(false);
  Bar again(inst);
  ASSERT_TRUE(again.logic.Load());
  EXPECT_TRUE(again.logic.state().At_Bottom);
  again.logic.StartSiteAction();
  EXPECT_EQ(again.view.opened, (std::vector<QString>{again.logic.sites().MainRoot()}));
  EXPECT_FALSE(QFile::exists(inst.File(QStringLiteral("Temp.url"))));
  again.logic.CloseAction(false);
}

}  // namespace
}  // namespace singara::bar
