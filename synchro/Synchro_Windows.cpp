// The windows of Synchro.
#include "Synchro_Windows.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTabWidget>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "Module1.h"
#include "jet/status.h"
#include "number_text.h"
#include "song_choice.h"
#include "update_applier.h"
#include "update_request.h"

namespace singara {

// Titled_Prompt.

Prompt_Answer Titled_Prompt::Message(Prompt_Icon icon, const QString& title, const QString& text,
                                     Prompt_Buttons buttons) {
  // An empty title would leave the box without a name, so "Synchro" takes its place. Everything
  // else goes to the wrapped prompt unchanged.
  return inner_.Message(icon, title.isEmpty() ? QStringLiteral("Synchro") : title, text, buttons);
}

// Uses the same replacement for an empty title, and passes on an empty optional from the wrapped
// prompt as it is.
std::optional<QString> Titled_Prompt::Input(const QString& title, const QString& label, Prompt_Echo echo,
                                            const QString& initial) {
  return inner_.Input(title.isEmpty() ? QStringLiteral("Synchro") : title, label, echo, initial);
}

namespace {

// Takes Enter in a path line for the line itself: it chooses the path typed, and never presses the
// window's default button as well.
class Enter_Catcher : public QObject {
 public:
  // The parent owns the filter, so callers create it with new and do not delete it.
  Enter_Catcher(QObject* parent, std::function<void()> on_enter)
      : QObject(parent), on_enter_(std::move(on_enter)) {}
  // Handles both the main Enter key and the one on the keypad. Returning true ends the event here,
  // so neither the watched widget nor the dialog sees it; other events go on as usual.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        on_enter_();
        return true;
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> on_enter_;
};

}  // namespace

// Drive_List.

Drive_List::Drive_List(Volumes& volumes, QWidget* parent) : QComboBox(parent), drives_(volumes.Drives()) {
  setEditable(true);
  // A typed path must not become a list entry, because the position of an entry is also its index
  // in drives_.
  setInsertPolicy(QComboBox::NoInsert);
  // Stays 0, the first drive, if no drive has "/" as its root.
  int root = 0;
  for (size_t i = 0; i < drives_.size(); ++i) {
    const Drive& d = drives_[i];
    // A label is added only when it says more than the root does: "/media/x" labelled "X" shows as
    // "/media/x [X]", while a label equal to the root is left out.
    addItem(d.label.isEmpty() || d.label == d.root ? d.root : d.root + QStringLiteral(" [") + d.label + u']');
    if (d.root == QLatin1String("/")) root = static_cast<int>(i);
  }
  setCurrentIndex(root);  // "C:" at load
  // The activated signal comes from the user's choice and not from setCurrentIndex(), so code that
  // selects an entry has to call on_chosen itself. Picking an entry also discards a path typed
  // earlier.
  connect(this, &QComboBox::activated, this, [this](int) {
    is_typed_ = false;
    if (on_chosen) on_chosen();
  });
  // The key reaches the list or its line, depending on which the window system gives the focus.
  auto* catcher = new Enter_Catcher(this, [this] { Choose_Typed(); });
  installEventFilter(catcher);
  lineEdit()->installEventFilter(catcher);
}

// Text equal to a list entry selects that entry, so typing a drive's full caption works like
// picking it. Other text is taken as a path, and empty text leaves the previous choice as it was.
void Drive_List::Choose_Typed() {
  const QString text = lineEdit()->text().trimmed();
  for (int i = 0; i < count(); ++i)
    if (itemText(i) == text) {
      setCurrentIndex(i);
      is_typed_ = false;
      if (on_chosen) on_chosen();
      return;
    }
  if (text.isEmpty()) return;
  // A path typed is taken as what it is now: a volume mounted there stays that volume (pulled, it
  // leaves a bare mount point, which is no disk).
  typed_ = Volumes::Typed(text);
  is_typed_ = true;
  if (on_chosen) on_chosen();
}

// A typed path takes precedence over the list until an entry is chosen. The root volume is the
// answer when the list is empty and the current index is -1.
Drive Drive_List::Current() const {
  if (is_typed_) return typed_;
  const int i = currentIndex();
  if (i >= 0 && i < static_cast<int>(drives_.size())) return drives_[static_cast<size_t>(i)];
  return Volumes::Root();
}

// Folder_List.

Folder_List::Folder_List(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  line_ = new QLineEdit(this);
  line_->setObjectName(QStringLiteral("Dir1_Path"));
  model_ = new QFileSystemModel(this);
  model_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
  model_->setRootPath(QStringLiteral("/"));
  tree_ = new QTreeView(this);
  tree_->setModel(model_);
  // Column 0 holds the names; the other columns of the file system model are hidden.
  for (int c = 1; c < model_->columnCount(); ++c) tree_->hideColumn(c);
  tree_->setHeaderHidden(true);
  layout->addWidget(line_);
  layout->addWidget(tree_);
  line_->installEventFilter(new Enter_Catcher(this, [this] { Set_Path(line_->text()); }));
  // Enter on a folder arrives as activated and a mouse click as clicked. Some gestures send both,
  // and then on_changed runs twice for the same folder.
  connect(tree_, &QTreeView::activated, this,
          [this](const QModelIndex& i) { Set_Path(model_->filePath(i)); });
  connect(tree_, &QTreeView::clicked, this, [this](const QModelIndex& i) { Set_Path(model_->filePath(i)); });
  // on_changed is not set yet, so nobody is told of this first folder. An owner that needs to
  // react to it must choose the folder again after setting its callback.
  Set_Path(QStringLiteral("/"));
}

// The volume is looked up when the folder is chosen and then kept, so later steps can tell whether
// that same volume is still mounted.
void Folder_List::Set_Path(const QString& path) { Show(path, Volumes::VolumeOf(Folder_Path(path))); }

// A drive that already knows its volume is kept as it is, not looked up again, since something
// else may be mounted at its root by now. Without a volume the root is looked up.
void Folder_List::Set_Drive(const Drive& drive) {
  Show(drive.root, drive.volume ? drive : Volumes::VolumeOf(drive.root));
}

// Path, volume, text line and tree change together here. A path the model does not know is still
// kept as the chosen one, and the tree then stays where it was. The callback comes last, so that
// it reads the new path and volume.
void Folder_List::Show(const QString& path, const Drive& volume) {
  path_ = Folder_Path(path);
  volume_ = volume;
  line_->setText(path_);
  const QModelIndex index = model_->index(path_);
  if (index.isValid()) {
    tree_->setCurrentIndex(index);
    tree_->scrollTo(index);
  }
  if (on_changed) on_changed();
}

// Synchro_Navigator.

Synchro_Navigator::Synchro_Navigator(const QString& folder, Volumes& volumes, Prompt& prompt)
    : folder_(folder), volumes_(volumes), prompt_(prompt) {}

// current_ is a QPointer and is null if the window is already gone; deleting null does nothing.
Synchro_Navigator::~Synchro_Navigator() { delete current_.data(); }

// The new window is shown before the old one leaves, so there is no moment without a window, at
// which Qt would by default end the program. Go() is called from the old window's own button
// handlers. Its deletion on close is deferred to the event loop, so those handlers can still
// return.
void Synchro_Navigator::Go(Window window) {
  QPointer<QDialog> previous = current_;
  switch (window) {
    case Window::kSynchro:
      current_ = new Synchro_Window(*this);
      break;
    case Window::kRecieve:
      current_ = new Recieve_Window(*this);
      break;
    case Window::kMake_Query:
      current_ = new Make_Query_Window(*this);
      break;
    case Window::kMake_Update:
      current_ = new Make_Update_Window(*this);
      break;
    case Window::kRecieve_Update:
      current_ = new Recieve_Update_Window(*this);
      break;
  }
  current_->show();
  // The cast is valid because each window created above derives from Synchro_Dialog.
  if (previous) static_cast<Synchro_Dialog*>(previous.data())->Leave();
}

// exit(0) only asks the event loop to stop, so the code that called End() still runs to its end.
// Clearing current_ keeps the destructor from deleting a window that is already on its way out.
void Synchro_Navigator::End() {
  ended_ = true;
  if (current_) static_cast<Synchro_Dialog*>(current_.data())->Leave();
  current_ = nullptr;
  QCoreApplication::exit(0);
}

// Synchro_Dialog.

Synchro_Dialog::Synchro_Dialog(Synchro_Navigator& nav, const QString& name, const QString& caption)
    : QDialog(nullptr,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint),
      nav_(nav) {
  setObjectName(name);
  setWindowTitle(caption);
  // The window deletes itself after closing, so the navigator does not have to delete the windows
  // it leaves.
  setAttribute(Qt::WA_DeleteOnClose);
}

// Must be called last in a constructor, when the layout exists and holds all its widgets. The
// fixed size constraint ties the window to its contents, so it also follows a status text that
// grows later.
void Synchro_Dialog::Finish_Layout() {
  layout()->setSizeConstraint(QLayout::SetFixedSize);
  adjustSize();
  // The size is set before this, because the position depends on it. A 400 × 300 window on a free
  // area of 1920 × 1080 goes to (959, 539) - (199, 149) = (760, 390).
  if (const QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
}

// Esc acts as a click on the button that leads out of the window, so both take the same path.
// While a task has that button disabled, Esc does nothing.
void Synchro_Dialog::reject() {
  if (escape_ && escape_->isEnabled()) escape_->click();
}

void Synchro_Dialog::closeEvent(QCloseEvent* event) {
  // No close box: only the window's own buttons lead out.
  if (!leaving_) event->ignore();
}

// The flag must be set first, since closeEvent() refuses any close without it.
void Synchro_Dialog::Leave() {
  leaving_ = true;
  close();
}

QPushButton* Make_Button(QWidget* parent, const char* name, const QString& caption) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(QString::fromLatin1(name));
  // In a dialog, push buttons are auto-default unless told otherwise, and a focused one would then
  // take over Enter. Turning this off leaves Enter with the button marked as default.
  b->setAutoDefault(false);
  return b;
}

// Gives a working window its two lower buttons: the action takes Enter, and the exit is remembered
// as the button for Esc. What a click does is connected by the caller.
Synchro_Dialog::Foot_Buttons Synchro_Dialog::Add_Foot_Row(QVBoxLayout* layout, const QString& action) {
  auto* row = new QHBoxLayout;
  const Foot_Buttons foot{Make_Button(this, "Command2", action),
                          Make_Button(this, "Command1", QStringLiteral("Выход"))};
  row->addWidget(foot.command2);
  row->addWidget(foot.command1);
  layout->addLayout(row);
  foot.command2->setDefault(true);
  escape_ = foot.command1;
  return foot;
}

namespace {

// Wrapping matters for the long instructions and status texts, which would otherwise widen the
// window to fit a single line.
QLabel* Make_Label(QWidget* parent, const char* name, const QString& text) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(QString::fromLatin1(name));
  l->setWordWrap(true);
  return l;
}

}  // namespace

