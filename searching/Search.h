// Window Search: five search tabs over the play queue, thin over Search_Logic; and the splash
// window Start_Form shown while the logic starts.
//
// The window wires its controls to the logic and shows what it returns. Its layout comes from
// Arrange_Controls (Search_Layout.h) at every resize, in the design's twips scaled for the
// screen. The keyboard (searching/README.md): Tab order per tab in reading order with the results
// before the lyrics, then `List1` and the three queue buttons; Ctrl+Tab / Ctrl+Shift+Tab switch
// tabs from anywhere; moves in trees and lists act as clicks; Enter on a result adds it to the
// queue as a double click does; Enter in tab 2's inputs searches; Ctrl+C copies the selected rows
// of a list as tab-separated lines; Ctrl+Q closes.
//
// The window does not own the logic. GUI thread only.
#pragma once

#include <QDate>
#include <QListWidget>
#include <QWidget>
#include <array>
#include <functional>

#include "Search_Layout.h"
#include "Search_Logic.h"
#include "song_list_model.h"

class QCalendarWidget;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSocketNotifier;
class QTabWidget;
class QTimer;
class QTreeView;
class QTreeWidget;
class QTreeWidgetItem;

namespace singara {

// The splash window: a picture, the status label and a progress bar along the bottom.
class Start_Form : public QWidget {
 public:
  Start_Form();
  void Show_Progress(const QString& label, int value, int maximum);
  QLabel* Label1() const { return label_; }
  QProgressBar* ProgressBar1() const { return bar_; }

 private:
  QLabel* label_;
  QProgressBar* bar_;
};

// The queue list: accepts the drag texts of the results lists.
class QueueList : public QListWidget {
 public:
  explicit QueueList(QWidget* parent);
  std::function<void(const QString&)> on_drop;

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
};

class Search : public QWidget {
 public:
  explicit Search(Search_Logic& logic);
  // The lists go before the models' rows do.
  ~Search() override;

  // Controls, named as in the window design.
  QTabWidget* SSTab1 = nullptr;
  QTreeWidget* TreeView1 = nullptr;
  QTreeWidget* TreeView2 = nullptr;
  QListWidget *List2 = nullptr, *List3 = nullptr, *List4 = nullptr, *List5 = nullptr, *List6 = nullptr,
              *List7 = nullptr;
  std::array<QTreeView*, 6> ListView{};  // ListView[1] … ListView[5]
  std::array<QRadioButton*, 2> Option1{};
  std::array<QRadioButton*, 3> Option2{};
  QLineEdit *Text1 = nullptr, *Text2 = nullptr;
  QCheckBox *Check1 = nullptr, *Check2 = nullptr;
  QPushButton* Command1 = nullptr;
  QProgressBar* ProgressBar1 = nullptr;
  QueueList* List1 = nullptr;
  QPushButton *Command3 = nullptr, *Command4 = nullptr, *Command9 = nullptr;
  QGroupBox *frame_words = nullptr, *frame_queue = nullptr, *frame_lyrics3 = nullptr;
  // Tab "По дате создания".
  QGroupBox* Frame13 = nullptr;
  std::array<QRadioButton*, 2> Option_Date{};
  std::array<QRadioButton*, 3> Option3{};
  QCalendarWidget* MonthView1 = nullptr;
  QCalendarWidget* MonthView1_Next = nullptr;  // MonthView1's second month, shown beside it
  QCalendarWidget* MonthView2 = nullptr;
  QPushButton* Command8 = nullptr;
  int Date_Case() const { return date_case_; }

  ResultList& Results(int n) { return lists_[static_cast<size_t>(n)]; }
  SongListModel& Model(int n) { return *models_[static_cast<size_t>(n)]; }

  // Window events and the procedures they run.
  void Command1_Click();  // "Начать поиск"
  void Show_Lyrics(int n);
  void Sort_By_Column(int n, int column);
  void Add_Selected_To_Queue(int n);
  void QueueDrop(const QString& text);
  void Play_Selected();
  void Fill_Favorites();
  void Search_By_Dates();
  void Option3_Click(int index);
  // Called around the personal settings dialog (Part of the queue frame): the title follows the
  // current user, the favourites are refilled when their tab is active.
  // Returns true when the dialog changed something (it closed by "ОК").
  std::function<bool()> on_preferences;
  // The state to store at exit: 0 normal, 1 minimized, 2 maximized.
  int WindowStateValue() const;
  void Arrange();
  // Search as you type: the 150 ms timer's end.
  void TypedSearch();
  QTimer* TypingTimer() const { return typing_timer_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Build();
  void FillTrees();
  void Tree_Click(QTreeWidgetItem* item);
  void Author_Click(Search_Logic::AuthorKind kind, const QString& name);
  void Option1_Click(int index);
  void Option2_Click(int index);
  void CopyRows(QTreeView* view);
  void NextTab(int step);
  QListWidget* LyricsList(int n) const;
  std::vector<int> SelectedRows(int n) const;
  int TwipsPerPixel() const;
  QRect Px(const QRect& twips, int y_offset = 0) const;

  Search_Logic& logic_;
  std::array<ResultList, 6> lists_{ResultList(), ResultList(),     ResultList(),
                                   ResultList(), ResultList(true), ResultList()};
  std::array<SongListModel*, 6> models_{};
  std::array<QWidget*, 5> pages_{};
  std::array<QGroupBox*, 5> results_frames_{};
  std::array<QGroupBox*, 5> lyrics_frames_{};
  QGroupBox* authors_frame_ = nullptr;
  QGroupBox* date_frame_ = nullptr;
  QGroupBox* favorites_frame_ = nullptr;
  bool searching_ = false;
  int date_case_ = 1;
  QDate today_;
  QTimer* typing_timer_ = nullptr;
  QTimer* index_timer_ = nullptr;
  QSocketNotifier* index_watch_ = nullptr;
};

}  // namespace singara
