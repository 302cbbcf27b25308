// Window Search and the splash window.
#include "Search.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShortcut>
#include <QSocketNotifier>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <map>

namespace singara {

// ---- Start_Form ----

Start_Form::Start_Form()
    : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  auto* layout = new QVBoxLayout(this);
  // Without margins the coloured picture reaches the edges of the frameless window.
  layout->setContentsMargins(0, 0, 0, 0);
  auto* picture = new QLabel(QStringLiteral("Singara"), this);
  QFont big = picture->font();
  big.setPointSize(36);
  big.setBold(true);
  picture->setFont(big);
  picture->setAlignment(Qt::AlignCenter);
  picture->setMinimumSize(400, 180);
  picture->setStyleSheet(QStringLiteral("background: #20305a; color: #f0d060;"));
  label_ = new QLabel(QStringLiteral("Инициализация"), this);
  label_->setAlignment(Qt::AlignCenter);
  bar_ = new QProgressBar(this);
  bar_->setTextVisible(false);
  layout->addWidget(picture);
  layout->addWidget(label_);
  layout->addWidget(bar_);
  // The window needs its final size here, because the centring below subtracts half of it.
  adjustSize();
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
}

// Updates the label and the bar, then lets Qt paint, since the start-up work calling this does not
// return to the event loop in between. User input stays queued meanwhile.
void Start_Form::Show_Progress(const QString& label, int value, int maximum) {
  // Compared before setText, which would make the two texts equal.
  const bool relabel = label_->text() != label;
  label_->setText(label);
  bar_->setRange(0, maximum);
  // QProgressBar ignores a value outside its range, so a count past the maximum is clamped to show
  // a full bar.
  bar_->setValue(std::min(value, maximum));
  // Paint after each label change, and now and then while the bar moves.
  if (relabel || value % 64 == 0) QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

// ---- QueueList ----

QueueList::QueueList(QWidget* parent) : QListWidget(parent) {
  // The list takes drops, but its own rows cannot be dragged away.
  setAcceptDrops(true);
  setDragDropMode(QAbstractItemView::DropOnly);
}

// Accepts any text; whether it names a results list is decided after the drop, in
// Search::QueueDrop.
void QueueList::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasText()) event->acceptProposedAction();
}

// Overridden as well because the base class would judge the drag by the list model's own formats
// and could refuse plain text.
void QueueList::dragMoveEvent(QDragMoveEvent* event) {
  if (event->mimeData()->hasText()) event->acceptProposedAction();
}

// Does not call the base class, so Qt inserts no row of its own. The text goes to on_drop, which
// adds the entries; without a handler the drop has no effect.
void QueueList::dropEvent(QDropEvent* event) {
  if (!event->mimeData()->hasText()) return;
  event->acceptProposedAction();
  if (on_drop) on_drop(event->mimeData()->text());
}

// ---- Search ----

namespace {

QGroupBox* Frame(const QString& caption, QWidget* parent) { return new QGroupBox(caption, parent); }

// Makes a tree view act as a flat table that is a drag source but no drop target. The model is
// attached by the caller.
QTreeView* ResultsView(QWidget* parent) {
  auto* view = new QTreeView(parent);
  view->setRootIsDecorated(false);
  // Lets the view measure one row instead of all, which matters for long results.
  view->setUniformRowHeights(true);
  view->setItemsExpandable(false);
  view->setSelectionMode(QAbstractItemView::ExtendedSelection);
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->setDragEnabled(true);
  view->setDragDropMode(QAbstractItemView::DragOnly);
  view->setAllColumnsShowFocus(true);
  // A tree view's header is not clickable by default, and without this sectionClicked would not
  // fire for sorting.
  view->header()->setSectionsClickable(true);
  // Keeps the last column at the width Arrange gives it.
  view->header()->setStretchLastSection(false);
  return view;
}

// A small window can give a layout with negative sizes; these become 0.
void Place(QWidget* w, const QRect& r) {
  w->setGeometry(r.x(), r.y(), std::max(0, r.width()), std::max(0, r.height()));
}

}  // namespace

// Build comes first because the trees and author lists filled next are created there. The closing
// Arrange is explicit: a resize event for a window not yet shown is held back until it is shown.
Search::Search(Search_Logic& logic) : QWidget(nullptr), logic_(logic) {
  setWindowTitle(logic_.Title());
  Build();
  FillTrees();
  List4->addItems(logic_.Lyricists());
  List5->addItems(logic_.Composers());
  setMinimumSize(640, 467);
  resize(640, 467);
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
  SSTab1->setCurrentIndex(0);
  Arrange();
}

// The views and their models are child objects, deleted by the QWidget base after the members of
// Search, including lists_, are gone. Detaching the models here keeps the views from asking for
// rows during that time. Slots without a view are skipped.
Search::~Search() {
  for (QTreeView* view : ListView)
    if (view) view->setModel(nullptr);
}

// A twip is 1/1440 inch, so 96 dpi gives 15, 120 dpi gives 12 and 144 dpi gives 10. The result is
// at least 1, as it is used as a divisor; 15 stands in when no resolution is known.
int Search::TwipsPerPixel() const {
  const int dpi = logicalDpiX();
  return dpi > 0 ? std::max(1, 1440 / dpi) : 15;
}