// Synchro and Recieve.

Synchro_Window::Synchro_Window(Synchro_Navigator& nav)
    : Synchro_Dialog(nav, QStringLiteral("Synchro"), QStringLiteral("Синхронизация баз данных")) {
  setWindowIcon(QApplication::windowIcon());
  auto* layout = new QVBoxLayout(this);
  auto* c1 = Make_Button(this, "Command1", QStringLiteral("Этот компьютер - сервер обновлений"));
  auto* c2 = Make_Button(this, "Command2", QStringLiteral("Этот компьютер - получатель обновления"));
  auto* c3 = Make_Button(this, "Command3", QStringLiteral("Выход"));
  for (QPushButton* b : {c1, c2, c3}) layout->addWidget(b);
  // Enter chooses the server's side, and Esc ends the program through the third button.
  c1->setDefault(true);
  escape_ = c3;
  connect(c1, &QPushButton::clicked, this, [this] { nav_.Go(Window::kMake_Update); });
  connect(c2, &QPushButton::clicked, this, [this] { nav_.Go(Window::kRecieve); });
  connect(c3, &QPushButton::clicked, this, [this] { nav_.End(); });
  Finish_Layout();
}

Recieve_Window::Recieve_Window(Synchro_Navigator& nav)
    : Synchro_Dialog(nav, QStringLiteral("Recieve"), QStringLiteral("Обновление базы данных")) {
  auto* layout = new QVBoxLayout(this);
  auto* c1 = Make_Button(this, "Command1", QStringLiteral("Сформировать запрос на обновление"));
  auto* c2 = Make_Button(this, "Command2", QStringLiteral("Внести обновления"));
  auto* c3 = Make_Button(this, "Command3", QStringLiteral("Назад"));
  for (QPushButton* b : {c1, c2, c3}) layout->addWidget(b);
  c1->setDefault(true);
  // Here Esc goes back to the first window instead of ending the program.
  escape_ = c3;
  connect(c1, &QPushButton::clicked, this, [this] { nav_.Go(Window::kMake_Query); });
  connect(c2, &QPushButton::clicked, this, [this] { nav_.Go(Window::kRecieve_Update); });
  connect(c3, &QPushButton::clicked, this, [this] { nav_.Go(Window::kSynchro); });
  Finish_Layout();
}

