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

struct PerformerRow {
  int32_t code;
  QString text;
  bool group;
  int32_t parent;  // the server id on the first level, the group's code on the second
  int32_t server;
};

struct SongRow {
  int32_t number;
  QString title;
  int32_t performer;
  int16_t lyricist;
  int16_t composer;
  QString lyrics_file;  // empty: none
  QString karaoke_file = QStringLiteral("x.kar");
  double date_added = 0;
};

class SearchInstallation {
 public:
  explicit SearchInstallation(std::vector<setup::ServerRow> servers = {
                                  {1, QStringLiteral("Сайт"), QStringLiteral("http://127.0.0.1/"), true}}) {
    setup::SetupRequest request;
    request.folder = dir_.path();
    request.programs_folder = QStringLiteral(SINGARA_BIN_DIR);
    request.servers = std::move(servers);
    const setup::SetupResult result = setup::BuildInstallation(request);
    EXPECT_TRUE(result.ok) << result.error.toStdString();
  }

  QString folder() const { return dir_.path(); }
  QString LyricsPath(const QString& name) const { return folder() + QStringLiteral("/Lyrics/") + name; }

  void AddPerformers(const std::vector<PerformerRow>& rows) {
    WithBase([&](jet::Database& db) {
      auto rs = db.OpenRecordset(kPerformersTable, jet::RecordsetType::kDynaset);
      for (const PerformerRow& p : rows) {
        rs->AddNew();
        rs->Fields(kPerformerField).SetValue(jet::Value::Int(p.code));
        if (!p.text.isNull())
          rs->Fields(kPerformerTextField).SetValue(jet::Value::Text(p.text.toStdString()));
        rs->Fields(kFirstLevelField).SetValue(jet::Value::Bool(p.group));
        rs->Fields(kParentField).SetValue(jet::Value::Int(p.parent));
        rs->Fields(kServerField).SetValue(jet::Value::Int(p.server));
        rs->Update();
      }
      rs->Close();
    });
  }

  // Lyricists (`composers` false) or composers: code and name.
  void AddAuthors(bool composers, const std::vector<std::pair<int16_t, QString>>& rows) {
    WithBase([&](jet::Database& db) {
      auto rs = db.OpenRecordset(composers ? kComposersTable : kLyricistsTable, jet::RecordsetType::kDynaset);
      for (const auto& [code, name] : rows) {
        rs->AddNew();
        rs->Fields(composers ? kComposerField : kLyricistField).SetValue(jet::Value::Int(code));
        rs->Fields(composers ? kComposerTextField : kLyricistTextField)
            .SetValue(jet::Value::Text(name.toStdString()));
        rs->Fields(kServerField).SetValue(jet::Value::Int(1));
        rs->Update();
      }
      rs->Close();
    });
  }

  void AddSongs(const std::vector<SongRow>& rows) {
    WithBase([&](jet::Database& db) {
      auto rs = db.OpenRecordset(kSongsTable, jet::RecordsetType::kDynaset);
      for (const SongRow& s : rows) {
        rs->AddNew();
        rs->Fields(kSongNumberField).SetValue(jet::Value::Int(s.number));
        rs->Fields(kSongTitleField).SetValue(jet::Value::Text(s.title.toStdString()));
        rs->Fields(kPerformerField).SetValue(jet::Value::Int(s.performer));
        rs->Fields(kLyricistField).SetValue(jet::Value::Int(s.lyricist));
        rs->Fields(kComposerField).SetValue(jet::Value::Int(s.composer));
        rs->Fields(kKaraokeFileField).SetValue(jet::Value::Text(s.karaoke_file.toStdString()));
        if (!s.lyrics_file.isEmpty())
          rs->Fields(kLyricsFileField).SetValue(jet::Value::Text(s.lyrics_file.toStdString()));
        if (s.date_added != 0) rs->Fields(kDateAddedField).SetValue(jet::Value::Date(s.date_added));
        rs->Fields(kServerField).SetValue(jet::Value::Int(1));
        rs->Update();
      }
      rs->Close();
    });
  }

  // Writes a lyrics file of raw bytes.
  void WriteLyricsBytes(const QString& name, const QByteArray& bytes) const {
    QFile f(LyricsPath(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
  }
  // Writes a lyrics file of lines in Windows-1251 with CR LF.
  void WriteLyrics(const QString& name, const QStringList& lines) const {
    WriteLyricsBytes(name, Encode1251(lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")));
  }

 private:
  template <typename F>
  void WithBase(F f) {
    jet::DBEngine engine;
    SongBase base = Open_Song_Base(engine, folder(), SongBaseAccount::kDownloader, "New");
    f(*base.db);
    Close_Song_Base(engine, base);
  }

  QTemporaryDir dir_;
};

}  // namespace singara::testing
