// The catalogue export over a real installation: the lines for each choice of columns, the order,
// the periods against the time of day, LastExport, and every failure leaving things as they were.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "Module_Export.h"
#include "Module_IniFunc.h"
#include "docx_reader.h"
#include "export_fixture.h"
#include "installation.h"

namespace singara {
namespace {

using testing::CatalogueInstallation;
using testing::DocxParagraphs;

// Tests the catalogue export from its small helpers up to whole runs over an installation built in
// temporary folders. The first tests call the date, joining, query, settings and lyrics functions
// directly; the Catalogue fixture then calls RunExport on five known songs and reads the written
// document back. Data goes from the song base and the lyrics files through the joined columns into
// one paragraph per song below a header. LastExport in the settings file carries over between
// runs: a successful run sets it to kToday, a failed one must leave it.
const QString kToday = QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy"));

// The month comes first because Jet reads a date between # signs that way: 5/8/1999 is the 8th of
// May.
TEST(Format_Date, MonthDayYearWithoutLeadingZeros) {
  EXPECT_EQ(Format_Date(QDate(1999, 5, 8)), QStringLiteral("5/8/1999"));
  EXPECT_EQ(Format_Date(QDate(2020, 12, 31)), QStringLiteral("12/31/2020"));
}

// A tab goes in front of a value only when the text so far is not empty. In {a, e, b} the empty
// middle value still adds its tab, giving a, two tabs, b; in {e, a, b} nothing stands before a, so
// one tab remains and the values move one column to the left.
TEST(JoinColumns, EmptyValuesAtTheStartLeaveNoTrace) {
  const QString e;
  const QString a = QStringLiteral("a"), b = QStringLiteral("b");
  const std::vector<std::pair<QStringList, QString>> cases = {
      {{}, e},
      {{e, e}, e},
      {{a, e, b}, QStringLiteral("a\t\tb")},
      {{e, a, b}, QStringLiteral("a\tb")},
      {{a, e}, QStringLiteral("a\t")},
      {{e, e, a}, a},
  };
  for (const auto& [values, joined] : cases)
    EXPECT_EQ(JoinColumns(values), joined) << values.join(u'|').toStdString();
}

// Without a period the ORDER BY follows the table part directly; period 2 puts a WHERE between
// them. The comparison is a strict > with a date that has no time, so a song added at 00:00 of
// that day stays out and one added at 10:00 is taken.
TEST(ExportQuery, PeriodsCompareWithMidnightOfTheDay) {
  ExportOptions o;
  const std::string tail = " ORDER BY [Список песен].[Сервер], Исполнитель.[Исполнитель текст]";
  EXPECT_TRUE(ExportQuery(o).ends_with("[Список песен].Композитор" + tail));
  o.period = 2;
  o.period_date = QDate(1999, 5, 8);
  EXPECT_TRUE(ExportQuery(o).ends_with(" WHERE [Список песен].[Дата занесения в базу] > #5/8/1999#" + tail));
}

TEST(ReadLastExport, OnlyADayFirstDateCounts) {
  QTemporaryDir dir;
  const QString ini = Settings_File_Path(dir.path());
  // Must come before the loop, which creates the settings file by writing to it.
  EXPECT_EQ(ReadLastExport(ini), std::nullopt);  // no file at all
  // Day and month may have one digit and blanks around the date are ignored, but a two-digit year
  // or a time after the date is refused. The day must also exist in the calendar: 29.02.2020
  // counts, 31.02.2020 does not.
  const std::vector<std::pair<QString, std::optional<QDate>>> cases = {
      {QStringLiteral("10.01.2020"), QDate(2020, 1, 10)},
      {QStringLiteral("1.2.2020"), QDate(2020, 2, 1)},
      {QStringLiteral("  29.02.2020  "), QDate(2020, 2, 29)},
      {QStringLiteral("No_Date"), std::nullopt},
      {QString(), std::nullopt},
      {QStringLiteral("31.02.2020"), std::nullopt},
      {QStringLiteral("2020-01-10"), std::nullopt},
      {QStringLiteral("01/10/2020"), std::nullopt},
      {QStringLiteral("10.01.2020 12:00:00"), std::nullopt},
      {QStringLiteral("10.01.20"), std::nullopt},
      {QStringLiteral("вчера"), std::nullopt},
      {QString(300, u'9'), std::nullopt},
  };
  for (const auto& [stored, date] : cases) {
    Write_Setting(ini, QStringLiteral("Export"), QStringLiteral("LastExport"), stored);
    EXPECT_EQ(ReadLastExport(ini), date) << stored.toStdString();
  }
}

TEST(FirstLyricsLine, FirstLineThatIsNotBlankUntrimmed) {
  testing::ExportInstallation inst;
  // The bytes are Windows-1251, so \xcf\xe5\xf0\xe2\xe0\xff must come out as "Первая". CR LF, LF
  // and a lone CR each end a line. The last case puts 10001 bytes of blanks and line ends before
  // the text, so a search that gave up after a few thousand bytes would miss it.
  const std::vector<std::pair<QByteArray, QString>> cases = {
      {"\r\n  \r\n  \xcf\xe5\xf0\xe2\xe0\xff  \r\nx", QStringLiteral("  Первая  ")},
      {"\n\n\nlf\n", QStringLiteral("lf")},
      {"\r\r cr\rnext", QStringLiteral(" cr")},
      {"no end", QStringLiteral("no end")},
      {"   \r\n \r\n", QString()},
      {"", QString()},
      {"\t\xf2\xe0\xe1", QStringLiteral("\tтаб")},  // a tab is no blank
      {QByteArray(5000, ' ') + "\r" + QByteArray(5000, '\n') + "late", QStringLiteral("late")},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const QString name = QStringLiteral("case") + QString::number(i) + QStringLiteral(".txt");
    inst.WriteLyrics(name, cases[i].first);
    QString line, error;
    ASSERT_TRUE(FirstLyricsLine(inst.folder(), name, &line, &error)) << i << error.toStdString();
    EXPECT_EQ(line, cases[i].second) << i;
  }
  // Names that find no file give an empty line: none, missing, leaving the folder.
  for (const QString& name : {QString(), QStringLiteral("missing.txt"), QStringLiteral("../Secrets.ini"),
                              QStringLiteral("..\\Secrets.ini"), QStringLiteral("..")}) {
    // Starts as "x" so that a call which leaves the output untouched is noticed.
    QString line = QStringLiteral("x"), error;
    EXPECT_TRUE(FirstLyricsLine(inst.folder(), name, &line, &error)) << name.toStdString();
    EXPECT_EQ(line, QString()) << name.toStdString();
  }
  // A folder in a lyrics file's place cannot be read.
  ASSERT_TRUE(QDir().mkdir(inst.Path(QStringLiteral("Lyrics/folder.txt"))));
  QString line, error;
  // A name that finds no file is a success with an empty line; something that is there but cannot
  // be read is an error, and the message has to name it.
  EXPECT_FALSE(FirstLyricsLine(inst.folder(), QStringLiteral("folder.txt"), &line, &error));
  EXPECT_TRUE(error.contains(QStringLiteral("folder.txt"))) << error.toStdString();
}

// GoogleTest builds a new fixture object for each test, so each one starts with its own
// installation, and a changed setting or a removed lyrics file does not reach the next test.
class Catalogue : public ::testing::Test {
 protected:
  // Runs the export into `name`; checks that it succeeded and returns the document's paragraphs.
  QStringList Export(ExportOptions options, const QString& name = QStringLiteral("Catalog.docx")) {
    options.start_confirmed = true;
    options.file_name = name;
    const ExportResult r = RunExport(inst_.folder(), options, {});
    // EXPECT and not ASSERT: a failing ASSERT returns without a value, which does not compile in a
    // function that returns a list.
    EXPECT_TRUE(r.ok) << r.error.toStdString();
    // Holds for names without a folder. An absolute name would fail here, so FileNames calls
    // RunExport itself for that case.
    EXPECT_EQ(r.path, inst_.Path(name));
    // A document that cannot be read becomes a single marker paragraph, so the caller's comparison
    // fails with a visible reason instead of using an empty optional.
    return DocxParagraphs(r.path).value_or(QStringList{QStringLiteral("(unreadable)")});
  }
  QString LastExport() const {
    return Read_Setting(Settings_File_Path(inst_.folder()), QStringLiteral("Export"),
                        QStringLiteral("LastExport"), QStringLiteral("No_Date"));
  }