// Make_Query.

Make_Query_Window::Make_Query_Window(Synchro_Navigator& nav)
    : Synchro_Dialog(nav, QStringLiteral("Make_Query"), QStringLiteral("Формирования запроса")) {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(
      Make_Label(this, "Label1", QStringLiteral("Выберите сменный диск для формирования запроса")));
  drive1_ = new Drive_List(nav.volumes(), this);
  drive1_->setObjectName(QStringLiteral("Drive1"));
  layout->addWidget(drive1_);
  label2_ = Make_Label(this, "Label2", QString());
  layout->addWidget(label2_);
  const Foot_Buttons foot = Add_Foot_Row(layout, QStringLiteral("Сформировать запрос"));
  command2_ = foot.command2;
  command1_ = foot.command1;
  setTabOrder(drive1_, command2_);
  setTabOrder(command2_, command1_);
  connect(command2_, &QPushButton::clicked, this, [this] { Command2_Click(); });
  connect(command1_, &QPushButton::clicked, this, [this] { nav_.Go(Window::kRecieve); });
  Finish_Layout();
}

// The maker runs to its end inside this call and reports through this window. Both buttons are off
// meanwhile, because Process_Events() lets clicks in and a second click would start the work
// again.
void Make_Query_Window::Command2_Click() {
  Set_Buttons(false, false);
  Query_Maker maker(nav_.folder(), nav_.volumes(), nav_.prompt(), *this);
  const Query_Maker::Outcome outcome = maker.Command2_Click(drive1_->Current());
  Set_Buttons(true, true);
  // Must stay the last step, since Go() closes this window.
  if (outcome == Query_Maker::Outcome::kBack_To_Menu) nav_.Go(Window::kRecieve);
}

