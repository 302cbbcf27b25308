// The settings file: Windows private-profile semantics, preservation of untouched lines,
// atomic replacement and the writers' lock, with real processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <map>
#include <random>
#include <string>

#include "Module_IniFunc.h"
#include "test_process.h"
#include "text_1251.h"

namespace singara {
namespace {

// Each test works on Singara.ini in a temporary folder of its own. Put and Bytes handle the raw
// bytes, while Read and Write go through Read_Setting and Write_Setting, so a test can plant a
// file and check what is read, or write a setting and check the exact bytes left on disk. Write
// reports no result, so a lost write shows only through a later Read or Bytes. Strays then tells
// whether a write left temporary files behind.
class SettingsFile : public ::testing::Test {
 protected:
  QString Path() const { return dir_.filePath(QStringLiteral("Singara.ini")); }

  // The file's bytes, or "<missing>".
  std::string Bytes() const {
    QFile f(Path());
    if (!f.open(QIODevice::ReadOnly)) return "<missing>";
    return f.readAll().toStdString();
  }
  // Writes without any conversion, so text in 1251 must pass through Cp first. The file is closed
  // when Put returns, which lets the next call see all of its bytes.
  void Put(const std::string& bytes) const {
    QFile f(Path());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes.data(), static_cast<qint64>(bytes.size()));
  }
  // Entries of the folder other than the settings file and its lock.
  QStringList Strays() const {
    // Hidden entries are included so that a leftover with a leading dot is found too.
    QStringList names = QDir(dir_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    names.removeAll(QStringLiteral("Singara.ini"));
    names.removeAll(QStringLiteral("Singara.ini.lock"));
    return names;
  }
  // The default "<default>" is not empty, which lets a test tell a missing key from a key with an
  // empty value.
  QString Read(const char* section, const char* key, const char* def = "<default>") const {
    return Read_Setting(Path(), QString::fromUtf8(section), QString::fromUtf8(key), QString::fromUtf8(def));
  }
  void Write(const char* section, const char* key, const QString& value) const {
    Write_Setting(Path(), QString::fromUtf8(section), QString::fromUtf8(key), value);
  }

  // Removes the folder and its contents when the fixture is destroyed. A forked child must
  // therefore leave through _exit or be killed, or it would delete the folder under the parent.
  QTemporaryDir dir_;
};

// Turns a UTF-8 literal into the bytes the settings file should hold.
std::string Cp(const char* utf8) { return Utf8ToCp1251(utf8); }

// --- Reading -------------------------------------------------------------------------------

struct ReadCase {
  // Becomes part of the test's name, so it must be unique in the table and use only letters,
  // digits and underscores.
  const char* name;
  // A std::string and not a char pointer, because some cases contain NUL bytes.
  std::string file;  // bytes; "<none>" for no file
  const char* section;
  const char* key;
  const char* def;
  std::string expected;  // UTF-8
};

class SettingsRead : public SettingsFile, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(SettingsRead, ReturnsStoredValueOrDefault) {
  const ReadCase& c = GetParam();
  // When Put is skipped the file does not exist at all, unlike the EmptyFile case, which creates
  // one with no bytes.
  if (c.file != "<none>") Put(c.file);
  EXPECT_EQ(Read(c.section, c.key, c.def).toStdString(), c.expected);
}

// Longer than the 254 characters a read returns. It has static storage because a ReadCase keeps a
// bare pointer to its text as the default.
const std::string k300(300, 'x');
const std::string k100k(100 * 1024, 'y');

// The cases fix the order of reading steps: blanks around name and value go first, then one
// matching pair of quotes. So `K= 'x' ` gives x, while `"a'` stays whole. The first matching
// section decides alone: with L only in a second [a], reading L from A gives the default. Values
// and defaults alike are cut to 254 characters. Strings with a NUL inside need an explicit length,
// or they would end at it.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsRead,
    ::testing::Values(
        ReadCase{"NoFile", "<none>", "General", "DebugMode", "0", "0"},
        ReadCase{"NoFileEmptyDefault", "<none>", "Proxy", "ProxyName", "", ""},
        ReadCase{"NoSection", "[A]\r\nK=1\r\n", "B", "K", "First start", "First start"},
        ReadCase{"NoKey", "[A]\r\nK=1\r\n", "A", "L", "", ""},
        ReadCase{"KeyOfOtherSection", "[A]\r\nK=1\r\n[B]\r\nL=2\r\n", "A", "L", "d", "d"},
        ReadCase{"BlanksAroundDropped", "[A]\r\n  K \t=  v  w \t\r\n", "A", "K", "", "v  w"},
        ReadCase{"EmptyValueIsNotMissing", "[A]\r\nK=\r\n", "A", "K", "d", ""},
        ReadCase{"SectionAndKeyIgnoreCase", "[General]\r\nDownloaderPosition=Top\r\n", "GENERAL",
                 "downloaderposition", "", "Top"},
        ReadCase{"CyrillicNamesIgnoreCase", Cp("[Раздел]\r\nКлючЁ=значение\r\n"), "рАЗДЕЛ", "ключё", "",
                 "значение"},
        ReadCase{"ValueIn1251", Cp("[A]\r\nK=Песня № 5\r\n"), "A", "K", "", "Песня № 5"},
        ReadCase{"DoubleQuotesStripped", "[A]\r\nK=\"a b\"\r\n", "A", "K", "", "a b"},
        ReadCase{"SingleQuotesStripped", "[A]\r\nK= 'x' \r\n", "A", "K", "", "x"},
        ReadCase{"UnmatchedQuotesKept", "[A]\r\nK=\"a'\r\n", "A", "K", "", "\"a'"},
        ReadCase{"LoneQuoteKept", "[A]\r\nK=\"\r\n", "A", "K", "", "\""},
        ReadCase{"EmptyQuotes", "[A]\r\nK=\"\"\r\n", "A", "K", "d", ""},
        ReadCase{"InnerQuotesKept", "[A]\r\nK=a \"b\" c\r\n", "A", "K", "", "a \"b\" c"},
        ReadCase{"LongValueCut", "[A]\r\nK=" + k300 + "\r\n", "A", "K", "", k300.substr(0, 254)},
        ReadCase{"LongDefaultCut", "<none>", "A", "K", k300.c_str(), k300.substr(0, 254)},
        ReadCase{"FirstOfDuplicateKeys", "[A]\r\nK=1\r\nk=2\r\n", "A", "K", "", "1"},
        ReadCase{"FirstOfDuplicateSections", "[A]\r\nK=1\r\n[a]\r\nK=2\r\nL=3\r\n", "A", "L", "d", "d"},
        ReadCase{"NoTrailingNewline", "[A]\r\nK=last", "A", "K", "", "last"},
        ReadCase{"LineFeedsOnly", "[A]\nK=1\n[B]\nK=2\n", "B", "K", "", "2"},
        ReadCase{"EqualsInValue", "[A]\r\nK=a=b\r\n", "A", "K", "", "a=b"},
        ReadCase{"CommentIsNoKey", "[A]\r\n;K=1\r\n", "A", ";K", "d", "d"},
        ReadCase{"KeyBeforeAnySection", "K=1\r\n[A]\r\n", "A", "K", "d", "d"},
        ReadCase{"LineWithoutEquals", "[A]\r\nK\r\n", "A", "K", "d", "d"},
        ReadCase{"SectionWithoutBracketIgnored", "[A]\r\n[B\r\nK=1\r\n", "A", "K", "", "1"},
        ReadCase{"BlanksInSectionLine", "  [ A ]  ; note\r\nK=1\r\n", "A", "K", "", "1"},
        ReadCase{"HugeLineThenKey", "[A]\r\nJunk" + k100k + "\r\nK=1\r\n", "A", "K", "", "1"},
        ReadCase{"HugeValueCut", "[A]\r\nK=" + k100k + "\r\n", "A", "K", "", k100k.substr(0, 254)},
        ReadCase{"UndefinedByteReplaced", "[A]\r\nK=a\x98z\r\n", "A", "K", "", "a\xEF\xBF\xBDz"},
        ReadCase{"NulInFileIsAByte", std::string("[A]\r\nK=a\0b\r\nL=2\r\n", 18), "A", "L", "", "2"},
        ReadCase{"EmptyFile", "", "A", "K", "d", "d"},
        ReadCase{"BinaryJunk", std::string("\xFF\xFE[\x00]\x01=\x02\n\n\r\r=", 13), "A", "K", "d", "d"}),
    [](const ::testing::TestParamInfo<ReadCase>& param) { return std::string(param.param.name); });

TEST_F(SettingsFile, FolderInPlaceOfFileReadsDefaultAndLosesWrites) {
  // A folder cannot be opened as a file, so the read falls back to the default and the write is
  // dropped, leaving the folder in place.
  ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("Singara.ini")));
  EXPECT_EQ(Read("A", "K", "d"), QStringLiteral("d"));
  Write("A", "K", QStringLiteral("v"));
  EXPECT_TRUE(QFileInfo(Path()).isDir());
  EXPECT_EQ(Read("A", "K", "d"), QStringLiteral("d"));
}

