// The build of an update on the serving computer: the marks, the update base, the choice's
// result, the copy over several diskettes, and the failures of the request and the disks.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QTemporaryDir>
#include <map>

#include "disk_mounts.h"
#include "scripted_prompt.h"
#include "synchro_fixture.h"

namespace singara::testing {
namespace {

// The rows of `sql` over the base file `path` (unsecured), first column as text.
std::vector<std::string> BaseColumn(const QString& path, const std::string& sql) {
  jet::DBEngine engine;
  auto db = engine.DefaultWorkspace().OpenDatabase(path.toStdString());
  std::vector<std::string> out;
  {
    auto rs = db->OpenRecordset(sql, jet::RecordsetType::kSnapshot);
    for (; !rs->Eof(); rs->MoveNext()) out.push_back(rs->Fields(0).Value().AsText());
  }
  db->Close();
  return out;
}

struct BuildSetup {
  Installation server{true};  // servers 1 and 2 with their sample songs
  QTemporaryDir request_disk, target;
  Volumes volumes;
  Scripted_Prompt prompt;
  RecordingBuildView view;

  BuildSetup() {
    prompt.SetUnexpectedHandler([](const std::string& what) { ADD_FAILURE() << what; });
  }
  void Request(const QByteArray& bytes) {
    WriteAll(request_disk.filePath(QStringLiteral("UpdateQuery.txt")), bytes);
  }
  void Build(Volumes* with = nullptr) {
    UpdateBuilder((server.folder()), with ? *with : volumes, prompt, view)
        .Command2_Click(Volumes::Folder(request_disk.path()), Volumes::Folder(target.path()), target.path());
  }
  std::vector<std::string> UpdateSongs(const char* column = "[Номер песни]") {
    return BaseColumn(target.filePath(QStringLiteral("Update.mdb")),
                      std::string("SELECT ") + column + " FROM [Список песен]");
  }
};

TEST(UpdateBuilder, RoundOfAReceiverWithoutSongs) {
  Installation receiver(false);
  BuildSetup s;
  WriteRequest(receiver, s.request_disk.path());
  s.Build();
  EXPECT_EQ(s.view.status(), QStringLiteral("Копирование обновлений завершено успешно."));
  EXPECT_FALSE(s.view.main_enabled);
  EXPECT_TRUE(s.view.exit_enabled);
  EXPECT_TRUE(s.prompt.asked().empty());
  for (const char* stage :
       {"Инициализация...", "Формирование обновления - 1-й этап", "Идет занесение в базу обновлений",
        "Формирование обновления - 2-й этап", "Формирование обновления - 3-й этап",
        "Формирование обновления - 4-й этап", "Формирование обновления - 8-й этап", "Обновления выбраны",
        "Копирование обновлений"})
    EXPECT_TRUE(s.view.statuses.contains(QString::fromUtf8(stage))) << stage;
  // Every song of both servers, Выбор set, and each song's two files byte-equal beside the base.
  const std::vector<std::string> all = s.server.Column("SELECT [Номер песни] FROM [Список песен]");
  EXPECT_EQ(s.UpdateSongs(), all);
  for (const std::string& v : s.UpdateSongs("[Выбор]")) EXPECT_EQ(v, "True");
  const QString update = s.target.filePath(QStringLiteral("Update.mdb"));
  EXPECT_EQ(BaseColumn(update, "SELECT [Исполнитель] FROM [Исполнитель]"),
            s.server.Column("SELECT [Исполнитель] FROM [Исполнитель]"));
  EXPECT_EQ(BaseColumn(update, "SELECT [Поэт] FROM [Авторы слов] ORDER BY [Поэт]"),
            s.server.Column("SELECT DISTINCT [Поэт] FROM [Список песен] ORDER BY [Поэт]"));
  const auto kar = s.server.Column("SELECT [Karaoke файл] FROM [Список песен]");
  const auto txt = s.server.Column("SELECT [Текстовый файл] FROM [Список песен]");
  QStringList expected{QStringLiteral("Update.mdb")};
  for (size_t i = 0; i < kar.size(); ++i) {
    const QString k = QString::fromStdString(kar[i]), t = QString::fromStdString(txt[i]);
    expected << k << t;
    EXPECT_EQ(ReadAll(s.target.filePath(k)), ReadAll(s.server.Path(QStringLiteral("Karaoke/") + k)));
    EXPECT_EQ(ReadAll(s.target.filePath(t)), ReadAll(s.server.Path(QStringLiteral("Lyrics/") + t)));
  }
  expected.sort();
  EXPECT_EQ(FilesIn(s.target.path()), expected);
}

TEST(UpdateBuilder, MarksFollowTheRequestOnly) {
  BuildSetup s;
  // Songs of server 2 were marked by an earlier build; the request names server 1 and two of its songs.
  s.server.Execute({"UPDATE [Список песен] SET [Выбор] = True"});
  const auto ones = s.server.Column("SELECT [Номер песни] FROM [Список песен] WHERE [Сервер] = 1");
  ASSERT_GT(ones.size(), 3u);
  s.Request(" 1 \r\n 1 \r\n " + QByteArray(ones[0].c_str()) + " \r\n" + QByteArray(ones[1].c_str()) +
            "\r\n\r\n");
  s.Build();
  const auto offered = s.UpdateSongs();
  EXPECT_EQ(offered.size(), ones.size() - 2);
  for (const std::string& n : offered) EXPECT_EQ(n.back(), '1');
  EXPECT_EQ(
      s.server.Column("SELECT [Номер песни] FROM [Список песен] WHERE [Выбор] = False AND [Сервер] = 1"),
      (std::vector<std::string>{ones[0], ones[1]}));
  // Server 2's marks are left as they were.
  EXPECT_TRUE(
      s.server.Column("SELECT [Номер песни] FROM [Список песен] WHERE [Выбор] = False AND [Сервер] = 2")
          .empty());
}

TEST(UpdateBuilder, NothingToOfferWritesNoUpdate) {
  struct Case {
    const char* name;
    std::function<void(BuildSetup&)> prepare;
  };
  const Case cases[] = {
      {"server without songs", [](BuildSetup& s) { s.Request(" 1 \r\n 7 \r\n"); }},
      {"request has every song",
       [](BuildSetup& s) {
         QByteArray r = " 1 \r\n 2 \r\n";
         for (const auto& n : s.server.Column("SELECT [Номер песни] FROM [Список песен] WHERE [Сервер] = 2"))
           r += QByteArray(n.c_str()) + "\r\n";
         s.Request(r);
       }},
      {"every song unchecked",
       [](BuildSetup& s) {
         s.Request(" 1 \r\n 1 \r\n");
         s.view.choose = [](ChoiceLogic& c) {
           c.Command4_Click();
           c.Command1_Click();
           return true;
         };
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BuildSetup s;
    c.prepare(s);
    s.Build();
    EXPECT_EQ(s.view.status(), QStringLiteral("Обновлений нет"));
    EXPECT_TRUE(s.view.main_enabled && s.view.exit_enabled);
    EXPECT_TRUE(FilesIn(s.target.path()).isEmpty());
  }
}

// Makes the song base of `inst` anew without its enforced relationships (every row copied, secured
// by the same workgroup), so that a row a song refers to can be taken away, as a base damaged by
// another program may have it.
void DropRelationships(Installation& inst) {
  const QString fresh = inst.Path(QStringLiteral("Unrelated.mdb"));
  {
    jet::DBEngine engine;
    auto out = engine.DefaultWorkspace().CreateDatabase(fresh.toStdString());
    CreateTables(*out, SongBaseLayout(), false);
    SongBase in = Open_Song_Base(engine, inst.folder(), SongBaseAccount::kDownloader, "New");
    for (const TableLayout& t : SongBaseLayout()) {
      auto from = in.db->OpenRecordset(t.name, jet::RecordsetType::kSnapshot);
      auto to = out->OpenRecordset(t.name, jet::RecordsetType::kTable);
      for (; !from->Eof(); from->MoveNext()) {
        to->AddNew();
        for (int i = 0; i < from->FieldCount(); ++i) to->Fields(i).SetValue(from->Fields(i).Value());
        to->Update();
      }
    }
    Close_Song_Base(engine, in);
    jet::DBEngine securing;
    securing.SecureDatabase(*out, inst.Path(QStringLiteral("Secured.mdw")).toStdString());
    out->Close();
  }
  ASSERT_TRUE(QFile::remove(inst.Path(QStringLiteral("SingaraBase.mdb"))));
  ASSERT_TRUE(QFile::rename(fresh, inst.Path(QStringLiteral("SingaraBase.mdb"))));
}

TEST(UpdateBuilder, SongWithoutItsLyricistOrComposerEndsTheProgram) {
  struct Case {
    const char* table;
    const char* key;
    const char* message;
  };
  const Case cases[] = {{"Авторы слов", "Поэт", "Ошибка в базе данных, автора"},
                        {"Композиторы", "Композитор", "Ошибка в базе данных, композитора"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    BuildSetup s;
    DropRelationships(s.server);
    const std::string key = s.server
                                .Column(std::string("SELECT [") + c.key +
                                        "] FROM [Список песен] WHERE [Сервер] = 1 ORDER BY [Номер песни]")
                                .at(0);
    s.server.Execute({std::string("DELETE FROM [") + c.table + "] WHERE [" + c.key + "] = " + key});
    s.Request(" 1 \r\n 1 \r\n");
    s.prompt.Answer(PromptAnswer::kOk);
    s.Build();
    ASSERT_EQ(s.prompt.asked().size(), 1u);
    EXPECT_EQ(s.prompt.asked()[0].text, QString::fromUtf8(c.message) + QString::fromStdString(key) +
                                            QStringLiteral(" нет в таблице авторов"));
    EXPECT_TRUE(s.prompt.asked()[0].title.isEmpty());
    EXPECT_EQ(s.prompt.asked()[0].buttons, PromptButtons::kOk);
    EXPECT_TRUE(s.view.ended);
    EXPECT_EQ(s.view.choices, 0);
    EXPECT_TRUE(FilesIn(s.target.path()).isEmpty());
  }
}

TEST(UpdateBuilder, RequestDiskIsAskedForUntilCancelled) {
  BuildSetup s;
  s.prompt.Answer(PromptAnswer::kRetry).Answer(PromptAnswer::kCancel);
  s.Build();
  ASSERT_EQ(s.prompt.asked().size(), 2u);
  EXPECT_EQ(s.prompt.asked()[0].title, QStringLiteral("Неверный диск"));
  EXPECT_EQ(s.view.status(), QStringLiteral("Дайте диск с запросом на обновление."));
  EXPECT_TRUE(s.view.main_enabled && s.view.exit_enabled);
  // The request found in any letter case.
  BuildSetup t;
  WriteAll(t.request_disk.filePath(QStringLiteral("updatequery.TXT")), " 1 \r\n 1 \r\n");
  t.Build();
  EXPECT_EQ(t.view.status(), QStringLiteral("Копирование обновлений завершено успешно."));
}

TEST(UpdateBuilder, BadServerPartStopsBeforeAnyMark) {
  for (const QByteArray& bad : {QByteArray("1\r\n1a\r\n"), QByteArray("2\r\n1\r\n"), QByteArray(""),
                                QByteArray("\x00\x01garbage", 9), QByteArray("1\r\n10\r\n")}) {
    BuildSetup s;
    s.Request(bad);
    s.prompt.Answer(PromptAnswer::kOk);
    s.Build();
    ASSERT_EQ(s.prompt.asked().size(), 1u);
    EXPECT_EQ(s.prompt.asked()[0].title, QStringLiteral("Ошибка"));
    EXPECT_TRUE(s.prompt.asked()[0].text.startsWith(QStringLiteral("Фатальная ошибка ")));
    EXPECT_EQ(s.view.status(), s.prompt.asked()[0].text);
    EXPECT_TRUE(s.server.Column("SELECT [Номер песни] FROM [Список песен] WHERE [Выбор] = True").empty());
    EXPECT_TRUE(FilesIn(s.target.path()).isEmpty());
  }
}

TEST(UpdateBuilder, MissingSongFileIsAFatalRead) {
  BuildSetup s;
  s.Request(" 1 \r\n 1 \r\n");
  const auto kar = s.server.Column("SELECT [Karaoke файл] FROM [Список песен] WHERE [Сервер] = 1");
  ASSERT_TRUE(QFile::remove(s.server.Path(QStringLiteral("Karaoke/") + QString::fromStdString(kar[1]))));
  s.prompt.Answer(PromptAnswer::kOk);
  s.Build();
  ASSERT_EQ(s.prompt.asked().size(), 1u);
  EXPECT_EQ(s.prompt.asked()[0].title, QStringLiteral("Нет диска"));
  EXPECT_EQ(s.view.status(), QStringLiteral("Ошибка. Копирование обновлений не было выполнено."));
}

// A diskette of `capacity` bytes standing for the target drive; the prompt swaps it for an empty
// one at "Вставьте следующую дискету", keeping what the full one held.
struct Diskettes : Volumes {
  QString folder;
  double capacity = 0;
  double FreeBytes(const QString&) override {
    double used = 0;
    for (const QFileInfo& f : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden))
      used += static_cast<double>(f.size());
    return capacity - used;
  }
};

struct SwappingPrompt : Scripted_Prompt {
  QString folder;
  std::vector<QStringList> disks;  // what each full diskette held, in order of writing
  PromptAnswer Message(PromptIcon icon, const QString& title, const QString& text,
                       PromptButtons buttons) override {
    if (text == QStringLiteral("Вставьте следующую дискету")) {
      QStringList held;
      for (const QString& name : FilesIn(folder)) {
        held << name;
        QFile::remove(folder + u'/' + name);
      }
      disks.push_back(held);
    }
    return Scripted_Prompt::Message(icon, title, text, buttons);
  }
};

TEST(UpdateBuilder, SpreadsOverSeveralDiskettesInOrder) {
  BuildSetup s;
  s.Request(" 1 \r\n 1 \r\n");
  for (const auto& k : s.server.Column("SELECT [Karaoke файл] FROM [Список песен] WHERE [Сервер] = 1"))
    WriteAll(s.server.Path(QStringLiteral("Karaoke/") + QString::fromStdString(k)), QByteArray(40000, 'k'));
  // A first build into a folder measures the update: diskettes of a third of it, at least the base.
  s.Build();
  ASSERT_EQ(s.view.status(), QStringLiteral("Копирование обновлений завершено успешно."));
  double total = 0;
  for (const QString& name : FilesIn(s.target.path())) {
    total += static_cast<double>(QFileInfo(s.target.filePath(name)).size());
    QFile::remove(s.target.filePath(name));
  }
  Diskettes disks;
  disks.folder = s.target.path();
  disks.capacity = std::max(
      total / 3, static_cast<double>(QFileInfo(s.server.Path(QStringLiteral("Update.mdb"))).size()) + 1);
  SwappingPrompt prompt;
  prompt.folder = s.target.path();
  for (int i = 0; i < 20; ++i) prompt.Answer(PromptAnswer::kRetry);
  UpdateBuilder(s.server.folder(), disks, prompt, s.view)
      .Command2_Click(Volumes::Folder(s.request_disk.path()), Volumes::Folder(s.target.path()),
                      s.target.path());
  EXPECT_EQ(s.view.status(), QStringLiteral("Копирование обновлений завершено успешно."));
  ASSERT_GE(prompt.disks.size(), 2u);
  prompt.disks.push_back(FilesIn(s.target.path()));
  EXPECT_EQ(prompt.disks[0].first(), QStringLiteral("Update.mdb"));
  QStringList written;
  for (const QStringList& d : prompt.disks) written += d;
  const auto kar = s.server.Column("SELECT [Karaoke файл] FROM [Список песен] WHERE [Сервер] = 1");
  EXPECT_EQ(written.size(), static_cast<qsizetype>(1 + 2 * kar.size()));
  // A file larger than an empty diskette is asked for again at every Retry until Cancel.
  BuildSetup t;
  t.Request(" 1 \r\n 1 \r\n");
  Diskettes tiny;
  tiny.folder = t.target.path();
  tiny.capacity = 1000;
  t.prompt.Answer(PromptAnswer::kRetry).Answer(PromptAnswer::kRetry).Answer(PromptAnswer::kCancel);
  t.Build(&tiny);
  EXPECT_EQ(t.prompt.asked().size(), 3u);
  EXPECT_EQ(t.view.status(), QStringLiteral("Операция переноса отменена."));
  EXPECT_TRUE(t.view.main_enabled && t.view.exit_enabled);
}

TEST(UpdateBuilder, RealDisketteFullReadOnlyAndPulled) {
  if (!DiskMountsAvailable()) GTEST_SKIP() << "no mount namespace here";
  BuildSetup s;
  s.Request(" 1 \r\n 1 \r\n");
  const QString mount = s.target.filePath(QStringLiteral("a"));
  ASSERT_TRUE(MountDisk(mount, "size=1440k"));
  Drive drive = Volumes::Folder(mount);
  drive.volume = true;
  // Read-only first: "Защита от записи", Cancel.
  ASSERT_TRUE(Remount(mount, true));
  s.prompt.Answer(PromptAnswer::kCancel);
  UpdateBuilder(s.server.folder(), s.volumes, s.prompt, s.view)
      .Command2_Click(Volumes::Folder(s.request_disk.path()), drive, mount);
  ASSERT_EQ(s.prompt.asked().size(), 1u);
  EXPECT_EQ(s.prompt.asked()[0].title, QStringLiteral("Защита от записи"));
  EXPECT_EQ(s.view.status(), QStringLiteral("Ошибка! Диск защищен от записи."));
  ASSERT_TRUE(Remount(mount, false));
  // Pulled at the next-disk prompt: the bare mount point is no target; a new diskette is mounted.
  struct Pulling : Scripted_Prompt {
    QString mount;
    int asked_for_disk = 0;
    std::vector<QStringList> disks;
    PromptAnswer Message(PromptIcon i, const QString& t, const QString& x, PromptButtons b) override {
      if (x == QStringLiteral("Вставьте следующую дискету")) {
        ++asked_for_disk;
        if (asked_for_disk % 2 == 1) {
          disks.push_back(FilesIn(mount));
          UnmountDisk(mount);
        } else {
          EXPECT_TRUE(FilesIn(mount).isEmpty());  // nothing went into the bare mount point
          MountDisk(mount, "size=1440k");
        }
      }
      return Scripted_Prompt::Message(i, t, x, b);
    }
  } pulling;
  pulling.mount = mount;
  for (int i = 0; i < 40; ++i) pulling.Answer(PromptAnswer::kRetry);
  // Make the songs' files large enough to need several diskettes.
  for (const auto& k : s.server.Column("SELECT [Karaoke файл] FROM [Список песен] WHERE [Сервер] = 1"))
    WriteAll(s.server.Path(QStringLiteral("Karaoke/") + QString::fromStdString(k)), QByteArray(200000, 'k'));
  RecordingBuildView view;
  UpdateBuilder(s.server.folder(), s.volumes, pulling, view)
      .Command2_Click(Volumes::Folder(s.request_disk.path()), drive, mount);
  EXPECT_EQ(view.status(), QStringLiteral("Копирование обновлений завершено успешно."));
  EXPECT_GE(pulling.disks.size(), 2u);
  UnmountDisk(mount);
}

}  // namespace
}  // namespace singara::testing
