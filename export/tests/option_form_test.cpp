// The export's windows on Qt's offscreen platform: the dialog's initial state from LastExport,
// the period options and the picker, Enter and Esc; the progress window's bar.
#include "Option_Form.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "Export_Form.h"
#include "Module_IniFunc.h"
#include "installation.h"

namespace singara {
namespace {

// Drives the export's two windows without a user and checks what they show and return. App() has
// to run before a window is built, so each test calls it first. The dialog tests prepare a
// temporary folder, with or without a stored LastExport, build the form on it and read the choices
// through Options() once a key has closed it. The argument variables are globals because
// QApplication keeps referring to them for as long as it lives.
int argc = 1;
char arg0[] = "option_form_test";
char* argv[] = {arg0, nullptr};
// Qt allows one application object per process, so the first call creates it and later calls
// return the same one. It is not deleted, which keeps it out of the destruction of static objects
// at exit.
QApplication* App() {
  static QApplication* app = new QApplication(argc, argv);
  return app;
}

// Shows the dialog modally, presses `key` once it is up, and returns it closed.
void RunWithKey(Option_Form& form, Qt::Key key, const std::function<void()>& before = {}) {
  // exec() blocks until the dialog closes, so the key press must be queued beforehand; the timer
  // fires once exec() runs its event loop. The captured references stay valid because exec()
  // returns before this function does. A key that does not close the dialog would leave the test
  // waiting.
  QTimer::singleShot(0, &form, [&] {
    if (before) before();
    QTest::keyClick(&form, key);
  });
  form.exec();
}

TEST(Option_Form, FirstExportEver) {
  App();
  QTemporaryDir dir;
  Option_Form form(dir.path());
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Выберите парметры экспорта в Word 2000"));
  EXPECT_EQ(form.Label1()->text(), QStringLiteral("Дата последнего экспорта базы: никогда"));
  EXPECT_FALSE(form.Option1(1)->isEnabled());
  EXPECT_TRUE(form.Option1(0)->isChecked());
  EXPECT_FALSE(form.DTPicker1()->isEnabled());
  EXPECT_EQ(form.Text_FileName()->text(), dir.path() + QStringLiteral("/Catalog.docx"));
  const std::vector<std::pair<const char*, bool>> checks = {
      {"Исполнитель", true}, {"Название песни", true}, {"Код в базе", true},
      {"Автор слов", false}, {"Композитор", false},    {"Первая строка песни", false}};
  // Check() counts from 1 like the names of the controls, the list from 0.
  for (int n = 1; n <= 6; ++n) {
    EXPECT_EQ(form.Check(n)->text(), QString::fromUtf8(checks[n - 1].first));
    EXPECT_EQ(form.Check(n)->isChecked(), checks[n - 1].second) << n;
  }
  EXPECT_EQ(form.DTPicker1()->minimumDate(), QDate(1999, 5, 8));
  EXPECT_EQ(form.DTPicker1()->maximumDate(), QDate::currentDate());
}

TEST(Option_Form, EnterStartsWithTheChoices) {
  App();
  QTemporaryDir dir;
  const QString ini = Settings_File_Path(dir.path());
  const std::vector<std::pair<QString, bool>> stored = {{QStringLiteral("10.01.2020"), true},
                                                        {QStringLiteral("junk"), false}};
  // A stored value that is no date must look the same as no export at all: option 1 disabled and
  // "никогда" in the label.
  for (const auto& [value, counts] : stored) {
    Write_Setting(ini, QStringLiteral("Export"), QStringLiteral("LastExport"), value);
    Option_Form form(dir.path());
    EXPECT_EQ(form.Option1(1)->isEnabled(), counts) << value.toStdString();
    EXPECT_EQ(form.Label1()->text(), QStringLiteral("Дата последнего экспорта базы: ") +
                                         (counts ? value : QStringLiteral("никогда")));
  }
  // The loop left "junk" in the settings, which would disable option 1.
  Write_Setting(ini, QStringLiteral("Export"), QStringLiteral("LastExport"), QStringLiteral("10.01.2020"));
  {
    Option_Form form(dir.path());
    RunWithKey(form, Qt::Key_Return, [&] {
      // Option 1 takes its date from LastExport, so the picker stays disabled and period_date
      // becomes 10.01.2020.
      form.Option1(1)->click();
      EXPECT_FALSE(form.DTPicker1()->isEnabled());
      form.Check(6)->click();
      form.Check(1)->click();
      form.Text_FileName()->setText(QStringLiteral("Каталог.doc"));
    });
    const ExportOptions& o = form.Options();
    EXPECT_TRUE(o.start_confirmed);
    EXPECT_EQ(o.period, 1);
    EXPECT_EQ(o.period_date, QDate(2020, 1, 10));
    EXPECT_TRUE(o.first_line);
    EXPECT_FALSE(o.performer);
    EXPECT_TRUE(o.number && o.title && !o.lyricist && !o.composer);
    // The name is handed on as typed; RunExport adds the folder.
    EXPECT_EQ(o.file_name, QStringLiteral("Каталог.doc"));
  }
  {
    Option_Form form(dir.path());
    // Key_Enter is the key on the number pad, Key_Return above the main one; both must confirm.
    RunWithKey(form, Qt::Key_Enter, [&] {
      form.Option1(2)->click();
      EXPECT_TRUE(form.DTPicker1()->isEnabled());
      form.DTPicker1()->setDate(QDate(2001, 2, 3));
    });
    EXPECT_EQ(form.Options().period, 2);
    EXPECT_EQ(form.Options().period_date, QDate(2001, 2, 3));
  }
}

TEST(Option_Form, EscEndsWithoutStarting) {
  App();
  QTemporaryDir dir;
  Option_Form form(dir.path());
  RunWithKey(form, Qt::Key_Escape);
  EXPECT_FALSE(form.Options().start_confirmed);
  // Opening and leaving the dialog must not create a settings file.
  EXPECT_FALSE(QFile::exists(Settings_File_Path(dir.path())));
}

TEST(Export_Form, BarRunsFromZeroToTheCount) {
  App();
  Export_Form form(QStringLiteral("/x/Catalog.docx"));
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Экспорт"));
  EXPECT_EQ(form.Label1()->text(), QStringLiteral("Экспорт в файл /x/Catalog.docx"));
  form.Begin(3);
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(form.ProgressBar1()->maximum(), 3);
  EXPECT_EQ(form.ProgressBar1()->value(), 0);
  for (int i = 0; i < 3; ++i) form.Step();
  EXPECT_EQ(form.ProgressBar1()->value(), 3);
  // Between Begin and End the window refuses to close; End is what hides it.
  form.close();  // cannot be closed while the songs are written
  EXPECT_TRUE(form.isVisible());
  form.End();
  EXPECT_FALSE(form.isVisible());
}

}  // namespace
}  // namespace singara
