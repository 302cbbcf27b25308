// The recorder as a real process over real stores in a temporary installation folder: what it
// writes, what it refuses, bad stores, and a search program counting plays in another process at
// the same time. Stores are read back through our engine and, independently, through mdbtools.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <random>
#include <string>
#include <vector>

#include "Module_IniFunc.h"
#include "jet/engine.h"
#include "jet/status.h"
#include "song_base.h"
#include "test_process.h"
#include "user_store.h"

namespace singara {
namespace {

class ProfileProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(
        QFile::copy(QStringLiteral(SINGARA_BIN_DIR "/Profile"), dir_.filePath(QStringLiteral("Profile"))));
    Ensure_Users_List(place());
    for (const char* name : {"A", "B", "C"}) Add_User(place(), QString::fromLatin1(name), false);
  }
  Store_Place place() const { return Store_Place{dir_.path(), QStringLiteral("QuietOak")}; }
  QString Store(int code) const { return dir_.filePath(QStringLiteral("User%1.usr").arg(code)); }
  QByteArray Bytes(const QString& file) const {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

  // Runs the recorder with its command line split at blanks, as a shell would.
  testing::Exit Profile(const std::string& line) const {
    std::vector<std::string> args;
    for (const QString& part : QString::fromStdString(line).split(QLatin1Char(' '), Qt::SkipEmptyParts))
      args.push_back(part.toStdString());
    return testing::Run(dir_.filePath(QStringLiteral("Profile")).toStdString(), args,
                        {{"DISPLAY", std::nullopt}, {"QT_QPA_PLATFORM", std::nullopt}});
  }

  // The rows of a store through our engine: Code|Tempo|Ton|Volume|Melody|Transposition|Instrument|Played.
  std::vector<std::string> Rows(int code) const {
    jet::DBEngine engine;
    auto db = engine.DefaultWorkspace().OpenDatabase(Store(code).toStdString(), false, false,
                                                     "MS Access;pwd=QuietOak");
    auto rs = db->OpenRecordset("User", jet::RecordsetType::kSnapshot);
    std::vector<std::string> rows;
    for (; !rs->Eof(); rs->MoveNext()) {
      std::string line;
      for (int i = 0; i < 9; ++i) {
        if (i) line += '|';
        line += rs->Fields(i).Value().AsText();
      }
      rows.push_back(line);
    }
    rs->Close();
    db->Close();
    return rows;
  }

  // The same rows as mdbtools reads them (mdb-json leaves out Null fields; Yes/No come as 1/0).
  std::vector<std::string> MdbtoolsRows(int code) const {
    QProcess p;
    p.start(QStringLiteral("mdb-json"), {Store(code), QStringLiteral("User")});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) return {"mdb-json failed"};
    std::vector<std::string> rows;
    for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
      if (line.trimmed().isEmpty()) continue;
      const QJsonObject o = QJsonDocument::fromJson(line).object();
      std::string row;
      const char* names[] = {
          "Code",   "Tempo",   "Ton", "Volume", "Melody", "MelodyTransposition", "MelodyInstrument",
          "Played", "Favorite"};
      for (int i = 0; i < 9; ++i) {
        const QJsonValue v = o.value(QString::fromLatin1(names[i]));
        std::string text = std::to_string(v.toInt());
        if (i == 4 || i == 8) text = v.toInt() ? "True" : "False";
        if (i) row += '|';
        row += text;
      }
      rows.push_back(row);
    }
    return rows;
  }

  QTemporaryDir dir_;
};

TEST_F(ProfileProcess, ExampleLinesStoreNewRowsAndOverwriteOnlyFourSettings) {
  ASSERT_TRUE(Profile("/U:3 /S:125 /T:-2 /O:1 /M:off /V:80 /R:0 /I:5").Normal_Zero());
  EXPECT_EQ(Rows(3), (std::vector<std::string>{"125|-2|1|80|False|0|5|0|False"}));
  ASSERT_EQ(Count_Play(place(), 3, 125), Store_Status::kDone);
  ASSERT_TRUE(Profile("/U:3 /S:125 /T:5 /O:0 /M:ON /V:90 /R:7 /I:9").Normal_Zero());
  EXPECT_EQ(Rows(3), (std::vector<std::string>{"125|5|0|90|True|0|5|1|False"}));
  ASSERT_TRUE(Profile("/S:7 /U:3 /M:on").Normal_Zero());
  ASSERT_TRUE(Profile("/U:3/S:9 /T:4").Normal_Zero());
  // Absent switches give 0 (off) to an existing row's four settings too.
  ASSERT_TRUE(Profile("/U:3 /S:125").Normal_Zero());
  const std::vector<std::string> expected = {"125|0|0|0|False|0|5|1|False", "7|0|0|0|True|0|0|0|False",
                                             "9|4|0|0|False|0|0|0|False"};
  EXPECT_EQ(Rows(3), expected);
  // mdbtools, an independent reader, sees the same rows in the password-protected store.
  EXPECT_EQ(MdbtoolsRows(3), expected);
  EXPECT_TRUE(Rows(1).empty());
}

