// The personal settings dialogs.
#include "Preferences.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStorageInfo>
#include <QStyle>
#include <QVBoxLayout>

#include "jet/status.h"

namespace singara {

namespace {

// CustomizeWindowHint drops the default title bar buttons and leaves the bare title, so the
// dialogs are ended through their own buttons or the keyboard.
constexpr Qt::WindowFlags kDialogFlags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;

// The image list of the combos: "Open" for a user without a password, "Close" with one.
QIcon Image(const QString& key) {
  // Any key other than "Close" gives the open folder.
  return QApplication::style()->standardIcon(key == QStringLiteral("Close") ? QStyle::SP_DirClosedIcon
                                                                            : QStyle::SP_DirOpenIcon);
}

// Reads the mounted volumes once, while the dialog is built; a disk mounted later appears the next
// time the dialog is created. Volumes that are not ready are left out.
void FillDrives(QComboBox* combo) {
  for (const QStorageInfo& v : QStorageInfo::mountedVolumes())
    if (v.isValid() && v.isReady()) combo->addItem(v.rootPath());
}

}  // namespace

// Builds the password box. "ОК" and "Отмена" map to accept and reject, which Run turns into a text
// or nullopt.
Form_EnterPassword::Form_EnterPassword(QWidget* parent) : QDialog(parent, kDialogFlags) {
  setWindowTitle(QStringLiteral("Выберите пароль"));
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  auto* frame = new QGroupBox(QStringLiteral("Введите пароль (максимум 12 символов)"), this);
  auto* inner = new QVBoxLayout(frame);
  Text1 = new QLineEdit(frame);
  Text1->setEchoMode(QLineEdit::Password);
  // Keep this limit equal to the number named in the frame's caption.
  Text1->setMaxLength(12);
  inner->addWidget(Text1);
  auto* note = new QLabel(
      QStringLiteral("Обязательно запишите или хорошо запомните свой пароль. При его утере доступ к "
                     "вашим настройкам восстановить невозможно."),
      frame);
  note->setWordWrap(true);
  inner->addWidget(note);
  layout->addWidget(frame);
  auto* buttons = new QHBoxLayout;
  OK = new QPushButton(QStringLiteral("ОК"), this);
  Cancel = new QPushButton(QStringLiteral("Отмена"), this);
  OK->setDefault(true);
  buttons->addWidget(OK);
  buttons->addWidget(Cancel);
  layout->addLayout(buttons);
  connect(OK, &QPushButton::clicked, this, &QDialog::accept);
  connect(Cancel, &QPushButton::clicked, this, &QDialog::reject);
  // Fixed last, because the size hint depends on the widgets added above.
  setFixedSize(sizeHint());
}

// Blocks in exec until the dialog ends. An accepted empty field returns an empty string, which the
// caller can tell apart from nullopt, the result of cancelling.
std::optional<QString> Form_EnterPassword::Run() {
  Text1->setFocus();
  if (exec() == QDialog::Accepted) return Text1->text();
  return std::nullopt;
}

// Builds the widgets first, then opens the logic, fills the user combos from it and lets Enable
// set which controls are usable.
Preferences::Preferences(Search_Logic& search, QWidget* parent)
    : QDialog(parent, kDialogFlags), logic_(search) {
  setWindowTitle(QStringLiteral("Личные настройки"));
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  auto* frame = new QGroupBox(QStringLiteral("Выбор действия"), this);
  auto* grid = new QGridLayout(frame);
  // Indexed by option number, the same number Apply passes on as in.option. The grid below shows
  // option 5 before 3 and 4, so the order on screen is not the order here.
  const char16_t* const captions[] = {
      u"Выбрать пользователя",         u"Добавить пользователя",
      u"Удалить пользователя",         u"Перенести ваши предпочтения на другой компьютер",
      u"Загрузить ваши предпочтения ", u"Сменить/установить пароль"};
  for (size_t i = 0; i < Option1.size(); ++i)
    Option1[i] = new QRadioButton(QString::fromUtf16(captions[i]), frame);
  ImageCombo1 = new QComboBox(frame);
  ImageCombo2 = new QComboBox(frame);
  Check1 = new QCheckBox(QStringLiteral("Сделать его пользователем по умолчанию"), frame);
  Text1 = new QLineEdit(frame);
  Text1->setPlaceholderText(PreferencesLogic::Text1_Placeholder());
  Text1->setMaxLength(60);
  Check2 = new QCheckBox(QStringLiteral("Сделать его пользователем по умолчанию"), frame);
  Check_Password = new QCheckBox(QStringLiteral("Защитить паролем"), frame);
  Drive1 = new QComboBox(frame);
  Drive2 = new QComboBox(frame);
  FillDrives(Drive1);
  FillDrives(Drive2);
  // An option goes into column 0 without moving the row on; the next add() puts its input beside
  // it in column 1 and advances. So Option1[0] and ImageCombo1 share row 0, Check1 takes row 1 and
  // Option1[1] starts row 2.
  int row = 0;
  const auto add = [&](QWidget* w, int column = 1) { grid->addWidget(w, row++, column); };
  grid->addWidget(Option1[0], row, 0);
  add(ImageCombo1);
  add(Check1);
  grid->addWidget(Option1[1], row, 0);
  add(Text1);
  add(Check2);
  add(Check_Password);
  grid->addWidget(Option1[2], row, 0);
  add(ImageCombo2);
  // The password option has no input beside it, so it advances the row itself.
  grid->addWidget(Option1[5], row++, 0);
  grid->addWidget(Option1[3], row, 0);
  add(new QLabel(QStringLiteral("Выберите диск, на который будут перенесены ваши предпочтения"), frame));
  add(Drive1);
  grid->addWidget(Option1[4], row, 0);
  add(new QLabel(QStringLiteral("Выберите диск, с которого будут прочитаны ваши предпочтения"), frame));
  add(Drive2);
  layout->addWidget(frame);
  auto* hint = new QLabel(QStringLiteral("Выберите действие и нажмите ОК"), this);
  QFont bold = hint->font();
  bold.setBold(true);
  hint->setFont(bold);
  hint->setAlignment(Qt::AlignCenter);
  layout->addWidget(hint);
  auto* buttons = new QHBoxLayout;
  OK = new QPushButton(QStringLiteral("ОК"), this);
  Cancel = new QPushButton(QStringLiteral("Отмена"), this);
  // Buttons in a dialog are auto-default, so a focused "ОК" would take Enter. Switched off, Enter
  // goes to the default button "Отмена".
  OK->setAutoDefault(false);
  Cancel->setDefault(true);
  buttons->addWidget(OK);
  buttons->addWidget(Cancel);
  layout->addLayout(buttons);
  // Not connected to accept: Apply may keep the dialog open, depending on what the logic answers.
  connect(OK, &QPushButton::clicked, this, [this] { Apply(); });
  connect(Cancel, &QPushButton::clicked, this, &QDialog::reject);

  // Tab order: the options, the inputs in the table's order, "ОК", "Отмена".
  const std::vector<QWidget*> order = {
      Option1[0], Option1[1], Option1[2],     Option1[5],  Option1[3], Option1[4], ImageCombo1, Check1,
      Text1,      Check2,     Check_Password, ImageCombo2, Drive1,     Drive2,     OK,          Cancel};
  for (size_t i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);

  // Creates a fresh password dialog for each call, so no earlier text is left in it.
  enter_password = [this] { return Form_EnterPassword(this).Run(); };

  try {
    // Opened before the combos are filled, as their rows come from logic_.
    logic_.Open();
  } catch (const jet::Error& e) {
    Report_Fatal_Error(search.prompt(), e.number(), QString::fromStdString(e.description()));
  }
  // Choices are handed to the logic by index, in Combo1_Click and in Apply, so the items must stay
  // in the order of logic_.Combo1(). Sorting the combo would select another user.
  for (const User_Row& u : logic_.Combo1())
    ImageCombo1->addItem(Image(u.has_password ? QStringLiteral("Close") : QStringLiteral("Open")), u.name,
                         static_cast<int>(u.code));
  for (const User_Row& u : logic_.Combo2())
    ImageCombo2->addItem(Image(u.has_password ? QStringLiteral("Close") : QStringLiteral("Open")), u.name,
                         static_cast<int>(u.code));
  if (ImageCombo1->count() > 0) ImageCombo1->setCurrentIndex(0);
  if (ImageCombo2->count() == 0) ImageCombo2->setCurrentText(QString());
  // activated is emitted for the user's choice but not for setCurrentIndex, so preselecting the
  // first user above does not count as a click.
  connect(ImageCombo1, &QComboBox::activated, this, [this](int index) {
    logic_.Combo1_Click(index);
    Enable();
  });
  Enable();
  Option1[0]->setChecked(true);
  Option1[0]->setFocus();
  // Taken after the combos are filled, because their entries affect the width.
  setFixedSize(sizeHint());
}

// Copies the enabled states from the logic; it must run again after whatever changes them, as the
// ImageCombo1 handler does. It does not move the check mark, so an option can be checked and
// disabled at once.
void Preferences::Enable() {
  for (size_t i = 0; i < Option1.size(); ++i)
    Option1[i]->setEnabled(logic_.OptionEnabled(static_cast<int>(i)));
  ImageCombo2->setEnabled(logic_.Combo2_Enabled());
  Drive1->setEnabled(logic_.Drive1_Enabled());
  Drive2->setEnabled(logic_.OptionEnabled(PreferencesLogic::kLoad));
}

// Collects the inputs, lets the logic carry out the choice and closes when it returns true. The
// logic gets enter_password as a callback and so decides itself whether a password is asked for.
void Preferences::Apply() {
  PreferencesLogic::Inputs in;
  in.option = PreferencesLogic::kChoose;
  // A checked but disabled option is passed over, which leaves kChoose as the fallback.
  for (size_t i = 0; i < Option1.size(); ++i)
    if (Option1[i]->isChecked() && Option1[i]->isEnabled()) in.option = static_cast<int>(i);
  // The index is -1 when the combo is empty.
  in.combo1 = ImageCombo1->currentIndex();
  in.check1 = Check1->isChecked();
  in.text1 = Text1->text();
  in.check2 = Check2->isChecked();
  in.check_password = Check_Password->isChecked();
  in.combo2 = ImageCombo2->currentIndex();
  bool clear = false;
  const bool close = logic_.Apply_Choice(in, enter_password, &clear);
  // The logic can ask for the name field to be emptied whether or not the dialog closes.
  if (clear) Text1->clear();
  if (close) accept();
}

}  // namespace singara
