// The search window under Qt's offscreen platform over a real installation, driven by keys:
// title and captions, the words search from Text1, the queue from ListView2 by Ctrl+A + Enter and
// by a "List2" drop, headers and sorting, copying, the trees by key moves, the minimum size.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <map>

#include "Module_IniFunc.h"
#include "Preferences.h"
#include "Search.h"
#include "installation_fixture.h"
#include "scripted_prompt.h"
#include "search_fixture.h"
#include "user_store.h"

namespace singara {
namespace {

using testing::SearchInstallation;

// Reads the items in row order, so a comparison with an expected list checks the order of the
// queue as well as its contents.
QStringList QueueTexts(const QListWidget* list) {
  QStringList out;
  for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
  return out;
}

// Types `text` into `widget` key by key (QTest::keyClicks takes ASCII only).
void Type(QWidget* widget, const QString& text) {
  // Cyrillic letters have no key code to send here, so each event carries Qt::Key_unknown and the
  // letter travels as the event's text, which is what a line edit inserts. Each press is paired
  // with a release, as from a real keyboard.
  for (const QChar c : text) {
    QTest::sendKeyEvent(QTest::Press, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
    QTest::sendKeyEvent(QTest::Release, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
  }
}

// Reads one column of the view's model from top to bottom as text. The order is the current sort
// order, so tests that care only about the contents sort the returned list first.
QStringList Column(QTreeView* view, int column) {
  QStringList out;
  for (int r = 0; r < view->model()->rowCount(); ++r)
    out << view->model()->index(r, column).data().toString();
  return out;
}

// Each test gets its own small installation, filled in the constructor, but nothing is started
// until Open(). A test can therefore change files or the user store first and have the logic start
// on the result.
class SearchWindow : public ::testing::Test {
 protected:
  SearchWindow() {
    // What the prompt reports as unexpected becomes a test failure, so a message box that a test
    // did not foresee cannot pass unnoticed.
    prompt_.Set_Unexpected_Handler([](const std::string& what) { ADD_FAILURE() << what; });
    // «Бас» refers to number 11, «Хоры», and so appears beneath it in the performers' tree, while
    // «Солист» stands beside «Хоры». The key moves in the tree test rely on this shape.
    installation_.AddPerformers({{11, QStringLiteral("Хоры"), true, 1, 1},
                                 {21, QStringLiteral("Бас"), false, 11, 1},
                                 {13, QStringLiteral("Солист"), false, 1, 1}});
    installation_.AddAuthors(false, {{1, QStringLiteral("Поэт")}});
    installation_.AddAuthors(true, {{1, QStringLiteral("Композитор")}});
    // The titles are chosen for the searches below: «дождь» in any case fits 9 and 12 but not
    // «Дождик», «сн» fits 11 and 12, and «д» fits 9, 10 and 12. Song 9 is the one song given a
    // date, so the date searches can find nothing else.
    installation_.AddSongs({
        {9, QStringLiteral("Дождь"), 13, 1, 1, QStringLiteral("9.txt"), QStringLiteral("9.kar"),
         45301.5},  // 10 Jan 2024
        {10, QStringLiteral("Дождик"), 21, 1, 1, QStringLiteral("10.txt")},
        {11, QStringLiteral("Снег"), 13, 1, 1, QStringLiteral("11.txt")},
        {12, QStringLiteral("дождь и снег"), 21, 1, 1, QStringLiteral("12.txt")},
    });
    // Two lines, because the lyrics test counts them and later checks that the same two are still
    // shown.
    installation_.WriteLyrics(QStringLiteral("9.txt"),
                              {QStringLiteral("Первая строка"), QStringLiteral("вторая")});
    installation_.WriteLyrics(QStringLiteral("10.txt"), {QStringLiteral("кап")});
    installation_.WriteLyrics(QStringLiteral("12.txt"), {QStringLiteral("кап-кап")});  // 11.txt is missing
  }

  // The logic started, and the window over it shown and active.
  void Open() {
    // The window is built over a reference to the logic, so the logic must exist and have started
    // before the window is created.
    logic_ = std::make_unique<Search_Logic>(installation_.folder(), prompt_);
    ASSERT_EQ(logic_->Start({}), Search_Logic::StartOutcome::kRun);
    window_ = std::make_unique<Search>(*logic_);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    // The focus checks and key handling need an active window, and showing it does not guarantee
    // that.
    window_->activateWindow();
  }

  // Members are destroyed in reverse order: the window goes before the logic it refers to, and the
  // logic before the prompt and the installation it was given.
  SearchInstallation installation_;
  Scripted_Prompt prompt_;
  std::unique_ptr<Search_Logic> logic_;
  std::unique_ptr<Search> window_;
};

TEST_F(SearchWindow, OpensOnTheFirstTabWithItsCaptionsTitleAndHeaders) {
  Open();
  Search& w = *window_;
  EXPECT_EQ(w.windowTitle(), logic_->Title());
  // section(u'.', 2, 2) takes the third dot-separated part of the version text, so "1.2.345" would
  // give "345" as the revision.
  EXPECT_TRUE(w.windowTitle().endsWith(QStringLiteral("  ревизия ") + Version_Text().section(u'.', 2, 2) +
                                       QStringLiteral(". Пользователь - Неизвестный")));
  EXPECT_EQ(w.SSTab1->currentIndex(), 0);
  const QStringList tabs = {QStringLiteral("По исполнителям"), QStringLiteral("По авторам песни"),
                            QStringLiteral("По названию и словам песни"), QStringLiteral("По дате создания"),
                            QStringLiteral("Любимые")};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(w.SSTab1->tabText(i), tabs[i]);
  const QStringList headers = {QStringLiteral("Название песни"), QStringLiteral("Исполнитель"),
                               QStringLiteral("Автор слов"), QStringLiteral("Композитор"),
                               QStringLiteral("Код")};
  // The list numbers follow the tab indexes, except that the first tab, index 0, uses ListView[5].
  // ListView[4], the favourites, is checked apart because its columns differ.
  for (int n : {1, 2, 3, 5})
    for (int c = 0; c < 5; ++c)
      EXPECT_EQ(w.ListView[static_cast<size_t>(n)]->model()->headerData(c, Qt::Horizontal), headers[c]);
  // Place and rating come before the song columns here, which moves the number column from 4 to 6.
  // Code reading song numbers from this list must use 6.
  EXPECT_EQ(w.ListView[4]->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Место"));
  EXPECT_EQ(w.ListView[4]->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Рейтинг"));
  EXPECT_EQ(w.ListView[4]->model()->headerData(6, Qt::Horizontal).toString(), QStringLiteral("Код"));
  EXPECT_EQ(w.Command3->text(), QStringLiteral("Воспроизвести"));
  EXPECT_EQ(w.Command4->text(), QStringLiteral("Удалить"));
  EXPECT_EQ(w.Command9->text(), QStringLiteral("Личные настройки"));
  EXPECT_EQ(w.frame_queue->title(), QStringLiteral("Очередь"));
  EXPECT_TRUE(w.TreeView1->topLevelItem(0)->isExpanded());
  EXPECT_TRUE(w.TreeView2->topLevelItem(0)->isExpanded());
  EXPECT_FALSE(w.Text2->isEnabled());
  EXPECT_TRUE(w.Check1->isChecked());
  EXPECT_FALSE(w.Check2->isChecked());
  EXPECT_FALSE(w.List5->isEnabled());

  // The restored window does not shrink below 640 × 467 pixels.
  w.resize(300, 200);
  // Lets the pending resize events be handled before the size is read.
  QCoreApplication::processEvents();
  EXPECT_GE(w.width(), 640);
  EXPECT_GE(w.height(), 467);
  // Opening a complete installation must not ask or report anything.
  EXPECT_TRUE(prompt_.asked().empty());
}

// One continuous scenario: the two rows found by the search are sorted, queued, copied and
// dropped, so each part depends on the selection and order left by the part before.
TEST_F(SearchWindow, EnterInText1SearchesAndCtrlAEnterOrAList2DropQueuesExactlyTheResults) {
  Open();
  Search& w = *window_;
  // Each Ctrl+Tab moves one tab to the right, from 0 to 1 and then to 2, and arriving there puts
  // the focus into Text1.
  QTest::keyClick(&w, Qt::Key_Tab, Qt::ControlModifier);
  QTest::keyClick(&w, Qt::Key_Tab, Qt::ControlModifier);
  ASSERT_EQ(w.SSTab1->currentIndex(), 2);
  EXPECT_TRUE(w.Text1->hasFocus());
  // Typed in capitals on purpose: the titles hold «Дождь» and «дождь», so both are found only if
  // the search ignores case for Cyrillic too.
  Type(w.Text1, QStringLiteral("ДОЖДЬ"));
  EXPECT_EQ(w.Text1->text(), QStringLiteral("ДОЖДЬ"));
  QTest::keyClick(w.Text1, Qt::Key_Return);
  EXPECT_EQ(Column(w.ListView[2], 4).size(), 2);
  QStringList found = Column(w.ListView[2], 4);
  // The expected list is in text order, where "12" precedes "9" because '1' is less than '9'.
  found.sort();
  EXPECT_EQ(found, (QStringList{QStringLiteral("12"), QStringLiteral("9")}));
  EXPECT_FALSE(w.ProgressBar1->isVisible());
  EXPECT_TRUE(w.frame_words->isEnabled());

  // Sorting by the number column compares texts: «12» before «9»; a second click reverses.
  w.ListView[2]->header()->sectionClicked(4);
  EXPECT_EQ(Column(w.ListView[2], 4), (QStringList{QStringLiteral("12"), QStringLiteral("9")}));
  w.ListView[2]->header()->sectionClicked(4);
  EXPECT_EQ(Column(w.ListView[2], 4), (QStringList{QStringLiteral("9"), QStringLiteral("12")}));
  // Sorting by title fixes the order as 9, then 12. The queue entries and the clipboard text
  // compared below depend on it.
  w.ListView[2]->header()->sectionClicked(0);
  EXPECT_EQ(Column(w.ListView[2], 0), (QStringList{QStringLiteral("Дождь"), QStringLiteral("дождь и снег")}));

  // Ctrl+A and Enter are meant for the list. The rows stay selected afterwards, and the copy and
  // the drop below use that selection again.
  w.ListView[2]->setFocus();
  QTest::keyClick(w.ListView[2], Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(w.ListView[2], Qt::Key_Return);
  // The doubled spaces belong to the entry's text, so they must be kept when these strings are
  // edited.
  const QStringList entries = {QStringLiteral("Песня  Дождь , исполнитель -  Солист"),
                               QStringLiteral("Песня  дождь и снег , исполнитель -  Бас")};
  EXPECT_EQ(QueueTexts(w.List1), entries);
  // The visible text has no song number in it. The number is kept under Qt::UserRole, which ties
  // the entry to its song.
  EXPECT_EQ(w.List1->item(0)->data(Qt::UserRole).toLongLong(), 9);

  // Copy: the selected rows as tab-separated lines.
  QTest::keyClick(w.ListView[2], Qt::Key_C, Qt::ControlModifier);
  // Each row ends with a line feed, the last one included.
  EXPECT_EQ(QGuiApplication::clipboard()->text(),
            QStringLiteral("Дождь\tСолист\tПоэт\tКомпозитор\t9\nдождь и снег\tБас\tПоэт\tКомпозитор\t12\n"));

  // A drag of ListView2 carries "List2"; dropped on the queue it adds the same entries again.
  std::unique_ptr<QMimeData> dragged(
      w.ListView[2]->model()->mimeData(w.ListView[2]->selectionModel()->selectedIndexes()));
  EXPECT_EQ(dragged->text(), QStringLiteral("List2"));
  // The new data holds nothing but the list's name, no rows or song numbers, so the drop has to
  // take the songs from the selection in ListView2 itself.
  QMimeData mime;
  mime.setText(dragged->text());
  // Drag and drop events of an item view arrive at its viewport, so they are sent there and not to
  // List1.
  const QPoint at = w.List1->viewport()->rect().center();
  // The enter event comes before the drop, as in a real drag. sendEvent returns after the event is
  // handled, so the queue can be checked straight away.
  QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w.List1->viewport(), &enter);
  QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w.List1->viewport(), &drop);
  // The queue accepts a song that it already holds: two entries plus the same two make four.
  EXPECT_EQ(QueueTexts(w.List1), entries + entries);
  // Other texts are ignored.
  mime.setText(QStringLiteral("List9"));
  QDropEvent other(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w.List1->viewport(), &other);
  EXPECT_EQ(w.List1->count(), 4);

  // Delete removes the selected entry.
  w.List1->setCurrentRow(0);
  // The button works on the selected row, so one of the four entries goes and three remain.
  w.Command4->click();
  EXPECT_EQ(w.List1->count(), 3);

  // Enter in the results list does not search; an empty first word keeps the results.
  w.Text1->clear();
  // With the first word empty, Enter leaves the two rows found earlier in place instead of
  // clearing them or listing all songs.
  QTest::keyClick(w.Text1, Qt::Key_Return);
  EXPECT_EQ(w.ListView[2]->model()->rowCount(), 2);
  EXPECT_TRUE(prompt_.asked().empty());
}

// Covers the two ways to search: the delayed one started by typing, which leaves the options
// alone, and the one by Enter, which resets them.
TEST_F(SearchWindow, TypingFillsTheResultsAfterAPauseWithoutSwitchingTheOptions) {
  Open();
  Search& w = *window_;
  w.SSTab1->setCurrentIndex(2);
  w.Option2[1]->click();  // "и" with an empty second word
  w.Text1->setFocus();
  Type(w.Text1, QStringLiteral("сн"));
  // A running timer shows that the keystrokes have only scheduled the search and that it has not
  // been run for each letter.
  EXPECT_TRUE(w.TypingTimer()->isActive());
  // Runs the event loop while it waits, which the timer needs in order to fire, and gives up after
  // ten seconds.
  QTRY_COMPARE_WITH_TIMEOUT(w.ListView[2]->model()->rowCount(), 2, 10000);
  QStringList found = Column(w.ListView[2], 4);
  found.sort();
  // «сн» lies inside both «Снег» and «дождь и снег», so a match in the middle of a title counts.
  EXPECT_EQ(found, (QStringList{QStringLiteral("11"), QStringLiteral("12")}));
  EXPECT_TRUE(w.Option2[1]->isChecked());
  EXPECT_TRUE(w.frame_words->isEnabled());
  // The same search by Enter takes the full path: the options switch back to "-".
  QTest::keyClick(w.Text1, Qt::Key_Return);
  // The option chosen above is dropped and Text2 goes off with it, yet the two results stay the
  // same, since the second word was empty all along.
  EXPECT_TRUE(w.Option2[0]->isChecked());
  EXPECT_FALSE(w.Text2->isEnabled());
  EXPECT_EQ(w.ListView[2]->model()->rowCount(), 2);
  EXPECT_TRUE(prompt_.asked().empty());
}

// Selecting by keyboard must do the same as a mouse click in the trees, the result lists and the
// composer list.
TEST_F(SearchWindow, KeyMovesInTreesAndResultsActAsClicks) {
  Open();
  Search& w = *window_;
  w.TreeView1->setFocus();
  w.TreeView1->setCurrentItem(w.TreeView1->topLevelItem(0));
  EXPECT_EQ(w.ListView[5]->model()->rowCount(), 0);  // a server node lists nothing
  // Nodes: Сайт > Солист, Хоры > Бас. Солист is the second row.
  QTest::keyClick(w.TreeView1, Qt::Key_Down);
  // Stops the test here if the key landed on another node, since the song numbers below are those
  // of «Солист».
  ASSERT_EQ(w.TreeView1->currentItem()->text(0), QStringLiteral("Солист"));
  QStringList songs = Column(w.ListView[5], 4);
  songs.sort();
  EXPECT_EQ(songs, (QStringList{QStringLiteral("11"), QStringLiteral("9")}));
  // A move onto a result shows its lyrics.
  w.ListView[5]->setFocus();
  // The order of the two songs is not assumed, so the row of song 9 is looked up.
  const int row = Column(w.ListView[5], 4).indexOf(QStringLiteral("9"));
  w.ListView[5]->setCurrentIndex(w.ListView[5]->model()->index(row, 0));
  ASSERT_EQ(w.List2->count(), 2);
  EXPECT_EQ(w.List2->item(0)->text(), QStringLiteral("Первая строка"));
  // A song whose lyrics are missing: the message, the previous lyrics stay.
  prompt_.Answer(Prompt_Answer::kOk);
  // With two rows, 1 - row is the other one: 1 for row 0 and 0 for row 1. That is song 11, for
  // which the fixture wrote no lyrics. The answer is queued beforehand because the message comes
  // up during this call.
  w.ListView[5]->setCurrentIndex(w.ListView[5]->model()->index(1 - row, 0));
  EXPECT_EQ(w.List2->count(), 2);
  // Exactly one message was shown, so moving onto the row must not report the missing file twice.
  ASSERT_EQ(prompt_.asked().size(), 1u);
  EXPECT_EQ(prompt_.asked()[0].title, QStringLiteral("Нет файла"));

  // Tab 1: the composers option enables List5; a key move there lists that composer's songs.
  QTest::keyClick(&w, Qt::Key_Tab, Qt::ControlModifier);
  ASSERT_EQ(w.SSTab1->currentIndex(), 1);
  w.Option1[1]->click();
  EXPECT_TRUE(w.List5->isEnabled());
  EXPECT_FALSE(w.List4->isEnabled());
  w.List5->setFocus();
  // There is one composer in the fixture and all four songs are his, hence the four rows expected.
  QTest::keyClick(w.List5, Qt::Key_Down);
  EXPECT_EQ(w.ListView[1]->model()->rowCount(), 4);
  // Ctrl+Shift+Tab goes back.
  QTest::keyClick(&w, Qt::Key_Tab, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(w.SSTab1->currentIndex(), 0);
}

// Follows queue entries through playing and deleting, then checks how counted plays appear on the
// favourites tab. A fake player records its arguments in a file, which is how the test sees what
// was started.
TEST_F(SearchWindow, QueueEntriesPlayByEnterAndGoByDelete) {
  QFile player(installation_.folder() + QStringLiteral("/Player/Playdeck"));
  ASSERT_TRUE(player.open(QIODevice::WriteOnly));
  player.write(testing::kFakePlayer);
  // Closed before it is run: this writes out the contents, and Linux refuses to execute a file
  // that is still open for writing.
  player.close();
  player.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  Open();
  Search& w = *window_;
  w.SSTab1->setCurrentIndex(2);
  // Three of the four titles contain «д»; «Снег» does not.
  Type(w.Text1, QStringLiteral("д"));
  QTest::keyClick(w.Text1, Qt::Key_Return);
  ASSERT_EQ(w.ListView[2]->model()->rowCount(), 3);
  w.ListView[2]->setFocus();
  QTest::keyClick(w.ListView[2], Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(w.ListView[2], Qt::Key_Return);
  ASSERT_EQ(w.List1->count(), 3);
  // Both song numbers are read before Enter, because playing an entry removes it and moves the
  // next one up to row 0.
  const qlonglong first = w.List1->item(0)->data(Qt::UserRole).toLongLong();
  const qlonglong second = w.List1->item(1)->data(Qt::UserRole).toLongLong();
  w.List1->setFocus();
  w.List1->setCurrentRow(0);
  QTest::keyClick(w.List1, Qt::Key_Return);
  EXPECT_EQ(w.List1->count(), 2);
  EXPECT_EQ(w.List1->item(0)->data(Qt::UserRole).toLongLong(), second);  // the entry below moved up
  QFile args(installation_.folder() + QStringLiteral("/Player/args"));
  // The player is a separate process, so its file appears some time later. The loop looks every 20
  // ms, for at most 30 seconds or 1500 tries, and the assertion below fails if it never comes.
  for (int waited = 0; waited < 30000 && !args.exists(); waited += 20) QThread::msleep(20);
  ASSERT_TRUE(args.open(QIODevice::ReadOnly));
  // The arguments are separated by zero bytes. The first part is not checked; the user and the
  // song are expected in the second and third.
  const QList<QByteArray> parts = args.readAll().split('\0');
  ASSERT_GE(parts.size(), 3);
  EXPECT_EQ(QString::fromUtf8(parts[1]), QStringLiteral("/U:0"));
  EXPECT_EQ(QString::fromUtf8(parts[2]), QStringLiteral("/S:") + QString::number(first));
  // The Delete key in the queue does what the button does for the selected row: two entries become
  // one.
  w.List1->setCurrentRow(0);
  QTest::keyClick(w.List1, Qt::Key_Delete);
  EXPECT_EQ(w.List1->count(), 1);
  // Ctrl+C copies the selected queue entries' texts.
  w.List1->setCurrentRow(0);
  QTest::keyClick(w.List1, Qt::Key_C, Qt::ControlModifier);
  // A single entry also ends with a line feed, like the rows copied from the result lists.
  EXPECT_EQ(QGuiApplication::clipboard()->text(), w.List1->item(0)->text() + u'\n');
  // The favourites tab fills when it becomes active: the unknown user sees the chart of all users.
  const Store_Place place{installation_.folder(), Database_Password(installation_.folder())};
  // The user is added straight to the store while the window is open, so the window's own user
  // stays the unknown one.
  const int16_t vera = Add_User(place, QStringLiteral("Вера"), false);
  // Two plays of song 9 give the rating 2 and, with no other song played, place 1. They are
  // counted before the tab is opened because the list fills at that moment.
  Count_Play(place, vera, 9);
  Count_Play(place, vera, 9);
  QTest::keyClick(&w, Qt::Key_Tab, Qt::ControlModifier);
  QTest::keyClick(&w, Qt::Key_Tab, Qt::ControlModifier);
  ASSERT_EQ(w.SSTab1->currentIndex(), 4);
  ASSERT_EQ(w.ListView[4]->model()->rowCount(), 1);
  EXPECT_EQ(Column(w.ListView[4], 0), QStringList{QStringLiteral("1")});
  EXPECT_EQ(Column(w.ListView[4], 1), QStringList{QStringLiteral("2")});
  EXPECT_EQ(Column(w.ListView[4], 6), QStringList{QStringLiteral("9")});
  // Ctrl+C on the favourites copies all seven columns.
  w.ListView[4]->setFocus();
  QTest::keyClick(w.ListView[4], Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(w.ListView[4], Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(),
            QStringLiteral("1\t2\tДождь\tСолист\tПоэт\tКомпозитор\t9\n"));
  EXPECT_TRUE(prompt_.asked().empty());
}

// Goes through the date modes and what each one shows, with two searches whose dates lie on either
// side of song 9's date, 10 January 2024.
TEST_F(SearchWindow, DateTabSearchesByEnterWithTheCalendarsItsModeShows) {
  Open();
  Search& w = *window_;
  for (int i = 0; i < 3; ++i) QTest::keyClick(&w, Qt::Key_Tab, Qt::ControlModifier);
  ASSERT_EQ(w.SSTab1->currentIndex(), 3);
  EXPECT_EQ(w.Frame13->title(), DateCaption(QDate::currentDate()));
  // Handles the events still pending after the tab change before the focus is checked.
  QCoreApplication::processEvents();
  EXPECT_TRUE(w.Option_Date[0]->hasFocus());
  // The hyphen and space inside the word belong to the caption and are compared as they stand.
  EXPECT_EQ(w.Option3[1]->text(), QStringLiteral("После указан- ной даты"));
  EXPECT_EQ(w.Option3[2]->text(), QStringLiteral("Между указан- ными датами"));
  EXPECT_TRUE(w.frame_lyrics3->isVisible());
  EXPECT_FALSE(w.MonthView2->isVisible());
  EXPECT_TRUE(w.MonthView1_Next->isVisible());
  EXPECT_EQ(w.MonthView1->selectedDate(), FirstCalendarDate(QDate::currentDate()));
  EXPECT_EQ(w.MonthView1->minimumDate(), QDate(1999, 5, 1));
  w.Option3[1]->click();
  // Date_Case() counts from 1 and the option buttons from 0, so Option3[1] gives 2 and Option3[2]
  // gives 3.
  EXPECT_EQ(w.Date_Case(), 2);
  // 1 January 2024 is before song 9's date, so the "after" mode finds that song and leaves out the
  // songs without a date.
  w.MonthView1->setSelectedDate(QDate(2024, 1, 1));
  w.Option_Date[0]->setFocus();
  QTest::keyClick(w.Option_Date[0], Qt::Key_Return);
  EXPECT_EQ(Column(w.ListView[3], 4), QStringList{QStringLiteral("9")});
  w.ListView[3]->setFocus();
  QTest::keyClick(w.ListView[3], Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(w.ListView[3], Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Дождь\tСолист\tПоэт\tКомпозитор\t9\n"));
  // The frame and the search button must be usable again once the search is over.
  EXPECT_TRUE(w.Frame13->isEnabled());
  EXPECT_TRUE(w.Command8->isEnabled());
  // Between: the second calendar appears and, once focused, offers nothing before the first's date.
  w.Option3[2]->click();
  EXPECT_EQ(w.Date_Case(), 3);
  EXPECT_TRUE(w.MonthView2->isVisible());
  EXPECT_FALSE(w.MonthView1_Next->isVisible());
  // Focusing the second calendar is the step that brings its minimum up to the first one's date,
  // so it has to come before the check.
  w.MonthView2->setFocus();
  EXPECT_EQ(w.MonthView2->minimumDate(), QDate(2024, 1, 1));
  // The range from 1 to 9 January ends a day before song 9's date. The expected zero also shows
  // that the row of the previous search was removed.
  w.MonthView2->setSelectedDate(QDate(2024, 1, 9));
  w.Command8->click();
  EXPECT_EQ(w.ListView[3]->model()->rowCount(), 0);
  // Leaving the tab hides its lyrics frame.
  QTest::keyClick(&w, Qt::Key_Tab, Qt::ControlModifier);
  EXPECT_FALSE(w.frame_lyrics3->isVisible());
}

TEST_F(SearchWindow, PersonalSettingsDialogsOpenAsTheyShould) {
  Open();
  // The dialog has the window as its parent but lives on the stack. It is destroyed at the end of
  // the test body, before the fixture's window, so the parent never tries to delete it.
  Preferences dialog(*logic_, window_.get());
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Личные настройки"));
  EXPECT_FALSE(dialog.windowFlags() & Qt::WindowSystemMenuHint);
  // Equal minimum and maximum sizes mean that the user cannot resize the dialog.
  EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
  EXPECT_TRUE(dialog.Option1[0]->hasFocus());
  EXPECT_TRUE(dialog.Option1[0]->isChecked());
  EXPECT_EQ(dialog.Option1[4]->text(), QStringLiteral("Загрузить ваши предпочтения "));
  EXPECT_EQ(dialog.Option1[5]->text(), QStringLiteral("Сменить/установить пароль"));
  EXPECT_TRUE(dialog.Cancel->isDefault());
  // Only the unknown user: nothing to delete, none of the user's own options.
  EXPECT_FALSE(dialog.Option1[2]->isEnabled());
  EXPECT_FALSE(dialog.ImageCombo2->isEnabled());
  EXPECT_EQ(dialog.ImageCombo2->count(), 0);
  // The option's number is added to the failure text, as the loop would otherwise not tell which
  // one was enabled.
  for (int o : {3, 4, 5}) EXPECT_FALSE(dialog.Option1[static_cast<size_t>(o)]->isEnabled()) << o;
  EXPECT_EQ(dialog.ImageCombo1->itemText(0), QStringLiteral("Неизвестный"));
  EXPECT_EQ(dialog.Text1->placeholderText(), QStringLiteral("Введите имя нового пользователя"));
  // Enter closes without action (the default is "Отмена").
  QTest::keyClick(dialog.Option1[0], Qt::Key_Return);
  EXPECT_EQ(dialog.result(), QDialog::Rejected);

  Form_EnterPassword password(window_.get());
  password.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&password));
  EXPECT_EQ(password.windowTitle(), QStringLiteral("Выберите пароль"));
  EXPECT_EQ(password.Text1->echoMode(), QLineEdit::Password);
  password.Text1->setFocus();
  // Thirteen letters are typed and the text must end at "l", the twelfth.
  QTest::keyClicks(password.Text1, QStringLiteral("abcdefghijklm"));
  EXPECT_EQ(password.Text1->text(), QStringLiteral("abcdefghijkl"));  // a 13th character is refused
  EXPECT_TRUE(password.OK->isDefault());
}

// The personal settings dialog from the keyboard: it opens on the options, arrows choose, Tab walks
// the enabled inputs in the table's order to "ОК" and "Отмена"; a user added by keys becomes the
// current user, and the window's title follows when the dialog closes by "ОК".
TEST_F(SearchWindow, PersonalSettingsByKeysAddAUserAndRetitleTheWindow) {
  // The store is filled before Open(). «Вера» gives the dialog a user who can be deleted, which
  // puts ImageCombo2 into the Tab order; with only the unknown user it is disabled.
  const Store_Place place{installation_.folder(), Database_Password(installation_.folder())};
  Ensure_Users_List(place);
  Add_User(place, QStringLiteral("Вера"), false);
  Open();
  Preferences dialog(*logic_, window_.get());
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  // QApplication::focusWidget() returns null while no window of the program is active, and each
  // step below reads the focus.
  dialog.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  // Asked anew at each use, because every key may move the focus.
  const auto focus = [] { return QApplication::focusWidget(); };
  ASSERT_EQ(focus(), dialog.Option1[0]);
  QTest::keyClick(focus(), Qt::Key_Down);
  EXPECT_EQ(focus(), dialog.Option1[1]);
  EXPECT_TRUE(dialog.Option1[1]->isChecked());
  // Gives the widgets readable names, so a failed comparison shows the chain as text. A widget
  // that is not listed appears as "?".
  const std::map<QWidget*, QString> names = {{dialog.ImageCombo1, QStringLiteral("ImageCombo1")},
                                             {dialog.Check1, QStringLiteral("Check1")},
                                             {dialog.Text1, QStringLiteral("Text1")},
                                             {dialog.Check2, QStringLiteral("Check2")},
                                             {dialog.Check_Password, QStringLiteral("Check_Password")},
                                             {dialog.ImageCombo2, QStringLiteral("ImageCombo2")},
                                             {dialog.OK, QStringLiteral("OK")},
                                             {dialog.Cancel, QStringLiteral("Cancel")}};
  QStringList chain;
  // The limit of 20 ends the loop when Tab never reaches the cancel button, so a broken order
  // fails the test instead of hanging it.
  for (int i = 0; i < 20 && focus() != dialog.Cancel; ++i) {
    QTest::keyClick(focus(), Qt::Key_Tab);
    const auto it = names.find(focus());
    chain << (it == names.end() ? QStringLiteral("?") : it->second);
  }
  // Options (3), (4), (5) and the drive lists are off for the unknown user.
  EXPECT_EQ(chain,
            (QStringList{QStringLiteral("ImageCombo1"), QStringLiteral("Check1"), QStringLiteral("Text1"),
                         QStringLiteral("Check2"), QStringLiteral("Check_Password"),
                         QStringLiteral("ImageCombo2"), QStringLiteral("OK"), QStringLiteral("Cancel")}));
  // The focus is on the cancel button now, so Tab wraps round to the start of the dialog before it
  // arrives at Text1.
  for (int i = 0; i < 20 && focus() != dialog.Text1; ++i) QTest::keyClick(focus(), Qt::Key_Tab);
  ASSERT_EQ(focus(), dialog.Text1);
  Type(dialog.Text1, QStringLiteral("Оля"));
  for (int i = 0; i < 20 && focus() != dialog.OK; ++i) QTest::keyClick(focus(), Qt::Key_Tab);
  ASSERT_EQ(focus(), dialog.OK);
  // Space presses the focused button, whichever button is the default.
  QTest::keyClick(dialog.OK, Qt::Key_Space);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(logic_->CurrentUserName(), QStringLiteral("Оля"));
  bool found = false;
  // Reads the store itself, which shows that the user was saved and not merely made current in the
  // logic.
  for (const User_Row& u : List_Users(place)) found = found || u.name == QStringLiteral("Оля");
  EXPECT_TRUE(found);

  // "Личные настройки" closing by "ОК" retitles the window.
  Search& w = *window_;
  // Replaces the dialog with a function that reports closing by "ОК". The user was changed above,
  // so the window only has to read the new name from the logic.
  w.on_preferences = [] { return true; };
  w.Command9->setFocus();
  QTest::keyClick(w.Command9, Qt::Key_Space);
  EXPECT_TRUE(w.windowTitle().contains(QStringLiteral(" beta build ")));
  EXPECT_TRUE(w.windowTitle().endsWith(QStringLiteral(". Пользователь - Оля")));
  EXPECT_TRUE(prompt_.asked().empty());
}

}  // namespace
}  // namespace singara