TEST_F(ProfileProcess, LinesThatWriteNothing) {
  const QByteArray before = Bytes(Store(3));
  const struct {
    const char* line;
    int exit_code;
  } cases[] = {{"", 0},
               {"  reg  ", 0},
               {"/U:0 /S:125 /T:1", 0},
               {"/U:3 /S:0 /T:1", 0},
               {"/T:1 /M:on", 0},
               {"/U:9 /S:125", 0},  // no store for user 9
               {"/U:99999999999999999999 /S:125", 2},
               {"/U:3 /S:40000 /T:1", 2},
               {"/U:3 /S:125 /I:300", 2},
               {"/U:3 /S:125 /V:1e309", 2}};
  for (const auto& c : cases) {
    const testing::Exit exit = Profile(c.line);
    EXPECT_TRUE(exit.exited) << c.line;
    EXPECT_EQ(exit.code, c.exit_code) << c.line;
  }
  EXPECT_EQ(Bytes(Store(3)), before);
  EXPECT_FALSE(QFile::exists(dir_.filePath(QStringLiteral("User9.usr"))));
  EXPECT_FALSE(QFile::exists(dir_.filePath(QStringLiteral("user9.usr"))));
}

TEST_F(ProfileProcess, TextThatIsNoNumberReadsAsZeroEvenWhenItIsNoUtf8) {
  ASSERT_TRUE(Profile("/U:3 /S:88 /T:\xd0\x81\xff\xfe /O:\xc3 /V:5 /M:\xd0\xbe\xd0\xbd").Normal_Zero());
  EXPECT_EQ(Rows(3), (std::vector<std::string>{"88|0|0|5|False|0|0|0|False"}));
}

TEST_F(ProfileProcess, StoreNamedInLowerCaseIsFound) {
  ASSERT_TRUE(QFile::rename(Store(2), dir_.filePath(QStringLiteral("user2.usr"))));
  ASSERT_TRUE(Profile("/U:2 /S:11 /T:3").Normal_Zero());
  ASSERT_TRUE(QFile::rename(dir_.filePath(QStringLiteral("user2.usr")), Store(2)));
  EXPECT_EQ(Rows(2), (std::vector<std::string>{"11|3|0|0|False|0|0|0|False"}));
}

TEST_F(ProfileProcess, StoreThatIsNoDatabaseOrHasAnotherPasswordEndsWithoutWriting) {
  {
    QFile f(Store(1));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("Standard Jet DB\0 but nothing else", 33);
  }
  {
    QFile f(Store(2));
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray head = f.read(4096);
    for (int i = 0x20; i < 0x200; ++i) head[i] = static_cast<char>(head[i] ^ 0x5A);  // a damaged header
    f.seek(0);
    f.write(head);
  }
  QFile::remove(Store(3));
  {
    jet::DBEngine engine;
    auto db = engine.DefaultWorkspace().CreateDatabase(Store(3).toStdString(),
                                                       ";LANGID=0x0419;CP=1251;COUNTRY=0", "another");
    db->CreateTableDef("User", {{"Code", jet::Type::kInteger}, {"Tempo", jet::Type::kInteger}});
    db->Close();
  }
  for (int code : {1, 2, 3}) {
    const QByteArray before = Bytes(Store(code));
    const testing::Exit exit = Profile("/U:" + std::to_string(code) + " /S:125 /T:1");
    EXPECT_TRUE(exit.exited) << code;  // no crash
    EXPECT_EQ(exit.code, 3) << code;
    EXPECT_EQ(Bytes(Store(code)), before) << code;
  }
}

