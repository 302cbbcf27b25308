// singara-setup and singara-servers as real processes: the installation they make, read back by
// mdbtools and by our engine; a second run over it; a folder that cannot be written; a full disk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <map>
#include <optional>

#include "Module_IniFunc.h"
#include "demo_data/catalogue.h"
#include "installation_builder.h"
#include "jet/status.h"
#include "song_base.h"
#include "test_resources.h"

namespace singara::setup {
namespace {

// The default code of -1 marks a run without an exit status: the program could not start, ran out
// of time or was ended by a signal. It matches none of the codes 0, 1, 2 and 99 that the tests
// look for, so such a run cannot pass for a real result.
struct Outcome {
  int code = -1;
  QString out, err;
};

// Runs a program to its end and collects both output streams, which QProcess buffers meanwhile, so
// a talkative child does not block on a full pipe. The texts are decoded as UTF-8 because song
// titles and server descriptions are Cyrillic.
Outcome RunProcess(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  Outcome o;
  // The limit is in milliseconds, five minutes a process. The call also returns false when the
  // program could not be started; the outcome then keeps code -1 and empty texts.
  if (!p.waitForFinished(300000)) return o;
  o.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  o.out = QString::fromUtf8(p.readAllStandardOutput());
  o.err = QString::fromUtf8(p.readAllStandardError());
  return o;
}

// The folder macro must expand to a string literal: it is joined to the slash at compile time
// inside QStringLiteral.
QString Bin(const char* name) { return QStringLiteral(SINGARA_BIN_DIR "/") + QString::fromUtf8(name); }

Outcome RunSetup(const QStringList& args) { return RunProcess(Bin("singara-setup"), args); }

// Gives the path in the file system's encoding, as std::string, for the POSIX calls and for the
// engine, which take bytes and not a QString.
std::string Local(const QString& path) { return QFile::encodeName(path).toStdString(); }

// Turns a thrown engine error into its number, so that a test can compare it with the one it
// expects. 0 means that nothing was thrown, so an operation that wrongly succeeds fails the
// comparison. Exceptions of other types pass through to the test framework.
template <typename F>
int ErrorOf(F&& f) {
  try {
    f();
  } catch (const jet::Error& e) {
    return e.number();
  }
  return 0;
}

// Every file under `folder`: relative path -> size, modification time and a hash of the bytes.
std::map<QString, QString> Snapshot(const QString& folder) {
  // The map is ordered by path, so two snapshots compare equal whatever order the directory
  // iterator returned the entries in.
  std::map<QString, QString> files;
  // Hidden and system entries are included so that a leftover under an unusual name, or a dangling
  // link, shows up as a difference too. Folders are entries of their own.
  QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    // The entry itself is examined and not the target of a link, and only regular files are opened
    // below; for folders and other kinds the hash stays empty.
    struct stat st {};
    ::lstat(Local(path).c_str(), &st);
    QFile f(path);
    QByteArray hash;
    if (S_ISREG(st.st_mode) && f.open(QIODevice::ReadOnly))
      hash = QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex();
    // The time goes down to nanoseconds, so a file rewritten with the same bytes still counts as
    // changed. The mode is printed in octal with the type bits, for example 100600 for a private
    // regular file, so a change of rights shows as well.
    files[QDir(folder).relativeFilePath(path)] = QStringLiteral("%1 %2.%3 %4 %5")
                                                     .arg(st.st_size)
                                                     .arg(st.st_mtim.tv_sec)
                                                     .arg(st.st_mtim.tv_nsec)
                                                     .arg(st.st_mode, 0, 8)
                                                     .arg(QString::fromLatin1(hash));
  }
  return files;
}

// User tables as mdbtools lists them, without the engine's own MSys tables.
QStringList MdbTables(const QString& file) {
  // With -1 the tool writes one name a line, which keeps a name with a space, such as Список
  // песен, in one piece when the output is split.
  const Outcome o = RunProcess(QStringLiteral("mdb-tables"), {QStringLiteral("-1"), file});
  // Helpers that return a value must use EXPECT here: the ASSERT macros return without a value and
  // compile only in void functions.
  EXPECT_EQ(o.code, 0) << o.err.toStdString();
  QStringList tables;
  for (const QString& t : o.out.split(u'\n', Qt::SkipEmptyParts))
    if (!t.startsWith(QLatin1String("MSys"))) tables << t;
  return tables;
}

// Column names of `table` in order, as mdb-schema writes them, and the schema text.
QStringList MdbColumns(const QString& schema, const QString& table) {
  // The closing backquote is part of the searched text, so a table whose name merely begins with
  // the wanted one is not taken for it.
  const qsizetype start = schema.indexOf(QStringLiteral("CREATE TABLE `%1`").arg(table));
  EXPECT_GE(start, 0) << table.toStdString();
  if (start < 0) return {};
  // The first closing bracket followed by a semicolon ends the statement. Brackets around column
  // sizes are not followed by a semicolon, so they do not cut the list short.
  const qsizetype end = schema.indexOf(QStringLiteral(");"), start);
  QStringList columns;
  // A column line is indented and starts with a backquoted name. The multiline option lets the
  // anchor match at each line, and the required white space leaves out the CREATE TABLE line
  // itself.
  static const QRegularExpression column(QStringLiteral("^\\s+`([^`]+)`"),
                                         QRegularExpression::MultilineOption);
  auto it = column.globalMatch(schema.mid(start, end - start));
  while (it.hasNext()) columns << it.next().captured(1);
  return columns;
}

// The expected side of the column comparison: the names come from the layout the program itself
// uses, in its order, so the test needs no second list of columns.
QStringList LayoutColumns(const Table_Layout& t) {
  QStringList names;
  for (const Column& c : t.columns) names << QString::fromUtf8(c.name);
  return names;
}

// Reads rows through mdbtools and not through our engine, so a mistake shared by our writer and
// our reader would still be seen. Each output line is one JSON object; a line that does not parse
// becomes an empty object and still counts as a row.
std::vector<QJsonObject> MdbRows(const QString& file, const char* table) {
  const Outcome o = RunProcess(QStringLiteral("mdb-json"), {file, QString::fromUtf8(table)});
  EXPECT_EQ(o.code, 0) << o.err.toStdString();
  std::vector<QJsonObject> rows;
  for (const QString& line : o.out.split(u'\n', Qt::SkipEmptyParts))
    rows.push_back(QJsonDocument::fromJson(line.toUtf8()).object());
  return rows;
}

// A file that cannot be opened gives an empty array, so comparing a missing copy with non-empty
// expected bytes fails without a separate check.
QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Copies an installation folder (all of it, modes kept) for a test that changes it.
QString CopyOf(const QString& folder, const QString& into) {
  // The target must not exist yet, or cp would put the folder inside it instead of giving it that
  // name. The callers pass a fresh temporary folder each time.
  const Outcome o =
      RunProcess(QStringLiteral("cp"), {QStringLiteral("-a"), folder, into + QStringLiteral("/inst")});
  EXPECT_EQ(o.code, 0) << o.err.toStdString();
  return into + QStringLiteral("/inst");
}

// One demo installation made by the real tool, shared by the tests that only read it.
class DemoInstallation : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, since a whole demo installation is costly to
  // make. Tests that change files work on a CopyOf this folder, so the order of the tests does not
  // matter.
  static void SetUpTestSuite() {
    dir_ = new QTemporaryDir;
    folder_ = new QString(dir_->path() + QStringLiteral("/demo"));
    *first_run_ = RunSetup({*folder_, QStringLiteral("--demo")});
  }
  // Deleting the temporary folder object also removes the installation from the disk, so no test
  // may use the shared path after this.
  static void TearDownTestSuite() {
    delete folder_;
    delete dir_;
  }
  // A fatal failure in SetUp keeps the test body from running. If the shared setup failed, each
  // test reports the tool's own message instead of a string of errors about missing files.
  void SetUp() override { ASSERT_EQ(first_run_->code, 0) << first_run_->err.toStdString(); }
  // Builds a path in the shared installation. It dereferences folder_, so it may be called only
  // after the suite's setup has run.
  static QString File(const char* name) { return *folder_ + u'/' + QString::fromUtf8(name); }

