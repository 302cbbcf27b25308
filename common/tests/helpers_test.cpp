// The shared helpers: code page conversion, number texts, file names without letter case, the
// command line and the installation switch, the installation folder, the scripted prompt and the
// fatal-error report.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <string>

#include "file_names.h"
#include "installation.h"
#include "number_text.h"
#include "scripted_prompt.h"
#include "startup.h"
#include "text_1251.h"

namespace singara {
namespace {

// --- Windows-1251 -----------------------------------------------------------------------------

struct CodePageCase {
  // Becomes the end of the generated test's name, so it must be unique and hold only letters,
  // digits or underscores.
  const char* name;
  std::string bytes;  // Windows-1251
  std::string utf8;
};

class CodePageRoundTrip : public ::testing::TestWithParam<CodePageCase> {};

// Each pair is converted in both directions, so a case belongs here only when nothing is lost
// either way; the lossy inputs have tests of their own below.
TEST_P(CodePageRoundTrip, BothWays) {
  EXPECT_EQ(Cp1251ToUtf8(GetParam().bytes), GetParam().utf8);
  EXPECT_EQ(Utf8ToCp1251(GetParam().utf8), GetParam().bytes);
}

// NulKept gives the length 3 outright, because a std::string made from the bare literal would end
// at the NUL and test only "a".
INSTANTIATE_TEST_SUITE_P(
    Cases, CodePageRoundTrip,
    ::testing::Values(CodePageCase{"Empty", "", ""}, CodePageCase{"Ascii", "Last_Update 1", "Last_Update 1"},
                      CodePageCase{"Cyrillic", "\xCF\xEE\xE8\xF1\xEA \xA8\xB8 \xC0\xDF\xE0\xFF",
                                   "Поиск Ёё АЯая"},
                      CodePageCase{"Punctuation", "\x88 \xB9 \x96 \xAB\xBB", "€ № – «»"},
                      CodePageCase{"NulKept", std::string("a\0b", 3), std::string("a\0b", 3)}),
    [](const ::testing::TestParamInfo<CodePageCase>& param) { return std::string(param.param.name); });

// Kept apart from CodePageCase because these conversions cannot be reversed: `input` is UTF-8, at
// times malformed, and `expected` holds the bytes after the loss.
struct LossyCase {
  const char* name;
  std::string input;
  std::string expected;
};

TEST(CodePage, UndefinedByteBecomesReplacementCharacter) {
  // EF BF BD is U+FFFD in UTF-8. The letter z also ends the hex escape before it; a letter from a
  // to f would be read as part of the escape.
  EXPECT_EQ(Cp1251ToUtf8("a\x98z"), "a\xEF\xBF\xBDz");
  // Every byte decodes to something; none is lost.
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  // Counted in UTF-16 units, one for each byte from 1 to 255. The UTF-8 text itself is longer,
  // since a Cyrillic letter takes two bytes there.
  EXPECT_EQ(QString::fromStdString(Cp1251ToUtf8(all)).size(), 255);
}

// A valid character the code page lacks gives one question mark however long it is, so the emoji's
// four bytes become one. Malformed input gives one for each bad byte: the encoded surrogate's
// three bytes become three.
TEST(CodePage, WhatTheCodePageCannotHoldBecomesQuestionMarks) {
  const LossyCase cases[] = {
      {"Cjk", "日本", "??"},
      {"Emoji", "a😀b", "a?b"},
      {"TruncatedSequence", "ok\xD0", "ok?"},
      {"StrayContinuation", "\x80\x80x", "??x"},
      {"Overlong", "\xC0\xAF", "??"},
      {"Surrogate", "\xED\xA0\x80", "???"},
      {"InvalidLead", "\xFF\xFE", "??"},
  };
  for (const LossyCase& c : cases) EXPECT_EQ(Utf8ToCp1251(c.input), c.expected) << c.name;
}

// Checks the forms that take Qt types against fixed bytes, one for each of the word's five
// letters.
TEST(CodePage, QtFormsAgree) {
  EXPECT_EQ(Decode1251(QByteArrayView("\xCF\xE5\xF1\xED\xFF")), QStringLiteral("Песня"));
  EXPECT_EQ(Encode1251(QStringLiteral("Песня")), QByteArray("\xCF\xE5\xF1\xED\xFF"));
}

// --- Number texts -----------------------------------------------------------------------------

TEST(NumberText, LeadingBlankAndTrimmedForms) {
  // The leading blank stands where a minus sign would: 125 gives " 125", but -5 gives "-5".
  // INT64_MIN is listed because its positive counterpart does not fit in int64_t, so code that
  // negates first would overflow.
  const struct {
    int64_t n;
    const char* leading;
    const char* trimmed;
  } cases[] = {{125, " 125", "125"},
               {-5, "-5", "-5"},
               {0, " 0", "0"},
               {1, " 1", "1"},
               {INT64_MIN, "-9223372036854775808", "-9223372036854775808"}};
  for (const auto& c : cases) {
    EXPECT_EQ(NumberText(c.n), QString::fromUtf8(c.leading));
    EXPECT_EQ(TrimmedNumberText(c.n), QString::fromUtf8(c.trimmed));
  }
  // The blank in the sign's place also serves as the separator between a name and its number.
  EXPECT_EQ(QStringLiteral("Last_Update") + NumberText(1), QStringLiteral("Last_Update 1"));
}

// --- File names -------------------------------------------------------------------------------

class FileNames : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = dir_.filePath(QStringLiteral("Inst"));
    ASSERT_TRUE(QDir().mkpath(folder_));
    // "a.txt" and "A.TXT" must be two files, so the temporary folder has to be on a file system
    // that tells letter case apart.
    for (const char* name : {"User3.usr", "Песня.KAR", "Прощай...kar", "a.txt", "A.TXT"})
      Touch(folder_, name);
    Touch(dir_.path(), "secret.usr");  // beside the folder: must never be reached
  }
  static void Touch(const QString& folder, const char* name) {
    QFile f(folder + QLatin1Char('/') + QString::fromUtf8(name));
    // ASSERT_TRUE leaves only this function, which must therefore return void; SetUp records the
    // failure and goes on to the next name.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  std::optional<QString> Find(const QString& name) const { return Find_File_No_Case(folder_, name); }
  // The path in the spelling given, so comparing with it shows that a lookup returns the name as
  // stored and not as asked for.
  QString In(const char* name) const { return folder_ + QLatin1Char('/') + QString::fromUtf8(name); }

  // Deleted with its contents when the fixture is destroyed; each test has its own fixture and so
  // starts with fresh files.
  QTemporaryDir dir_;
  QString folder_;
};

// Cyrillic letters have to match across case just as Latin ones do. A folder that does not exist
// counts as nothing found.
TEST_F(FileNames, FoundWithoutRegardToLetterCase) {
  EXPECT_EQ(Find(QStringLiteral("user3.usr")), In("User3.usr"));
  EXPECT_EQ(Find(QStringLiteral("USER3.USR")), In("User3.usr"));
  EXPECT_EQ(Find(QStringLiteral("песня.kar")), In("Песня.KAR"));
  EXPECT_EQ(Find(QStringLiteral("ПРОЩАЙ...KAR")), In("Прощай...kar"));
  EXPECT_EQ(Find(QStringLiteral("A.TXT")), In("A.TXT"));  // the exact spelling wins
  EXPECT_EQ(Find(QStringLiteral("a.txt")), In("a.txt"));
  EXPECT_FALSE(Find(QStringLiteral("user4.usr")));
  EXPECT_FALSE(Find_File_No_Case(dir_.filePath(QStringLiteral("none")), QStringLiteral("x")));
}

TEST_F(FileNames, NamesThatCouldLeaveTheFolderAreRefused) {
  // The length 11 in the last entry counts the nine characters of "User3.usr", the NUL and the x.
  // Without it the text would end at the NUL and name a file that exists.
  const QString refused[] = {QStringLiteral("../secret.usr"),
                             QStringLiteral(".."),
                             QStringLiteral("."),
                             QString(),
                             QStringLiteral("sub/x"),
                             QStringLiteral("..\\secret.usr"),
                             QStringLiteral("/etc/passwd"),
                             QString::fromUtf16(u"User3.usr\u0000x", 11)};
  // Find is tried as well as the check, and secret.usr does exist one level up, so an empty result
  // there comes from the refusal and not from a missing file.
  for (const QString& name : refused) {
    EXPECT_FALSE(Is_Plain_File_Name(name)) << name.toStdString();
    EXPECT_FALSE(Find(name)) << name.toStdString();
  }
  // Only the whole names "." and ".." are refused for their dots; a longer name may contain or
  // begin with several.
  EXPECT_TRUE(Is_Plain_File_Name(QStringLiteral("Прощай...kar")));
  EXPECT_TRUE(Is_Plain_File_Name(QStringLiteral("..kar")));
}

// --- Command line and installation folder -------------------------------------------------------

TEST(CommandLine, RegistrationSwitch) {
  // The arguments "", "REG", "" join to " REG ", which trims to the switch, while "R", "EG" join
  // to "R EG" and keep the inner blank.
  const struct {
    std::vector<const char*> args;
    bool reg;
  } cases[] =
      {
          {{"reg"}, true},      {{"  Reg  "}, true}, {{"", "REG", ""}, true},
          {{"rEg", ""}, true},  {{}, false},         {{"REG", "x"}, false},
          {{"R", "EG"}, false}, {{"REGS"}, false},   {{"\tREG"}, false},  // only blanks are trimmed
          {{"/REG"}, false},
      };
  for (const auto& c : cases) {
    // The first element stands for the program's name, which CommandLine skips.
    std::vector<const char*> argv{"Program"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const QString line = CommandLine(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(IsRegistrationSwitch(line), c.reg) << '"' << line.toStdString() << '"';
  }
  const char* argv[] = {"Profile", "/U:3", "/S:125"};
  EXPECT_EQ(CommandLine(3, argv), QStringLiteral("/U:3 /S:125"));
  // Trimming stops at the tab, so only the last blank goes and the one before the tab stays.
  EXPECT_EQ(TrimBlanks(QStringLiteral("  a b \t ")), QStringLiteral("a b \t"));
}

TEST(Installation, FolderOfTheRunningExecutable) {
  // The expected path has its links resolved, so a build folder reached through a link still
  // compares equal.
  EXPECT_EQ(InstallationFolder(), QFileInfo(QStringLiteral(SINGARA_BIN_DIR)).canonicalFilePath());
  EXPECT_EQ(SettingsFilePath(), InstallationFolder() + QStringLiteral("/Singara.ini"));
}

// --- Prompts ----------------------------------------------------------------------------------

class ScriptedPrompt : public ::testing::Test {
 protected:
  void SetUp() override {
    // Replaces the default handler, which would abort the whole test program at the first
    // complaint.
    prompt_.SetUnexpectedHandler([this](const std::string& what) { complaints_.push_back(what); });
  }
  Scripted_Prompt prompt_;
  std::vector<std::string> complaints_;
};

// Messages and entries share one queue, so the calls below must follow the scripted order:
// message, entry, entry, message.
TEST_F(ScriptedPrompt, AnswersInOrderAndRecordsWhatWasAsked) {
  prompt_.Answer(PromptAnswer::kRetry)
      .Enter(QStringLiteral("secret"))
      .Enter(std::nullopt)
      .Answer(PromptAnswer::kNo);
  EXPECT_EQ(prompt_.Message(PromptIcon::kCritical, QStringLiteral("Нет диска"),
                            QStringLiteral("Вставьте диск"), PromptButtons::kRetryCancel),
            PromptAnswer::kRetry);
  EXPECT_EQ(prompt_.Input(QStringLiteral("Пользователь Иван"), QStringLiteral("Введите ваш пароль"),
                          PromptEcho::kPassword),
            QStringLiteral("secret"));
  EXPECT_EQ(prompt_.Input(QStringLiteral("t"), QStringLiteral("l"), PromptEcho::kNormal), std::nullopt);
  EXPECT_EQ(
      prompt_.Message(PromptIcon::kQuestion, QStringLiteral("t"), QStringLiteral("?"), PromptButtons::kYesNo),
      PromptAnswer::kNo);
  EXPECT_TRUE(complaints_.empty());
  // Anything left over would mean that fewer prompts took an answer than were scripted.
  EXPECT_EQ(prompt_.pending(), 0u);
  // An ASSERT, because the indexing below would run past the end of a shorter list.
  ASSERT_EQ(prompt_.asked().size(), 4u);
  EXPECT_EQ(prompt_.asked()[0].title, QStringLiteral("Нет диска"));
  EXPECT_EQ(prompt_.asked()[0].buttons, PromptButtons::kRetryCancel);
  EXPECT_EQ(prompt_.asked()[1].kind, Scripted_Prompt::Asked::Kind::kInput);
  EXPECT_EQ(prompt_.asked()[1].echo, PromptEcho::kPassword);
  EXPECT_EQ(prompt_.asked()[1].text, QStringLiteral("Введите ваш пароль"));
}

// Each mismatch uses up its scripted step, so every part starts with an empty queue and its
// complaint comes from its own prompt.
TEST_F(ScriptedPrompt, UnexpectedPromptsComplainAndCancel) {
  // Nothing scripted.
  EXPECT_EQ(
      prompt_.Message(PromptIcon::kNone, QStringLiteral("t"), QStringLiteral("x"), PromptButtons::kYesNo),
      PromptAnswer::kNo);
  // An entry where a message was scripted, and the other way round.
  prompt_.Answer(PromptAnswer::kOk);
  EXPECT_EQ(prompt_.Input(QStringLiteral("t"), QStringLiteral("l"), PromptEcho::kNormal), std::nullopt);
  prompt_.Enter(QStringLiteral("x"));
  EXPECT_EQ(
      prompt_.Message(PromptIcon::kNone, QStringLiteral("t"), QStringLiteral("x"), PromptButtons::kOkCancel),
      PromptAnswer::kCancel);
  // An answer the box does not offer.
  Scripted_Prompt other;
  std::vector<std::string> other_complaints;
  other.SetUnexpectedHandler([&](const std::string& what) { other_complaints.push_back(what); });
  // kYes is not on a Retry/Cancel box, so the kinds match and only the check of the buttons can
  // fail.
  other.Answer(PromptAnswer::kYes);
  EXPECT_EQ(
      other.Message(PromptIcon::kNone, QStringLiteral("t"), QStringLiteral("x"), PromptButtons::kRetryCancel),
      PromptAnswer::kCancel);
  // One each for the empty script, the entry in place of a message and the message in place of an
  // entry.
  EXPECT_EQ(complaints_.size(), 3u);
  EXPECT_EQ(other_complaints.size(), 1u);
}

TEST(ScriptedPromptDeath, UnexpectedPromptAbortsByDefault) {
  // In this style the child process runs the test program afresh up to this statement, instead of
  // going on from a plain fork, which is unreliable once threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The pattern is matched against the child's stderr, where the default handler prints its
  // description before it aborts.
  EXPECT_DEATH(
      {
        Scripted_Prompt prompt;
        prompt.Message(PromptIcon::kNone, QStringLiteral("Заголовок"), QStringLiteral("x"),
                       PromptButtons::kOk);
      },
      "unexpected message box");
}

TEST(FatalError, ReportTexts) {
  Scripted_Prompt prompt;
  // One answer for each report; a further prompt, or a box without an OK button, would reach the
  // default handler and abort.
  prompt.Answer(PromptAnswer::kOk).Answer(PromptAnswer::kOk).Answer(PromptAnswer::kOk);
  ReportFatalError(prompt, 3021, QStringLiteral("Нет текущей записи"));
  ReportFatalErrorIn(prompt, QStringLiteral("Form_Load"), 3024, QStringLiteral("Файл не найден"));
  ReportFatalErrorIn(prompt, QStringLiteral("Main_Download"), -2147217900, QStringLiteral("x"));
  ASSERT_EQ(prompt.asked().size(), 3u);
  for (const auto& asked : prompt.asked()) {
    EXPECT_EQ(asked.icon, PromptIcon::kCritical);
    EXPECT_EQ(asked.title, QStringLiteral("Ошибка"));
    EXPECT_EQ(asked.buttons, PromptButtons::kOk);
  }
  EXPECT_EQ(prompt.asked()[0].text, QStringLiteral("Фатальная ошибка 3021: Нет текущей записи"));
  // The two blanks before 3024 matter: as with NumberText, a positive number has a blank in the
  // sign's place, while the negative number below follows a single blank.
  EXPECT_EQ(prompt.asked()[1].text, QStringLiteral("Фатальная ошибка в Form_Load  3024: Файл не найден"));
  EXPECT_EQ(prompt.asked()[2].text, QStringLiteral("Фатальная ошибка в Main_Download -2147217900: x"));
}

}  // namespace
}  // namespace singara
