// Applying an update on the receiver: the whole exchange between two installations, the local
// names, several diskettes, interruptions, and updates that must be refused untouched.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDirIterator>
#include <QTemporaryDir>
#include <set>

#include "file_names.h"
#include "scripted_prompt.h"
#include "song_files.h"
#include "synchro_fixture.h"
#include "update_applier.h"

namespace singara::testing {
namespace {

// The pointers are borrowed, so strings built at run time must outlive the songs. Performer 11 is
// the one Make_Update inserts; another number leaves the song without a catalogue row.
struct UpdateSong {
  int number;
  const char* title;
  const char* kar;
  const char* txt;
  int performer = 11;
};

// An update folder made by hand: Update.mdb from the template with one performer (11, "Хор"),
// lyricist and composer, the songs, and their files holding their names.
void Make_Update(const Installation& from, const QString& folder, const std::vector<UpdateSong>& songs,
                 const std::vector<std::string>& extra = {}) {
  // A failed ASSERT returns from this helper only, not from the calling test. The copy also fails
  // if the folder already has an Update.mdb, since QFile::copy does not overwrite.
  ASSERT_TRUE(QFile::copy(from.Path(QStringLiteral("Template.mdb")), folder + QStringLiteral("/Update.mdb")));
  jet::DBEngine engine;
  auto db = engine.DefaultWorkspace().OpenDatabase((folder + QStringLiteral("/Update.mdb")).toStdString());
  db->Execute(
      "INSERT INTO [Исполнитель] ([Исполнитель], [Исполнитель текст], [Сервер]) VALUES (11, 'Хор', 1)");
  db->Execute("INSERT INTO [Авторы слов] ([Поэт], [Поэт текст], [Сервер]) VALUES (11, 'П', 1)");
  db->Execute("INSERT INTO [Композиторы] ([Композитор], [Композитор текст], [Сервер]) VALUES (11, 'К', 1)");
  // Extra statements run after the catalogue rows exist and before the songs are added.
  for (const std::string& sql : extra) db->Execute(sql);
  for (const UpdateSong& s : songs) {
    db->Execute(
        "INSERT INTO [Список песен] ([Номер песни], [Название песни], [Исполнитель], [Поэт], [Композитор], "
        "[Karaoke файл], [Текстовый файл], [Сервер], [Выбор]) VALUES (" +
        std::to_string(s.number) + ", " + TextLiteral(QString::fromUtf8(s.title)) + ", " +
        std::to_string(s.performer) + ", 11, 11, " + TextLiteral(QString::fromUtf8(s.kar)) + ", " +
        TextLiteral(QString::fromUtf8(s.txt)) + ", 1, True)");
    // Names that are not plain go into the table but get no file, so a case such as "../x.kar"
    // does not make the helper itself write outside the folder. The content names its source,
    // which lets a test tell which file ended up under a new local name.
    if (Is_Plain_File_Name(QString::fromUtf8(s.kar)))
      WriteAll(folder + u'/' + QString::fromUtf8(s.kar), QByteArray("kar ") + s.kar);
    if (Is_Plain_File_Name(QString::fromUtf8(s.txt)))
      WriteAll(folder + u'/' + QString::fromUtf8(s.txt), QByteArray("txt ") + s.txt);
  }
  db->Close();
}

// One receiver with its update folder. The expected song lists in the tests rely on the receiver
// starting with no songs.
struct ApplySetup {
  Installation receiver{false};
  QTemporaryDir disk;
  Volumes volumes;
  Scripted_Prompt prompt;
  RecordingView view;
  ApplySetup() {
    // A question the test did not script becomes a test failure. Prompts passed to Apply by a test
    // do not get this handler.
    prompt.SetUnexpectedHandler([](const std::string& what) { ADD_FAILURE() << what; });
  }
  // Each call builds a new applier, so a second call knows about the first only through what is on
  // disk in the receiver's folder and the update folder.
  UpdateApplier::Outcome Apply(Prompt* with = nullptr) {
    return UpdateApplier(receiver.folder(), volumes, with ? *with : prompt, view)
        .Command2_Click(Volumes::Folder(disk.path()), disk.path());
  }
  // Songs of the receiver: number, karaoke name, lyrics name.
  std::vector<std::string> Songs() {
    // The three queries share one order, so index i means the same song in each.
    std::vector<std::string> out;
    const auto n = receiver.Column("SELECT [Номер песни] FROM [Список песен] ORDER BY [Номер песни]");
    const auto k = receiver.Column("SELECT [Karaoke файл] FROM [Список песен] ORDER BY [Номер песни]");
    const auto t = receiver.Column("SELECT [Текстовый файл] FROM [Список песен] ORDER BY [Номер песни]");
    for (size_t i = 0; i < n.size(); ++i) out.push_back(n[i] + " " + k[i] + " | " + t[i]);
    return out;
  }
};

TEST(UpdateApplier, ExchangeBetweenTwoInstallations) {
  Installation server(true);
  ApplySetup b;
  QTemporaryDir request_disk;
  // The order is the real exchange: the receiver writes its request, the server builds an update
  // from it, and the receiver applies the result.
  WriteRequest(b.receiver, request_disk.path());
  {
    Scripted_Prompt prompt;
    RecordingBuildView view;
    UpdateBuilder(server.folder(), b.volumes, prompt, view)
        .Command2_Click(Volumes::Folder(request_disk.path()), Volumes::Folder(b.disk.path()), b.disk.path());
    ASSERT_EQ(view.status(), QStringLiteral("Копирование обновлений завершено успешно."));
  }
  // Taken before the apply, to show afterwards that the update folder was only read.
  const QStringList on_disk = FilesIn(b.disk.path());
  ASSERT_TRUE(UpdateApplier::HasUpdate(b.disk.path()));
  EXPECT_EQ(b.Apply(), UpdateApplier::Outcome::kStay);
  EXPECT_EQ(b.view.status(), QStringLiteral("Внесение изменений выполнено успешно"));
  EXPECT_FALSE(b.view.main_enabled);
  EXPECT_TRUE(b.view.exit_enabled);
  EXPECT_TRUE(b.prompt.asked().empty());
  // The receiver's own copy of the base is gone after success. After a cancel it stays, as
  // CancelAtTheNextDisketteLeavesNoFileOfThatSong checks.
  EXPECT_FALSE(QFile::exists(b.receiver.Path(QStringLiteral("Update.mdb"))));
  EXPECT_EQ(FilesIn(b.disk.path()), on_disk);
  // Exactly the server's songs, each file byte-equal, named by the title rules (the sample titles
  // give the names the server has).
  const auto numbers = server.Column("SELECT [Номер песни] FROM [Список песен] ORDER BY [Номер песни]");
  EXPECT_EQ(b.receiver.Column("SELECT [Номер песни] FROM [Список песен] ORDER BY [Номер песни]"), numbers);
  const auto titles = b.receiver.Column("SELECT [Название песни] FROM [Список песен]");
  const auto kars = b.receiver.Column("SELECT [Karaoke файл] FROM [Список песен]");
  const auto server_kars = server.Column("SELECT [Karaoke файл] FROM [Список песен]");
  std::set<std::string> expected_kars(server_kars.begin(), server_kars.end());
  for (size_t i = 0; i < kars.size(); ++i) {
    const QString kar = QString::fromStdString(kars[i]);
    // Tests the beginning of the name only, because a title whose name is already taken gets a
    // number after it, as in "Песня 2.kar".
    EXPECT_TRUE(kar.startsWith(Title_File_Name(QString::fromStdString(titles[i]), TitleRules::kUpdate)))
        << kars[i];
    EXPECT_EQ(ReadAll(b.receiver.Path(QStringLiteral("Karaoke/") + kar)), ReadAll(b.disk.filePath(kar)));
  }
  // One karaoke file per song: nothing is missing and no extra copy is left in the folder.
  EXPECT_EQ(FilesIn(b.receiver.Path(QStringLiteral("Karaoke"))).size(),
            static_cast<qsizetype>(numbers.size()));
  EXPECT_EQ(b.receiver.Column("SELECT [Исполнитель текст] FROM [Исполнитель] ORDER BY [Исполнитель]"),
            server.Column("SELECT [Исполнитель текст] FROM [Исполнитель] ORDER BY [Исполнитель]"));
  // A second request: the server has nothing more.
  QTemporaryDir again, target;
  // The new request is written from the receiver after the apply, so an empty answer shows that
  // the songs just added are now reported as present.
  WriteRequest(b.receiver, again.path());
  Scripted_Prompt prompt;
  RecordingBuildView view;
  UpdateBuilder(server.folder(), b.volumes, prompt, view)
      .Command2_Click(Volumes::Folder(again.path()), Volumes::Folder(target.path()), target.path());
  EXPECT_EQ(view.status(), QStringLiteral("Обновлений нет"));
}

TEST(UpdateApplier, LocalNamesFromTitles) {
  ApplySetup s;
  // A lyrics file of another song already holds "Дождик.txt"; "Зима.kar" is taken too.
  WriteAll(s.receiver.Path(QStringLiteral("Lyrics/Дождик.txt")), "other");
  // Differs from "Зима.kar" in letter case, yet song 7 is expected to become "Зима 2": taken names
  // are compared without regard to case.
  WriteAll(s.receiver.Path(QStringLiteral("Karaoke/зима.KAR")), "other");
  Make_Update(s.receiver, s.disk.path(),
              {{1, "Песня", "a1.kar", "a1.txt"},
               {2, "Песня", "a2.kar", "a2.txt"},
               {3, "Песня", "a3.kar", "a3.txt"},
               {4, "Где/ты? Ура!", "a4.kar", "a4.txt"},
               {5, "Сад", "Сад.kar", "другое.txt"},
               {6, "Дождик", "a6.kar", "a6.txt"},
               {7, "Зима", "a7.kar", "a7.txt"},
               {8, "Ї\"є\"", "a8.kar", "a8.txt"}});
  s.Apply();
  ASSERT_EQ(s.view.status(), QStringLiteral("Внесение изменений выполнено успешно"));
  // Both files of a song share one number: song 6 becomes "Дождик 2" twice although only its
  // lyrics name was taken. In song 4 the slash turns into an underscore and the question mark
  // disappears; in song 8 the quotes become apostrophes and the two Ukrainian letters become
  // Russian ones. Song 5 arrives with a karaoke file already named after its title, and both its
  // names stay.
  EXPECT_EQ(s.Songs(),
            (std::vector<std::string>{"1 Песня.kar | Песня.txt", "2 Песня 2.kar | Песня 2.txt",
                                      "3 Песня 3.kar | Песня 3.txt", "4 Где_ты Ура!.kar | Где_ты Ура!.txt",
                                      "5 Сад.kar | другое.txt", "6 Дождик 2.kar | Дождик 2.txt",
                                      "7 Зима 2.kar | Зима 2.txt", "8 И'е'.kar | И'е'.txt"}));
  // The second "Песня" must hold the bytes of a2.kar, so the numbering did not swap files between
  // songs.
  EXPECT_EQ(ReadAll(s.receiver.Path(QStringLiteral("Karaoke/Песня 2.kar"))), QByteArray("kar a2.kar"));
  EXPECT_EQ(ReadAll(s.receiver.Path(QStringLiteral("Lyrics/Дождик.txt"))), QByteArray("other"));
}

TEST(UpdateApplier, SongsPresentAreSkippedButCataloguesOverwritten) {
  ApplySetup s;
  // Uses the same keys as Make_Update, 11 for the catalogues and 1 for the song, so that each of
  // them collides with the update.
  s.receiver.Execute(
      {"INSERT INTO [Исполнитель] ([Исполнитель], [Исполнитель текст]) VALUES (11, 'Старое')",
       "INSERT INTO [Авторы слов] ([Поэт], [Поэт текст]) VALUES (11, 'П')",
       "INSERT INTO [Композиторы] ([Композитор], [Композитор текст]) VALUES (11, 'К')",
       "INSERT INTO [Список песен] ([Номер песни], [Название песни], [Исполнитель], [Поэт], [Композитор], "
       "[Karaoke файл], [Текстовый файл]) VALUES (1, 'Было', 11, 11, 11, 'b.kar', 'b.txt')"});
  Make_Update(s.receiver, s.disk.path(), {{1, "Песня", "a1.kar", "a1.txt"}});
  // Its files are not on the disk: none is asked for.
  QFile::remove(s.disk.filePath(QStringLiteral("a1.kar")));
  s.Apply();
  EXPECT_EQ(s.view.status(), QStringLiteral("Внесение изменений выполнено успешно"));
  // The song keeps its old row and file names, while the performer with the same key takes the
  // text from the update.
  EXPECT_EQ(s.Songs(), (std::vector<std::string>{"1 b.kar | b.txt"}));
  EXPECT_EQ(s.receiver.Column("SELECT [Исполнитель текст] FROM [Исполнитель]"),
            (std::vector<std::string>{"Хор"}));
}

// Diskettes: each prompt for the next one puts the next folder's files in the update folder.
struct DiskettePrompt : Scripted_Prompt {
  // The update folder, which must be set before the prompt is used: its files are deleted at each
  // change.
  QString folder;
  std::vector<std::vector<QString>> next;  // the files of each further diskette, by source path
  QStringList asked_for;
  PromptAnswer Message(PromptIcon icon, const QString& title, const QString& text,
                       PromptButtons buttons) override {
    const QString prefix = QStringLiteral("Вставьте следующую дискету с файлом ");
    if (text.startsWith(prefix)) {
      asked_for << text.mid(prefix.size());
      // Empties the folder completely, Update.mdb included. An apply can therefore go on only from
      // what it has already copied to the receiver.
      for (const QString& f : FilesIn(folder)) QFile::remove(folder + u'/' + f);
      // With no diskette left the folder simply stays empty, as if a wrong one had been inserted.
      if (!next.empty()) {
        for (const QString& src : next.front()) QFile::rename(src, folder + u'/' + QFileInfo(src).fileName());
        next.erase(next.begin());
      }
    }
    // The files are changed before the answer is returned, so they are in place when the applier
    // looks again. The answer itself comes from the script, so a test queues one for each
    // question.
    return Scripted_Prompt::Message(icon, title, text, buttons);
  }
};

TEST(UpdateApplier, ThreeDiskettesAskTwiceNamingTheMissingFile) {
  ApplySetup s;
  QTemporaryDir all;
  Make_Update(s.receiver, all.path(),
              {{1, "Один", "1.kar", "1.txt"}, {2, "Два", "2.kar", "2.txt"}, {3, "Три", "3.kar", "3.txt"}});
  // Disk 1: the base, 1.kar, 1.txt, 2.kar; disk 2: 2.txt, 3.kar; disk 3: 3.txt.
  for (const char* f : {"Update.mdb", "1.kar", "1.txt", "2.kar"})
    QFile::rename(all.filePath(QString::fromUtf8(f)), s.disk.filePath(QString::fromUtf8(f)));
  DiskettePrompt prompt;
  prompt.folder = s.disk.path();
  prompt.next = {{all.filePath(QStringLiteral("2.txt")), all.filePath(QStringLiteral("3.kar"))},
                 {all.filePath(QStringLiteral("3.txt"))}};
  // One answer per change of diskette. Song 2 is split: 2.kar is on the first and 2.txt on the
  // second, so the part already copied must survive the change. Song 3 is split the same way
  // between the second and the third.
  prompt.Answer(PromptAnswer::kOk).Answer(PromptAnswer::kOk);
  s.Apply(&prompt);
  EXPECT_EQ(s.view.status(), QStringLiteral("Внесение изменений выполнено успешно"));
  EXPECT_EQ(prompt.asked_for, (QStringList{QStringLiteral("2.txt"), QStringLiteral("3.txt")}));
  EXPECT_EQ(s.Songs(), (std::vector<std::string>{"1 Один.kar | Один.txt", "2 Два.kar | Два.txt",
                                                 "3 Три.kar | Три.txt"}));
  EXPECT_EQ(ReadAll(s.receiver.Path(QStringLiteral("Lyrics/Три.txt"))), QByteArray("txt 3.txt"));
}

TEST(UpdateApplier, CancelAtTheNextDisketteLeavesNoFileOfThatSong) {
  ApplySetup s;
  Make_Update(s.receiver, s.disk.path(), {{1, "Один", "1.kar", "1.txt"}, {2, "Два", "2.kar", "2.txt"}});
  // Leaves 2.kar in place, so the second song is interrupted with one of its two files available.
  QFile::remove(s.disk.filePath(QStringLiteral("2.txt")));
  s.prompt.Answer(PromptAnswer::kCancel);
  s.Apply();
  EXPECT_EQ(s.view.status(), QStringLiteral("Операция переноса отменена."));
  EXPECT_TRUE(s.view.main_enabled && s.view.exit_enabled);
  EXPECT_EQ(s.prompt.asked().at(0).buttons, PromptButtons::kOkCancel);
  EXPECT_TRUE(QFile::exists(s.receiver.Path(QStringLiteral("Update.mdb"))));
  // The song finished before the question stays, with its row and files; the cancel undoes only
  // the song that was incomplete.
  EXPECT_EQ(s.Songs(), (std::vector<std::string>{"1 Один.kar | Один.txt"}));
  EXPECT_EQ(FilesIn(s.receiver.Path(QStringLiteral("Karaoke"))), QStringList{QStringLiteral("Один.kar")});
  // A rerun with the file there completes without asking again for the first song's files.
  WriteAll(s.disk.filePath(QStringLiteral("2.txt")), "txt 2.txt");
  // Song 1 already has its row, so its file must not be needed again; a rerun that still wanted it
  // would find it missing.
  QFile::remove(s.disk.filePath(QStringLiteral("1.kar")));
  Scripted_Prompt none;
  s.Apply(&none);
  EXPECT_EQ(s.view.status(), QStringLiteral("Внесение изменений выполнено успешно"));
  EXPECT_EQ(s.Songs().size(), 2u);
}

TEST(UpdateApplier, RefusesDamagedOrForeignUpdatesUntouched) {
  struct Case {
    const char* name;
    // Fills the update folder with one faulty update; the installation passed is the receiver,
    // used as the source of the template and of other files.
    std::function<void(const Installation&, const QString&)> make;
  };
  // Rewrites Update.mdb in place after a valid update has been made, so the damage is the only
  // difference from a good one.
  const auto damage = [](const QString& folder, const std::function<void(QByteArray&)>& how) {
    QByteArray bytes = ReadAll(folder + QStringLiteral("/Update.mdb"));
    how(bytes);
    WriteAll(folder + QStringLiteral("/Update.mdb"), bytes);
  };
  const Case cases[] = {
      {"truncated",
       [&](const Installation& i, const QString& f) {
         Make_Update(i, f, {{1, "Один", "1.kar", "1.txt"}});
         damage(f, [](QByteArray& b) { b.truncate(b.size() / 2); });
       }},
      {"zero_filled",
       [&](const Installation& i, const QString& f) {
         Make_Update(i, f, {{1, "Один", "1.kar", "1.txt"}});
         damage(f, [](QByteArray& b) { b.fill('\0'); });
       }},
      {"foreign",
       [](const Installation& i, const QString& f) {
         ASSERT_TRUE(
             QFile::copy(i.Path(QStringLiteral("SingaraStack.mdb")), f + QStringLiteral("/Update.mdb")));
       }},
      {"parent_name",
       [](const Installation& i, const QString& f) {
         // The bad name exists only in the table, since Make_Update writes no file for it. The
         // last check of the loop looks for x.kar in the folder above the disk.
         Make_Update(i, f, {{1, "Один", "../x.kar", "1.txt"}});
       }},
      {"slash_name",
       [](const Installation& i, const QString& f) {
         Make_Update(i, f, {{1, "Один", "1.kar", "a/b.txt"}});
       }},
      {"dots_name",
       [](const Installation& i, const QString& f) {
         Make_Update(i, f, {{1, "Один", "..", "1.txt"}});
       }},
      {"no_name_title",
       [](const Installation& i, const QString& f) {
         // Question marks are dropped from names, as with "Где/ты? Ура!", so this title leaves
         // nothing to name a file with.
         Make_Update(i, f, {{1, "??", "1.kar", "1.txt"}});
       }},
      {"missing_performer",
       [](const Installation& i, const QString& f) {
         // Performer 77 has no row in the update's catalogue.
         Make_Update(i, f, {{1, "Один", "1.kar", "1.txt", 77}});
       }},
      {"link_for_a_song_file",
       [](const Installation& i, const QString& f) {
         Make_Update(i, f, {{1, "Один", "1.kar", "1.txt"}});
         QFile::remove(f + QStringLiteral("/1.kar"));
         // Following the link would put the content of the receiver's Secrets.ini among its songs
         // under the name of a karaoke file.
         QFile::link(i.Path(QStringLiteral("Secrets.ini")), f + QStringLiteral("/1.kar"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ApplySetup s;
    // A marker under the key the updates use: it turns into "Хор" if the catalogues are merged, so
    // "Старое" still being there shows that the refusal came before the first write to them.
    s.receiver.Execute(
        {"INSERT INTO [Исполнитель] ([Исполнитель], [Исполнитель текст]) VALUES (11, 'Старое')"});
    c.make(s.receiver, s.disk.path());
    s.prompt.Answer(PromptAnswer::kOk);
    s.Apply();
    // Fatal on a mismatch, because the next lines index the first question.
    ASSERT_EQ(s.prompt.asked().size(), 1u);
    EXPECT_EQ(s.prompt.asked()[0].title, QStringLiteral("Ошибка"));
    EXPECT_TRUE(s.prompt.asked()[0].text.startsWith(QStringLiteral("Фатальная ошибка ")));
    EXPECT_EQ(s.view.status(), QStringLiteral("Фатальная ошибка."));
    // Both buttons are enabled again, so the user can try another disk or leave.
    EXPECT_TRUE(s.view.main_enabled && s.view.exit_enabled);
    EXPECT_TRUE(s.Songs().empty());
    if (std::string(c.name) != "link_for_a_song_file") {  // refused at its copy, after the catalogue merge
      EXPECT_EQ(s.receiver.Column("SELECT [Исполнитель текст] FROM [Исполнитель]"),
                (std::vector<std::string>{"Старое"}));
    }
    EXPECT_TRUE(FilesIn(s.receiver.Path(QStringLiteral("Karaoke"))).isEmpty());
    EXPECT_TRUE(FilesIn(s.receiver.Path(QStringLiteral("Lyrics"))).isEmpty());
    EXPECT_FALSE(QFile::exists(QFileInfo(s.disk.path()).dir().filePath(QStringLiteral("x.kar"))));
  }
}

// A kill -9 in the middle of the songs, then a rerun: every song once, with its files under the
// names an uninterrupted apply gives them.
TEST(UpdateApplier, KilledMidwayThenRerun) {
  // Where the kill comes: while the seventh song's files are copied in under temporary names, or
  // once the last batch's files (songs 7 to 12) have their names but not yet their rows.
  enum class KillAt { kStaging, kNamedNotCommitted };
  for (const KillAt kill_at : {KillAt::kStaging, KillAt::kNamedNotCommitted}) {
    SCOPED_TRACE(kill_at == KillAt::kStaging ? "staging" : "named, not committed");
    ApplySetup s;
    std::vector<UpdateSong> songs;
    static std::vector<std::string> titles;
    titles.clear();
    for (int i = 1; i <= 12; ++i) titles.push_back("Песня " + std::to_string(i));
    // The pointers are taken only when the vector is complete, as a push_back may move the strings
    // and leave earlier pointers dangling. The file names below are handled in the same way.
    for (int i = 1; i <= 12; ++i) songs.push_back({i, titles[static_cast<size_t>(i - 1)].c_str(), "", ""});
    std::vector<std::string> kars, txts;
    for (int i = 1; i <= 12; ++i)
      kars.push_back("k" + std::to_string(i) + ".kar"), txts.push_back("t" + std::to_string(i) + ".txt");
    for (size_t i = 0; i < songs.size(); ++i) songs[i].kar = kars[i].c_str(), songs[i].txt = txts[i].c_str();
    QTemporaryDir later;
    Make_Update(s.receiver, later.path(), songs);
    // The first diskette holds the base and the files of songs 1 to 6; the second the rest.
    QFile::rename(later.filePath(QStringLiteral("Update.mdb")),
                  s.disk.filePath(QStringLiteral("Update.mdb")));
    for (size_t i = 0; i < 6; ++i)
      for (const std::string& f : {kars[i], txts[i]})
        QFile::rename(later.filePath(QString::fromStdString(f)), s.disk.filePath(QString::fromStdString(f)));
    // Kills its own process from inside a call made by the applier, which allows a stop at a
    // chosen point without changing the applier. SIGKILL cannot be caught, so no destructor or
    // rollback gets to tidy up.
    struct KillingView : RecordingView {
      KillAt at = KillAt::kStaging;
      QString last_file;
      int copies = 0;
      void SetStatus(const QString& text) override {
        if (at == KillAt::kStaging && text.startsWith(QStringLiteral("Копирование файла ")) && ++copies == 15)
          ::raise(SIGKILL);
      }
      void ProcessEvents() override {
        // The last song's lyrics file appearing under its final name is the sign that naming has
        // come to its end. KillAt::kNamedNotCommitted needs last_file set before the apply starts.
        if (at == KillAt::kNamedNotCommitted && QFile::exists(last_file)) ::raise(SIGKILL);
      }
    };
    // The apply runs in a child so that the kill does not take the test with it. The parent then
    // inspects the same folders on disk.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // If the kill does not happen, the child leaves through _exit, which runs no destructors: the
    // temporary folders are still the parent's. The parent then sees a normal exit instead of a
    // signal and fails with the status printed.
    if (child == 0) {
      KillingView view;
      view.at = kill_at;
      view.last_file = s.receiver.Path(QStringLiteral("Lyrics/Песня 12.txt"));
      DiskettePrompt prompt;
      prompt.folder = s.disk.path();
      std::vector<QString> second;
      for (size_t i = 6; i < 12; ++i)
        for (const std::string& f : {kars[i], txts[i]})
          second.push_back(later.filePath(QString::fromStdString(f)));
      // The paths lie in `later`; the prompt moves the files to the update folder when the applier
      // asks for song 7's.
      prompt.next = {second};
      prompt.Answer(PromptAnswer::kOk);
      UpdateApplier(s.receiver.folder(), s.volumes, prompt, view)
          .Command2_Click(Volumes::Folder(s.disk.path()), s.disk.path());
      ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    // The songs of the first diskette were committed before the question; the later ones' files
    // are left staged (unnamed) or named without rows.
    EXPECT_EQ(s.Songs().size(), 6u);
    // QDir::Files without QDir::Hidden leaves out names that begin with a dot, so staged files are
    // not counted: 6 for the first kind of kill, 12 for the second.
    EXPECT_EQ(QDir(s.receiver.Path(QStringLiteral("Karaoke"))).entryList(QDir::Files).size(),
              kill_at == KillAt::kStaging ? 6 : 12);
    // The rerun from the second diskette, with the base beside its files.
    ASSERT_TRUE(QFile::copy(s.receiver.Path(QStringLiteral("Update.mdb")),
                            s.disk.filePath(QStringLiteral("Update.mdb"))));
    RecordingView view;
    // Uses the prompt without scripted answers. The files of songs 1 to 6 are no longer in the
    // update folder, so this also shows that committed songs are not asked for again.
    UpdateApplier(s.receiver.folder(), s.volumes, s.prompt, view)
        .Command2_Click(Volumes::Folder(s.disk.path()), s.disk.path());
    EXPECT_EQ(view.status(), QStringLiteral("Внесение изменений выполнено успешно"));
    EXPECT_EQ(s.Songs().size(), 12u);
    for (const char* folder : {"Karaoke", "Lyrics"}) {
      const QStringList files = FilesIn(s.receiver.Path(QString::fromLatin1(folder)));
      // Exactly one file per song, so the remains of the killed run were either used or removed,
      // not left beside new copies.
      EXPECT_EQ(files.size(), 12) << files.join(u',').toStdString();
      for (const QString& f : files) EXPECT_FALSE(f.startsWith(u'.')) << f.toStdString();
    }
    EXPECT_EQ(ReadAll(s.receiver.Path(QStringLiteral("Lyrics/Песня 12.txt"))), QByteArray("txt t12.txt"));
    // After the second kind of kill "Песня 7.kar" is already in the folder. The rerun must
    // recognise it as this song's own file instead of taking the name as occupied and choosing a
    // numbered one.
    EXPECT_EQ(s.receiver.Column("SELECT [Karaoke файл] FROM [Список песен] WHERE [Номер песни] = 7"),
              (std::vector<std::string>{"Песня 7.kar"}));
    // This file must not outlive a successful apply.
    EXPECT_FALSE(QFile::exists(s.receiver.Path(QStringLiteral(".synchro-names"))));
  }
}

}  // namespace
}  // namespace singara::testing
