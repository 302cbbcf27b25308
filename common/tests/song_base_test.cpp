// The song base module: criteria texts evaluated by the engine, the installation secrets, opening
// and closing through the workgroup accounts, and the names of the song files.
#include "song_base.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>

#include "Module_IniFunc.h"
#include "jet/status.h"
#include "song_files.h"

namespace singara {
namespace {

// Runs `f` and turns a `jet::Error` into its number, so a test can compare the failure as a plain
// value. The result 0 means that nothing was thrown; an exception of another type passes through
// and fails the test.
template <typename F>
int ErrorOf(F&& f) {
  try {
    f();
  } catch (const jet::Error& e) {
    return e.number();
  }
  return 0;
}

std::string Local(const QString& path) { return QFile::encodeName(path).toStdString(); }

// The mask keeps the nine permission bits and drops the file type, so a private file compares
// equal to 0600. A failed stat gives -1, which no real mode can equal.
int ModeOf(const QString& path) {
  struct stat st {};
  return ::stat(Local(path).c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

// An installation folder with a secured song base made from the module's own layout; the
// accounts take their passwords from the folder's secrets file as it is when the base is made.
class SongBaseFolder : public ::testing::Test {
 protected:
  // The workgroup comes first because the base is tied to it at the end, by SecureDatabase. The
  // base is closed again, so each test opens it through an account. The last flag of an account
  // goes with its rights: the account made with false is refused a DELETE in
  // AccountsAndTheirRights, the one made with true may insert.
  void MakeBase() {
    const QString folder = dir_.path();
    jet::DBEngine engine;
    engine.CreateWorkgroup(
        Local(folder + QStringLiteral("/Secured.mdw")),
        {{"SG_Search", AccountPassword(folder, SongBaseAccount::kSearch).toStdString(), false},
         {"SG_Downloader", AccountPassword(folder, SongBaseAccount::kDownloader).toStdString(), true}});
    auto db = engine.DefaultWorkspace().CreateDatabase(Local(folder + QStringLiteral("/SingaraBase.mdb")));
    CreateTables(*db, SongBaseLayout(), true);
    // The performer, lyricist and composer rows go in before the song, which refers to them as
    // 111, 21 and 11. A song naming a number absent from those tables is refused, as the 3201 case
    // below shows.
    db->Execute("INSERT INTO [Исполнитель] ([Исполнитель], [Исполнитель текст]) VALUES (111, 'Хор')");
    db->Execute("INSERT INTO [Авторы слов] VALUES (21, 'Н. О''Брайен', 1)");
    db->Execute("INSERT INTO [Композиторы] VALUES (11, 'Народная', 1)");
    // The doubled apostrophe stores a single one in the title. The date literal puts the month
    // first, so the song appeared on 8 May 1999.
    db->Execute(
        "INSERT INTO [Список песен] ([Номер песни], [Название песни], [Исполнитель], [Поэт], [Композитор], "
        "[Дата появления на сервере]) VALUES (1251, 'Д''Артаньян', 111, 21, 11, #5/8/1999#)");
    engine.SecureDatabase(*db, Local(folder + QStringLiteral("/Secured.mdw")));
    db->Close();
  }

  QTemporaryDir dir_;
};

TEST_F(SongBaseFolder, CriteriaFindWhatTheyName) {
  MakeBase();
  jet::DBEngine engine;
  SongBase base = Open_Song_Base(engine, dir_.path(), SongBaseAccount::kSearch, "New");
  struct Case {
    std::string criterion;
    bool found;
  };
  // The base holds one song, so a criterion either hits that row or nothing. In the fourth case an
  // apostrophe left single would end the literal after its first letter, and the rest would read
  // as a condition true for every row. The two dates differ in having day and month swapped, so
  // the second matches only if the literal's order is misread.
  const Case cases[] = {
      {NumberCriterion(kSongNumberField, 1251), true},
      {NumberCriterion(kSongNumberField, -1251), false},
      {Text_Criterion(kSongTitleField, QStringLiteral("Д'Артаньян")), true},
      {Text_Criterion(kSongTitleField, QStringLiteral("Д' OR 'x'='x")), false},
      {"[" + std::string(kDateAppearedField) + "] = " + DateLiteral(QDate(1999, 5, 8)), true},
      {"[" + std::string(kDateAppearedField) + "] = " + DateLiteral(QDate(1999, 8, 5)), false},
  };
  auto rs = base.db->OpenRecordset(kSongsTable, jet::RecordsetType::kDynaset);
  for (const Case& c : cases) {
    rs->FindFirst(c.criterion);
    EXPECT_EQ(!rs->NoMatch(), c.found) << c.criterion;
  }
  rs->Close();
  Close_Song_Base(engine, base);
}

TEST(Criteria, Texts) {
  EXPECT_EQ(NumberCriterion("Номер песни", 125), "[Номер песни] = 125");
  EXPECT_EQ(NumberCriterion("Поэт", -5), "[Поэт] = -5");
  EXPECT_EQ(DateLiteral(QDate(1999, 5, 8)), "#5/8/1999#");
  EXPECT_EQ(DateLiteral(QDate(2026, 12, 20)), "#12/20/2026#");
  // The year is padded to four digits, so year 99 stays the year 99 and cannot be taken for 1999.
  EXPECT_EQ(DateLiteral(QDate(99, 1, 2)), "#1/2/0099#");
  EXPECT_EQ(TextLiteral(QString()), "''");
  // Each apostrophe inside is doubled and one is put at either end: two become four, plus two
  // makes six.
  EXPECT_EQ(TextLiteral(QStringLiteral("''")), "''''''");
  EXPECT_EQ(TextLiteral(QStringLiteral("Д'Артаньян")), "'Д''Артаньян'");
}

TEST_F(SongBaseFolder, AccountsAndTheirRights) {
  MakeBase();
  jet::DBEngine engine;
  SongBase search = Open_Song_Base(engine, dir_.path(), SongBaseAccount::kSearch, "New");
  EXPECT_EQ(engine.SystemDB(), Local(dir_.path() + QStringLiteral("/Secured.mdw")));
  // The opened base points at the workspace held in the engine's own list under the given name; it
  // does not have a copy of its own.
  EXPECT_EQ(search.workspace, &engine.Workspaces("New"));
  // Error 3033 is the engine's refusal for lack of permission: the search account can open the
  // base but not delete from it.
  EXPECT_EQ(ErrorOf([&] { search.db->Execute("DELETE FROM [Список песен]"); }), 3033);
  // A second workspace of the same program holds the writing account.
  SongBase writer = Open_Song_Base(engine, dir_.path(), SongBaseAccount::kDownloader, "New2");
  // Composer 99 does not exist, so the writing account gets 3201, a missing related record, and
  // not a permission error. The next insert differs only in naming composer 11, and it goes in.
  EXPECT_EQ(ErrorOf([&] {
              writer.db->Execute(
                  "INSERT INTO [Список песен] ([Номер песни], [Исполнитель], [Поэт], [Композитор]) "
                  "VALUES (1252, 111, 21, 99)");
            }),
            3201);
  EXPECT_EQ(
      writer.db->Execute("INSERT INTO [Список песен] ([Номер песни], [Исполнитель], [Поэт], [Композитор]) "
                         "VALUES (1252, 111, 21, 11)"),
      1);
  Close_Song_Base(engine, writer);
  Close_Song_Base(engine, search);
  // Closing clears the caller's pointer to the base. With both bases closed, the engine is left
  // with its default workspace, hence a count of 1.
  EXPECT_EQ(search.db, nullptr);
  EXPECT_EQ(engine.WorkspaceCount(), 1);
  // Closed workspaces leave the list, so the names serve again.
  SongBase again = Open_Song_Base(engine, dir_.path(), SongBaseAccount::kDownloader, "New");
  Close_Song_Base(engine, again);
}

TEST_F(SongBaseFolder, FailedOpeningLeavesNoWorkspace) {
  MakeBase();
  struct Case {
    const char* what;
    std::function<void()> change;
    int number;
  };
  const QString secrets = SecretsFilePath(dir_.path());
  // The changes pile up in one folder, since the base is made once before the loop. By the last
  // case the secrets file still holds the wrong password, yet the expected number is 3028, so a
  // missing workgroup file is reported ahead of a failed logon.
  const Case cases[] = {
      {"changed password",
       [&] {
         Write_Setting(secrets, QStringLiteral("Secrets"), QStringLiteral("SearchPassword"),
                       QStringLiteral("other"));
       },
       3029},
      {"downloader's password for the search account",
       [&] {
         Write_Setting(secrets, QStringLiteral("Secrets"), QStringLiteral("SearchPassword"),
                       SecretDefault(Secret::kDownloaderPassword));
       },
       3029},
      {"no workgroup file", [&] { QFile::remove(dir_.path() + QStringLiteral("/Secured.mdw")); }, 3028},
  };
  for (const Case& c : cases) {
    c.change();
    // A fresh engine for each case starts with just the default workspace, so a count of 1 after
    // the failure shows that "New" was taken back.
    jet::DBEngine engine;
    EXPECT_EQ(ErrorOf([&] { Open_Song_Base(engine, dir_.path(), SongBaseAccount::kSearch, "New"); }),
              c.number)
        << c.what;
    EXPECT_EQ(engine.WorkspaceCount(), 1) << c.what;
  }
  // A missing base with a sound workgroup: the workspace is taken back too.
  QTemporaryDir other;
  jet::DBEngine setup;
  // The account exists and its password fits, so the logon succeeds and the failure comes later,
  // at the absent base file (3024). That is the path on which a workspace has already been made.
  setup.CreateWorkgroup(Local(other.path() + QStringLiteral("/Secured.mdw")),
                        {{"SG_Search", SecretDefault(Secret::kSearchPassword).toStdString(), false}});
  jet::DBEngine engine;
  EXPECT_EQ(ErrorOf([&] { Open_Song_Base(engine, other.path(), SongBaseAccount::kSearch, "New"); }), 3024);
  EXPECT_EQ(engine.WorkspaceCount(), 1);
}

TEST(Secrets, DefaultsPrivateFileAndKeptValues) {
  QTemporaryDir dir;
  const QString path = SecretsFilePath(dir.path());
  // Without the file every secret is its shipped default.
  EXPECT_EQ(InstallationSecret(dir.path(), Secret::kDatabasePassword), QStringLiteral("QuietOak"));
  EXPECT_EQ(AccountPassword(dir.path(), SongBaseAccount::kSearch), QStringLiteral("q7TmWx30pLzR5v"));
  EXPECT_EQ(AccountPassword(dir.path(), SongBaseAccount::kDownloader), QStringLiteral("Bx4kPw19rtYqN2"));

  // A file left readable by others, holding one changed secret.
  Write_Setting(path, QStringLiteral("Secrets"), QStringLiteral("downloaderpassword"),
                QStringLiteral("Changed 1"));
  // The wider mode is set on purpose, so that the 0600 expected below can come only from
  // EnsureSecretsFile tightening an existing file.
  ASSERT_EQ(::chmod(Local(path).c_str(), 0644), 0);
  QString error;
  ASSERT_TRUE(EnsureSecretsFile(dir.path(), &error)) << error.toStdString();
  EXPECT_EQ(ModeOf(path), 0600);
  // The key was written in lower case and is still found here, so key names match without letter
  // case.
  EXPECT_EQ(AccountPassword(dir.path(), SongBaseAccount::kDownloader), QStringLiteral("Changed 1"));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray text = f.readAll();
  // The secrets absent from the file were filled in with their defaults. The downloader's default
  // must not appear: it would mean that the lower-case key was overlooked and a second entry
  // added.
  EXPECT_TRUE(text.contains("SearchPassword=q7TmWx30pLzR5v")) << text.toStdString();
  EXPECT_TRUE(text.contains("DatabasePassword=QuietOak")) << text.toStdString();
  EXPECT_FALSE(text.contains("Bx4kPw19rtYqN2")) << text.toStdString();

  // A new file is private from its first byte on, whatever the umask.
  QTemporaryDir fresh;
  // With a umask of 0 nothing is removed from the mode asked for at creation, so the file is
  // private only if the code itself asks for that. The old umask is restored before the ASSERT,
  // which would otherwise leave the test with the process still changed.
  const mode_t old = ::umask(0);
  const bool made = EnsureSecretsFile(fresh.path(), &error);
  ::umask(old);
  ASSERT_TRUE(made) << error.toStdString();
  EXPECT_EQ(ModeOf(SecretsFilePath(fresh.path())), 0600);
  // A folder in the file's place is refused.
  QTemporaryDir blocked;
  ASSERT_TRUE(QDir(blocked.path()).mkdir(QStringLiteral("Secrets.ini")));
  EXPECT_FALSE(EnsureSecretsFile(blocked.path(), &error));
  EXPECT_FALSE(error.isEmpty());
}

TEST(Layout, TemplateAndSongBaseAgreeColumnForColumn) {
  const std::vector<TableLayout> tmpl = Template_Layout();
  ASSERT_EQ(tmpl.size(), 4u);
  for (const TableLayout& t : tmpl) {
    // The template's tables are looked up by name in the song base's layout, and columns are then
    // compared by position, so a changed order fails as well as a changed name or type.
    const TableLayout* base = FindTableLayout(t.name);
    ASSERT_NE(base, nullptr) << t.name;
    ASSERT_EQ(t.columns.size(), base->columns.size()) << t.name;
    for (size_t i = 0; i < t.columns.size(); ++i) {
      EXPECT_STREQ(t.columns[i].name, base->columns[i].name);
      EXPECT_EQ(t.columns[i].type, base->columns[i].type);
    }
  }
  // Both sides of every relationship have one type.
  const TableLayout* songs = FindTableLayout(kSongsTable);
  // A table's `key` names the column of the songs table that refers to it. The table's own side of
  // the relationship is taken to be its first column, so that column has to stay first in the
  // layout.
  for (const char* table : {kPerformersTable, kLyricistsTable, kComposersTable}) {
    const TableLayout* t = FindTableLayout(table);
    const auto in_songs = std::find_if(songs->columns.begin(), songs->columns.end(),
                                       [&](const Column& c) { return std::string(c.name) == t->key; });
    ASSERT_NE(in_songs, songs->columns.end()) << table;
    EXPECT_EQ(in_songs->type, t->columns[0].type) << table;
  }
}

// --- Song file names ---------------------------------------------------------------------------

TEST(SongFiles, TitleBecomesFileName) {
  // Question and exclamation marks are dropped, slashes and backslashes become underscores, and
  // double quotes become apostrophes. Ukrainian letters turn into their Russian look-alikes. Dots
  // and colons stay; "../../etc" becomes one plain name because its slashes are gone.
  const struct {
    const char16_t* title;
    const char16_t* name;
  } cases[] = {
      {u"Кто ты?!", u"Кто ты"},
      {u"Да/Нет", u"Да_Нет"},
      {u"Песня \"Зорька\"", u"Песня 'Зорька'"},
      {u"Їжак і Єва, ї є І", u"Ижак и Ева, и е И"},
      {u"C:\\dos\\", u"C:_dos_"},
      {u"../../etc", u".._.._etc"},
      {u"Прощай...", u"Прощай..."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Title_File_Name(QString::fromUtf16(c.title)), QString::fromUtf16(c.name))
        << QString::fromUtf16(c.title).toStdString();
}

TEST(SongFiles, CounterFindsTheFirstFreeName) {
  QTemporaryDir dir;
  // An ASSERT inside the lambda leaves just the lambda, so a failed creation is reported but the
  // test goes on.
  auto touch = [&](const char16_t* name) {
    QFile f(dir.path() + u'/' + QString::fromUtf16(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  };
  // The result carries no extension. The bare name is tried first and the counter starts at 2, so
  // with the plain file and number 2 taken, the answer is 3.
  EXPECT_EQ(FreeSongFileName(dir.path(), QStringLiteral("Калинка")), QStringLiteral("Калинка"));
  touch(u"Калинка.kar");
  touch(u"Калинка 2.kar");
  EXPECT_EQ(FreeSongFileName(dir.path(), QStringLiteral("Калинка")), QStringLiteral("Калинка 3"));
  // Letter case does not make a name free; a lyrics file alone does not take it.
  touch(u"ВАЛЕНКИ.KAR");
  touch(u"Вечер.txt");
  EXPECT_EQ(FreeSongFileName(dir.path(), QStringLiteral("валенки")), QStringLiteral("валенки 2"));
  EXPECT_EQ(FreeSongFileName(dir.path(), QStringLiteral("Вечер")), QStringLiteral("Вечер"));
  // These cannot serve as file names, and an empty string reports that. QStringLiteral keeps the
  // full three characters of the last one, so the zero character does reach the function.
  for (const QString& bad : {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("a\0b")})
    EXPECT_EQ(FreeSongFileName(dir.path(), bad), QString()) << bad.toStdString();
}

}  // namespace
}  // namespace singara
