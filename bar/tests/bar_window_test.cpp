// The bar's windows under Qt's offscreen platform: BarForm's captions, icons and layout, the
// dialogs' keys, and a banner click handed to the default browser (a recording xdg-open first on
// PATH) without navigating the bar.
#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QPushButton>
#include <QTest>
#include <QThread>

#include "BarForm.h"
#include "Bar_Dialogs.h"
#include "bar_fixture.h"

namespace singara::bar {
namespace {

using testing::Installation;
using testing::Site;

// Drives the real widgets with synthetic mouse and key events and reads back their geometry,
// pictures and choices. App creates the process's single QApplication on first use and keeps it
// until exit; each test calls it before building a widget. The banner test goes further and joins
// BarForm to a BarLogic over a built installation, so a navigation decision ends in a real child
// process.
QApplication& App() {
  // QApplication keeps references to these arguments, so they must live as long as it does.
  static int argc = 1;
  static char name[] = "bar_window_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

TEST(Window, BarFormCaptionsIconsAndLayout) {
  App();
  BarForm form;
  form.Dock(true);
  EXPECT_EQ(form.windowTitle(), QStringLiteral("SingaraDownloader"));
  EXPECT_TRUE(form.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(form.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(form.height(), 72);
  EXPECT_EQ(form.width(), QGuiApplication::primaryScreen()->geometry().width());
  const std::pair<IconButton*, const char*> icons[] = {
      {form.ImageClose, "Закрыть программу"},   {form.ImageStop, "Остановить загрузку"},
      {form.ImageInet, "Настройки соединения"}, {form.ImageLocation, "Изменить положение"},
      {form.ImageReload, "Перезагрузить файл"}, {form.ImageRepair, "Восстановление базы"}};
  for (const auto& [icon, tip] : icons) {
    EXPECT_EQ(icon->toolTip(), QString::fromUtf8(tip));
    EXPECT_EQ(icon->accessibleName(), QString::fromUtf8(tip));
    // TabFocus is one bit of the policy, so a wider policy such as StrongFocus passes too.
    EXPECT_EQ(icon->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
  }
  form.SetStartSiteTip(QStringLiteral("karaoke.example"));
  EXPECT_EQ(form.ImageStartSite->toolTip(), QStringLiteral("Открыть karaoke.example"));
  // Icon columns at W − 260/560/860 twips − 4 pixels; the rows at 60, 420, 780 twips.
  const int w = form.width();
  // A pixel is 15 twips and the division drops the remainder: 260 / 15 is 17, which puts this
  // column at w - 21. The next two come to w - 41 and w - 61.
  EXPECT_EQ(form.ImageClose->x(), w - 260 / 15 - 4);
  EXPECT_EQ(form.ImageLocation->x(), w - 560 / 15 - 4);
  EXPECT_EQ(form.ImageRepair->x(), w - 860 / 15 - 4);
  // The third row: 780 / 15 = 52.
  EXPECT_EQ(form.ImageInet->y(), 52);
  EXPECT_EQ(form.WebBrowser1->geometry(), QRect(4, 4, 471, 64));
  // A longer queue line re-runs the layout; the other widths stay.
  const int label_width = form.lblBase_Operation->width();
  form.SetLabel(BarLabel::kStack, QStringLiteral("Очередь:  125 песен и ещё немного"));
  EXPECT_GE(form.lblStack->width(), form.lblStack->sizeHint().width());
  EXPECT_EQ(form.lblBase_Operation->width(), label_width);
  form.Dock(false);
  EXPECT_EQ(form.y(), QGuiApplication::primaryScreen()->geometry().top());
  // Pictures: 2 under the pointer, 3 pressed, 1 again over the bar itself.
  form.show();
  QTest::mousePress(form.ImageStop, Qt::LeftButton);
  EXPECT_EQ(form.ImageStop->picture(), 3);
  QTest::mouseRelease(form.ImageStop, Qt::LeftButton);
  EXPECT_EQ(form.ImageStop->picture(), 2);
  QTest::mouseMove(&form, QPoint(600, 30));
  EXPECT_EQ(form.ImageStop->picture(), 1);
}

TEST(Window, ExitFormKeysReturnToTheProgram) {
  App();
  for (int key : {Qt::Key_Escape, Qt::Key_Return}) {
    // A new form for each key, so a choice left by the previous key cannot satisfy the check.
    Exit_Form form;
    form.show();
    QTest::keyClick(&form, static_cast<Qt::Key>(key));
    EXPECT_EQ(form.choice(), 0);
  }
  Exit_Form form;
  form.show();
  // The button is found by its object name; renaming it would make this a null pointer.
  form.findChild<QPushButton*>(QStringLiteral("Command3"))->click();
  EXPECT_EQ(form.choice(), 2);
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Программа не завершила все задания"));
}

// The banner's target reaches the default browser; the bar does not navigate; Temp.url is gone.
TEST(Window, BannerClickReachesTheDefaultBrowser) {
  // Must come before Site, which creates a plain QCoreApplication when none exists, and widgets
  // cannot run under that.
  App();
  Site site;
  ASSERT_TRUE(site.ready());
  Installation inst(site);
  QTemporaryDir bin;
  const QString record = bin.filePath(QStringLiteral("opened"));
  QFile script(bin.filePath(QStringLiteral("xdg-open")));
  ASSERT_TRUE(script.open(QIODevice::WriteOnly));
  // The script writes to a side file and renames it, so the wait below never sees a half-written
  // record. Every %1 is replaced by the record path, while %s is left for printf.
  script.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1.part' && mv '%1.part' '%1'\n")
                   .arg(record)
                   .toUtf8());
  // Closing flushes the text and releases the file; Linux refuses to execute a file still open for
  // writing.
  script.close();
  script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  const QByteArray path = qgetenv("PATH");
  // The temporary folder goes first so its xdg-open is found ahead of an installed one. The old
  // value is put back at the end because the environment is shared by the whole process.
  qputenv("PATH", QFile::encodeName(bin.path()) + ':' + path);

  Scripted_Prompt prompt;
  testing::ScriptedForms forms(inst.Settings());
  testing::FakeClock clock;
  PosixFileLayer files;
  BarForm form;
  // Declared after the parts it is given, so it is destroyed before them.
  BarLogic logic(inst.folder(), prompt, form, forms, clock, files);
  form.Attach(&logic);
  ASSERT_TRUE(logic.Load());
  const QString banner = logic.sites().banner_service + QStringLiteral("/cgi-bin/bg.cgi?id=7");
  EXPECT_EQ(logic.BeforeNavigate(banner, true), Navigation::kOpenOutside);
  EXPECT_EQ(logic.BeforeNavigate(site.root() + QStringLiteral("index.htm?id_m=5"), true), Navigation::kStay);
  EXPECT_EQ(logic.BeforeNavigate(QStringLiteral("javascript:1;") + banner, true), Navigation::kRefuse);
  QFile opened(record);
  // The script runs as a separate process, so its record appears some time after the call. On
  // timeout the loop simply ends and the open below fails the test.
  for (QDeadlineTimer d(20000); !opened.exists() && !d.hasExpired(); QThread::msleep(20)) {
  }
  ASSERT_TRUE(opened.open(QIODevice::ReadOnly));
  // The script prints each argument on its own line, so equality also shows that the address
  // arrived as a single argument.
  EXPECT_EQ(QString::fromUtf8(opened.readAll()).trimmed(), banner);
  EXPECT_FALSE(QFile::exists(inst.File(QStringLiteral("Temp.url"))));
  qputenv("PATH", path);
  logic.CloseAction(false);
}

}  // namespace
}  // namespace singara::bar