// --- Writing -------------------------------------------------------------------------------

TEST_F(SettingsFile, FirstWriteCreatesWindowsText) {
  // A file made from nothing gets CRLF line ends and 1251 bytes, and the second section is
  // appended after the first.
  Write("Proxy", "ConnectionType", QStringLiteral("Direct"));
  Write("Раздел", "Ключ", QStringLiteral("Значение"));
  EXPECT_EQ(Bytes(), "[Proxy]\r\nConnectionType=Direct\r\n" + Cp("[Раздел]\r\nКлюч=Значение\r\n"));
  EXPECT_EQ(Read("раздел", "КЛЮЧ"), QStringLiteral("Значение"));
  EXPECT_TRUE(Strays().isEmpty()) << Strays().join(u',').toStdString();
}

TEST_F(SettingsFile, LineBreaksInValueBecomeBlanks) {
  // CR and LF each become one blank, so "\r\n" leaves two. A break kept as it is would split the
  // value and let its tail be read as another line.
  Write("A", "K", QStringLiteral("a\r\nb"));
  Write("A", "L", QStringLiteral("\nx\r"));
  EXPECT_EQ(Bytes(), "[A]\r\nK=a  b\r\nL= x \r\n");
  EXPECT_EQ(Read("A", "K"), QStringLiteral("a  b"));
}