// Damaged copies of a real store, bytes changed anywhere in the file: the recorder ends normally,
// having saved or refused, and never dies of a signal; a store the checker finds damaged is
// refused (exit 3) and left as it was.
TEST_F(ProfileProcess, DamagedStoreNeverCrashesTheRecorder) {
  for (int song = 1; song <= 30; ++song) ASSERT_EQ(Count_Play(place(), 3, song), Store_Status::kDone);
  const QByteArray good = Bytes(Store(3));
  ASSERT_GT(good.size(), 4096 * 4);
  std::mt19937 random(20261220);
  int damaged_rounds = 0;
  for (int round = 0; round < 40; ++round) {
    QByteArray damaged = good;
    const int changes = 1 + static_cast<int>(random() % 64);
    for (int i = 0; i < changes; ++i) {
      // Half the changes go to the first pages: the header, the catalog and the table definition.
      const qsizetype limit = (i % 2) ? damaged.size() : qMin<qsizetype>(damaged.size(), 4096 * 4);
      damaged[static_cast<qsizetype>(random() % static_cast<uint32_t>(limit))] = static_cast<char>(random());
    }
    QFile::remove(Store(3) + QStringLiteral("-journal"));
    QFile f(Store(3));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(damaged);
    f.close();
    // What the checker finds damaged is never written into: exit 3, the file as it was.
    bool damage_found = true;
    try {
      jet::DBEngine engine;
      damage_found =
          !engine.CheckDatabase(QFile::encodeName(Store(3)).toStdString(), place().password.toStdString())
               .empty();
    } catch (const jet::Error&) {
    }
    const testing::Exit exit = Profile("/U:3 /S:7 /T:1 /V:50");
    EXPECT_TRUE(exit.exited) << "round " << round << ": signal " << exit.code;
    if (damage_found) {
      ++damaged_rounds;
      EXPECT_EQ(exit.code, 3) << "round " << round << ": a damaged store was written";
      EXPECT_EQ(Bytes(Store(3)), damaged) << "round " << round;
    } else {
      EXPECT_TRUE(exit.code == 0 || exit.code == 3) << "round " << round << ": exit " << exit.code;
    }
  }
  EXPECT_GT(damaged_rounds, 0);
}

// The recorder opens the stores with the installation's database password from its secrets file.
TEST_F(ProfileProcess, DatabasePasswordComesFromTheInstallationSecrets) {
  Write_Setting(Secrets_File_Path(dir_.path()), QStringLiteral("Secrets"),
                Secret_Key(Secret::kDatabase_Password), QStringLiteral("NotTheStores"));
  const QByteArray before = Bytes(Store(3));
  EXPECT_EQ(Profile("/U:3 /S:125 /T:1").code, 3);
  EXPECT_EQ(Bytes(Store(3)), before);
}

// The search program counts plays of a song while the recorder saves its settings, each in its
// own process, many times over: every play is counted and the last settings stay.
TEST_F(ProfileProcess, SavingWhileAnotherProcessCountsPlaysLosesNothing) {
  constexpr int kRounds = 40;
  const pid_t counter = ::fork();
  if (counter == 0) {
    int failures = 0;
    for (int i = 0; i < kRounds; ++i) failures += Count_Play(place(), 3, 125) != Store_Status::kDone;
    ::_exit(failures == 0 ? 0 : 1);
  }
  ASSERT_GT(counter, 0);
  int failed = 0;
  for (int i = 1; i <= kRounds; ++i)
    failed +=
        !Profile("/U:3 /S:125 /T:" + std::to_string(i) + " /V:" + std::to_string(100 - i) + " /M:on /I:7")
             .Normal_Zero();
  EXPECT_TRUE(testing::Wait_For(counter).Normal_Zero());
  EXPECT_EQ(failed, 0);
  const std::vector<std::string> rows = Rows(3);
  ASSERT_EQ(rows.size(), 1u);  // never two rows for one song
  // Instrument 7 when the recorder made the row, 0 when the first play did.
  const std::string row = rows[0];
  EXPECT_TRUE(row == "125|40|0|60|True|0|7|40|False" || row == "125|40|0|60|True|0|0|40|False") << row;
  EXPECT_EQ(MdbtoolsRows(3), rows);
}

}  // namespace
}  // namespace singara