  static QTemporaryDir* dir_;
  static QString* folder_;
  static Outcome* first_run_;
};

QTemporaryDir* DemoInstallation::dir_ = nullptr;
QString* DemoInstallation::folder_ = nullptr;
Outcome* DemoInstallation::first_run_ = new Outcome;

TEST_F(DemoInstallation, HasEveryPart) {
  for (const char* folder : {kKaraoke_Folder, kLyrics_Folder, kPlayer_Folder})
    EXPECT_TRUE(QFileInfo(File(folder)).isDir()) << folder;
  struct stat st {};
  ASSERT_EQ(::stat(Local(File(kSecrets_File)).c_str(), &st), 0);
  // The mask drops the file type bits and leaves the rights: a regular file of mode 0100600
  // compares as 0600.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (const QString& program : ProgramNames()) {
    const QString path = *folder_ + u'/' + program;
    EXPECT_TRUE(QFileInfo(path).isExecutable()) << program.toStdString();
    // The programs are compared byte for byte with those beside the tool. The relative name keeps
    // its subfolder on both sides, so Player/Playdeck is compared with Player/Playdeck in the
    // build.
    EXPECT_EQ(ReadAll(path), ReadAll(QStringLiteral(SINGARA_BIN_DIR "/") + program)) << program.toStdString();
  }
  // Nothing of the build's temporary names is left.
  for (const auto& [name, what] : Snapshot(*folder_))
    EXPECT_FALSE(name.endsWith(QLatin1String(".part"))) << name.toStdString();
  // Every base passes the engine's consistency check.
  for (const char* base : {kSong_Base_File, kTemplate_File, kQueue_Store_File, kWorkgroup_File}) {
    const Outcome check = RunProcess(Bin("jetdb"), {QStringLiteral("check"), File(base)});
    EXPECT_EQ(check.code, 0) << base << ": " << check.out.toStdString() << check.err.toStdString();
    // The leading space matters: it keeps a report of 10 problems from matching the text for 0
    // problems.
    EXPECT_TRUE(check.out.contains(QLatin1String(" 0 problems"))) << check.out.toStdString();
  }
}

TEST_F(DemoInstallation, MdbtoolsSeesTablesColumnsKeysAndRelationships) {
  struct Base {
    const char* file;
    std::vector<Table_Layout> tables;
  };
  // Each base is paired with the layout it was built from. The loop below compares the file as
  // mdbtools sees it with that layout: tables, columns, primary keys and foreign keys.
  const Base bases[] = {{kSong_Base_File, Song_Base_Layout()},
                        {kTemplate_File, Template_Layout()},
                        {kQueue_Store_File, Queue_Store_Layout()}};
  for (const Base& b : bases) {
    QStringList expected;
    for (const Table_Layout& t : b.tables) expected << QString::fromUtf8(t.name);
    // The order counts as well as the names, since two lists are compared.
    EXPECT_EQ(MdbTables(File(b.file)), expected) << b.file;
    // The mysql dialect puts names in backquotes, the form that MdbColumns and the patterns below
    // search for. Another dialect would make them find nothing.
    const Outcome schema = RunProcess(QStringLiteral("mdb-schema"), {File(b.file), QStringLiteral("mysql")});
    ASSERT_EQ(schema.code, 0) << schema.err.toStdString();
    for (const Table_Layout& t : b.tables) {
      EXPECT_EQ(MdbColumns(schema.out, QString::fromUtf8(t.name)), LayoutColumns(t))
          << b.file << " " << t.name;
      // The two-argument form of arg fills both places in one pass, so text inserted for the table
      // name is never searched for the second marker.
      EXPECT_TRUE(schema.out.contains(QStringLiteral("ALTER TABLE `%1` ADD PRIMARY KEY (`%2`)")
                                          .arg(QString::fromUtf8(t.name), QString::fromUtf8(t.key))))
          << b.file << " " << t.name;
    }
    // The song base alone enforces the three relationships; the template carries rows of any order.
    static const QRegularExpression foreign(
        QStringLiteral("FOREIGN KEY \\(`([^`]+)`\\) REFERENCES `([^`]+)`"));
    // Each relationship is written as the field of the referring table, then the table referred
    // to, for example Поэт>Авторы слов.
    QStringList relations;
    for (auto it = foreign.globalMatch(schema.out); it.hasNext();) {
      const auto m = it.next();
      relations << m.captured(1) + u'>' + m.captured(2);
    }
    // Sorting removes the dependence on the order in which the tool lists the constraints; the
    // expected list below is in sorted order for the same reason.
    relations.sort();
    // The conversion to std::string compares the characters; two char pointers would compare
    // addresses.
    if (std::string(b.file) == kSong_Base_File)
      EXPECT_EQ(relations,
                QStringList({QStringLiteral("Исполнитель>Исполнитель"),
                             QStringLiteral("Композитор>Композиторы"), QStringLiteral("Поэт>Авторы слов")}));
    else
      EXPECT_TRUE(relations.isEmpty()) << b.file;
  }
  // Our own reader sees the same relationships, enforced (no "no integrity" flag).
  const Outcome ours = RunProcess(Bin("jetdb"), {QStringLiteral("schema"), File(kSong_Base_File)});
  ASSERT_EQ(ours.code, 0) << ours.err.toStdString();
  for (const char* table : {kPerformers_Table, kLyricists_Table, kComposers_Table}) {
    // The linking field has the same name in both tables, the key of the table referred to, so one
    // marker is filled in twice in the text searched for.
    const Table_Layout* t = Find_Table_Layout(table);
    EXPECT_TRUE(ours.out.contains(QStringLiteral(": Список песен.%1 -> %2.%1 grbit 0")
                                      .arg(QString::fromUtf8(t->key), QString::fromUtf8(table))))
        << table << "\n"
        << ours.out.toStdString();
  }
  // The template and the queue store open without any password; the template holds no rows.
  for (const Table_Layout& t : Template_Layout()) EXPECT_TRUE(MdbRows(File(kTemplate_File), t.name).empty());
}