// Turns a layout rectangle from twips into pixels. y_offset is already in pixels and is subtracted
// after the division: at 15 twips per pixel, y 600 with an offset of 25 gives 40 - 25 = 15.
QRect Search::Px(const QRect& t, int y_offset) const {
  const int k = TwipsPerPixel();
  return QRect(t.x() / k, t.y() / k - y_offset, t.width() / k, t.height() / k);
}

// Creates and connects the widgets of the window. Apart from the date frame, which has a grid,
// they get their positions later from Arrange.
void Search::Build() {
  SSTab1 = new QTabWidget(this);
  const char16_t* const captions[] = {u"По исполнителям", u"По авторам песни", u"По названию и словам песни",
                                      u"По дате создания", u"Любимые"};
  for (size_t i = 0; i < pages_.size(); ++i) {
    pages_[i] = new QWidget(SSTab1);
    SSTab1->addTab(pages_[i], QString::fromUtf16(captions[i]));
  }
  // The results lists of the tabs: tab 0 ListView5, 1 ListView1, 2 ListView2, 3 ListView3, 4 ListView4.
  const int list_of_tab[5] = {5, 1, 2, 3, 4};
  // Two numberings meet here: pages and results frames go by tab, while ListView, lists_ and
  // models_ go by list number n from 1 to 5. Tab 0 therefore shows list 5, and slot 0 of the list
  // arrays stays unused.
  for (int tab = 0; tab < 5; ++tab) {
    const int n = list_of_tab[tab];
    QWidget* page = pages_[static_cast<size_t>(tab)];
    QGroupBox* frame =
        Frame(tab == 4 ? QStringLiteral("Ваши любимые песни") : QStringLiteral("Результаты поиска"), page);
    results_frames_[static_cast<size_t>(tab)] = frame;
    QTreeView* view = ResultsView(frame);
    view->setObjectName(QStringLiteral("ListView") + QString::number(n));
    // The name "List" plus n is the text QueueDrop compares a drop with, so both places must build
    // it alike. The view owns the model.
    auto* model = new SongListModel(lists_[static_cast<size_t>(n)],
                                    QStringLiteral("List") + QString::number(n), n == 3, view);
    view->setModel(model);
    models_[static_cast<size_t>(n)] = model;
    ListView[static_cast<size_t>(n)] = view;
    view->installEventFilter(this);
    // The favourites, list 4, have no lyrics box and are not sorted by column.
    if (n != 4) {
      // A click on a row that is already selected changes no selection, so the click is connected
      // in addition to selectionChanged.
      connect(view, &QAbstractItemView::clicked, this, [this, n] { Show_Lyrics(n); });
      // Key moves change the selection: they act as a click.
      connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
              [this, n](const QItemSelection& added) {
                if (!added.isEmpty()) Show_Lyrics(n);
              });
      // The header counts sections from 0, Sort_By_Column counts columns from 1.
      connect(view->header(), &QHeaderView::sectionClicked, this,
              [this, n](int section) { Sort_By_Column(n, section + 1); });
    }
    if (n == 3) model->SetCheckHandler([this] { Show_Lyrics(3); });
    // Queues the whole selection of the list, not just the row under the pointer.
    connect(view, &QAbstractItemView::doubleClicked, this, [this, n] { Add_Selected_To_Queue(n); });
    if (tab == 4) {
      // Kept separately because Arrange moves this frame by itself while the window is minimized.
      favorites_frame_ = frame;
    }
  }
  favorites_frame_->setObjectName(QStringLiteral("Frame_Favorites"));

  // Tab 0: the performer trees and the lyrics.
  TreeView1 = new QTreeWidget(pages_[0]);
  TreeView2 = new QTreeWidget(pages_[0]);
  // Both trees feed list 5. The current-item signal covers the keyboard; the click signal covers a
  // click on an item that is already current, for instance on returning from the other tree. A
  // click on a new item can run Tree_Click twice with the same result.
  for (QTreeWidget* tree : {TreeView1, TreeView2}) {
    tree->setHeaderHidden(true);
    connect(tree, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) { Tree_Click(item); });
    connect(tree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* item) { Tree_Click(item); });
  }
  lyrics_frames_[0] = Frame(QStringLiteral("Слова песни"), pages_[0]);
  List2 = new QListWidget(lyrics_frames_[0]);

  // Tab 1: authors.
  authors_frame_ = Frame(QStringLiteral("Авторы"), pages_[1]);
  Option1[0] = new QRadioButton(QStringLiteral("Авторы слов"), authors_frame_);
  Option1[1] = new QRadioButton(QStringLiteral("Композиторы"), authors_frame_);
  Option1[0]->setChecked(true);
  List4 = new QListWidget(authors_frame_);
  List5 = new QListWidget(authors_frame_);
  // Set by hand to match the checked Option1[0]: setChecked emits no clicked signal, so
  // Option1_Click does not run here.
  List5->setEnabled(false);
  for (int i = 0; i < 2; ++i)
    connect(Option1[static_cast<size_t>(i)], &QRadioButton::clicked, this, [this, i] { Option1_Click(i); });
  // Connects an author list for mouse and keyboard alike, with the kind fixed per list so that one
  // Author_Click serves both.
  const auto author_list = [this](QListWidget* list, Search_Logic::AuthorKind kind) {
    connect(list, &QListWidget::itemClicked, this,
            [this, kind](QListWidgetItem* item) { Author_Click(kind, item->text()); });
    connect(list, &QListWidget::currentItemChanged, this, [this, kind](QListWidgetItem* item) {
      // There is no current item once the list is emptied.
      if (item) Author_Click(kind, item->text());
    });
  };
  author_list(List4, Search_Logic::AuthorKind::kLyricist);
  author_list(List5, Search_Logic::AuthorKind::kComposer);
  lyrics_frames_[1] = Frame(QStringLiteral("Слова песни"), pages_[1]);
  List3 = new QListWidget(lyrics_frames_[1]);

  // Tab 2: words.
  frame_words = Frame(QStringLiteral("Введите слова из названия песни"), pages_[2]);
  Text1 = new QLineEdit(frame_words);
  Text2 = new QLineEdit(frame_words);
  // Matches the first mode, checked below without a clicked signal.
  Text2->setEnabled(false);
  const char16_t* const modes[] = {u"-", u"и", u"или"};
  for (int i = 0; i < 3; ++i) {
    Option2[static_cast<size_t>(i)] = new QRadioButton(QString::fromUtf16(modes[i]), frame_words);
    connect(Option2[static_cast<size_t>(i)], &QRadioButton::clicked, this, [this, i] { Option2_Click(i); });
  }
  Option2[0]->setChecked(true);
  Check1 = new QCheckBox(QStringLiteral("Названии песен"), frame_words);
  Check1->setChecked(true);
  Check2 = new QCheckBox(QStringLiteral("Словах песен"), frame_words);
  Command1 = new QPushButton(QStringLiteral("Начать поиск"), frame_words);
  Command1->setAutoDefault(false);
  connect(Command1, &QPushButton::clicked, this, [this] { Command1_Click(); });
  ProgressBar1 = new QProgressBar(frame_words);
  ProgressBar1->setVisible(false);
  // Lets eventFilter turn Enter in these controls into a press of the search button.
  for (QWidget* w :
       std::initializer_list<QWidget*>{Text1, Text2, Option2[0], Option2[1], Option2[2], Check1, Check2})
    w->installEventFilter(this);
  lyrics_frames_[2] = Frame(QStringLiteral("Слова песни"), pages_[2]);
  List6 = new QListWidget(lyrics_frames_[2]);

  // Tab 3: dates.
  today_ = QDate::currentDate();
  date_frame_ = Frame(DateCaption(today_), pages_[3]);
  Frame13 = date_frame_;
  {
    auto* grid = new QGridLayout(date_frame_);
    Option_Date[0] = new QRadioButton(QStringLiteral("Занесения в базу"), date_frame_);
    Option_Date[1] = new QRadioButton(QStringLiteral("Появления на сервере"), date_frame_);
    Option_Date[0]->setChecked(true);
    // Radio buttons with the same parent exclude one another. The two groups keep the kind of date
    // and the comparison independent, so that choosing one does not clear the other.
    auto* dates = new QButtonGroup(date_frame_);
    dates->addButton(Option_Date[0]);
    dates->addButton(Option_Date[1]);
    const char16_t* const cases[] = {u"До указанной даты", u"После указан- ной даты",
                                     u"Между указан- ными датами"};
    auto* comparisons = new QButtonGroup(date_frame_);
    for (int i = 0; i < 3; ++i) {
      Option3[static_cast<size_t>(i)] = new QRadioButton(QString::fromUtf16(cases[i]), date_frame_);
      comparisons->addButton(Option3[static_cast<size_t>(i)]);
      connect(Option3[static_cast<size_t>(i)], &QRadioButton::clicked, this, [this, i] { Option3_Click(i); });
    }
    Option3[0]->setChecked(true);
    const QDate earliest = EarliestDate(), latest = LatestDate(today_);
    const auto calendar = [&](const QDate& date) {
      auto* c = new QCalendarWidget(date_frame_);
      c->setDateRange(earliest, latest);
      c->setSelectedDate(date);
      c->setGridVisible(false);
      c->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
      return c;
    };
    MonthView1 = calendar(FirstCalendarDate(today_));
    MonthView1_Next = calendar(FirstCalendarDate(today_));
    // This calendar is a second page of MonthView1: it takes no focus and has no navigation of its
    // own, since its month is set by the handler below.
    MonthView1_Next->setFocusPolicy(Qt::NoFocus);
    MonthView1_Next->setNavigationBarVisible(false);
    MonthView2 = calendar(latest);
    MonthView2->setVisible(false);
    // The second month follows the first; a date picked there is MonthView1's date.
    const auto follow = [this] {
      // Starting from the first of the month, addMonths turns December into January of the next
      // year and never has to shorten a day.
      const QDate shown(MonthView1->yearShown(), MonthView1->monthShown(), 1);
      const QDate next = shown.addMonths(1);
      MonthView1_Next->setCurrentPage(next.year(), next.month());
    };
    connect(MonthView1, &QCalendarWidget::currentPageChanged, this, follow);
    // The date goes to MonthView1, whose selectionChanged sends it back here. The circle ends
    // there because setting the date already selected is no change.
    connect(MonthView1_Next, &QCalendarWidget::clicked, this, [this](const QDate& d) {
      MonthView1->setSelectedDate(d);
      MonthView1->setFocus();
    });
    connect(MonthView1, &QCalendarWidget::selectionChanged, this,
            [this] { MonthView1_Next->setSelectedDate(MonthView1->selectedDate()); });
    // Sets the starting page, for which no page change has been signalled to this handler.
    follow();
    // MonthView2 receiving the focus (its inner table has it): its earliest date becomes MonthView1's.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
      if (now && (now == MonthView2 || MonthView2->isAncestorOf(now)))
        MonthView2->setMinimumDate(MonthView1->selectedDate());
    });
    Command8 = new QPushButton(QStringLiteral("Поиск"), date_frame_);
    Command8->setAutoDefault(false);
    connect(Command8, &QPushButton::clicked, this, [this] { Search_By_Dates(); });
    grid->addWidget(Option_Date[0], 0, 0);
    grid->addWidget(Option_Date[1], 1, 0);
    grid->addWidget(Option3[0], 0, 1);
    grid->addWidget(Option3[1], 1, 1);
    grid->addWidget(Option3[2], 2, 1);
    grid->addWidget(Command8, 2, 0);
    grid->addWidget(MonthView1, 3, 0);
    grid->addWidget(MonthView1_Next, 3, 1);
    // Shares the grid cell with MonthView1_Next; Option3_Click shows one and hides the other.
    grid->addWidget(MonthView2, 3, 1);
    for (QWidget* w :
         std::initializer_list<QWidget*>{Option_Date[0], Option_Date[1], Option3[0], Option3[1], Option3[2]})
      w->installEventFilter(this);
  }
  lyrics_frames_[3] = Frame(QStringLiteral("Слова песни"), pages_[3]);
  frame_lyrics3 = lyrics_frames_[3];
  List7 = new QListWidget(lyrics_frames_[3]);

  for (QListWidget* l : {List2, List3, List6, List7}) l->installEventFilter(this);

  // The queue.
  frame_queue = Frame(QStringLiteral("Очередь"), this);
  List1 = new QueueList(frame_queue);
  List1->setSelectionMode(QAbstractItemView::ExtendedSelection);
  List1->on_drop = [this](const QString& text) { QueueDrop(text); };
  List1->installEventFilter(this);
  Command3 = new QPushButton(QStringLiteral("Воспроизвести"), frame_queue);
  Command4 = new QPushButton(QStringLiteral("Удалить"), frame_queue);
  Command9 = new QPushButton(QStringLiteral("Личные настройки"), frame_queue);
  for (QPushButton* b : {Command3, Command4, Command9}) b->setAutoDefault(false);
  connect(Command4, &QPushButton::clicked, this, [this] {
    // Removes the current row alone, and only while it is selected. Deleting the item also takes
    // it out of the list.
    if (QListWidgetItem* item = List1->currentItem(); item && item->isSelected()) delete item;
  });
  connect(Command3, &QPushButton::clicked, this, [this] { Play_Selected(); });
  connect(List1, &QListWidget::itemDoubleClicked, this, [this] { Play_Selected(); });
  connect(Command9, &QPushButton::clicked, this, [this] {
    // A true result means the title is to be read again. The favourites are refilled in either
    // case when their tab is in front.
    if (on_preferences && on_preferences()) setWindowTitle(logic_.BetaTitle());
    if (SSTab1->currentIndex() == 4) Fill_Favorites();
  });

  // Search as you type: edits and clicks of the frame restart the timer.
  typing_timer_ = new QTimer(this);
  typing_timer_->setSingleShot(true);
  // Starting a running timer restarts it, so the search runs 150 ms after the last change and not
  // once per key.
  typing_timer_->setInterval(150);
  connect(typing_timer_, &QTimer::timeout, this, [this] { TypedSearch(); });
  const auto restart = [this] {
    if (!searching_) typing_timer_->start();
  };
  // textEdited reports the user's typing, not text set by the program.
  connect(Text1, &QLineEdit::textEdited, this, restart);
  connect(Text2, &QLineEdit::textEdited, this, restart);
  for (QRadioButton* o : Option2) connect(o, &QRadioButton::clicked, this, restart);
  connect(Check1, &QCheckBox::clicked, this, restart);
  connect(Check2, &QCheckBox::clicked, this, restart);

  // The lyrics index is brought up to date when the program is idle after start-up and after
  // each change of the lyrics folder.
  index_timer_ = new QTimer(this);
  index_timer_->setSingleShot(true);
  index_timer_->setInterval(500);
  connect(index_timer_, &QTimer::timeout, this, [this] {
    // SearchWords handles events during its scan, so this timer can fire in the middle of one. The
    // refresh is then put off by starting the timer again.
    if (searching_) {
      index_timer_->start();
      return;
    }
    logic_.Index().Refresh();
  });
  QTimer::singleShot(0, this, [this] { index_timer_->start(0); });
  // A negative descriptor means the folder is not watched; the index is then refreshed by the
  // start-up timer alone.
  if (logic_.Index().WatchDescriptor() >= 0) {
    index_watch_ = new QSocketNotifier(logic_.Index().WatchDescriptor(), QSocketNotifier::Read, this);
    connect(index_watch_, &QSocketNotifier::activated, this, [this] { index_timer_->start(); });
  }

  // The favourites are read afresh whenever their tab comes to the front.
  connect(SSTab1, &QTabWidget::currentChanged, this, [this](int tab) {
    frame_lyrics3->setVisible(tab == 3);
    if (tab == 4) Fill_Favorites();
  });

  // Tab order: each tab in reading order, results before lyrics; then the queue.
  const std::vector<QWidget*> order = {
      TreeView1,      TreeView2,   ListView[5], List2,      Option1[0],  Option1[1], List4,
      List5,          ListView[1], List3,       Text1,      Option2[0],  Option2[1], Option2[2],
      Text2,          Check1,      Check2,      Command1,   ListView[2], List6,      Option_Date[0],
      Option_Date[1], Option3[0],  Option3[1],  Option3[2], MonthView1,  MonthView2, Command8,
      ListView[3],    List7,       ListView[4], List1,      Command3,    Command4,   Command9};
  // Links the widgets pairwise, so the vector must hold the complete chain in the wanted order.
  for (size_t i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);

  // The window context makes a shortcut work whichever child has the focus.
  const auto shortcut = [this](const QKeySequence& keys, std::function<void()> action) {
    auto* s = new QShortcut(keys, this);
    s->setContext(Qt::WindowShortcut);
    connect(s, &QShortcut::activated, this, std::move(action));
  };
  shortcut(QKeySequence(Qt::CTRL | Qt::Key_Tab), [this] { NextTab(1); });
  // Qt usually reports Shift+Tab as Backtab, so the backward step is registered for both key
  // names.
  shortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), [this] { NextTab(-1); });
  shortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), [this] { NextTab(-1); });
  shortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), [this] { close(); });
}

