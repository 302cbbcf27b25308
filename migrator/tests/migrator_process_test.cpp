// Migrator as a real process on Qt's offscreen platform over a built old base: it converts, ends by
// itself with status 0 and records no version (it knows no "REG"); mdbtools reads the rows back.
// The window's bars are checked in the same process as the logic.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QStandardPaths>

#include "Convert_Main.h"
#include "installation.h"
#include "old_base_fixture.h"

namespace singara {
namespace {

int argc = 1;
char arg0[] = "migrator_process_test";
char* argv[] = {arg0, nullptr};
QApplication* App() {
  static QApplication* app = new QApplication(argc, argv);
  return app;
}

int RunMigrator(const QString& folder, const QStringList& args) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  p.setProcessEnvironment(env);
  p.start(folder + QStringLiteral("/Migrator"), args);
  if (!p.waitForFinished(120000)) {
    p.kill();
    p.waitForFinished();
    return -1;
  }
  return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

TEST(Migrator, ConvertsAndEndsByItself) {
  testing::OldBaseInstallation inst(true);
  inst.BuildOldBase();
  // Arguments change nothing: the conversion applies no start-up rule.
  EXPECT_EQ(RunMigrator(inst.folder(), {QStringLiteral("reg")}), 0);
  EXPECT_FALSE(QFile::exists(Settings_File_Path(inst.folder())));  // no version, no settings at all
  const std::vector<std::string> rows = inst.SongBaseRows();
  EXPECT_EQ(rows.size(), 11u);

  if (QStandardPaths::findExecutable(QStringLiteral("mdb-json")).isEmpty())
    GTEST_SKIP() << "mdbtools is not installed";
  QProcess json;
  json.start(QStringLiteral("mdb-json"),
             {inst.Path(QStringLiteral("SingaraBase.mdb")), QStringLiteral("Исполнитель")});
  ASSERT_TRUE(json.waitForFinished(60000));
  const QString out = QString::fromUtf8(json.readAllStandardOutput());
  EXPECT_EQ(out.count(u'\n'), 3) << out.toStdString();
  EXPECT_TRUE(out.contains(QStringLiteral("\"Исполнитель текст\":\"Алла Пугачёва\""))) << out.toStdString();
}

TEST(Convert_Main, BarsFollowTheRun) {
  App();
  for (const bool with_rows : {true, false}) {
    testing::OldBaseInstallation inst;
    if (with_rows)
      inst.BuildOldBase();
    else
      inst.BuildOldBase(testing::kOldTables);
    Convert_Main window;
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Обновление базы Singara Office"));
    EXPECT_EQ(window.Label1()->text(), QStringLiteral("Общий ход процесса:"));
    EXPECT_EQ(window.Label2()->text(), QStringLiteral("Выполнение текущей задачи:"));
    window.show();
    std::vector<int> bar2_max;
    ConvertProgress progress = window.Progress();
    const auto rows = progress.rows;
    progress.rows = [&](long n) {
      rows(n);
      bar2_max.push_back(window.ProgressBar2()->maximum());
    };
    ASSERT_TRUE(ConvertOldBase(inst.folder(), progress).ok);
    EXPECT_EQ(window.Label1()->text(), QStringLiteral("Общий ход процесса: 5 из 5"));
    EXPECT_EQ(window.ProgressBar1()->value(), 4);
    EXPECT_EQ(window.ProgressBar1()->maximum(), 4);
    if (with_rows) {
      EXPECT_EQ(bar2_max, (std::vector<int>{3, 2, 2, 3}));
      EXPECT_TRUE(window.ProgressBar2()->isVisible());
      EXPECT_EQ(window.ProgressBar2()->value(), 3);
    } else {
      EXPECT_FALSE(window.ProgressBar2()->isVisible());
    }
    window.close();  // not while running; Finish() closes it
    EXPECT_TRUE(window.isVisible());
    window.Finish();
    EXPECT_FALSE(window.isVisible());
  }
}

}  // namespace
}  // namespace singara
