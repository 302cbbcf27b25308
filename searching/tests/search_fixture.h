// A real installation for the search program's tests: made by the setup tool's builder with the
// servers a test names, then given performers, authors, songs and lyrics files through the
// downloader account, as the downloader would leave them.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "installation_builder.h"
#include "jet/engine.h"
#include "song_base.h"
#include "text_1251.h"

namespace singara::testing {

// One row for AddPerformers. In the tree cases {11, "Хоры", true, 1, 1} is a group directly under
// server 1, and {21, "Бас", false, 11, 1} is a member of that group.
struct PerformerRow {
  int32_t code;
  // A null string leaves the text field unset; an empty string that is not null is still written.
  QString text;
  // Goes into the first-level field. False does not mean a lower level: performer 13 of the tree
  // cases has false and hangs directly under server 1.
  bool group;
  int32_t parent;  // the server id on the first level, the group's code on the second
  int32_t server;
};

// Filled by position, so the order of the fields matters: {101, title, 21, 1, 1, {}} stops at
// lyrics_file and leaves the last two on their defaults.
struct Song_Row {
  int32_t number;
  QString title;
  int32_t performer;
  int16_t lyricist;
  int16_t composer;
  QString lyrics_file;  // empty: none
  QString karaoke_file = QStringLiteral("x.kar");
  // Zero means the date field is not written.
  double date_added = 0;
};

// Owns the folder the whole installation lives in, so it has to outlive each Search_Logic opened
// on it.
class SearchInstallation {
 public:
  // The default server has id 1, the id AddAuthors and AddSongs write into their rows; a test
  // passing its own list needs a server 1 for those rows to belong to.
  explicit SearchInstallation(std::vector<setup::ServerRow> servers = {
                                  {1, QStringLiteral("Сайт"), QStringLiteral("http://127.0.0.1/"), true}}) {
    setup::SetupRequest request;
    request.folder = dir_.path();
    request.programs_folder = QStringLiteral(SINGARA_BIN_DIR);
    request.servers = std::move(servers);
    const setup::SetupResult result = setup::BuildInstallation(request);
    // A fatal assertion cannot be used in a constructor, so a failed build is recorded and the
    // test goes on.
    EXPECT_TRUE(result.ok) << result.error.toStdString();
  }

  QString folder() const { return dir_.path(); }
  QString LyricsPath(const QString& name) const { return folder() + QStringLiteral("/Lyrics/") + name; }

  // Adds to the rows already there. Parents are not checked, so a test can build odd trees on
  // purpose.
  void AddPerformers(const std::vector<PerformerRow>& rows) {
    WithBase([&](jet::Database& db) {
      auto rs = db.OpenRecordset(kPerformers_Table, jet::RecordsetType::kDynaset);
      for (const PerformerRow& p : rows) {
        rs->AddNew();
        rs->Fields(kPerformer_Field).SetValue(jet::Value::Int(p.code));
        if (!p.text.isNull())
          rs->Fields(kPerformer_Text_Field).SetValue(jet::Value::Text(p.text.toStdString()));
        rs->Fields(kFirst_Level_Field).SetValue(jet::Value::Bool(p.group));
        rs->Fields(kParent_Field).SetValue(jet::Value::Int(p.parent));
        rs->Fields(kServer_Field).SetValue(jet::Value::Int(p.server));
        rs->Update();
      }
      // Closed inside the callback, because WithBase closes the base as soon as the callback
      // returns.
      rs->Close();
    });
  }

  // Lyricists (`composers` false) or composers: code and name.
  void AddAuthors(bool composers, const std::vector<std::pair<int16_t, QString>>& rows) {
    WithBase([&](jet::Database& db) {
      auto rs =
          db.OpenRecordset(composers ? kComposers_Table : kLyricists_Table, jet::RecordsetType::kDynaset);
      for (const auto& [code, name] : rows) {
        rs->AddNew();
        rs->Fields(composers ? kComposer_Field : kLyricist_Field).SetValue(jet::Value::Int(code));
        rs->Fields(composers ? kComposer_Text_Field : kLyricist_Text_Field)
            .SetValue(jet::Value::Text(name.toStdString()));
        rs->Fields(kServer_Field).SetValue(jet::Value::Int(1));
        rs->Update();
      }
      rs->Close();
    });
  }

  void AddSongs(const std::vector<Song_Row>& rows) {
    WithBase([&](jet::Database& db) {
      auto rs = db.OpenRecordset(kSongs_Table, jet::RecordsetType::kDynaset);
      for (const Song_Row& s : rows) {
        rs->AddNew();
        rs->Fields(kSong_Number_Field).SetValue(jet::Value::Int(s.number));
        rs->Fields(kSong_Title_Field).SetValue(jet::Value::Text(s.title.toStdString()));
        rs->Fields(kPerformer_Field).SetValue(jet::Value::Int(s.performer));
        rs->Fields(kLyricist_Field).SetValue(jet::Value::Int(s.lyricist));
        rs->Fields(kComposer_Field).SetValue(jet::Value::Int(s.composer));
        rs->Fields(kKaraoke_File_Field).SetValue(jet::Value::Text(s.karaoke_file.toStdString()));
        // An empty name leaves the field unset instead of storing empty text.
        if (!s.lyrics_file.isEmpty())
          rs->Fields(kLyrics_File_Field).SetValue(jet::Value::Text(s.lyrics_file.toStdString()));
        if (s.date_added != 0) rs->Fields(kDate_Added_Field).SetValue(jet::Value::Date(s.date_added));
        rs->Fields(kServer_Field).SetValue(jet::Value::Int(1));
        rs->Update();
      }
      rs->Close();
    });
  }

  // Writes a lyrics file of raw bytes.
  void WriteLyricsBytes(const QString& name, const QByteArray& bytes) const {
    // Truncate lets a test replace a file written earlier. The assertion returns from this helper
    // alone; the calling test continues.
    QFile f(LyricsPath(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
  }
  // Writes a lyrics file of lines in Windows-1251 with CR LF.
  void WriteLyrics(const QString& name, const QStringList& lines) const {
    // The last line is ended too: {"a", "b"} becomes a, CR LF, b, CR LF.
    WriteLyricsBytes(name, Encode_1251(lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")));
  }

 private:
  // Opens the base, runs `f` on it and closes it again, so each Add call is a session of its own
  // and leaves no base open when the program under test starts.
  template <typename F>
  void WithBase(F f) {
    jet::DBEngine engine;
    Song_Base base = Open_Song_Base(engine, folder(), Song_Base_Account::kDownloader, "New");
    f(*base.db);
    Close_Song_Base(engine, base);
  }

  // Deletes the folder with all its files when the installation is destroyed.
  QTemporaryDir dir_;
};

}  // namespace singara::testing