TEST_F(SettingsFile, EmptyValueStaysAKey) {
  Write("Proxy", "ProxyName", QStringLiteral("host"));
  // A null QString does not delete the key: the line stays as `ProxyName=`, and the read below
  // gives an empty string instead of "default".
  Write("Proxy", "ProxyName", QString());
  EXPECT_EQ(Bytes(), "[Proxy]\r\nProxyName=\r\n");
  EXPECT_EQ(Read("Proxy", "ProxyName", "default"), QString());
}

TEST_F(SettingsFile, ValueWithQuotesIsStoredAsGiven) {
  // Writing adds and removes no quotes, but reading strips a matching pair, so a quoted value does
  // not come back as it was given.
  Write("A", "K", QStringLiteral("\"quoted\""));
  EXPECT_EQ(Bytes(), "[A]\r\nK=\"quoted\"\r\n");
  EXPECT_EQ(Read("A", "K"), QStringLiteral("quoted"));
}

TEST_F(SettingsFile, UnrepresentableCharactersBecomeQuestionMarks) {
  // Characters outside 1251 are replaced one for one, giving two question marks for the two
  // ideographs, and the rest of the value is still stored.
  Write("A", "K", QStringLiteral("日本 ok"));
  EXPECT_EQ(Read("A", "K"), QStringLiteral("?? ok"));
}