void Make_Query_Window::Set_Status(const QString& text) { label2_->setText(text); }
void Make_Query_Window::Set_Buttons(bool main_enabled, bool exit_enabled) {
  command2_->setEnabled(main_enabled);
  command1_->setEnabled(exit_enabled);
}
// The work runs on the window's own thread, so the status text is repainted only when events are
// handled here. Clicks are delivered at the same time.
void Make_Query_Window::Process_Events() { QCoreApplication::processEvents(); }

// Make_Update.

Make_Update_Window::Make_Update_Window(Synchro_Navigator& nav)
    : Synchro_Dialog(nav, QStringLiteral("Make_Update"), QStringLiteral("Формирование файлов обновления")) {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(
      Make_Label(this, "Label1", QStringLiteral("Вставьте диск с запросом на обновление и укажите диск")));
  drive1_ = new Drive_List(nav.volumes(), this);
  drive1_->setObjectName(QStringLiteral("Drive1"));
  layout->addWidget(drive1_);
  layout->addWidget(Make_Label(
      this, "Label3",
      QStringLiteral(
          "Укажите путь к каталогу, куда будет скопировано обновление (можете оставить и сменный диск)")));
  drive2_ = new Drive_List(nav.volumes(), this);
  drive2_->setObjectName(QStringLiteral("Drive2"));
  layout->addWidget(drive2_);
  dir1_ = new Folder_List(this);
  dir1_->setObjectName(QStringLiteral("Dir1"));
  layout->addWidget(dir1_);
  label2_ = Make_Label(this, "Label2", QString());
  layout->addWidget(label2_);
  progress_ = new QProgressBar(this);
  progress_->setObjectName(QStringLiteral("ProgressBar1"));
  // A fixed scale of thousandths: the totals are 64-bit, while the bar takes int.
  progress_->setRange(0, 1000);
  progress_->hide();
  layout->addWidget(progress_);
  const Foot_Buttons foot = Add_Foot_Row(layout, QStringLiteral("Начать"));
  command2_ = foot.command2;
  command1_ = foot.command1;
  // Choosing the target drive moves the folder list to that drive's root. Drive1, where the
  // request is read, has no effect on the folder. Until Drive2 is used the folder is "/", as
  // Folder_List starts.
  drive2_->on_chosen = [this] { dir1_->Set_Drive(drive2_->Current()); };
  setTabOrder(drive1_, drive2_);
  setTabOrder(drive2_, dir1_->Path_Line());
  setTabOrder(dir1_->Path_Line(), dir1_->Tree());
  setTabOrder(dir1_->Tree(), command2_);
  setTabOrder(command2_, command1_);
  connect(command2_, &QPushButton::clicked, this, [this] { Command2_Click(); });
  connect(command1_, &QPushButton::clicked, this, [this] { nav_.Go(Window::kSynchro); });
  Finish_Layout();
}

// The builder gets this window as its view and calls back into it for status, buttons, progress
// and the song choice. The call returns when the build is over.
void Make_Update_Window::Command2_Click() {
  Update_Builder builder(nav_.folder(), nav_.volumes(), nav_.prompt(), *this);
  // The target is the volume the folder was on when it was chosen: its free space is measured, and
  // it must still be mounted at each write.
  builder.Command2_Click(drive1_->Current(), dir1_->Volume(), dir1_->Path());
}

void Make_Update_Window::Set_Status(const QString& text) { label2_->setText(text); }
void Make_Update_Window::Set_Buttons(bool main_enabled, bool exit_enabled) {
  command2_->setEnabled(main_enabled);
  command1_->setEnabled(exit_enabled);
}
void Make_Update_Window::Set_Progress(int64_t maximum) {
  // At least 1, so that an empty job does not lead to a division by zero in Advance_Progress().
  maximum_ = std::max<int64_t>(maximum, 1);
  value_ = 0;
  progress_->setValue(0);
  progress_->show();
}
void Make_Update_Window::Advance_Progress() {
  // The count stops at the maximum, so extra steps do no harm. With a maximum of 3 the bar shows
  // 333, 666 and 1000 and then stays at 1000.
  value_ = std::min(value_ + 1, maximum_);
  progress_->setValue(static_cast<int>(value_ * 1000 / maximum_));
}
void Make_Update_Window::Hide_Progress() { progress_->hide(); }
void Make_Update_Window::Process_Events() { QCoreApplication::processEvents(); }