TEST_F(DemoInstallation, RowsAreTheSampleSongsWithTheirFiles) {
  const std::vector<QJsonObject> servers = MdbRows(File(kSong_Base_File), kServers_Table);
  // This must be fatal, because the loop below indexes the rows without looking at their number
  // again.
  ASSERT_EQ(servers.size(), 2u);
  size_t expected_songs = 0;
  for (int k = 1; k <= 2; ++k) {
    // Rows are expected in the order of their digits: digit 1 at index 0 with port 18301, digit 2
    // at index 1 with port 18302.
    const QJsonObject& row = servers[static_cast<size_t>(k - 1)];
    EXPECT_EQ(row.value(QString::fromUtf8(kServer_Id_Field)).toInt(), k);
    EXPECT_EQ(row.value(QString::fromUtf8(kServer_Address_Field)).toString(),
              QStringLiteral("http://127.0.0.1:%1/").arg(18300 + k));
    EXPECT_EQ(row.value(QString::fromUtf8(kServer_Followed_Field)).toInt(), 1);
    // Both servers' catalogues go into one song base, so the expected number of songs is the sum
    // of the two.
    expected_songs += demo::sampleCatalogue(k).songs.size();
  }
  const std::vector<QJsonObject> songs = MdbRows(File(kSong_Base_File), kSongs_Table);
  EXPECT_EQ(songs.size(), expected_songs);
  QStringList karaoke_names;
  for (const QJsonObject& song : songs) {
    const int number = song.value(QString::fromUtf8(kSong_Number_Field)).toInt();
    // The last decimal digit of a song number is the server and the rest is the number in that
    // server's catalogue: 12342 is song 1234 of server 2.
    const int digit = number % 10;
    const demo::Catalogue c = demo::sampleCatalogue(digit);
    const demo::Song* s = c.song(number / 10);
    // Fatal, because the pointer is dereferenced below; it is null when the catalogue has no song
    // of that number.
    ASSERT_NE(s, nullptr) << number;
    EXPECT_EQ(song.value(QString::fromUtf8(kSong_Title_Field)).toString(), s->title);
    EXPECT_EQ(song.value(QString::fromUtf8(kServer_Field)).toInt(), digit);
    // The composer's key in the base is derived from the catalogue key and the server's digit, so
    // the comparison goes through siteKey and not through the bare catalogue value.
    EXPECT_EQ(song.value(QString::fromUtf8(kComposer_Field)).toInt(), demo::siteKey(s->composer, digit));
    const QString kar = song.value(QString::fromUtf8(kKaraoke_File_Field)).toString();
    const QString txt = song.value(QString::fromUtf8(kLyrics_File_Field)).toString();
    EXPECT_TRUE(kar.endsWith(QLatin1String(".kar")));
    // Cutting the four characters of .kar leaves the stem. The two files of a song must share it,
    // including any number added to keep names apart.
    EXPECT_EQ(kar.chopped(4) + QStringLiteral(".txt"), txt);
    // QFileInfo reports size 0 for a missing file too, so this one check covers both a missing and
    // an empty file.
    EXPECT_FALSE(QFileInfo(File(kKaraoke_Folder) + u'/' + kar).size() == 0) << kar.toStdString();
    EXPECT_EQ(ReadAll(File(kLyrics_Folder) + u'/' + txt), demo::lyricsFile(*s)) << txt.toStdString();
    karaoke_names << kar;
  }
  // The mirror's songs share titles with the main server's: the second of each gets " 2".
  karaoke_names.removeDuplicates();
  // After the duplicates are removed the count must still equal the number of songs, so no two
  // songs share a karaoke file.
  EXPECT_EQ(static_cast<size_t>(karaoke_names.size()), expected_songs);
  // The names were checked from the base's side; counting the folder's files shows that there is
  // no surplus file that no song refers to.
  EXPECT_EQ(QDir(File(kKaraoke_Folder)).entryList(QDir::Files).size(), static_cast<int>(expected_songs));
  EXPECT_TRUE(karaoke_names.contains(QStringLiteral("Песня 'Зорька'.kar")));

  // Every song is visible to the joined query through the search account.
  jet::DBEngine engine;
  Song_Base base = Open_Song_Base(engine, *folder_, Song_Base_Account::kSearch, "New");
  // Inner joins drop a song whose performer, lyricist or composer has no row. The count can reach
  // the full number only if all three links of each song resolve.
  auto rs = base.db->OpenRecordset(
      "SELECT [Список песен].[Номер песни] FROM Композиторы INNER JOIN (Исполнитель INNER JOIN ([Авторы "
      "слов] "
      "INNER JOIN [Список песен] ON [Авторы слов].Поэт = [Список песен].Поэт) ON Исполнитель.Исполнитель = "
      "[Список песен].Исполнитель) ON Композиторы.Композитор = [Список песен].Композитор",
      jet::RecordsetType::kSnapshot);
  // As in DAO, the record count is complete only once the last record has been reached. The Eof
  // test keeps MoveLast from being called on an empty result, which is an error there.
  if (!rs->Eof()) rs->MoveLast();
  EXPECT_EQ(static_cast<size_t>(rs->RecordCount()), expected_songs);
  rs->Close();
  Close_Song_Base(engine, base);
}

