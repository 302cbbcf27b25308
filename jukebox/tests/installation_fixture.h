// A real installation for the quick start's tests: made by the setup tool's builder (song base
// secured by its workgroup file, the programs copied in), given the songs a test names through the
// downloader account, and a stand-in player in Player/ that records its arguments.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <string>
#include <utility>
#include <vector>

#include "installation_builder.h"
#include "jet/engine.h"
#include "song_base.h"

namespace singara::testing {

struct Song {
  int32_t number;
  QString karaoke;
};

// Writes each argument, ended by a NUL, into Player/args (renamed into place when whole).
inline const char kFakePlayer[] =
    "#!/bin/sh\n"
    "out=\"$(dirname \"$0\")/args\"\n"
    "{ for a in \"$@\"; do printf '%s\\0' \"$a\"; done; } > \"$out.tmp\"\n"
    "mv \"$out.tmp\" \"$out\"\n";

class Installation {
 public:
  Installation() {
    setup::SetupRequest request;
    request.folder = dir_.path();
    request.programs_folder = QStringLiteral(SINGARA_BIN_DIR);
    request.servers = {{1, QStringLiteral("Сайт"), QStringLiteral("http://127.0.0.1/"), true}};
    const setup::SetupResult result = setup::BuildInstallation(request);
    EXPECT_TRUE(result.ok) << result.error.toStdString();
    QFile player(dir_.filePath(QStringLiteral("Player/Playdeck")));
    EXPECT_TRUE(player.open(QIODevice::WriteOnly));
    player.write(kFakePlayer);
    player.close();
    player.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }

  QString folder() const { return dir_.path(); }

  // Adds the songs (with one performer, lyricist and composer for all of them).
  void AddSongs(const std::vector<Song>& songs) {
    jet::DBEngine engine;
    Song_Base base = Open_Song_Base(engine, folder(), Song_Base_Account::kDownloader, "New");
    if (!catalogue_) {
      Insert(*base.db, kPerformers_Table, {{kPerformer_Field, jet::Value::Int(11)}});
      Insert(*base.db, kLyricists_Table, {{kLyricist_Field, jet::Value::Int(11)}});
      Insert(*base.db, kComposers_Table, {{kComposer_Field, jet::Value::Int(11)}});
      catalogue_ = true;
    }
    for (const Song& s : songs)
      Insert(*base.db, kSongs_Table,
             {{kSong_Number_Field, jet::Value::Int(s.number)},
              {kPerformer_Field, jet::Value::Int(11)},
              {kLyricist_Field, jet::Value::Int(11)},
              {kComposer_Field, jet::Value::Int(11)},
              {kKaraoke_File_Field, jet::Value::Text(s.karaoke.toStdString())},
              {kServer_Field, jet::Value::Int(1)}});
    Close_Song_Base(engine, base);
  }

  // The arguments the player recorded; empty when it has not run within a generous wait.
  QStringList PlayerArguments(int wait_ms = 30000) {
    QFile f(dir_.filePath(QStringLiteral("Player/args")));
    for (int waited = 0; waited < wait_ms && !f.exists(); waited += 20) QThread::msleep(20);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QStringList parts = QString::fromUtf8(f.readAll()).split(QChar(0));
    parts.removeLast();
    f.close();
    f.remove();
    return parts;
  }
  bool PlayerRan() const { return QFile::exists(dir_.filePath(QStringLiteral("Player/args"))); }

  QString KaraokePath(const QString& name) const { return folder() + QStringLiteral("/Karaoke/") + name; }

 private:
  static void Insert(jet::Database& db, const char* table,
                     const std::vector<std::pair<const char*, jet::Value>>& values) {
    auto rs = db.OpenRecordset(table, jet::RecordsetType::kDynaset);
    rs->AddNew();
    for (const auto& [field, value] : values) rs->Fields(field).SetValue(value);
    rs->Update();
    rs->Close();
  }

  QTemporaryDir dir_;
  bool catalogue_ = false;
};

}  // namespace singara::testing
