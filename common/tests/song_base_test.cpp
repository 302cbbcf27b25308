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

template <typename F>
int Error_Of(F&& f) {
  try {
    f();
  } catch (const jet::Error& e) {
    return e.number();
  }
  return 0;
}

std::string Local(const QString& path) { return QFile::encodeName(path).toStdString(); }

int Mode_Of(const QString& path) {
  struct stat st {};
  return ::stat(Local(path).c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

// An installation folder with a secured song base made from the module's own layout; the
// accounts take their passwords from the folder's secrets file as it is when the base is made.
class Song_Base_Folder : public ::testing::Test {
 protected:
  void Make_Base() {
    const QString folder = dir_.path();
    jet::DBEngine engine;
    engine.CreateWorkgroup(
        Local(folder + QStringLiteral("/Secured.mdw")),
        {{"SG_Search", Account_Password(folder, Song_Base_Account::kSearch).toStdString(), false},
         {"SG_Downloader", Account_Password(folder, Song_Base_Account::kDownloader).toStdString(), true}});
    auto db = engine.DefaultWorkspace().CreateDatabase(Local(folder + QStringLiteral("/SingaraBase.mdb")));
    Create_Tables(*db, Song_Base_Layout(), true);
    db->Execute("INSERT INTO [Исполнитель] ([Исполнитель], [Исполнитель текст]) VALUES (111, 'Хор')");
    db->Execute("INSERT INTO [Авторы слов] VALUES (21, 'Н. О''Брайен', 1)");
    db->Execute("INSERT INTO [Композиторы] VALUES (11, 'Народная', 1)");
    db->Execute(
        "INSERT INTO [Список песен] ([Номер песни], [Название песни], [Исполнитель], [Поэт], [Композитор], "
        "[Дата появления на сервере]) VALUES (1251, 'Д''Артаньян', 111, 21, 11, #5/8/1999#)");
    engine.SecureDatabase(*db, Local(folder + QStringLiteral("/Secured.mdw")));
    db->Close();
  }

  QTemporaryDir dir_;
};

TEST_F(Song_Base_Folder, CriteriaFindWhatTheyName) {
  Make_Base();
  jet::DBEngine engine;
  Song_Base base = Open_Song_Base(engine, dir_.path(), Song_Base_Account::kSearch, "New");
  struct Case {
    std::string criterion;
    bool found;
  };
  const Case cases[] = {
      {Number_Criterion(kSong_Number_Field, 1251), true},
      {Number_Criterion(kSong_Number_Field, -1251), false},
      {Text_Criterion(kSong_Title_Field, QStringLiteral("Д'Артаньян")), true},
      {Text_Criterion(kSong_Title_Field, QStringLiteral("Д' OR 'x'='x")), false},
      {"[" + std::string(kDate_Appeared_Field) + "] = " + Date_Literal(QDate(1999, 5, 8)), true},
      {"[" + std::string(kDate_Appeared_Field) + "] = " + Date_Literal(QDate(1999, 8, 5)), false},
  };
  auto rs = base.db->OpenRecordset(kSongs_Table, jet::RecordsetType::kDynaset);
  for (const Case& c : cases) {
    rs->FindFirst(c.criterion);
    EXPECT_EQ(!rs->NoMatch(), c.found) << c.criterion;
  }
  rs->Close();
  Close_Song_Base(engine, base);
}

TEST(Criteria, Texts) {
  EXPECT_EQ(Number_Criterion("Номер песни", 125), "[Номер песни] = 125");
  EXPECT_EQ(Number_Criterion("Поэт", -5), "[Поэт] = -5");
  EXPECT_EQ(Date_Literal(QDate(1999, 5, 8)), "#5/8/1999#");
  EXPECT_EQ(Date_Literal(QDate(2026, 12, 20)), "#12/20/2026#");
  EXPECT_EQ(Date_Literal(QDate(99, 1, 2)), "#1/2/0099#");
  EXPECT_EQ(Text_Literal(QString()), "''");
  EXPECT_EQ(Text_Literal(QStringLiteral("''")), "''''''");
  EXPECT_EQ(Text_Literal(QStringLiteral("Д'Артаньян")), "'Д''Артаньян'");
}

TEST_F(Song_Base_Folder, AccountsAndTheirRights) {
  Make_Base();
  jet::DBEngine engine;
  Song_Base search = Open_Song_Base(engine, dir_.path(), Song_Base_Account::kSearch, "New");
  EXPECT_EQ(engine.SystemDB(), Local(dir_.path() + QStringLiteral("/Secured.mdw")));
  EXPECT_EQ(search.workspace, &engine.Workspaces("New"));
  EXPECT_EQ(Error_Of([&] { search.db->Execute("DELETE FROM [Список песен]"); }), 3033);
  // A second workspace of the same program holds the writing account.
  Song_Base writer = Open_Song_Base(engine, dir_.path(), Song_Base_Account::kDownloader, "New2");
  EXPECT_EQ(Error_Of([&] {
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
  EXPECT_EQ(search.db, nullptr);
  EXPECT_EQ(engine.WorkspaceCount(), 1);
  // Closed workspaces leave the list, so the names serve again.
  Song_Base again = Open_Song_Base(engine, dir_.path(), Song_Base_Account::kDownloader, "New");
  Close_Song_Base(engine, again);
}

TEST_F(Song_Base_Folder, FailedOpeningLeavesNoWorkspace) {
  Make_Base();
  struct Case {
    const char* what;
    std::function<void()> change;
    int number;
  };
  const QString secrets = Secrets_File_Path(dir_.path());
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
                       Secret_Default(Secret::kDownloader_Password));
       },
       3029},
      {"no workgroup file", [&] { QFile::remove(dir_.path() + QStringLiteral("/Secured.mdw")); }, 3028},
  };
  for (const Case& c : cases) {
    c.change();
    jet::DBEngine engine;
    EXPECT_EQ(Error_Of([&] { Open_Song_Base(engine, dir_.path(), Song_Base_Account::kSearch, "New"); }),
              c.number)
        << c.what;
    EXPECT_EQ(engine.WorkspaceCount(), 1) << c.what;
  }
  // A missing base with a sound workgroup: the workspace is taken back too.
  QTemporaryDir other;
  jet::DBEngine setup;
  setup.CreateWorkgroup(Local(other.path() + QStringLiteral("/Secured.mdw")),
                        {{"SG_Search", Secret_Default(Secret::kSearch_Password).toStdString(), false}});
  jet::DBEngine engine;
  EXPECT_EQ(Error_Of([&] { Open_Song_Base(engine, other.path(), Song_Base_Account::kSearch, "New"); }), 3024);
  EXPECT_EQ(engine.WorkspaceCount(), 1);
}

TEST(Secrets, DefaultsPrivateFileAndKeptValues) {
  QTemporaryDir dir;
  const QString path = Secrets_File_Path(dir.path());
  // Without the file every secret is its shipped default.
  EXPECT_EQ(Installation_Secret(dir.path(), Secret::kDatabase_Password), QStringLiteral("QuietOak"));
  EXPECT_EQ(Account_Password(dir.path(), Song_Base_Account::kSearch), QStringLiteral("q7TmWx30pLzR5v"));
  EXPECT_EQ(Account_Password(dir.path(), Song_Base_Account::kDownloader), QStringLiteral("Bx4kPw19rtYqN2"));

  // A file left readable by others, holding one changed secret.
  Write_Setting(path, QStringLiteral("Secrets"), QStringLiteral("downloaderpassword"),
                QStringLiteral("Changed 1"));
  ASSERT_EQ(::chmod(Local(path).c_str(), 0644), 0);
  QString error;
  ASSERT_TRUE(Ensure_Secrets_File(dir.path(), &error)) << error.toStdString();
  EXPECT_EQ(Mode_Of(path), 0600);
  EXPECT_EQ(Account_Password(dir.path(), Song_Base_Account::kDownloader), QStringLiteral("Changed 1"));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray text = f.readAll();
  EXPECT_TRUE(text.contains("SearchPassword=q7TmWx30pLzR5v")) << text.toStdString();
  EXPECT_TRUE(text.contains("DatabasePassword=QuietOak")) << text.toStdString();
  EXPECT_FALSE(text.contains("Bx4kPw19rtYqN2")) << text.toStdString();

  // A new file is private from its first byte on, whatever the umask.
  QTemporaryDir fresh;
  const mode_t old = ::umask(0);
  const bool made = Ensure_Secrets_File(fresh.path(), &error);
  ::umask(old);
  ASSERT_TRUE(made) << error.toStdString();
  EXPECT_EQ(Mode_Of(Secrets_File_Path(fresh.path())), 0600);
  // A folder in the file's place is refused.
  QTemporaryDir blocked;
  ASSERT_TRUE(QDir(blocked.path()).mkdir(QStringLiteral("Secrets.ini")));
  EXPECT_FALSE(Ensure_Secrets_File(blocked.path(), &error));
  EXPECT_FALSE(error.isEmpty());
}

TEST(Layout, TemplateAndSongBaseAgreeColumnForColumn) {
  const std::vector<Table_Layout> tmpl = Template_Layout();
  ASSERT_EQ(tmpl.size(), 4u);
  for (const Table_Layout& t : tmpl) {
    const Table_Layout* base = Find_Table_Layout(t.name);
    ASSERT_NE(base, nullptr) << t.name;
    ASSERT_EQ(t.columns.size(), base->columns.size()) << t.name;
    for (size_t i = 0; i < t.columns.size(); ++i) {
      EXPECT_STREQ(t.columns[i].name, base->columns[i].name);
      EXPECT_EQ(t.columns[i].type, base->columns[i].type);
    }
  }
  // Both sides of every relationship have one type.
  const Table_Layout* songs = Find_Table_Layout(kSongs_Table);
  for (const char* table : {kPerformers_Table, kLyricists_Table, kComposers_Table}) {
    const Table_Layout* t = Find_Table_Layout(table);
    const auto in_songs = std::find_if(songs->columns.begin(), songs->columns.end(),
                                       [&](const Column& c) { return std::string(c.name) == t->key; });
    ASSERT_NE(in_songs, songs->columns.end()) << table;
    EXPECT_EQ(in_songs->type, t->columns[0].type) << table;
  }
}

// --- Song file names ---------------------------------------------------------------------------

TEST(Song_Files, TitleBecomesFileName) {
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

TEST(Song_Files, CounterFindsTheFirstFreeName) {
  QTemporaryDir dir;
  auto touch = [&](const char16_t* name) {
    QFile f(dir.path() + u'/' + QString::fromUtf16(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  };
  EXPECT_EQ(Free_Song_File_Name(dir.path(), QStringLiteral("Калинка")), QStringLiteral("Калинка"));
  touch(u"Калинка.kar");
  touch(u"Калинка 2.kar");
  EXPECT_EQ(Free_Song_File_Name(dir.path(), QStringLiteral("Калинка")), QStringLiteral("Калинка 3"));
  // Letter case does not make a name free; a lyrics file alone does not take it.
  touch(u"ВАЛЕНКИ.KAR");
  touch(u"Вечер.txt");
  EXPECT_EQ(Free_Song_File_Name(dir.path(), QStringLiteral("валенки")), QStringLiteral("валенки 2"));
  EXPECT_EQ(Free_Song_File_Name(dir.path(), QStringLiteral("Вечер")), QStringLiteral("Вечер"));
  for (const QString& bad : {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("a\0b")})
    EXPECT_EQ(Free_Song_File_Name(dir.path(), bad), QString()) << bad.toStdString();
}

}  // namespace
}  // namespace singara