// mdb-reader, the second independent reader, where the test run has it (scripts/test.sh installs it).
TEST_F(DemoInstallation, SecondIndependentReaderAgrees) {
  if (!singara::testing::HaveMdbReader())
    GTEST_SKIP() << "mdb-reader is not installed (SINGARA_MDB_READER_DIR)";
  const QString reader = QString::fromStdString(singara::testing::MdbReaderDir());
  // The script is run twice: without a table name it lists the tables, with one it prints that
  // table's rows as one JSON object a line.
  const QString script = QStringLiteral(SINGARA_SOURCE_DIR "/jet/tests/write/mdb_reader_dump.mjs");
  const Outcome tables = RunProcess(QStringLiteral("node"), {script, reader, File(kSong_Base_File)});
  ASSERT_EQ(tables.code, 0) << tables.err.toStdString();
  QStringList names;
  for (const QString& t : tables.out.split(u'\n', Qt::SkipEmptyParts))
    if (!t.startsWith(QLatin1String("MSys"))) names << t;
  QStringList expected;
  for (const Table_Layout& t : Song_Base_Layout()) expected << QString::fromUtf8(t.name);
  EXPECT_EQ(names, expected);
  const Outcome rows = RunProcess(QStringLiteral("node"),
                                  {script, reader, File(kSong_Base_File), QString::fromUtf8(kSongs_Table)});
  ASSERT_EQ(rows.code, 0) << rows.err.toStdString();
  QStringList theirs, ours;
  for (const QString& line : rows.out.split(u'\n', Qt::SkipEmptyParts)) {
    const QJsonObject row = QJsonDocument::fromJson(line.toUtf8()).object();
    // Here the song number arrives as a JSON string, while mdb-json writes a number. Hence
    // toString on this side and toInt on the other; toString on a JSON number would give an empty
    // text.
    theirs << row.value(QString::fromUtf8(kSong_Number_Field)).toString() + u' ' +
                  row.value(QString::fromUtf8(kSong_Title_Field)).toString() + u' ' +
                  row.value(QString::fromUtf8(kKaraoke_File_Field)).toString();
  }
  for (const QJsonObject& row : MdbRows(File(kSong_Base_File), kSongs_Table))
    ours << QString::number(row.value(QString::fromUtf8(kSong_Number_Field)).toInt()) + u' ' +
                row.value(QString::fromUtf8(kSong_Title_Field)).toString() + u' ' +
                row.value(QString::fromUtf8(kKaraoke_File_Field)).toString();
  // Two empty lists would be equal, so the comparison below means something only when there are
  // rows.
  EXPECT_FALSE(ours.isEmpty());
  // The rows must also come in the same order from both readers, as lists are compared.
  EXPECT_EQ(theirs, ours);
}

// The downloader's account may write and the search account may only read. The test adds a row
// through the first, finds it through the second, and then checks the refusals by error number.
TEST_F(DemoInstallation, AccountsAndEnforcedRelationships) {
  QTemporaryDir scratch;
  const QString folder = CopyOf(*folder_, scratch.path());
  jet::DBEngine engine;
  Song_Base writer = Open_Song_Base(engine, folder, Song_Base_Account::kDownloader, "New2");
  // Only the composer varies. Performer 111 and lyricist 21 exist in the sample data, so a refusal
  // can come only from the composer's relationship. The result is the number of rows added.
  const auto insert = [&](int composer) {
    return writer.db->Execute(
        "INSERT INTO [Список песен] ([Номер песни], [Название песни], [Исполнитель], [Поэт], [Композитор], "
        "[Сервер], [Выбор]) VALUES (99991, 'Новая', 111, 21, " +
        std::to_string(composer) + ", 1, False)");
  };
  EXPECT_EQ(ErrorOf([&] { insert(32001); }), 3201);  // no such composer
  // The same song number is used again after the refused insert, so this also shows that the
  // refused row left nothing behind under that key.
  EXPECT_EQ(insert(21), 1);
  Close_Song_Base(engine, writer);

  Song_Base reader = Open_Song_Base(engine, folder, Song_Base_Account::kSearch, "New");
  auto rs = reader.db->OpenRecordset(kSongs_Table, jet::RecordsetType::kDynaset);
  // Finding the new row first proves that the search account can read it, so the error at Edit
  // below is about the right to write and not about a missing row.
  rs->FindFirst(Number_Criterion(kSong_Number_Field, 99991));
  ASSERT_FALSE(rs->NoMatch());
  // The refusal is expected already when editing begins, before any field is set or an update is
  // tried.
  EXPECT_EQ(ErrorOf([&] { rs->Edit(); }), 3033);
  rs->Close();
  EXPECT_EQ(ErrorOf([&] { reader.db->Execute("DELETE FROM [Список песен]"); }), 3033);
  Close_Song_Base(engine, reader);

  // The template and the queue store open in the downloader's workspaces without a connect string,
  // as the synchronization and the downloader open them, and take rows.
  engine.AppendWorkspace(engine.CreateWorkspace("New", "SG_Downloader", "Bx4kPw19rtYqN2"));
  // Each file takes one row through a plain open in the named workspace. The result 1 shows that
  // the row was really added and not merely that no error was thrown.
  for (const char* file : {kTemplate_File, kQueue_Store_File}) {
    auto db = engine.Workspaces("New").OpenDatabase(Local(folder + u'/' + QString::fromUtf8(file)));
    const std::string insert_row = std::string(file) == kTemplate_File
                                       ? "INSERT INTO [Авторы слов] VALUES (21, 'Народные слова', 1)"
                                       : "INSERT INTO [Очередь] VALUES (12342)";
    EXPECT_EQ(db->Execute(insert_row), 1) << file;
    db->Close();
  }
  // Frees the workspace name, which the attempts below use again.
  engine.RemoveWorkspace("New");

  // A wrong password, and one account's name with the other's password.
  engine.SetSystemDB(Local(folder + QStringLiteral("/Secured.mdw")));
  // This password differs from the accepted one only in its last character, so the whole of it
  // must be compared for the logon to be refused.
  EXPECT_EQ(ErrorOf([&] { engine.CreateWorkspace("New", "SG_Downloader", "Bx4kPw19rtYqN3"); }), 3029);
  EXPECT_EQ(ErrorOf([&] { engine.CreateWorkspace("New", "SG_Search", "Bx4kPw19rtYqN2"); }), 3029);
}