// Fills both trees with the same nodes. A parent is looked up by its index among the items made so
// far, so logic_.Tree() must list parents before their children: a node with parent 0 hangs under
// items[0]. The key stored in UserRole is what Tree_Click passes to the logic.
void Search::FillTrees() {
  for (QTreeWidget* tree : {TreeView1, TreeView2}) {
    tree->clear();
    std::vector<QTreeWidgetItem*> items;
    for (const TreeNode& n : logic_.Tree()) {
      QTreeWidgetItem* item = n.parent < 0 ? new QTreeWidgetItem(tree)
                                           : new QTreeWidgetItem(items[static_cast<size_t>(n.parent)]);
      item->setText(0, n.text);
      item->setData(0, Qt::UserRole, n.key);
      items.push_back(item);
    }
    if (tree->topLevelItemCount() > 0) tree->topLevelItem(0)->setExpanded(true);
  }
}

// Moves to the neighbouring tab in a circle and focuses its first control.
void Search::NextTab(int step) {
  const int count = SSTab1->count();
  // Adding count keeps the remainder from going negative: with five tabs, one step back from tab 0
  // is (0 - 1 + 5) % 5 = 4.
  SSTab1->setCurrentIndex((SSTab1->currentIndex() + step + count) % count);
  // One entry per tab, in tab order. Where the tab starts with a pair of radio buttons, the
  // checked one is taken, so that the focus does not land on the other choice.
  QWidget* first[] = {TreeView1, Option1[0]->isChecked() ? Option1[0] : Option1[1], Text1,
                      Option_Date[0]->isChecked() ? Option_Date[0] : Option_Date[1], ListView[4]};
  QWidget* target = first[SSTab1->currentIndex()];
  target->setFocus(Qt::TabFocusReason);
  // A page just shown may hand the focus on once it settles; the tab's first control keeps it.
  QTimer::singleShot(0, target, [target] { target->setFocus(Qt::TabFocusReason); });
}

