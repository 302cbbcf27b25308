// Dialog Option_Form.
#include "Option_Form.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>

#include "installation.h"

namespace singara {

// Builds the window and then loads its state from the settings. The initial ticks come from the
// defaults in options_, and each widget is owned by its Qt parent, so nothing is deleted by hand.
Option_Form::Option_Form(const QString& folder)
    : QDialog(nullptr,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint) {
  setObjectName(QStringLiteral("Option_Form"));
  setWindowTitle(QStringLiteral("Выберите парметры экспорта в Word 2000"));
  setFixedSize(Twips(6750), Twips(3735));

  frame1_ = new QGroupBox(QStringLiteral("Какую информацию включить в файл?"), this);
  frame1_->setObjectName(QStringLiteral("Frame1"));
  frame1_->setGeometry(Twips(0), Twips(120), Twips(3255), Twips(2655));
  // The position here is the index into check_. It differs from the column order in the document,
  // where the number comes first.
  const char* captions[6] = {"Исполнитель", "Название песни", "Код в базе",
                             "Автор слов",  "Композитор",     "Первая строка песни"};
  for (int i = 0; i < 6; ++i) {
    check_[i] = new QCheckBox(QString::fromUtf8(captions[i]), frame1_);
    check_[i]->setObjectName(QStringLiteral("Check") + QString::number(i + 1));
    check_[i]->setGeometry(Twips(120), Twips(360 + 360 * i), Twips(3000), Twips(300));
  }
  // Command1_Click reads the boxes back by the same indexes; change both together.
  check_[0]->setChecked(options_.performer);
  check_[1]->setChecked(options_.title);
  check_[2]->setChecked(options_.number);
  check_[3]->setChecked(options_.lyricist);
  check_[4]->setChecked(options_.composer);
  check_[5]->setChecked(options_.first_line);

  frame2_ = new QGroupBox(QStringLiteral("За какой период выдать информацию?"), this);
  frame2_->setObjectName(QStringLiteral("Frame2"));
  frame2_->setGeometry(Twips(3360), Twips(120), Twips(3375), Twips(2655));
  label1_ = new QLabel(frame2_);
  label1_->setObjectName(QStringLiteral("Label1"));
  label1_->setGeometry(Twips(120), Twips(240), Twips(2775), Twips(495));
  label1_->setWordWrap(true);
  const char* periods[3] = {"Всю базу", "Появившиеся в базе позже даты последнего экспорта", "Указать дату"};
  const int period_y[3] = {840, 1200, 1720};
  for (int i = 0; i < 3; ++i) {
    option1_[i] = new QRadioButton(QString::fromUtf8(periods[i]), frame2_);
    option1_[i]->setObjectName(QStringLiteral("Option1_") + QString::number(i));
    option1_[i]->setProperty("index", i);
    option1_[i]->setGeometry(Twips(120), Twips(period_y[i]), Twips(3135), Twips(480));
    // clicked comes from the user's action and not from setChecked. The setChecked call below
    // therefore does not run Option1_Click, which uses dtpicker1_ before it has been created.
    connect(option1_[i], &QRadioButton::clicked, this, &Option_Form::Option1_Click);
  }
  option1_[0]->setChecked(true);
  dtpicker1_ = new QDateTimeEdit(frame2_);
  dtpicker1_->setObjectName(QStringLiteral("DTPicker1"));
  dtpicker1_->setGeometry(Twips(360), Twips(2040), Twips(2295), Twips(375));
  dtpicker1_->setCalendarPopup(true);
  dtpicker1_->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));

  label2_ = new QLabel(QStringLiteral("Имя файла:"), this);
  label2_->setObjectName(QStringLiteral("Label2"));
  label2_->setGeometry(Twips(120), Twips(2880), Twips(1200), Twips(285));
  text_filename_ = new QLineEdit(this);
  text_filename_->setObjectName(QStringLiteral("Text_FileName"));
  text_filename_->setGeometry(Twips(1320), Twips(2880), Twips(5295), Twips(285));
  label2_->setBuddy(text_filename_);

  command1_ = new QPushButton(QStringLiteral("Начать"), this);
  command1_->setObjectName(QStringLiteral("Command1"));
  command1_->setGeometry(Twips(840), Twips(3240), Twips(1935), Twips(375));
  command1_->setDefault(true);
  command2_ = new QPushButton(QStringLiteral("Выход"), this);  // the cancel button: Esc, see reject()
  command2_->setObjectName(QStringLiteral("Command2"));
  command2_->setGeometry(Twips(3840), Twips(3240), Twips(2175), Twips(375));
  // Without this, the button would become the default while it has the focus, and Enter would
  // leave the dialog instead of starting the export.
  command2_->setAutoDefault(false);
  connect(command1_, &QPushButton::clicked, this, &Option_Form::Command1_Click);
  connect(command2_, &QPushButton::clicked, this, &Option_Form::Command2_Click);

  // Keyboard order: the columns, the periods, the date, the file name, the buttons.
  QWidget* order[] = {check_[0],   check_[1],   check_[2],  check_[3],      check_[4], check_[5], option1_[0],
                      option1_[1], option1_[2], dtpicker1_, text_filename_, command1_, command2_};
  // Each call links one neighbouring pair, so the 13 widgets need 12 calls; the bound i + 1 keeps
  // the last pair inside the array.
  for (size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);

  // Load: the picker off, the default name, the last export.
  dtpicker1_->setEnabled(false);
  text_filename_->setText(DefaultFileName(folder));
  const QString settings = Settings_File_Path(folder);
  // Kept for Command1_Click, which takes the date of period 1 from it. The label shows the stored
  // text itself, not the parsed date.
  last_export_ = ReadLastExport(settings);
  if (last_export_) {
    label1_->setText(QStringLiteral("Дата последнего экспорта базы: ") + ReadLastExportText(settings));
  } else {
    // With no date to count from, period 1 cannot be chosen.
    option1_[1]->setEnabled(false);
    label1_->setText(QStringLiteral("Дата последнего экспорта базы: никогда"));
  }
  const QDateTime now = QDateTime::currentDateTime();
  // The clock is read once, so the value set next equals the upper limit. The range bars dates
  // before 8 May 1999 and after the moment the dialog was built.
  dtpicker1_->setDateTimeRange(QDateTime(QDate(1999, 5, 8), QTime(0, 0)), now);
  dtpicker1_->setDateTime(now);

  if (const QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
}