// Blocks until the choice is made. An exception must not pass through Qt's event loop, so the
// dialog stores the error and it is thrown again here, outside exec(). False means that the user
// aborted the update.
bool Make_Update_Window::Run_Choice(Choice_Logic& choice) {
  Choise_Dialog dialog(choice, this);
  dialog.exec();
  if (dialog.Error()) throw *dialog.Error();
  return !dialog.Aborted();
}

void Make_Update_Window::End_Program() { nav_.End(); }

// Choise.

Choise_Dialog::Choise_Dialog(Choice_Logic& logic, QWidget* parent)
    : QDialog(parent,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint),
      logic_(logic) {
  setObjectName(QStringLiteral("Choise"));
  setWindowTitle(QStringLiteral("Выбор"));
  setModal(true);
  // Set before the logic is used, because the logic reports its progress through this view. The
  // logic belongs to the caller and has to outlive the dialog.
  logic_.Set_View(this);
  auto* outer = new QVBoxLayout(this);
  frame1_ = new QGroupBox(QStringLiteral("Выберите песни для обновления"), this);
  frame1_->setObjectName(QStringLiteral("Frame1"));
  outer->addWidget(frame1_);
  auto* f1 = new QVBoxLayout(frame1_);
  auto* top = new QHBoxLayout;
  auto* c3 = Make_Button(frame1_, "Command3", QStringLiteral("Выделить все песни"));
  auto* c4 = Make_Button(frame1_, "Command4", QStringLiteral("Убрать выделение всех песен"));
  label_total_ = Make_Label(frame1_, "Label_totalsongs", QString());
  label_checked_ = Make_Label(frame1_, "Label_Checked", QString());
  top->addWidget(c3);
  top->addWidget(c4);
  top->addWidget(label_total_);
  top->addWidget(label_checked_);
  f1->addLayout(top);
  list_view1_ = new QTreeWidget(frame1_);
  list_view1_->setObjectName(QStringLiteral("ListView1"));
  list_view1_->setRootIsDecorated(false);
  list_view1_->setHeaderLabels({QStringLiteral("Название песни"), QStringLiteral("Исполнитель"),
                                QStringLiteral("Автор слов"), QStringLiteral("Композитор"),
                                QStringLiteral("Код")});
  list_view1_->header()->setSectionsClickable(true);
  list_view1_->setMinimumSize(640, 260);
  f1->addWidget(list_view1_);
  auto* frame2 = new QGroupBox(QStringLiteral("Выбрать/удалить песни"), frame1_);
  frame2->setObjectName(QStringLiteral("Frame2"));
  auto* f2 = new QVBoxLayout(frame2);
  tab_ = new QTabWidget(frame2);
  tab_->setObjectName(QStringLiteral("SSTab1"));
  const char* names[3] = {"List1", "List2", "List3"};
  const QString captions[3] = {QStringLiteral("Исполнители"), QStringLiteral("Авторы слов"),
                               QStringLiteral("Композиторы")};
  // The tabs are added in the order of Choice_Logic::Tab, since Mark() turns the current tab's
  // index directly into that type. The dates tab follows as the fourth.
  for (int i = 0; i < 3; ++i) {
    lists_[i] = new QListWidget(tab_);
    lists_[i]->setObjectName(QString::fromLatin1(names[i]));
    lists_[i]->setSelectionMode(QAbstractItemView::MultiSelection);
    tab_->addTab(lists_[i], captions[i]);
  }
  auto* dates = new QWidget(tab_);
  auto* dl = new QVBoxLayout(dates);
  const QString kinds[2] = {QStringLiteral("Появления на сервере"), QStringLiteral("Загрузки с сайта")};
  const QString relations[3] = {QStringLiteral("До"), QStringLiteral("После"), QStringLiteral("Между")};
  auto* kind_box = new QGroupBox(dates);
  auto* kl = new QHBoxLayout(kind_box);
  for (int i = 0; i < 2; ++i) {
    option1_[i] = new QRadioButton(kinds[i], kind_box);
    option1_[i]->setObjectName(QStringLiteral("Option1_%1").arg(i));
    kl->addWidget(option1_[i]);
    // The first argument tells the logic which group was changed: 1 for the kind of date, 2 for
    // the relation. The combo boxes are then filled again from what the logic worked out.
    connect(option1_[i], &QRadioButton::clicked, this, [this, i] {
      logic_.Fill_Date_Lists(1, i);
      Fill_Combos();
    });
  }
  auto* rel_box = new QGroupBox(dates);
  auto* rl = new QHBoxLayout(rel_box);
  for (int i = 0; i < 3; ++i) {
    option2_[i] = new QRadioButton(relations[i], rel_box);
    option2_[i]->setObjectName(QStringLiteral("Option2_%1").arg(i));
    rl->addWidget(option2_[i]);
    connect(option2_[i], &QRadioButton::clicked, this, [this, i] {
      logic_.Fill_Date_Lists(2, i);
      Fill_Combos();
    });
  }
  // setChecked() does not send clicked, so the first choice is shown without making the logic fill
  // its date lists.
  option1_[0]->setChecked(true);
  option2_[0]->setChecked(true);
  combo1_ = new QComboBox(dates);
  combo1_->setObjectName(QStringLiteral("Combo1"));
  combo2_ = new QComboBox(dates);
  combo2_->setObjectName(QStringLiteral("Combo2"));
  dl->addWidget(kind_box);
  dl->addWidget(rel_box);
  dl->addWidget(combo1_);
  dl->addWidget(combo2_);
  tab_->addTab(dates, QStringLiteral("Даты"));
  f2->addWidget(tab_);
  auto* marks = new QHBoxLayout;
  auto* c5 = Make_Button(frame2, "Command5", QStringLiteral("Выделить"));
  auto* c6 = Make_Button(frame2, "Command6", QStringLiteral("Убрать выделение"));
  marks->addWidget(c5);
  marks->addWidget(c6);
  f2->addLayout(marks);
  progress_ = new QProgressBar(frame2);
  progress_->setObjectName(QStringLiteral("ProgressBar_Choise"));
  progress_->setRange(0, 1000);
  progress_->hide();
  f2->addWidget(progress_);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(frame2);
  auto* frame3 = new QGroupBox(QStringLiteral("Текст песни"), frame1_);
  frame3->setObjectName(QStringLiteral("Frame3"));
  auto* f3 = new QVBoxLayout(frame3);
  list4_ = new QListWidget(frame3);
  list4_->setObjectName(QStringLiteral("List4"));
  f3->addWidget(list4_);
  bottom->addWidget(frame3);
  f1->addLayout(bottom);
  auto* buttons = new QHBoxLayout;
  auto* c1 = Make_Button(this, "Command1", QStringLiteral("Выбор сделан"));
  auto* c2 = Make_Button(this, "Command2", QStringLiteral("Прервать обновление"));
  c1->setDefault(true);
  buttons->addWidget(c1);
  buttons->addWidget(c2);
  outer->addLayout(buttons);

  for (int i = 0; i < 3; ++i)
    for (const QString& t : logic_.List(static_cast<Choice_Logic::Tab>(i))) lists_[i]->addItem(t);
  // The lists and labels are filled before the signals below are connected, so this first fill
  // does not call the handlers.
  Fill_Songs();
  Fill_Combos();
  Refresh_Labels();

  connect(c3, &QPushButton::clicked, this, [this] {
    // The logic holds the ticks. The buttons change them there, and the whole list is then drawn
    // again from its rows.
    logic_.Command3_Click();
    Fill_Songs();
    Refresh_Labels();
  });
  connect(c4, &QPushButton::clicked, this, [this] {
    logic_.Command4_Click();
    Fill_Songs();
    Refresh_Labels();
  });
  connect(c5, &QPushButton::clicked, this, [this] { Mark(true); });
  connect(c6, &QPushButton::clicked, this, [this] { Mark(false); });
  connect(list_view1_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
    // The signal also comes for changes made while the list is being filled and for other columns.
    // Only a tick set by the user in the first column may reach the logic.
    if (filling_ || column != 0) return;
    // The position in the list serves as the row number in the logic. This holds because
    // Fill_Songs() adds the rows in the logic's order and the widget never sorts by itself.
    logic_.Set_Checked(static_cast<size_t>(list_view1_->indexOfTopLevelItem(item)),
                       item->checkState(0) == Qt::Checked);
    Refresh_Labels();
  });
  // This signal covers moves by keys. The click signal below is needed too, because clicking the
  // row that is already current does not change the current item.
  connect(list_view1_, &QTreeWidget::currentItemChanged, this, [this] { Preview(); });
  connect(list_view1_, &QTreeWidget::itemClicked, this, [this] { Preview(); });
  connect(list_view1_->header(), &QHeaderView::sectionClicked, this, [this](int section) {
    // Sections count from 0 and the logic's sort columns from 1, so a click on «Код», section 4,
    // passes 5. Sorting in the logic keeps its rows and the list in step.
    logic_.Sort(section + 1);
    Fill_Songs();
  });
  connect(combo1_, &QComboBox::activated, this, [this](int i) {
    logic_.Set_Combo1_Index(i);
    // In the «Между» mode the second list depends on the first date, so the lists are worked out
    // again. The index is then set once more, because the refill may have changed it and
    // Fill_Combos() shows the logic's value.
    if (logic_.Option2() == 2) {
      logic_.Fill_Date_Lists(1, logic_.Option1());
      logic_.Set_Combo1_Index(i);
      Fill_Combos();
    }
  });
  connect(combo2_, &QComboBox::activated, this, [this](int i) { logic_.Set_Combo2_Index(i); });
  connect(c1, &QPushButton::clicked, this, [this] {
    // Blocks the lists and marks while the choice is being carried out, since the logic may let
    // events through Process_Events().
    frame1_->setEnabled(false);
    try {
      logic_.Command1_Click();
    } catch (const jet::Error& e) {
      error_ = e;  // raised again by the build once the dialog is closed
    }
    // Reached after an error as well: the dialog has to close before Run_Choice() can throw the
    // stored error.
    accept();
  });
  connect(c2, &QPushButton::clicked, this, [this] {
    // The logic decides whether to stop. On false the dialog stays open with its choices
    // untouched.
    if (logic_.Command2_Click()) {
      aborted_ = true;
      accept();
    }
  });
  layout()->setSizeConstraint(QLayout::SetFixedSize);
  adjustSize();
  if (const QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
}