// Maps a list number to the lyrics box on the same tab; null for the favourites, which Show_Lyrics
// takes as nothing to do.
QListWidget* Search::LyricsList(int n) const {
  switch (n) {
    case 5:
      return List2;
    case 1:
      return List3;
    case 2:
      return List6;
    case 3:
      return List7;
    default:
      return nullptr;
  }
}

// selectedRows gives no useful order, so the rows are sorted from top to bottom. Queueing and
// copying then follow the screen, and Show_Lyrics can take the last element as the lowest row.
std::vector<int> Search::SelectedRows(int n) const {
  std::vector<int> rows;
  for (const QModelIndex& i : ListView[static_cast<size_t>(n)]->selectionModel()->selectedRows())
    rows.push_back(i.row());
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Lists the songs of the clicked node in list 5. When the logic returns no list, the earlier
// results stay.
void Search::Tree_Click(QTreeWidgetItem* item) {
  if (!item) return;
  const auto songs = logic_.List_Performer_Songs(item->data(0, Qt::UserRole).toString());
  if (!songs) return;
  lists_[5].SetItems(*songs, true);
  // The model reads from the result list, so it is reset after the rows have been replaced; the
  // other searches do the same.
  models_[5]->Reset();
}

// The list of the other kind keeps its entries but cannot be clicked.
void Search::Option1_Click(int index) {
  List4->setEnabled(index == 0);
  List5->setEnabled(index == 1);
}

// Replaces the results of list 1. The old lyrics and the sort arrow go too, since they belong to
// the previous results.
void Search::Author_Click(Search_Logic::AuthorKind kind, const QString& name) {
  lists_[1].SetUnsorted();
  List3->clear();
  lists_[1].SetItems(logic_.List_Author_Songs(kind, name), false);
  models_[1]->Reset();
  ListView[1]->header()->setSortIndicatorShown(false);
}

// A second word has a meaning only for "и" and "или".
void Search::Option2_Click(int index) { Text2->setEnabled(index != 0); }

// The full search from the button or Enter. It locks the frame, scans with a progress bar while
// the window keeps painting, then shows the results and unlocks. TypedSearch is the lighter way,
// without progress or locking.
void Search::Command1_Click() {
  if (searching_) return;
  // A typed search still waiting would otherwise run after this one and replace its results.
  typing_timer_->stop();
  List6->clear();
  lists_[2].SetUnsorted();
  ListView[2]->header()->setSortIndicatorShown(false);
  ListView[2]->setEnabled(false);
  WordsRequest request;
  request.word1 = Text1->text();
  request.word2 = Text2->text();
  // 1 is the first word alone, 2 is "и", 3 is "или".
  request.mode = Option2[2]->isChecked() ? 3 : Option2[1]->isChecked() ? 2 : 1;
  request.titles = Check1->isChecked();
  request.lyrics = Check2->isChecked();
  // Nothing to look for: the view is enabled again and the method leaves before searching_ is set.
  // The rows found earlier stay.
  if (FoldLower(request.word1).isEmpty()) {
    ListView[2]->setEnabled(true);
    return;
  }
  // Without a second word the form returns to the first mode. setChecked does not trigger
  // Option2_Click, so Text2 is disabled here by hand.
  if (request.word2.isEmpty()) {
    Option2[0]->setChecked(true);
    Text2->setEnabled(false);
  }
  // The scan handles events, so timers and a close request can arrive before it ends. This flag
  // makes the typed search, the index refresh and closeEvent hold off until it is cleared on the
  // last line.
  searching_ = true;
  ProgressBar1->setVisible(true);
  frame_words->setEnabled(false);
  lists_[2].Clear();
  models_[2]->Reset();
  const WordsResult result = logic_.SearchWords(request, [this](int row, int rows) {
    ProgressBar1->setRange(0, rows);
    ProgressBar1->setValue(row);
    // The window repaints during the scan; it takes no input until the end.
    if (row % 32 == 0) QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  });
  lists_[2].SetItems(result.items, false);
  models_[2]->Reset();
  ProgressBar1->setVisible(false);
  frame_words->setEnabled(true);
  ListView[2]->setEnabled(true);
  searching_ = false;
}

// Runs when the typing timer ends. If the logic reports that it did not search, the results and
// lyrics on show are left as they are.
void Search::TypedSearch() {
  if (searching_) return;
  WordsRequest request;
  request.word1 = Text1->text();
  // Text left in the disabled second field does not count.
  request.word2 = Text2->isEnabled() ? Text2->text() : QString();
  request.mode = Option2[2]->isChecked() ? 3 : Option2[1]->isChecked() ? 2 : 1;
  request.titles = Check1->isChecked();
  request.lyrics = Check2->isChecked();
  const WordsResult result = logic_.SearchWordsTyped(request);
  if (!result.searched) return;
  List6->clear();
  lists_[2].SetItems(result.items, false);
  ListView[2]->header()->setSortIndicatorShown(false);
  models_[2]->Reset();
}

// Plays the current queue entry if it is selected. When the player fails, the entry stays in the
// queue; with any other outcome it is removed.
void Search::Play_Selected() {
  QListWidgetItem* item = List1->currentItem();
  if (!item || !item->isSelected()) return;
  // The song number that Add_Selected_To_Queue stored with the entry.
  const int64_t number = item->data(Qt::UserRole).toLongLong();
  const Search_Logic::PlayOutcome outcome = logic_.PlaySong(number);
  if (outcome == Search_Logic::PlayOutcome::kPlayerFailed) return;
  delete item;
  // The favourites are refilled only after a real start and for a known user.
  if (outcome == Search_Logic::PlayOutcome::kStarted && logic_.Current_User_Code() != kUnknown_User_Code)
    Fill_Favorites();
}

void Search::Fill_Favorites() {
  lists_[4].Set(logic_.Fill_Favorites(), false);
  models_[4]->Reset();
}

// Stores the comparison as 1 to 3 for DateCriterion. Only the third one, between two dates, needs
// MonthView2, which then replaces the second month page.
void Search::Option3_Click(int index) {
  date_case_ = index + 1;
  MonthView1_Next->setVisible(index != 2);
  MonthView2->setVisible(index == 2);
}

// Empties the old results and locks the frame, runs the query, then fills the list and unlocks.
// The query blocks the window until it returns.
void Search::Search_By_Dates() {
  Command8->setEnabled(false);
  lists_[3].SetUnsorted();
  lists_[3].Clear();
  models_[3]->Reset();
  ListView[3]->header()->setSortIndicatorShown(false);
  date_frame_->setEnabled(false);
  // Paints the emptied list and the locked frame before the query starts; user input stays queued.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  const std::string criterion = DateCriterion(Option_Date[1]->isChecked(), date_case_,
                                              MonthView1->selectedDate(), MonthView2->selectedDate());
  lists_[3].SetItems(logic_.Search_By_Dates(criterion), false);
  models_[3]->Reset();
  date_frame_->setEnabled(true);
  Command8->setEnabled(true);
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

// Shows the lyrics of the lowest selected row. The lyrics already on show stay when nothing is
// selected or the logic has no text to give.
void Search::Show_Lyrics(int n) {
  QListWidget* lyrics = LyricsList(n);
  const std::vector<int> rows = SelectedRows(n);
  if (!lyrics || rows.empty()) return;
  const auto& list = lists_[static_cast<size_t>(n)];
  const size_t row = static_cast<size_t>(rows.back());
  // Rows() is indexed directly below, so a row beyond the end of the list is refused here.
  if (row >= list.Rows().size()) return;
  const std::optional<QStringList> lines = logic_.Show_Lyrics(list.Rows()[row].item.number);
  if (!lines) return;
  lyrics->clear();
  lyrics->addItems(*lines);
}

// The result list chooses the direction itself, so Descending() is read after sorting. The header
// counts from 0: column 1 puts the arrow on section 0.
void Search::Sort_By_Column(int n, int column) {
  ResultList& list = lists_[static_cast<size_t>(n)];
  list.Sort_By_Column(column);
  models_[static_cast<size_t>(n)]->Reset();
  QHeaderView* header = ListView[static_cast<size_t>(n)]->header();
  header->setSortIndicatorShown(true);
  header->setSortIndicator(column - 1, list.Descending() ? Qt::DescendingOrder : Qt::AscendingOrder);
}

// Appends the selected songs to the queue in the order they have on screen. The text comes from
// the logic and the song number is kept in UserRole for Play_Selected. A song already in the queue
// is not looked for, so it can be added again.
void Search::Add_Selected_To_Queue(int n) {
  const auto& list = lists_[static_cast<size_t>(n)];
  std::vector<int64_t> numbers;
  for (const int row : SelectedRows(n))
    if (static_cast<size_t>(row) < list.Rows().size())
      numbers.push_back(list.Rows()[static_cast<size_t>(row)].item.number);
  for (const QueueEntry& e : logic_.QueueEntries(numbers)) {
    auto* item = new QListWidgetItem(e.text, List1);
    item->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(e.number));
  }
}