// There are 1440 twips to an inch: at 96 dpi the width of 6750 becomes 450 pixels. Sizes are
// rounded to whole pixels.
int Option_Form::Twips(int twips) const {
  const QScreen* s = screen();
  const double dpi = s ? s->logicalDotsPerInch() : 96.0;
  return qRound(twips * dpi / 1440.0);
}

// Connected to all three buttons, so picking another period switches the date field off again.
void Option_Form::Option1_Click() { dtpicker1_->setEnabled(option1_[2]->isChecked()); }

// Copies the widgets into options_ and closes the dialog as accepted. The file name is taken as
// typed; TargetPath resolves it later, in RunExport.
void Option_Form::Command1_Click() {
  options_.file_name = text_filename_->text();
  options_.performer = check_[0]->isChecked();
  options_.title = check_[1]->isChecked();
  options_.number = check_[2]->isChecked();
  options_.lyricist = check_[3]->isChecked();
  options_.composer = check_[4]->isChecked();
  options_.first_line = check_[5]->isChecked();
  // Radio buttons in one frame exclude each other, so at most one test holds; neither holding
  // means the whole base, 0.
  options_.period = option1_[1]->isChecked() ? 1 : option1_[2]->isChecked() ? 2 : 0;
  // Only the day is taken, so a picked 08.05.1999 counts from its midnight whatever time the
  // picker holds. For period 0 the date stays unset, and ExportQuery does not use it.
  if (options_.period == 2) options_.period_date = dtpicker1_->date();
  if (options_.period == 1 && last_export_) options_.period_date = *last_export_;
  options_.start_confirmed = true;
  accept();
}

void Option_Form::Command2_Click() {
  options_.start_confirmed = false;
  // The base class is named on purpose: a plain reject() would call the override below, which
  // calls this method again without end.
  QDialog::reject();
}

// Esc arrives here, so it clears start_confirmed just as the button does.
void Option_Form::reject() { Command2_Click(); }

}  // namespace singara