// Rebuilds the whole list from the logic, which also clears the current row. The filling_ flag
// keeps changes made here from being taken for ticks set by the user.
void Choise_Dialog::Fill_Songs() {
  filling_ = true;
  list_view1_->clear();
  for (const Choice_Row& r : logic_.Rows()) {
    auto* item =
        new QTreeWidgetItem({r.title, r.performer, r.lyricist, r.composer, Trimmed_Number_Text(r.number)});
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, r.checked ? Qt::Checked : Qt::Unchecked);
    list_view1_->addTopLevelItem(item);
  }
  filling_ = false;
}

void Choise_Dialog::Refresh_Labels() {
  label_total_->setText(logic_.Label_totalsongs());
  label_checked_->setText(logic_.Label_Checked());
}

// Indexes and the enabled state come from the logic, so the boxes do not keep a choice of their
// own. An index of -1 shows no entry.
void Choise_Dialog::Fill_Combos() {
  combo1_->clear();
  for (const Date_Entry& e : logic_.Combo1()) combo1_->addItem(e.text);
  combo1_->setCurrentIndex(logic_.Combo1_Index());
  combo2_->clear();
  for (const Date_Entry& e : logic_.Combo2()) combo2_->addItem(e.text);
  combo2_->setCurrentIndex(logic_.Combo2_Index());
  combo2_->setEnabled(logic_.Combo2_Enabled());
}