TEST_F(SettingsFile, OtherLinesKeptByteForByte) {
  // This file ends its lines with LF alone. The added lines must do the same, although a newly
  // created file gets CRLF.
  const std::string before =
      "; written by hand\n"
      "[General]\n"
      "  SearchWindowState = 2   \n"
      "DownloaderPosition=Bottom\n"
      "\n"
      "; proxy follows\n"
      "[Proxy]\n"
      "ConnectionType=IE\n"
      "[Export]\n"
      "LastExport=01.02.2003";
  Put(before);
  Write("general", "downloaderPOSITION", QStringLiteral("Top"));  // replaced in place, stored spelling
  // The new key goes directly after DownloaderPosition, before the blank line and the comment,
  // which stay where they stood in front of [Proxy].
  Write("GENERAL", "MasterMode", QStringLiteral("1"));            // after the section's last key
  Write("Export", "Extra", QStringLiteral("x"));                  // after a last line without break
  Write("Versions", "Search", QStringLiteral("1.0.0"));           // a new section at the end
  EXPECT_EQ(Bytes(),
            "; written by hand\n"
            "[General]\n"
            "  SearchWindowState = 2   \n"
            "DownloaderPosition=Top\n"
            "MasterMode=1\n"
            "\n"
            "; proxy follows\n"
            "[Proxy]\n"
            "ConnectionType=IE\n"
            "[Export]\n"
            "LastExport=01.02.2003\n"
            "Extra=x\n"
            "[Versions]\n"
            "Search=1.0.0\n");
  EXPECT_EQ(Read("General", "SearchWindowState"), QStringLiteral("2"));
}

TEST_F(SettingsFile, DuplicatesWriteTheMatchThatReadsSee) {
  // K=9 replaces the first K and leaves the second. The first [A] has no L, so L=8 is added at its
  // end and the L=3 under [a] stays. Updating that later L instead would lose the write, since
  // reads stop at the first matching section.
  Put("[A]\r\nK=1\r\nK=2\r\n[a]\r\nL=3\r\n");
  Write("A", "K", QStringLiteral("9"));
  Write("A", "L", QStringLiteral("8"));
  EXPECT_EQ(Bytes(), "[A]\r\nK=9\r\nK=2\r\nL=8\r\n[a]\r\nL=3\r\n");
  EXPECT_EQ(Read("A", "L"), QStringLiteral("8"));
}

TEST_F(SettingsFile, RewritingTheSameValueLeavesTheFileAlone) {
  Write("Versions", "Search", QStringLiteral("1.0.0"));
  const QDateTime written = QFileInfo(Path()).lastModified();
  // Replacing a file through a rename gives it another inode, while rewriting it in place keeps
  // the inode but changes the modification time. The two checks at the end cover both ways.
  const ino_t inode = [&] {
    struct stat st;
    ::stat(QFile::encodeName(Path()).constData(), &st);
    return st.st_ino;
  }();
  // The names differ only in case from those stored, so this counts as the same value for the same
  // key.
  Write("versions", "SEARCH", QStringLiteral("1.0.0"));
  struct stat st;
  ASSERT_EQ(::stat(QFile::encodeName(Path()).constData(), &st), 0);
  EXPECT_EQ(st.st_ino, inode);  // not replaced
  EXPECT_EQ(QFileInfo(Path()).lastModified(), written);
}

struct RefusedCase {
  const char* name;
  QString section;
  QString key;
};

class SettingsRefused : public SettingsFile, public ::testing::WithParamInterface<RefusedCase> {};

// The existing file must stay byte for byte the same, so a refused name may not even leave an
// empty section behind.
TEST_P(SettingsRefused, NameThatCannotBeStoredLosesTheWrite) {
  Put("[A]\r\nK=1\r\n");
  Write_Setting(Path(), GetParam().section, GetParam().key, QStringLiteral("v"));
  EXPECT_EQ(Bytes(), "[A]\r\nK=1\r\n");
}