  CatalogueInstallation inst_;
};

// The arguments stand in the order of the document's columns, which differs from the order of the
// dialog's check boxes. The period and the file name keep the defaults of ExportOptions.
ExportOptions Columns(bool number, bool performer, bool title, bool lyricist, bool composer,
                      bool first_line) {
  ExportOptions o;
  o.number = number;
  o.performer = performer;
  o.title = title;
  o.lyricist = lyricist;
  o.composer = composer;
  o.first_line = first_line;
  return o;
}

TEST_F(Catalogue, ColumnChoicesGiveTheirLines) {
  struct Case {
    const char* what;
    ExportOptions options;
    QStringList paragraphs;  // header, then 111, 121, 131, 141, 102
  };
  // Song 111 has no performer: after its number the empty value leaves two tabs in a row, while
  // without the number it leaves none and the line is just the title with its leading blank. The
  // \x01 in the title of 141 is dropped, and its UPPER.TXT finds upper.txt. Songs 111, 121 and 102
  // get no lyrics text but keep their paragraph, even when it is empty. "Поэт" and "Композитор" in
  // the header are headings that equal the stored names.
  const std::vector<Case> cases = {
      {"initial choices",
       ExportOptions{},
       {QStringLiteral("Номер\tИсполнитель\tНазвание песни"), QStringLiteral("111\t\t С пробелом"),
        QStringLiteral("121\tАльфа & <Омега>\tA&B <c>"), QStringLiteral("131\tБетта\tПесня один"),
        QStringLiteral("141\tВега\tТюльпан"), QStringLiteral("102\tАнтон\tВторой сервер")}},
      {"performer and title",
       Columns(false, true, true, false, false, false),
       {QStringLiteral("Исполнитель\tНазвание песни"), QStringLiteral(" С пробелом"),
        QStringLiteral("Альфа & <Омега>\tA&B <c>"), QStringLiteral("Бетта\tПесня один"),
        QStringLiteral("Вега\tТюльпан"), QStringLiteral("Антон\tВторой сервер")}},
      {"first lyrics line only",
       Columns(false, false, false, false, false, true),
       {QStringLiteral("Первая строка"), QString(), QString(), QStringLiteral("  Первая  "),
        QStringLiteral("Лишь одна"), QString()}},
      {"all six",
       Columns(true, true, true, true, true, true),
       {QStringLiteral("Номер\tИсполнитель\tНазвание песни\tПоэт\tКомпозитор\tПервая строка"),
        QStringLiteral("111\t\t С пробелом\tПоэт\tКомпозитор\t"),
        QStringLiteral("121\tАльфа & <Омега>\tA&B <c>\tПоэт\tКомпозитор\t"),
        QStringLiteral("131\tБетта\tПесня один\tПоэт\tКомпозитор\t  Первая  "),
        QStringLiteral("141\tВега\tТюльпан\tПоэт\tКомпозитор\tЛишь одна"),
        QStringLiteral("102\tАнтон\tВторой сервер\tПоэт\tКомпозитор\t")}},
      {"none",
       Columns(false, false, false, false, false, false),
       {QString(), QString(), QString(), QString(), QString(), QString()}},
  };
  // The cases share the name Catalog.docx, so from the second one on a run also has to replace an
  // existing document.
  for (const Case& c : cases) EXPECT_EQ(Export(c.options), c.paragraphs) << c.what;
  EXPECT_EQ(LastExport(), kToday);
}

TEST_F(Catalogue, OutsideReadersSeeTheSameParagraphs) {
  if (!testing::HavePythonDocx()) GTEST_SKIP() << "python3-docx is not installed";
  const ExportOptions all = Columns(true, true, true, true, true, true);
  // python-docx reads only the Open XML format, so the second name also shows that a .doc
  // extension does not change what is written.
  for (const QString& name : {QStringLiteral("Catalog.docx"), QStringLiteral("Каталог.doc")}) {
    const QStringList ours = Export(all, name);
    EXPECT_EQ(testing::PythonDocxParagraphs(inst_.Path(name)), ours) << name.toStdString();
  }
}

TEST_F(Catalogue, LibreOfficeSeesTheSameLines) {
  if (testing::Soffice().isEmpty()) GTEST_SKIP() << "LibreOffice is not installed";
  const QStringList ours = Export(Columns(true, true, true, true, true, true), QStringLiteral("Каталог.doc"));
  const auto text = testing::SofficeConvert(inst_.Path(QStringLiteral("Каталог.doc")),
                                            QStringLiteral("txt:Text (encoded):UTF8"));
  ASSERT_TRUE(text) << "LibreOffice converted nothing";
  QString got = QString::fromUtf8(*text);
  // A byte order mark at the start of the converted text would otherwise become part of the first
  // heading.
  if (got.startsWith(QChar(0xFEFF))) got.remove(0, 1);
  // The line end after the last paragraph makes split() return an extra empty item. The loop below
  // removes such items only while there are more lines than paragraphs, so a missing line still
  // shows up as a difference.
  QStringList lines = got.split(QRegularExpression(QStringLiteral("\r?\n")));
  while (!lines.isEmpty() && lines.last().isEmpty() && lines.size() > ours.size()) lines.removeLast();
  EXPECT_EQ(lines, ours);
}

TEST_F(Catalogue, PeriodsTakeSongsAddedAfterMidnightOfTheDay) {
  ExportOptions o = Columns(true, false, false, false, false, false);
  o.period = 2;
  o.period_date = QDate(2020, 1, 10);  // 111 at 00:00 and 131 the evening before stay out
  // 121 was added at 10:00 on the 10th, 141 and 102 on the two days after it.
  EXPECT_EQ(Export(o), (QStringList{QStringLiteral("Номер"), QStringLiteral("121"), QStringLiteral("141"),
                                    QStringLiteral("102")}));
  // The run above has already set LastExport to today, yet songs from 2020 are expected: the
  // export takes the limit from period_date in the options and not from the settings file.
  o.period = 1;
  o.period_date = QDate(2020, 1, 9);  // the evening of the 9th is later than its midnight
  EXPECT_EQ(Export(o), (QStringList{QStringLiteral("Номер"), QStringLiteral("111"), QStringLiteral("121"),
                                    QStringLiteral("131"), QStringLiteral("141"), QStringLiteral("102")}));
  o.period = 0;  // the whole base, whatever the date says
  o.period_date = QDate(2030, 1, 1);
  // The header and five songs.
  EXPECT_EQ(Export(o).size(), 6);
}

TEST_F(Catalogue, NoSongInThePeriodGivesTheHeaderAloneAndSetsTheDay) {
  // An old date is stored first, so that the check at the end proves that this run wrote the new
  // one.
  Write_Setting(Settings_File_Path(inst_.folder()), QStringLiteral("Export"), QStringLiteral("LastExport"),
                QStringLiteral("01.01.2020"));
  ExportOptions o;
  o.period = 2;
  o.period_date = QDate(2030, 1, 1);
  // Stays at -1 unless the callback for the song count is called; a call with 0 would be noticed
  // as well.
  long begun = -1;
  const ExportResult r = RunExport(inst_.folder(),
                                   [&] {
                                     ExportOptions x = o;
                                     x.file_name = QStringLiteral("Catalog.docx");
                                     return x;
                                   }(),
                                   {[&](long n) { begun = n; }, {}, {}});
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  EXPECT_EQ(begun, -1);  // no progress window without songs
  EXPECT_EQ(DocxParagraphs(r.path), QStringList{QStringLiteral("Номер\tИсполнитель\tНазвание песни")});
  EXPECT_EQ(LastExport(), kToday);
}

TEST_F(Catalogue, ProgressCountsTheSongs) {
  // One list records the three callbacks in the order they arrive: the song count as it is, the
  // steps as 100, 200 and so on, the end as -1. A missing step, a second count or an early end
  // therefore changes the sequence.
  std::vector<long> seen;
  ExportOptions o;
  o.file_name = QStringLiteral("Catalog.docx");
  long value = 0;
  const ExportResult r = RunExport(inst_.folder(), o,
                                   {[&](long n) { seen.push_back(n); },
                                    [&] { seen.push_back(++value * 100); }, [&] { seen.push_back(-1); }});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.songs, 5);
  EXPECT_EQ(seen, (std::vector<long>{5, 100, 200, 300, 400, 500, -1}));
}

TEST_F(Catalogue, FileNames) {
  ExportOptions o;
  // A name without a folder lands in the installation folder; an absolute one stays as typed.
  EXPECT_EQ(Export(o, QStringLiteral("Каталог 2020.doc")).size(), 6);
  QTemporaryDir elsewhere;
  // The absolute path leads to another temporary folder, so a result placed in the installation
  // folder would not match r.path below.
  o.file_name = elsewhere.filePath(QStringLiteral("c.docx"));
  o.start_confirmed = true;
  const ExportResult r = RunExport(inst_.folder(), o, {});
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  EXPECT_EQ(r.path, o.file_name);
  EXPECT_EQ(DefaultFileName(inst_.folder()), inst_.Path(QStringLiteral("Catalog.docx")));
}

// Every failure: the message names the file and the cause; nothing new under the name, an older
// file intact; LastExport as it was.
TEST_F(Catalogue, FailuresLeaveEverythingAsItWas) {
  const QString ini = Settings_File_Path(inst_.folder());
  Write_Setting(ini, QStringLiteral("Export"), QStringLiteral("LastExport"), QStringLiteral("01.01.2020"));
  const QString target = inst_.Path(QStringLiteral("Catalog.docx"));
  // Writes the older file anew for each case, so that one case's result cannot hide the next
  // one's.
  auto older = [&] {
    QFile f(target);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("older catalogue");
  };
  // Each case breaks one thing in arrange and repairs it in restore, because the cases share one
  // installation and each must fail for its own cause.
  struct Case {
    const char* what;
    std::function<void()> arrange;
    ExportOptions options;
    QString cause;  // a part of the message
    std::function<void()> restore;
  };
  const ExportOptions first_line = Columns(false, false, false, false, false, true);
  // In the first case upper.txt has to go before the folder is made, since both names are the same
  // on a file system that ignores case. Song 141, the one that names this file, is fourth in the
  // listing, so the failure belongs to a song in the middle of the catalogue.
  const std::vector<Case> cases = {
      {"a lyrics file that is a folder",
       [&] {
         QFile::remove(inst_.Path(QStringLiteral("Lyrics/upper.txt")));
         QDir().mkdir(inst_.Path(QStringLiteral("Lyrics/UPPER.TXT")));
       },
       first_line, QStringLiteral("UPPER.TXT"),
       [&] { QDir().rmdir(inst_.Path(QStringLiteral("Lyrics/UPPER.TXT"))); }},
      {"no song base",
       [&] { QFile::rename(inst_.Path(QStringLiteral("SingaraBase.mdb")), inst_.Path(QStringLiteral("x"))); },
       ExportOptions{}, QStringLiteral("Фатальная ошибка 3024"),
       [&] {
         QFile::rename(inst_.Path(QStringLiteral("x")), inst_.Path(QStringLiteral("SingaraBase.mdb")));
       }},
      {"a wrong account password",
       [&] {
         // 3029 is the engine's error for a wrong account name or password, 3024 the one for a
         // database file it cannot find; the number in the message tells the two causes apart.
         Write_Setting(Secrets_File_Path(inst_.folder()), QStringLiteral("Secrets"),
                       QStringLiteral("SearchPassword"), QStringLiteral("wrong"));
       },
       ExportOptions{}, QStringLiteral("Фатальная ошибка 3029"),
       [&] {
         Write_Setting(Secrets_File_Path(inst_.folder()), QStringLiteral("Secrets"),
                       QStringLiteral("SearchPassword"), Secret_Default(Secret::kSearch_Password));
       }},
  };
  for (const Case& c : cases) {
    older();
    c.arrange();
    ExportOptions o = c.options;
    o.file_name = QStringLiteral("Catalog.docx");
    const ExportResult r = RunExport(inst_.folder(), o, {});
    // Restored before the checks, because the ASSERT below may leave the test early.
    c.restore();
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_TRUE(r.error.contains(target)) << c.what << ": " << r.error.toStdString();
    EXPECT_TRUE(r.error.contains(c.cause)) << c.what << ": " << r.error.toStdString();
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "older catalogue") << c.what;
    EXPECT_EQ(LastExport(), QStringLiteral("01.01.2020")) << c.what;
    // Hidden files are included so that a partly written file left beside the target under a name
    // starting with "Catalog" would be found.
    EXPECT_EQ(QDir(inst_.folder()).entryList({QStringLiteral("Catalog*")}, QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("Catalog.docx")})
        << c.what;
  }
  // A folder under the name, and no name at all.
  QFile::remove(target);
  // The older file was removed first, since a folder cannot be made under a name that is taken.
  ASSERT_TRUE(QDir().mkdir(target));
  for (const QString& name : {QStringLiteral("Catalog.docx"), QString(), QStringLiteral("   ")}) {
    ExportOptions o;
    o.file_name = name;
    const ExportResult r = RunExport(inst_.folder(), o, {});
    EXPECT_FALSE(r.ok) << name.toStdString();
    EXPECT_FALSE(r.error.isEmpty());
    EXPECT_EQ(LastExport(), QStringLiteral("01.01.2020"));
  }
  EXPECT_TRUE(QFileInfo(target).isDir());
}

}  // namespace
}  // namespace singara