// Passes on the row numbers selected in the current tab; selections in the other tabs are ignored.
void Choise_Dialog::Mark(bool value) {
  const auto tab = static_cast<Choice_Logic::Tab>(tab_->currentIndex());
  std::vector<int> selected;
  // The dates tab has no list in lists_, which holds three entries, so it must not be used as an
  // index there. Its choice is already in the logic through the combo boxes.
  if (tab != Choice_Logic::kDates)
    for (const QListWidgetItem* item : lists_[tab]->selectedItems())
      selected.push_back(lists_[tab]->row(item));
  logic_.Mark_By_Filter(value, tab, selected);
  Fill_Songs();
  Refresh_Labels();
}

// The old text is cleared first, so with no current song the box is empty; the index of a null
// item is -1. If the logic reports through `ended` that the work is to stop, the dialog closes as
// aborted, the same as by the abort button.
void Choise_Dialog::Preview() {
  list4_->clear();
  const int row = list_view1_->indexOfTopLevelItem(list_view1_->currentItem());
  if (row < 0) return;
  bool ended = false;
  const QStringList lines = logic_.Preview(static_cast<size_t>(row), &ended);
  if (ended) {
    aborted_ = true;
    accept();
    return;
  }
  list4_->addItems(lines);
}

void Choise_Dialog::reject() {}  // Esc does not leave: "Прервать обновление" asks first

void Choise_Dialog::Set_Progress(int64_t maximum) {
  // As in the update window, a total of 0 is raised to 1 to keep the division below valid.
  maximum_ = std::max<int64_t>(maximum, 1);
  value_ = 0;
  progress_->setValue(0);
  progress_->show();
}
void Choise_Dialog::Advance_Progress() {
  value_ = std::min(value_ + 1, maximum_);
  progress_->setValue(static_cast<int>(value_ * 1000 / maximum_));
}
void Choise_Dialog::Hide_Progress() { progress_->hide(); }
void Choise_Dialog::Process_Events() { QCoreApplication::processEvents(); }