// The drop carries the name of the source list, not the songs: "List3" queues what is selected in
// ListView[3] at that moment. Any other text matches no list and is ignored.
void Search::QueueDrop(const QString& text) {
  for (int n = 1; n <= 5; ++n)
    if (text == QStringLiteral("List") + QString::number(n)) Add_Selected_To_Queue(n);
}

// Finds the list number of the view and copies its selected rows as text, with tabs between cells
// and a line break after each row, the last included. With no selection the clipboard keeps its
// content.
void Search::CopyRows(QTreeView* view) {
  for (int n = 1; n <= 5; ++n) {
    if (ListView[static_cast<size_t>(n)] != view) continue;
    const auto& list = lists_[static_cast<size_t>(n)];
    QStringList lines;
    for (const int row : SelectedRows(n)) {
      QStringList cells;
      for (int c = 1; c <= list.ColumnCount(); ++c) cells << list.Text(static_cast<size_t>(row), c);
      lines << cells.join(u'\t');
    }
    if (!lines.isEmpty()) QGuiApplication::clipboard()->setText(lines.join(u'\n') + u'\n');
  }
}

// Handles keys for the widgets Build registered. Returning true consumes the key, so the widget
// does not act on it as well; other events go on to the base class.
bool Search::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
  auto* key = static_cast<QKeyEvent*>(event);
  const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
  for (int n = 1; n <= 5; ++n) {
    if (watched != ListView[static_cast<size_t>(n)]) continue;
    if (enter && key->modifiers() == Qt::NoModifier) {
      Add_Selected_To_Queue(n);
      return true;
    }
    // Qt's own copy takes just the current cell, so whole rows are copied here instead.
    if (key->matches(QKeySequence::Copy)) {
      CopyRows(ListView[static_cast<size_t>(n)]);
      return true;
    }
  }
  // The cast relies on this filter being installed on widgets only, as Build does.
  if (enter && watched != List1 && frame_words->isAncestorOf(static_cast<QWidget*>(watched))) {
    Command1_Click();
    return true;
  }
  if (enter && date_frame_->isAncestorOf(static_cast<QWidget*>(watched))) {
    Search_By_Dates();
    return true;
  }
  if (watched == List1 && enter && key->modifiers() == Qt::NoModifier) {
    Play_Selected();
    return true;
  }
  if (watched == List1 && key->key() == Qt::Key_Delete) {
    // Goes through the button, so the key and the mouse follow the same rule for what is removed.
    Command4->click();
    return true;
  }
  if (watched == List1 && key->matches(QKeySequence::Copy)) {
    QStringList lines;
    // Walks the queue from the top, so the copied lines keep queue order whatever the order of
    // selection.
    for (int i = 0; i < List1->count(); ++i)
      if (List1->item(i)->isSelected()) lines << List1->item(i)->text();
    if (!lines.isEmpty()) QGuiApplication::clipboard()->setText(lines.join(u'\n') + u'\n');
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

// Converts the window size to twips, has Arrange_Controls compute the layout and places the
// widgets after converting back with the same factor. At 15 twips per pixel a width of 640 becomes
// 9600.
void Search::Arrange() {
  const int k = TwipsPerPixel();
  const WindowState state = isMinimized()   ? WindowState::kMinimized
                            : isMaximized() ? WindowState::kMaximized
                                            : WindowState::kNormal;
  const Search_Layout l = Arrange_Controls(width() * k, height() * k, state, k);
  if (!l.full) {
    // Minimized: the favourites alone follow.
    const int bar = SSTab1->tabBar()->height();
    Place(favorites_frame_, Px(l.favorites_frame, bar));
    Place(ListView[4], Px(l.list_view4));
    for (size_t c = 0; c < l.favorites_columns.size(); ++c)
      ListView[4]->setColumnWidth(static_cast<int>(c), l.favorites_columns[c] / k);
    return;
  }
  Place(frame_queue, Px(l.queue_frame));
  Place(List1, Px(l.list1));
  Place(Command3, Px(l.command3));
  Place(Command4, Px(l.command4));
  Place(Command9, Px(l.command9));
  Place(SSTab1, Px(l.tab));
  // Called first from the constructor, before the tab bar has been laid out, so its size hint is
  // used. Trees and frames placed on a tab page have this height subtracted; controls inside a
  // frame are relative to that frame and do not.
  const int bar = SSTab1->tabBar()->sizeHint().height();
  // Tab 0.
  Place(TreeView1, Px(l.tree1, bar));
  Place(TreeView2, Px(l.tree2, bar));
  Place(lyrics_frames_[0], Px(l.lyrics_frame0, bar));
  Place(List2, Px(l.list2));
  Place(results_frames_[0], Px(l.results_frame0, bar));
  Place(ListView[5], Px(l.list_view5));
  // Tab 1.
  Place(authors_frame_, Px(l.authors_frame, bar));
  Place(Option1[0], Px(l.option1_0));
  Place(Option1[1], Px(l.option1_1));
  Place(List4, Px(l.list4));
  Place(List5, Px(l.list5));
  Place(lyrics_frames_[1], Px(l.lyrics_frame1, bar));
  Place(List3, Px(l.list3));
  Place(results_frames_[1], Px(l.results_frame1, bar));
  Place(ListView[1], Px(l.list_view1));
  // Tab 2.
  Place(frame_words, Px(l.words_frame, bar));
  Place(Text1, Px(l.text1));
  Place(Text2, Px(l.text2));
  Place(Option2[0], Px(l.option2_0));
  Place(Option2[1], Px(l.option2_1));
  Place(Option2[2], Px(l.option2_2));
  Place(Check1, Px(l.check1));
  Place(Check2, Px(l.check2));
  Place(Command1, Px(l.command1));
  Place(ProgressBar1, Px(l.progress_bar1));
  Place(lyrics_frames_[2], Px(l.lyrics_frame2, bar));
  Place(List6, Px(l.list6));
  Place(results_frames_[2], Px(l.results_frame2, bar));
  Place(ListView[2], Px(l.list_view2));
  // Tab 3.
  Place(date_frame_, Px(l.date_frame, bar));
  Place(lyrics_frames_[3], Px(l.lyrics_frame3, bar));
  Place(List7, Px(l.list7));
  Place(results_frames_[3], Px(l.results_frame3, bar));
  Place(ListView[3], Px(l.list_view3));
  // Tab 4.
  Place(favorites_frame_, Px(l.favorites_frame, bar));
  Place(ListView[4], Px(l.list_view4));
  // Lists 5, 1 and 2 share one set of column widths; the date results and the favourites have
  // their own.
  for (const int n : {5, 1, 2})
    for (size_t c = 0; c < l.results_columns.size(); ++c)
      ListView[static_cast<size_t>(n)]->setColumnWidth(static_cast<int>(c), l.results_columns[c] / k);
  for (size_t c = 0; c < l.results3_columns.size(); ++c)
    ListView[3]->setColumnWidth(static_cast<int>(c), l.results3_columns[c] / k);
  for (size_t c = 0; c < l.favorites_columns.size(); ++c)
    ListView[4]->setColumnWidth(static_cast<int>(c), l.favorites_columns[c] / k);
  frame_lyrics3->setVisible(SSTab1->currentIndex() == 3);
}

// Minimized is tested first, as in Arrange, so it wins if both states are set.
int Search::WindowStateValue() const {
  if (isMinimized()) return 1;
  if (isMaximized()) return 2;
  return 0;
}

// The base class goes first; the new size then drives the layout.
void Search::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Arrange();
}

// The layout depends on the window state as well as on the size, so a change of state is laid out
// even if no resize comes with it.
void Search::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange) Arrange();
}

// A close request can arrive through processEvents while Command1_Click is still running below it,
// so it is turned down until the scan has ended.
void Search::closeEvent(QCloseEvent* event) {
  if (searching_) {
    event->ignore();
    return;
  }
  QWidget::closeEvent(event);
}

}  // namespace singara
