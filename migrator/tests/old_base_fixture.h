// Installations for the conversion's tests: made by the setup tool's builder, with an old base
// "Midi base 2000.mdb" of the previous generation built as a user's would be found — by our own
// `jetdb create --password` and `jetdb sql` (Jet 4, Cyrillic, tables with fewer columns than the
// new ones and names of their own; only the column order matches).
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <string>
#include <vector>

#include "installation_builder.h"
#include "jet/engine.h"
#include "jet/field.h"
#include "song_base.h"

namespace singara::testing {

// The old tables' definitions, each a prefix of the new table's columns in order and kind.
inline const std::vector<std::string> kOldTables = {
    "CREATE TABLE [Серверы] ([Код] BYTE, [Имя] TEXT(50))",
    "CREATE TABLE [Исполнитель] ([Код исполнителя] LONG CONSTRAINT pk PRIMARY KEY, [Имя] TEXT(100), [Группа] "
    "BIT, "
    "[Родитель] SHORT)",
    "CREATE TABLE [Авторы слов] ([Код] SHORT CONSTRAINT pk PRIMARY KEY, [Имя] TEXT(50))",
    "CREATE TABLE [Композиторы] ([Код] SHORT CONSTRAINT pk PRIMARY KEY, [Имя] TEXT(50))",
    "CREATE TABLE [Список песен] ([Номер] LONG CONSTRAINT pk PRIMARY KEY, [Название] TEXT(100), [Исп] LONG, "
    "[Поэт] SHORT, [Комп] SHORT, [Kar] TEXT(100), [Txt] TEXT(100), [Дата] DATETIME)",
};

// Rows of a small catalogue: 3 performers, 2 lyricists, 2 composers, 3 songs.
inline const std::vector<std::string> kOldRows = {
    "INSERT INTO [Серверы] VALUES (7, 'старый сервер')",
    "INSERT INTO [Исполнитель] VALUES (1, 'Эстрада', True, 1)",
    "INSERT INTO [Исполнитель] VALUES (11, 'Алла Пугачёва', False, 1)",
    "INSERT INTO [Исполнитель] VALUES (21, 'Кино & «Звери» <live>', False, 1)",
    "INSERT INTO [Авторы слов] VALUES (11, 'Илья Резник')",
    "INSERT INTO [Авторы слов] VALUES (21, 'O''Brien')",
    "INSERT INTO [Композиторы] VALUES (11, 'Раймонд Паулс')",
    "INSERT INTO [Композиторы] VALUES (21, 'Виктор Цой')",
    "INSERT INTO [Список песен] VALUES (1011, 'Миллион алых роз', 11, 11, 11, 'Миллион алых роз.kar', "
    "'Миллион алых роз.txt', #5/8/1999 10:30:00#)",
    "INSERT INTO [Список песен] VALUES (1021, 'Группа крови', 21, 21, 21, 'Группа крови.kar', 'Группа "
    "крови.txt', "
    "#12/31/2001#)",
    "INSERT INTO [Список песен] VALUES (1031, 'Прощай...', 11, 11, 21, 'Прощай....kar', Null, Null)",
};

class OldBaseInstallation {
 public:
  // `with_programs`: the seven programs are copied in (for tests that run Migrator).
  explicit OldBaseInstallation(bool with_programs = false) {
    setup::SetupRequest request;
    request.folder = dir_.path();
    request.programs_folder = with_programs ? QStringLiteral(SINGARA_BIN_DIR) : no_programs_.path();
    request.servers = {{1, QStringLiteral("Сайт"), QStringLiteral("http://127.0.0.1/"), true}};
    const setup::SetupResult result = setup::BuildInstallation(request);
    EXPECT_TRUE(result.ok) << result.error.toStdString();
  }

  QString folder() const { return dir_.path(); }
  QString OldPath() const { return dir_.filePath(QStringLiteral("Midi base 2000.mdb")); }
  QString Path(const QString& name) const { return dir_.filePath(name); }

  // Builds the old base from `statements` with the database password `password`; each statement
  // must succeed.
  void BuildOldBase(const std::vector<std::string>& statements,
                    const QString& password = QStringLiteral("QuietOak")) {
    QFile::remove(OldPath());
    RunJetdb({QStringLiteral("create"), OldPath(), QStringLiteral("--locale"),
              QStringLiteral(";LANGID=0x0419;CP=1251;COUNTRY=0"), QStringLiteral("--password"), password},
             {});
    std::string script;
    for (const std::string& s : statements) script += s + "\n";
    RunJetdb({QStringLiteral("sql"), OldPath(), QStringLiteral("-"), QStringLiteral("--password"), password},
             script);
  }

  // The default old base: the tables above with the small catalogue.
  void BuildOldBase() {
    std::vector<std::string> all = kOldTables;
    all.insert(all.end(), kOldRows.begin(), kOldRows.end());
    BuildOldBase(all);
  }

  // Every row of the five tables of the song base, as text, table by table.
  std::vector<std::string> SongBaseRows() const {
    jet::DBEngine engine;
    Song_Base base = Open_Song_Base(engine, folder(), Song_Base_Account::kDownloader, "New");
    std::vector<std::string> rows;
    for (const Table_Layout& t : Song_Base_Layout()) {
      auto rs = base.db->OpenRecordset(std::string("SELECT * FROM [") + t.name + "]",
                                       jet::RecordsetType::kSnapshot);
      for (; !rs->Eof(); rs->MoveNext()) {
        std::string row = std::string(t.name) + ":";
        for (int i = 0; i < rs->FieldCount(); ++i) {
          const jet::Value& v = rs->Fields(i).Value();
          row += "|" + (v.is_null() ? std::string("Null") : v.AsText());
        }
        rows.push_back(row);
      }
      rs->Close();
    }
    Close_Song_Base(engine, base);
    return rows;
  }

 private:
  static void RunJetdb(const QStringList& args, const std::string& input) {
    QProcess p;
    p.start(QStringLiteral(SINGARA_BIN_DIR "/jetdb"), args);
    ASSERT_TRUE(p.waitForStarted());
    p.write(input.data(), static_cast<qint64>(input.size()));
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << args.join(u' ').toStdString() << ": "
                               << p.readAllStandardError().toStdString();
  }

  QTemporaryDir dir_;
  QTemporaryDir no_programs_;
};

}  // namespace singara::testing