// Recieve_Update.

Recieve_Update_Window::Recieve_Update_Window(Synchro_Navigator& nav)
    : Synchro_Dialog(nav, QStringLiteral("Recieve_Update"), QStringLiteral("Внесение изменений")) {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Make_Label(
      this, "Label1", QStringLiteral("Укажите путь к директории с обновлением (или выберите сменный диск)")));
  drive1_ = new Drive_List(nav.volumes(), this);
  drive1_->setObjectName(QStringLiteral("Drive1"));
  layout->addWidget(drive1_);
  dir1_ = new Folder_List(this);
  dir1_->setObjectName(QStringLiteral("Dir1"));
  layout->addWidget(dir1_);
  label2_ = Make_Label(this, "Label2", QString());
  layout->addWidget(label2_);
  const Foot_Buttons foot = Add_Foot_Row(layout, QStringLiteral("Внести изменения"));
  command2_ = foot.command2;
  command1_ = foot.command1;
  // A new drive goes through Set_Drive() and on_changed to Test_Folder(), so the action button
  // follows the drive with no further code here.
  drive1_->on_chosen = [this] { dir1_->Set_Drive(drive1_->Current()); };
  dir1_->on_changed = [this] { Test_Folder(); };
  // Notices an update copied into the chosen folder, or removed from it, while the window is open.
  connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { Test_Folder(); });
  setTabOrder(drive1_, dir1_->Path_Line());
  setTabOrder(dir1_->Path_Line(), dir1_->Tree());
  setTabOrder(dir1_->Tree(), command2_);
  setTabOrder(command2_, command1_);
  connect(command2_, &QPushButton::clicked, this, [this] { Command2_Click(); });
  connect(command1_, &QPushButton::clicked, this, [this] { nav_.Go(Window::kSynchro); });
  // Comes after on_changed is set, so this first choice already starts the watch and sets the
  // button.
  dir1_->Set_Drive(drive1_->Current());
  Finish_Layout();
}

// Watches one folder at a time, so the old one is removed before the new one is added. The button
// is left alone while the applier runs, as the applier sets it then, and after success, when it
// has to stay off.
void Recieve_Update_Window::Test_Folder() {
  if (!watcher_.directories().isEmpty()) watcher_.removePaths(watcher_.directories());
  watcher_.addPath(dir1_->Path());
  if (!running_ && !done_) command2_->setEnabled(Update_Applier::Has_Update(dir1_->Path()));
}

void Recieve_Update_Window::Command2_Click() {
  // Keeps Test_Folder() away from the buttons: folder changes may be reported while the applier
  // lets events through.
  running_ = true;
  Update_Applier applier(nav_.folder(), nav_.volumes(), nav_.prompt(), *this);
  // The drive list's drive when the folder is on it (messages name it): the same volume, or a
  // folder of the list's folder; else the volume the folder was on when it was chosen.
  Drive drive = drive1_->Current();
  const QString folder = dir1_->Path();
  // Volumes are compared by mount point, or by root where the mount point is empty.
  const auto mount = [](const Drive& d) { return d.mount.isEmpty() ? d.root : d.mount; };
  // Without a volume the paths decide. Join_Path() with an empty name adds the closing "/", so for
  // the root "/media/a" the folder "/media/a/x" belongs to the drive and "/media/ab" does not.
  const bool on_drive = drive.volume
                            ? mount(drive) == mount(dir1_->Volume())
                            : folder == drive.root || folder.startsWith(Join_Path(drive.root, QString()));
  if (!on_drive) drive = dir1_->Volume();
  const Update_Applier::Outcome outcome = applier.Command2_Click(drive, folder);
  running_ = false;
  if (outcome == Update_Applier::Outcome::kBack_To_Menu) {
    nav_.Go(Window::kRecieve);
    // The window has been told to leave, so its buttons are not set any more.
    return;
  }
  // Success is read from the buttons as the applier left them: the action off and the exit on. In
  // any other case the folder is tested again, which enables the action if an update is still
  // there.
  if (!command2_->isEnabled() && command1_->isEnabled()) {
    done_ = true;  // after success only "Выход"
  } else {
    Test_Folder();
  }
}

void Recieve_Update_Window::Set_Status(const QString& text) { label2_->setText(text); }
void Recieve_Update_Window::Set_Buttons(bool main_enabled, bool exit_enabled) {
  command2_->setEnabled(main_enabled);
  command1_->setEnabled(exit_enabled);
}
void Recieve_Update_Window::Process_Events() { QCoreApplication::processEvents(); }

}  // namespace singara
