// A real installation for the export's tests: made by the setup tool's builder (song base secured
// by its workgroup file, servers 1 and 2, no programs), filled through the downloader account with
// a few songs that show the catalogue's edge cases, and their lyrics files.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <utility>
#include <vector>

#include "installation_builder.h"
#include "jet/engine.h"
#include "jet/field.h"
#include "song_base.h"

namespace singara::testing {

inline jet::Value DateValue(int year, int month, int day, int hour = 0, int minute = 0) {
  double days = 0;
  EXPECT_TRUE(jet::MakeDate(year, month, day, hour, minute, 0, &days));
  return jet::Value::Date(days);
}

inline jet::Value TextOrNull(const char* text) { return text ? jet::Value::Text(text) : jet::Value::Null(); }

using Row = std::vector<std::pair<const char*, jet::Value>>;

class ExportInstallation {
 public:
  // The installation, without songs.
  ExportInstallation() {
    setup::SetupRequest request;
    request.folder = dir_.path();
    request.programs_folder = no_programs_.path();
    request.servers = {{1, QStringLiteral("Сайт 1"), QStringLiteral("http://127.0.0.1/"), true},
                       {2, QStringLiteral("Сайт 2"), QStringLiteral("http://127.0.0.2/"), true}};
    const setup::SetupResult result = setup::BuildInstallation(request);
    EXPECT_TRUE(result.ok) << result.error.toStdString();
  }

  QString folder() const { return dir_.path(); }
  QString Path(const QString& name) const { return dir_.filePath(name); }

  // Adds rows to the tables of the song base, in one session of the downloader account.
  void Insert(const std::vector<std::pair<const char*, Row>>& rows) {
    jet::DBEngine engine;
    Song_Base base = Open_Song_Base(engine, folder(), Song_Base_Account::kDownloader, "New");
    for (const auto& [table, values] : rows) {
      auto rs = base.db->OpenRecordset(table, jet::RecordsetType::kDynaset);
      rs->AddNew();
      for (const auto& [field, value] : values) rs->Fields(field).SetValue(value);
      rs->Update();
      rs->Close();
    }
    Close_Song_Base(engine, base);
  }

  static std::pair<const char*, Row> Performer(int key, const char* name, int server) {
    return {kPerformers_Table,
            {{kPerformer_Field, jet::Value::Int(key)},
             {kPerformer_Text_Field, TextOrNull(name)},
             {kServer_Field, jet::Value::Int(server)}}};
  }
  static std::pair<const char*, Row> Song(int number, int performer, const char* title, const char* lyrics,
                                          jet::Value added, int server) {
    return {kSongs_Table,
            {{kSong_Number_Field, jet::Value::Int(number)},
             {kSong_Title_Field, TextOrNull(title)},
             {kPerformer_Field, jet::Value::Int(performer)},
             {kLyricist_Field, jet::Value::Int(11)},
             {kComposer_Field, jet::Value::Int(11)},
             {kLyrics_File_Field, TextOrNull(lyrics)},
             {kDate_Added_Field, std::move(added)},
             {kServer_Field, jet::Value::Int(server)}}};
  }

  // Writes Lyrics/`name` with `bytes` (Windows-1251).
  void WriteLyrics(const QString& name, const QByteArray& bytes) const {
    QFile f(Path(QStringLiteral("Lyrics/") + name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }

 private:
  QTemporaryDir dir_;
  QTemporaryDir no_programs_;
};

// The catalogue of the export tests, listed in the export's order (server, then performer name):
//   111 performer without a name, a title with a leading blank, no lyrics file named, added
//       10.01.2020 at 00:00;
//   121 "Альфа & <Омега>", title "A&B <c>", a lyrics file that does not exist, 10.01.2020 10:00;
//   131 "Бетта", lyrics starting with two blank lines (CR LF), 09.01.2020 23:59;
//   141 "Вега", a title with a control character, a lyrics name in other letters (CR endings),
//       11.01.2020;
//   102 server 2, "Антон", a lyrics name that would leave the folder, 12.01.2020.
// One lyricist "Поэт" and one composer "Композитор" for all.
class CatalogueInstallation : public ExportInstallation {
 public:
  CatalogueInstallation() {
    Insert({{kLyricists_Table,
             {{kLyricist_Field, jet::Value::Int(11)},
              {kLyricist_Text_Field, jet::Value::Text("Поэт")},
              {kServer_Field, jet::Value::Int(1)}}},
            {kComposers_Table,
             {{kComposer_Field, jet::Value::Int(11)},
              {kComposer_Text_Field, jet::Value::Text("Композитор")},
              {kServer_Field, jet::Value::Int(1)}}},
            Performer(11, nullptr, 1),
            Performer(21, "Альфа & <Омега>", 1),
            Performer(31, "Бетта", 1),
            Performer(41, "Вега", 1),
            Performer(12, "Антон", 2),
            Song(141, 41, "Тюльпан\x01", "UPPER.TXT", DateValue(2020, 1, 11), 1),
            Song(102, 12, "Второй сервер", "../Secrets.ini", DateValue(2020, 1, 12), 2),
            Song(131, 31, "Песня один", "one.txt", DateValue(2020, 1, 9, 23, 59), 1),
            Song(121, 21, "A&B <c>", "missing.txt", DateValue(2020, 1, 10, 10, 0), 1),
            Song(111, 11, " С пробелом", nullptr, DateValue(2020, 1, 10), 1)});
    WriteLyrics(QStringLiteral("one.txt"),
                QByteArray("\r\n   \r\n  \xcf\xe5\xf0\xe2\xe0\xff  \r\nвторая\r\n"));
    WriteLyrics(QStringLiteral("upper.txt"), QByteArray("\r  \r\xcb\xe8\xf8\xfc \xee\xe4\xed\xe0\r\r"));
  }
};

}  // namespace singara::testing