// Each of these names would read back as something else. Key `K=x` with value v would be stored as
// `K=x=v`, which reads as key K with value `x=v`. `;K` would turn into a comment and `[B]` into a
// section line, and a key of two blanks is empty once trimmed. The explicit length of 3 keeps the
// NUL inside the section name.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsRefused,
    ::testing::Values(RefusedCase{"EmptyKey", QStringLiteral("A"), QStringLiteral("  ")},
                      RefusedCase{"EmptySection", QString(), QStringLiteral("K")},
                      RefusedCase{"KeyWithEquals", QStringLiteral("A"), QStringLiteral("K=x")},
                      RefusedCase{"KeyWithLineFeed", QStringLiteral("A"), QStringLiteral("K\nL")},
                      RefusedCase{"KeyLikeSection", QStringLiteral("A"), QStringLiteral("[B]")},
                      RefusedCase{"KeyLikeComment", QStringLiteral("A"), QStringLiteral(";K")},
                      RefusedCase{"SectionWithBracket", QStringLiteral("A]x"), QStringLiteral("K")},
                      RefusedCase{"SectionWithNul", QString::fromUtf16(u"A\u0000B", 3), QStringLiteral("K")}),
    [](const ::testing::TestParamInfo<RefusedCase>& param) { return std::string(param.param.name); });

TEST_F(SettingsFile, ReadOnlyFileLosesTheWrite) {
  Put("[A]\r\nK=1\r\n");
  // The folder stays writable, and a rename needs only the folder's permission. The writer
  // therefore has to respect the file's own mode, or the replacement would succeed.
  ASSERT_TRUE(QFile::setPermissions(Path(), QFileDevice::ReadOwner | QFileDevice::ReadGroup));
  Write("A", "K", QStringLiteral("2"));  // also as root: the missing write permission binds
  EXPECT_EQ(Read("A", "K"), QStringLiteral("1"));
  EXPECT_TRUE(Strays().isEmpty());
}

TEST_F(SettingsFile, UnwritableFolderLosesTheWrite) {
  // A folder that cannot exist (its parent is a file) fails for every user, root included.
  Put("not a folder");
  // Uses the settings file itself as the parent folder, so opening or creating anything below it
  // fails.
  const QString inside = Path() + QStringLiteral("/Singara.ini");
  Write_Setting(inside, QStringLiteral("A"), QStringLiteral("K"), QStringLiteral("v"));
  EXPECT_EQ(Read_Setting(inside, QStringLiteral("A"), QStringLiteral("K"), QStringLiteral("d")),
            QStringLiteral("d"));
  EXPECT_EQ(Bytes(), "not a folder");

  if (::geteuid() != 0) {  // root writes into any folder
    const QString locked = dir_.filePath(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkdir(locked));
    // Without write permission nothing can be created in the folder, but read and execute still
    // allow it to be listed for the check below.
    ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    Write_Setting(locked + QStringLiteral("/Singara.ini"), QStringLiteral("A"), QStringLiteral("K"),
                  QStringLiteral("v"));
    EXPECT_TRUE(QDir(locked).isEmpty());
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }
}

