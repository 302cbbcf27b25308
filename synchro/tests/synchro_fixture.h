// Real installations for the synchronization's tests, made by the setup tool's builder, and a
// view that records what the windows would have shown.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <string>
#include <utility>
#include <vector>

#include "installation_builder.h"
#include "jet/engine.h"
#include "song_base.h"
#include "synchro_view.h"

namespace singara::testing {

// Servers 1 and 2 (followed unless said otherwise); with `demo`, the sample songs of each.
inline setup::SetupRequest Installation_Request(const QString& folder, bool demo, bool follow1 = true,
                                                bool follow2 = true, int songs = 0) {
  setup::SetupRequest request;
  request.folder = folder;
  request.programs_folder = QStringLiteral(SINGARA_BIN_DIR);
  request.servers = {{1, QStringLiteral("Первый"), QStringLiteral("http://127.0.0.1/"), follow1},
                     {2, QStringLiteral("Второй"), QStringLiteral("http://127.0.0.2/"), follow2}};
  request.demo = demo;
  request.songs = songs;
  return request;
}

class Installation {
 public:
  explicit Installation(bool demo, bool follow1 = true, bool follow2 = true, int songs = 0) {
    const setup::SetupResult result =
        setup::BuildInstallation(Installation_Request(dir_.path(), demo, follow1, follow2, songs));
    EXPECT_TRUE(result.ok) << result.error.toStdString();
  }
  QString folder() const { return dir_.path(); }
  QString Path(const QString& name) const { return dir_.filePath(name); }

  // Runs `sql` statements through the downloader account.
  void Execute(const std::vector<std::string>& statements) {
    jet::DBEngine engine;
    Song_Base base = Open_Song_Base(engine, folder(), Song_Base_Account::kDownloader, "New");
    for (const std::string& s : statements) base.db->Execute(s);
    Close_Song_Base(engine, base);
  }

  // The first column of every row of `sql`, as text.
  std::vector<std::string> Column(const std::string& sql, int column = 0) {
    jet::DBEngine engine;
    Song_Base base = Open_Song_Base(engine, folder(), Song_Base_Account::kDownloader, "New");
    std::vector<std::string> out;
    {
      auto rs = base.db->OpenRecordset(sql, jet::RecordsetType::kSnapshot);
      for (; !rs->Eof(); rs->MoveNext()) out.push_back(rs->Fields(column).Value().AsText());
    }
    Close_Song_Base(engine, base);
    return out;
  }

 private:
  QTemporaryDir dir_;
};

inline QByteArray Read_All(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

inline void Write_All(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

struct Recording_View : Step_View {
  QStringList statuses;
  bool main_enabled = true, exit_enabled = true;
  bool progress_shown = false;
  void Set_Status(const QString& text) override { statuses << text; }
  void Set_Buttons(bool main, bool exit) override {
    main_enabled = main;
    exit_enabled = exit;
  }
  void Set_Progress(int64_t) override { progress_shown = true; }
  void Hide_Progress() override { progress_shown = false; }
  QString status() const { return statuses.isEmpty() ? QString() : statuses.last(); }
};

}  // namespace singara::testing

#include <functional>

#include "Module1.h"
#include "scripted_prompt.h"
#include "song_choice.h"
#include "update_builder.h"
#include "update_request.h"

namespace singara::testing {

struct Recording_Build_View : Build_View {
  QStringList statuses;
  bool main_enabled = true, exit_enabled = true;
  bool ended = false;
  int choices = 0;
  // What the user does in the choice dialog; by default "Выбор сделан" at once.
  std::function<bool(Choice_Logic&)> choose = [](Choice_Logic& c) {
    c.Command1_Click();
    return true;
  };
  void Set_Status(const QString& text) override {
    if (statuses.isEmpty() || statuses.last() != text) statuses << text;
  }
  void Set_Buttons(bool main, bool exit) override {
    main_enabled = main;
    exit_enabled = exit;
  }
  bool Run_Choice(Choice_Logic& choice) override {
    ++choices;
    return choose(choice);
  }
  void End_Program() override { ended = true; }
  QString status() const { return statuses.isEmpty() ? QString() : statuses.last(); }
};

// The request of `receiver` written into the folder `disk`.
inline void Write_Request(Installation& receiver, const QString& disk) {
  Volumes volumes;
  Scripted_Prompt prompt;
  Recording_View view;
  Query_Maker(receiver.folder(), volumes, prompt, view).Command2_Click(Volumes::Folder(disk));
  EXPECT_TRUE(QFile::exists(disk + QStringLiteral("/UpdateQuery.txt"))) << view.status().toStdString();
}

// The names of the files in `folder` (hidden ones too), sorted.
inline QStringList Files_In(const QString& folder) {
  QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
  names.sort();
  return names;
}

}  // namespace singara::testing