// The steps build on one another on a single copy: an unchanged rerun, then altered settings, a
// lost base and an outdated program. After each change a rerun must mend that part and leave the
// rest alone.
TEST_F(DemoInstallation, SecondRunChangesNothing) {
  QTemporaryDir scratch;
  const QString folder = CopyOf(*folder_, scratch.path());
  const auto before = Snapshot(folder);
  const Outcome again = RunSetup({folder, QStringLiteral("--demo")});
  EXPECT_EQ(again.code, 0) << again.err.toStdString();
  EXPECT_TRUE(again.out.contains(QLatin1String("nothing was changed"))) << again.out.toStdString();
  EXPECT_FALSE(again.out.contains(QLatin1String("made:"))) << again.out.toStdString();
  // Since a snapshot holds times and modes besides the hashes, this fails even if a file was
  // rewritten with identical content.
  EXPECT_EQ(Snapshot(folder), before);

  // A secrets file that others may read, and one that lacks keys: made private, completed with
  // the defaults, and every line it had kept.
  const QString secrets_path = folder + QStringLiteral("/Secrets.ini");
  const std::string secrets = Local(secrets_path);
  ASSERT_EQ(::chmod(secrets.c_str(), 0640), 0);
  // No --demo is given now, and the existing song base still stays as it is: the options matter
  // only for a base that has to be made.
  const Outcome noted = RunSetup({folder});
  EXPECT_EQ(noted.code, 0);
  EXPECT_TRUE(noted.out.contains(QLatin1String("note: Secrets.ini was mode 0640: made 0600")))
      << noted.out.toStdString();
  struct stat st {};
  ASSERT_EQ(::stat(secrets.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  {
    // The inner block closes the file before the tool starts; otherwise the text could still sit
    // in the buffer and the tool would read an empty file.
    QFile f(secrets_path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // One of the three keys is present, with a comment line before it and a foreign section after
    // it, so that a rewrite which loses or moves lines is noticed.
    f.write("; kept\r\n[Secrets]\r\nSearchPassword=q7TmWx30pLzR5v\r\n[Other]\r\nK=v\r\n");
  }
  ASSERT_EQ(::chmod(secrets.c_str(), 0644), 0);
  const Outcome completed = RunSetup({folder});
  EXPECT_EQ(completed.code, 0) << completed.err.toStdString();
  EXPECT_TRUE(completed.out.contains(QLatin1String("lacked DownloaderPassword, DatabasePassword")))
      << completed.out.toStdString();
  ASSERT_EQ(::stat(secrets.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const QString section = QStringLiteral("Secrets");
  // The fallback is a question mark, so a key that is still missing reads as that and not as its
  // default, which would hide the fault.
  for (Secret s : {Secret::kSearch_Password, Secret::kDownloader_Password, Secret::kDatabase_Password})
    EXPECT_EQ(Read_Setting(secrets_path, section, Secret_Key(s), QStringLiteral("?")), Secret_Default(s));
  EXPECT_EQ(Read_Setting(secrets_path, QStringLiteral("Other"), QStringLiteral("K"), QString()),
            QStringLiteral("v"));
  QFile kept(secrets_path);
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  // The missing keys may be added only after these lines; the setting K read above covers the
  // section that follows.
  EXPECT_TRUE(kept.readAll().startsWith("; kept\r\n[Secrets]\r\nSearchPassword=q7TmWx30pLzR5v\r\n"));

  // A lost part is made again, and only it.
  ASSERT_TRUE(QFile::remove(folder + QStringLiteral("/Template.mdb")));
  const Outcome repair = RunSetup({folder});
  EXPECT_EQ(repair.code, 0) << repair.err.toStdString();
  // Exactly one made line: the template was rebuilt and none of the other parts was touched.
  EXPECT_EQ(repair.out.count(QLatin1String("made:")), 1) << repair.out.toStdString();
  EXPECT_TRUE(repair.out.contains(QLatin1String("made: Template.mdb"))) << repair.out.toStdString();
  auto after = Snapshot(folder);
  // The number of entries is compared before two of them are taken out, so an extra or missing
  // file is found even if it is not one of those two.
  EXPECT_EQ(after.size(), before.size());
  auto expected = before;
  for (const QString& changed : {QStringLiteral("Template.mdb"), QStringLiteral("Secrets.ini")}) {
    after.erase(changed);  // made again above; rewritten by the secrets cases
    expected.erase(changed);
  }
  EXPECT_EQ(after, expected);

  // A program older than the one beside the tool (an upgrade since) is replaced; the bases,
  // stores and settings stay as they are.
  const QString program = folder + QStringLiteral("/Jukebox");
  {
    QFile old_program(program);
    ASSERT_TRUE(old_program.open(QIODevice::WriteOnly | QIODevice::Truncate));
    old_program.write("#!/bin/sh\necho an older build\n");
  }
  // Taken after the old program is written, so that the only difference the next run may cause is
  // the program itself, which is erased from both snapshots below.
  auto with_old_program = Snapshot(folder);
  const Outcome upgrade = RunSetup({folder});
  EXPECT_EQ(upgrade.code, 0) << upgrade.err.toStdString();
  EXPECT_EQ(upgrade.out.count(QLatin1String("made:")), 1) << upgrade.out.toStdString();
  EXPECT_TRUE(upgrade.out.contains(QLatin1String("made: Jukebox (updated)"))) << upgrade.out.toStdString();
  auto upgraded = Snapshot(folder);
  upgraded.erase(QStringLiteral("Jukebox"));
  with_old_program.erase(QStringLiteral("Jukebox"));
  EXPECT_EQ(upgraded, with_old_program);
  QFile shipped(QStringLiteral(SINGARA_BIN_DIR "/Jukebox")), installed(program);
  ASSERT_TRUE(shipped.open(QIODevice::ReadOnly) && installed.open(QIODevice::ReadOnly));
  EXPECT_TRUE(shipped.readAll() == installed.readAll());
  EXPECT_TRUE(QFileInfo(program).isExecutable());
}

// Drives singara-servers as a user would and reads the result both with its own list command and
// with mdbtools. The commands change one copy in turn, so each step starts from the state the
// previous one left.
TEST_F(DemoInstallation, ServersSwitchOnAndOff) {
  QTemporaryDir scratch;
  const QString folder = CopyOf(*folder_, scratch.path());
  const QString servers = Bin("singara-servers");
  Outcome o = RunProcess(servers, {folder, QStringLiteral("list")});
  EXPECT_EQ(o.code, 0) << o.err.toStdString();
  EXPECT_EQ(o.out, QStringLiteral("1 on http://127.0.0.1:18301/ Демо-сайт песен 1\n"
                                  "2 on http://127.0.0.1:18302/ Демо-сайт песен 2\n"));
  EXPECT_EQ(RunProcess(servers, {folder, QStringLiteral("off"), QStringLiteral("2")}).code, 0);
  o = RunProcess(servers, {folder, QStringLiteral("list")});
  EXPECT_TRUE(o.out.contains(QLatin1String("2 off http://127.0.0.1:18302/"))) << o.out.toStdString();
  EXPECT_TRUE(o.out.contains(QLatin1String("1 on "))) << o.out.toStdString();
  // Index 1 is the row of digit 2. Reading it with mdbtools shows that the change reached the file
  // and not only the tool's own view.
  EXPECT_EQ(MdbRows(folder + QStringLiteral("/SingaraBase.mdb"), kServers_Table)[1]
                .value(QString::fromUtf8(kServer_Followed_Field))
                .toInt(),
            0);
  EXPECT_EQ(RunProcess(servers, {folder, QStringLiteral("on"), QStringLiteral("2")}).code, 0);
  EXPECT_TRUE(RunProcess(servers, {folder, QStringLiteral("list")}).out.contains(QLatin1String("2 on ")));
  // The demo script moves a server to the port it found free.
  EXPECT_EQ(RunProcess(servers, {folder, QStringLiteral("address"), QStringLiteral("2"),
                                 QStringLiteral("http://127.0.0.1:40002/")})
                .code,
            0);
  EXPECT_TRUE(RunProcess(servers, {folder, QStringLiteral("list")})
                  .out.contains(QStringLiteral("2 on http://127.0.0.1:40002/ Демо-сайт песен 2")));

  // Code 1 stands for a well-formed request that fails on this installation, code 2 for wrong
  // usage. Digit 7 is a valid digit without a row, so it gives 1; 12 is not a single digit, so it
  // gives 2 before the base is opened.
  const struct {
    QStringList args;
    int code;
  } failures[] = {
      {{folder, QStringLiteral("on"), QStringLiteral("7")}, 1},  // no such row
      {{folder, QStringLiteral("on"), QStringLiteral("12")}, 2},
      {{folder, QStringLiteral("on")}, 2},
      {{folder, QStringLiteral("flip"), QStringLiteral("1")}, 2},
      {{folder, QStringLiteral("address"), QStringLiteral("7"), QStringLiteral("http://127.0.0.1:1/")}, 1},
      {{folder, QStringLiteral("address"), QStringLiteral("1"), QStringLiteral("http://127.0.0.1:1")}, 2},
      {{folder, QStringLiteral("address"), QStringLiteral("1"), QStringLiteral("file:///etc/")}, 2},
      {{scratch.path() + QStringLiteral("/none"), QStringLiteral("list")}, 1},
  };
  for (const auto& f : failures)
    EXPECT_EQ(RunProcess(servers, f.args).code, f.code) << f.args.join(u' ').toStdString();
  // A changed account password in the secrets file no longer opens the base.
  QFile secrets(folder + QStringLiteral("/Secrets.ini"));
  // The file is cut to one wrong password. The tool logs on with what the secrets file says, so
  // the list must now fail at the logon.
  ASSERT_TRUE(secrets.open(QIODevice::WriteOnly | QIODevice::Truncate));
  secrets.write("[Secrets]\r\nDownloaderPassword=wrong\r\n");
  secrets.close();
  o = RunProcess(servers, {folder, QStringLiteral("list")});
  EXPECT_EQ(o.code, 1);
  // The tool prints the engine's error number in its message, which tells a refused logon from any
  // other failure with exit status 1.
  EXPECT_TRUE(o.err.contains(QLatin1String("3029"))) << o.err.toStdString();
}

TEST(SetupOptions, BadUsageAndServerRows) {
  QTemporaryDir dir;
  const QString folder = dir.path() + QStringLiteral("/x");
  // In turn: no folder, two folders, a song count below 1, a digit of two characters, an address
  // without its final slash and an unknown option.
  for (const QStringList& args :
       {QStringList{}, QStringList{folder, folder},
        QStringList{folder, QStringLiteral("--songs"), QStringLiteral("0")},
        QStringList{folder, QStringLiteral("--server"), QStringLiteral("12,a,http://x/")},
        QStringList{folder, QStringLiteral("--server"), QStringLiteral("1,a,http://x")},
        QStringList{folder, QStringLiteral("--bogus")}}) {
    EXPECT_EQ(RunSetup(args).code, 2) << args.join(u' ').toStdString();
  }
  // All of these are refused while the arguments are read, before the installation is begun, so
  // not even the folder may have appeared.
  EXPECT_FALSE(QFileInfo::exists(folder));
  // A file in the folder's place, and a file in the place of one of its folders.
  QFile file(folder);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  Outcome o = RunSetup({folder});
  EXPECT_EQ(o.code, 1);
  EXPECT_TRUE(o.err.contains(folder)) << o.err.toStdString();
  const QString blocked = dir.path() + QStringLiteral("/blocked");
  ASSERT_TRUE(QDir().mkpath(blocked));
  QFile lyrics(blocked + QStringLiteral("/Lyrics"));
  ASSERT_TRUE(lyrics.open(QIODevice::WriteOnly));
  lyrics.close();
  // An ordinary file stands where the folder Lyrics belongs. The run must stop there and, as
  // checked below, before the song base is made.
  o = RunSetup({blocked, QStringLiteral("--demo")});
  EXPECT_EQ(o.code, 1);
  EXPECT_TRUE(o.err.contains(QLatin1String("Lyrics exists and is not a folder"))) << o.err.toStdString();
  EXPECT_FALSE(QFileInfo::exists(blocked + QStringLiteral("/SingaraBase.mdb")));
  // Given rows: descriptions may hold commas; a final on/off says whether the server is followed.
  ASSERT_TRUE(QFile::remove(folder));
  o = RunSetup({folder, QStringLiteral("--server"), QStringLiteral("3,Сайт, зеркало,http://h/,off"),
                QStringLiteral("--server"), QStringLiteral("0,Главный,http://g/")});
  ASSERT_EQ(o.code, 0) << o.err.toStdString();
  // The rows are listed in the order in which they were given, 3 before 0, and not by digit.
  EXPECT_EQ(RunProcess(Bin("singara-servers"), {folder, QStringLiteral("list")}).out,
            QStringLiteral("3 off http://h/ Сайт, зеркало\n0 on http://g/ Главный\n"));
  EXPECT_TRUE(MdbRows(folder + QStringLiteral("/SingaraBase.mdb"), kSongs_Table).empty());
  // A synthetic catalogue a server, under the demo site's server rows.
  const QString synthetic = dir.path() + QStringLiteral("/synthetic");
  // --demo is left out on purpose: --songs implies it, and with it the demo server rows, whose
  // ports count up from --port.
  const Outcome s =
      RunSetup({synthetic, QStringLiteral("--songs"), QStringLiteral("30"), QStringLiteral("--servers"),
                QStringLiteral("3"), QStringLiteral("--port"), QStringLiteral("20001")});
  ASSERT_EQ(s.code, 0) << s.err.toStdString();
  const std::vector<QJsonObject> servers =
      MdbRows(synthetic + QStringLiteral("/SingaraBase.mdb"), kServers_Table);
  ASSERT_EQ(servers.size(), 3u);
  // The third server's port is the first plus two: 20001 + 2 = 20003.
  EXPECT_EQ(servers[2].value(QString::fromUtf8(kServer_Address_Field)).toString(),
            QStringLiteral("http://127.0.0.1:20003/"));
  const std::vector<QJsonObject> songs =
      MdbRows(synthetic + QStringLiteral("/SingaraBase.mdb"), kSongs_Table);
  // Each of the three servers has its own 30 songs, so there are 90 rows.
  EXPECT_EQ(songs.size(), 90u);
  // The same catalogue is generated again from the count, the default seed 1 and digit 3. That
  // works because equal arguments give equal songs.
  const demo::Catalogue third = demo::syntheticCatalogue(30, 1, 3);
  // Counts the rows of server 3 whose title agrees with the regenerated catalogue. The null test
  // must come before the title is read, as a number may be unknown there.
  EXPECT_EQ(std::count_if(songs.begin(), songs.end(),
                          [&](const QJsonObject& row) {
                            const int number = row.value(QString::fromUtf8(kSong_Number_Field)).toInt();
                            return number % 10 == 3 && third.song(number / 10) != nullptr &&
                                   row.value(QString::fromUtf8(kSong_Title_Field)).toString() ==
                                       third.song(number / 10)->title;
                          }),
            30);

  // Each row is valid by itself, so the parser accepts both. The digit given twice is found only
  // while the installation is built, hence status 1 and not 2.
  EXPECT_EQ(
      RunSetup({dir.path() + QStringLiteral("/y"), QStringLiteral("--server"),
                QStringLiteral("1,a,http://a/"), QStringLiteral("--server"), QStringLiteral("1,b,http://b/")})
          .code,
      1);
}

// The folder does not exist when the two processes start, so they also compete for making it. Both
// must end with success, whichever comes first.
TEST(SetupConcurrency, TwoSetupsOfOneFolderTakeTurns) {
  QTemporaryDir dir;
  const QString folder = dir.path() + QStringLiteral("/inst");
  QProcess first, second;
  // Both are started before either is waited for; waiting inside this loop would run them one
  // after the other.
  for (QProcess* p : {&first, &second}) p->start(Bin("singara-setup"), {folder, QStringLiteral("--demo")});
  QStringList outs;
  for (QProcess* p : {&first, &second}) {
    ASSERT_TRUE(p->waitForFinished(300000));
    EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
    outs << QString::fromUtf8(p->readAllStandardOutput());
  }
  // One of them made the song base, the other found it; the songs and their files came once.
  EXPECT_EQ(outs.filter(QStringLiteral("made: SingaraBase.mdb")).size(), 1) << outs.join(u'\n').toStdString();
  EXPECT_EQ(outs.filter(QStringLiteral("kept: SingaraBase.mdb")).size(), 1) << outs.join(u'\n').toStdString();
  const size_t songs = MdbRows(folder + QStringLiteral("/SingaraBase.mdb"), kSongs_Table).size();
  // Karaoke files equal to the rows in number show that the second run did not write the sample
  // songs again under other names.
  EXPECT_EQ(QDir(folder + QStringLiteral("/Karaoke")).entryList(QDir::Files).size(), static_cast<int>(songs));
}

// --- Failures ----------------------------------------------------------------------------------

// Runs singara-setup as a user who may not write `parent` (root may write anywhere, so as root the
// tool runs as nobody). Empty when that cannot be arranged here.
std::optional<Outcome> SetupWithoutWriteRight(const QString& parent, const QStringList& args) {
  // An ordinary user simply loses the write right on the parent for the time of the run. It is
  // given back afterwards so that the temporary folder can be removed.
  if (::geteuid() != 0) {
    if (::chmod(Local(parent).c_str(), 0555) != 0) return std::nullopt;
    Outcome o = RunSetup(args);
    ::chmod(Local(parent).c_str(), 0755);
    return o;
  }
  // A trial with the harmless program true shows whether setpriv exists and may change the user
  // here, so that a failure of the real run below can be put down to the setup tool.
  if (RunProcess(QStringLiteral("setpriv"), {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                             QStringLiteral("--clear-groups"), QStringLiteral("true")})
          .code != 0)
    return std::nullopt;
  ::chmod(Local(parent).c_str(), 0755);
  // The tool runs with user and group 65534 and no further groups. The folder belongs to root with
  // mode 0755, so this user can enter it but not write there.
  return RunProcess(QStringLiteral("setpriv"),
                    QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                QStringLiteral("--clear-groups"), Bin("singara-setup")} +
                        args);
}

TEST(SetupFailure, UnwritableFolderFailsCleanly) {
  QTemporaryDir dir;
  // A temporary folder is made with mode 0700. Without this the other user could not even enter
  // it, and the second case would fail for the wrong reason.
  ASSERT_EQ(::chmod(Local(dir.path()).c_str(), 0755), 0);
  const QString existing = dir.path() + QStringLiteral("/existing");
  ASSERT_TRUE(QDir().mkdir(existing));
  const struct {
    const char* what;
    QString parent, folder;
  } cases[] = {
      {"a folder that cannot be made", dir.path(), dir.path() + QStringLiteral("/new")},
      {"an existing folder that cannot be written", existing, existing},
  };
  for (const auto& c : cases) {
    const auto o = SetupWithoutWriteRight(c.parent, {c.folder, QStringLiteral("--demo")});
    // An empty optional means that the conditions could not be arranged, which says nothing about
    // the tool, so the test is skipped and not failed.
    if (!o) GTEST_SKIP() << "cannot run the tool without the right to write here";
    EXPECT_EQ(o->code, 1) << c.what << ": " << o->out.toStdString();
    EXPECT_TRUE(o->err.contains(c.folder)) << c.what << ": " << o->err.toStdString();
    // Holds for both cases: a folder that does not exist has no entries either, and an existing
    // one must not have gained even a hidden file.
    EXPECT_TRUE(QDir(c.folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) << c.what;
  }
}

// A full disk: the installation is made on a small tmpfs in a mount namespace of its own, then
// copied out. Whatever size the disk has, every base that exists is whole and no temporary file
// is left.
TEST(SetupFailure, FullDiskLeavesNoHalfMadeBase) {
  // Tries the mount namespace with a program that does nothing, as many containers and ordinary
  // users are not allowed one.
  if (RunProcess(QStringLiteral("unshare"), {QStringLiteral("-m"), QStringLiteral("true")}).code != 0)
    GTEST_SKIP() << "no mount namespaces here";
  // Disks of a part of what a whole installation takes (tmpfs counts whole 4 KiB pages): parts of
  // what its bases and song files take, so that the disk fills at the workgroup file, in the song
  // base, among the song files and in the other bases; and one that fills among the programs,
  // whatever size this build's programs have.
  QTemporaryDir whole;
  // A complete installation is made first only to be measured, so the disk sizes follow the real
  // files and need no change when these grow.
  ASSERT_EQ(RunSetup({whole.path(), QStringLiteral("--demo")}).code, 0);
  qint64 data_pages = 0, program_pages = 0;
  for (QDirIterator it(whole.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
       it.hasNext();) {
    // Sizes are rounded up to whole pages: a file of 4097 bytes takes two, and a song file of a
    // few bytes takes one. Programs and data are summed apart because they need different disks.
    const QFileInfo file(it.next());
    (ProgramNames().contains(QDir(whole.path()).relativeFilePath(file.filePath())) ? program_pages
                                                                                   : data_pages) +=
        (file.size() + 4095) / 4096;
  }
  std::vector<std::string> sizes;
  // A page is 4 KiB, so 1000 data pages give disks from 400k at 10 percent to 3800k at 95.
  // Multiplying before dividing keeps the integer rounding below 1 KiB.
  for (const int percent : {10, 30, 50, 75, 95})
    sizes.push_back(std::to_string(data_pages * 4 * percent / 100) + "k");
  // Room for all the data and half of the programs: with 1000 and 600 pages, (1000 + 300) * 4 =
  // 5200k.
  sizes.push_back(std::to_string((data_pages + program_pages / 2) * 4) + "k");
  for (const std::string& size_text : sizes) {
    const char* size = size_text.c_str();
    QTemporaryDir dir;
    const QString disk = dir.path() + QStringLiteral("/disk");
    const QString out = dir.path() + QStringLiteral("/out");
    ASSERT_TRUE(QDir().mkpath(disk));
    ASSERT_TRUE(QDir().mkpath(out));
    // The mount is visible only inside the namespace and goes with it, so the result is copied out
    // before the shell ends. The tool's status is saved first, as cp would replace it; 99 marks a
    // failed mount, which the tool does not return.
    const QString script = QStringLiteral(
        "mount -t tmpfs -o size=%1 tmpfs \"$1\" || exit 99; \"$3\" \"$1/inst\" --demo; rc=$?; "
        "cp -a \"$1/inst\" \"$2/\" 2>/dev/null; exit $rc");
    const Outcome o =
        RunProcess(QStringLiteral("unshare"), {QStringLiteral("-m"), QStringLiteral("sh"),
                                               QStringLiteral("-c"), script.arg(QString::fromLatin1(size)),
                                               QStringLiteral("sh"), disk, out, Bin("singara-setup")});
    if (o.code == 99) GTEST_SKIP() << "cannot mount a tmpfs here";
    EXPECT_EQ(o.code, 1) << size << ": " << o.out.toStdString();
    // The failure may show up in a plain file operation or inside the engine, so either a text
    // about space or one of two engine error numbers is accepted.
    EXPECT_TRUE(o.err.contains(QLatin1String("space")) || o.err.contains(QLatin1String("full")) ||
                o.err.contains(QLatin1String("3035")) || o.err.contains(QLatin1String("3043")))
        << size << ": " << o.err.toStdString();
    const QString inst = out + QStringLiteral("/inst");
    for (const auto& [name, what] : Snapshot(inst))
      EXPECT_FALSE(name.contains(QLatin1String(".part"))) << size << ": " << name.toStdString();
    for (const char* base : {kWorkgroup_File, kSong_Base_File, kTemplate_File, kQueue_Store_File}) {
      const QString path = inst + u'/' + QString::fromUtf8(base);
      // A base may be missing, as the disk may have filled before it was made. One that exists
      // must be whole.
      if (!QFileInfo::exists(path)) continue;
      const Outcome check = RunProcess(Bin("jetdb"), {QStringLiteral("check"), path});
      EXPECT_EQ(check.code, 0) << size << " " << base << ": " << check.out.toStdString()
                               << check.err.toStdString();
    }
    // Song files belong to a base that was made: without it, none is left.
    const int kar = QDir(inst + QStringLiteral("/Karaoke")).entryList(QDir::Files).size();
    // With a song base there must be one karaoke file for each of its rows; without one, the files
    // already written for it must have been removed again.
    if (QFileInfo::exists(inst + QStringLiteral("/SingaraBase.mdb")))
      EXPECT_EQ(static_cast<size_t>(kar),
                MdbRows(inst + QStringLiteral("/SingaraBase.mdb"), kSongs_Table).size());
    else
      EXPECT_EQ(kar, 0) << size;
  }
}

}  // namespace
}  // namespace singara::setup