TEST_F(SettingsFile, ReplacementKeepsPermissionsAndLinks) {
  Put("[A]\r\nK=1\r\n");
  // 0640 denies others any access, so a replacement that is created with wider default permissions
  // would be noticed.
  ASSERT_EQ(::chmod(QFile::encodeName(Path()).constData(), 0640), 0);
  const QString link = dir_.filePath(QStringLiteral("link.ini"));
  ASSERT_TRUE(QFile::link(Path(), link));
  // The write goes through the link. Renaming the new file over the link's own path would turn the
  // link into a plain file and leave the real settings unchanged, so the target has to be resolved
  // first.
  Write_Setting(link, QStringLiteral("A"), QStringLiteral("K"), QStringLiteral("2"));
  EXPECT_TRUE(QFileInfo(link).isSymLink());
  EXPECT_EQ(Read("A", "K"), QStringLiteral("2"));
  struct stat st;
  ASSERT_EQ(::stat(QFile::encodeName(Path()).constData(), &st), 0);
  // The mask removes the file type bits and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// Over files of random bytes from the format's own alphabet: a write is seen by the next read,
// and leaves every other key reading as before.
TEST_F(SettingsFile, WriteThenReadHoldsOverDamagedFiles) {
  // The length of 19 is given explicitly and the NUL is appended on its own, because a string
  // built from a plain literal would stop before it.
  const std::string alphabet = std::string("[]=;\r\n \t\"'AKakL1\x98\xCA\xEA", 19) + std::string(1, '\0');
  // "A" and "a" name the same section, as "K" and "k" name the same key, so one write can change
  // the answer to several of the 16 combinations.
  const char* const sections[] = {"A", "a", "К", "B"};
  const char* const keys[] = {"K", "k", "L", "К"};
  // The seed is fixed, so every run builds the same files and a failing round can be repeated.
  std::mt19937 random(20261220);
  auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
  for (int round = 0; round < 400; ++round) {
    std::string file;
    // Gives a file of 0 to 119 bytes, so the empty file is among the possible inputs.
    for (size_t n = pick(120); n > 0; --n) file += alphabet[pick(alphabet.size())];
    Put(file);
    // Holds the answers for all 16 combinations before the write, as the reference for the keys
    // that must not change.
    std::map<std::pair<int, int>, QString> before;
    for (int si = 0; si < 4; ++si) {
      for (int ki = 0; ki < 4; ++ki) before[std::make_pair(si, ki)] = Read(sections[si], keys[ki]);
    }
    const int ws = static_cast<int>(pick(4));
    const int wk = static_cast<int>(pick(4));
    QString value;
    // Picks from the eight characters of the literal, up to seven times. An empty value is
    // possible, and so are values with quotes, blanks, `=`, `;` or `[` in them.
    for (size_t n = pick(8); n > 0; --n) value += QLatin1Char("ab \"'=;["[pick(8)]);
    Write(sections[ws], keys[wk], value);

    // Repeats what a read does to a stored value: trim it, then drop one matching pair of quotes.
    // ` "a" ` becomes a, while a lone quote stays because a pair needs at least two characters.
    QString expected = value.trimmed();
    if (expected.size() >= 2 && (expected.front() == u'"' || expected.front() == u'\'') &&
        expected.back() == expected.front()) {
      expected = expected.mid(1, expected.size() - 2);
    }
    const QString written_section = QString::fromUtf8(sections[ws]);
    const QString written_key = QString::fromUtf8(keys[wk]);
    for (int si = 0; si < 4; ++si) {
      for (int ki = 0; ki < 4; ++ki) {
        // Compares without case, as the settings do. After writing [A] K, the new value is
        // expected for A or a combined with K or k, and the old answer for the other twelve.
        const bool same =
            QString::fromUtf8(sections[si]).compare(written_section, Qt::CaseInsensitive) == 0 &&
            QString::fromUtf8(keys[ki]).compare(written_key, Qt::CaseInsensitive) == 0;
        EXPECT_EQ(Read(sections[si], keys[ki]), same ? expected : before[std::make_pair(si, ki)])
            << "round " << round << " [" << sections[si] << "] " << keys[ki] << " after writing \""
            << value.toStdString() << "\" into " << ::testing::PrintToString(file);
      }
    }
  }
}

// --- Processes ------------------------------------------------------------------------------

// Two processes, each adding its own keys as fast as it can: a read-modify-write that does not
// hold the writers' lock loses keys of the other process.
TEST_F(SettingsFile, ConcurrentWritersLoseNothing) {
  constexpr int kKeys = 150;
  std::vector<pid_t> writers;
  for (int w = 0; w < 2; ++w) {
    const pid_t pid = ::fork();
    // The child ends with _exit, which skips destructors and the rest of the test run. Returning
    // normally would remove the temporary folder while the other writer still uses it.
    if (pid == 0) {
      for (int i = 0; i < kKeys; ++i) {
        // The writer's number is part of the key, as in W0_0 and W1_0, so the processes share the
        // section but no key. A key missing at the end was therefore lost to an overwrite of the
        // whole file.
        Write_Setting(Path(), QStringLiteral("S"), QStringLiteral("W%1_%2").arg(w).arg(i),
                      QString::number(i));
      }
      ::_exit(0);
    }
    ASSERT_GT(pid, 0);
    writers.push_back(pid);
  }
  // Both writers must have finished before anything is read, or keys not yet written would count
  // as lost.
  for (pid_t pid : writers) EXPECT_TRUE(testing::WaitFor(pid).NormalZero());
  int missing = 0;
  for (int w = 0; w < 2; ++w) {
    for (int i = 0; i < kKeys; ++i) {
      // The default "-" equals no number, so a missing key and a wrong value are both counted.
      // Counting gives one result for all 300 keys instead of a failure for each.
      if (Read_Setting(Path(), QStringLiteral("S"), QStringLiteral("W%1_%2").arg(w).arg(i),
                       QStringLiteral("-")) != QString::number(i)) {
        ++missing;
      }
    }
  }
  EXPECT_EQ(missing, 0);
  EXPECT_TRUE(Strays().isEmpty());
}

// A writer killed at any moment leaves the old file or the new one, never a mix.
TEST_F(SettingsFile, KilledWriterLeavesAWholeFile) {
  // Long values make each write handle a file of up to about 28 KB, which gives the kill more
  // chance to land in the middle of one.
  const QString big(4000, QLatin1Char('b'));
  for (int round = 0; round < 20; ++round) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      // Has no end of its own: the child runs until the parent kills it. The delay before that
      // grows from 1 ms in round 0 to 14.3 ms in round 19, which spreads the kills over different
      // moments.
      for (int i = 0;; ++i) {
        // The counter changes the value each time, since writing an unchanged value would leave
        // the file alone. The seven keys are reused in turn, so K0 is written at 0, 7, 14 and so
        // on. The file is kept between rounds, so later rounds mostly replace existing lines.
        Write_Setting(Path(), QStringLiteral("A"), QStringLiteral("K%1").arg(i % 7),
                      big + QString::number(i));
      }
    }
    ASSERT_GT(pid, 0);
    ::usleep(static_cast<useconds_t>(1000 + round * 700));
    ::kill(pid, SIGKILL);
    // The child must be gone before the file is examined. Its status is not checked, because it is
    // expected to end by the signal.
    testing::WaitFor(pid);
    const std::string bytes = Bytes();
    if (bytes == "<missing>") continue;  // killed before its first write
    ASSERT_EQ(bytes.rfind("[A]\r\n", 0), 0u) << "round " << round;
    for (int k = 0; k < 7; ++k) {
      // A key not written yet reads as the default, which is `big` as well and passes. The counter
      // after 4000 characters is lost in the cut to 254, so only a damaged value can fail here.
      const QString value = Read_Setting(Path(), QStringLiteral("A"), QStringLiteral("K%1").arg(k), big);
      EXPECT_TRUE(value.startsWith(big.left(254))) << "round " << round;
    }
    // A file cut off inside a value would end in a letter or a digit instead of a line break.
    EXPECT_EQ(bytes.back(), '\n') << "round " << round;
  }
}

// A disk that fills up during the write (here: the file size limit) keeps the old file.
TEST_F(SettingsFile, FullDiskKeepsTheOldFile) {
  Put("[A]\r\nK=old\r\n");
  const pid_t pid = ::fork();
  // The signal setting and the limit are applied in the child, so they do not affect the tests
  // that follow in the parent.
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write beyond 512 bytes fails with an error instead of ending the
    // process, much as on a full disk. The new content holds a value of 4096 characters and cannot
    // fit.
    const rlimit limit{512, 512};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    Write_Setting(Path(), QStringLiteral("A"), QStringLiteral("L"), QString(4096, QLatin1Char('x')));
    ::_exit(0);
  }
  ASSERT_GT(pid, 0);
  // A zero exit shows that Write_Setting returned after the failed write, and did not crash or
  // abort the process.
  EXPECT_TRUE(testing::WaitFor(pid).NormalZero());
  // The old content survives only if the new file is completed before it takes the old one's
  // place. The check after this one requires the partial file to be removed as well.
  EXPECT_EQ(Bytes(), "[A]\r\nK=old\r\n");
  EXPECT_TRUE(Strays().isEmpty()) << Strays().join(u',').toStdString();
}

}  // namespace
}  // namespace singara
