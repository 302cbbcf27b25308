// Dialog Option_Form: the export's options — the columns, the period, the file name.
//
// "Начать" (Enter) confirms the options and closes the dialog; "Выход" (Esc) clears the
// confirmation and closes it. The date picker is enabled only with "Указать дату"; "Появившиеся в
// базе позже даты последнего экспорта" is disabled when no export has been made (a stored
// LastExport that is no day-first date counts as none). Sizes are the window design's twips (15
// per pixel at 96 dpi), scaled for the screen. Thin over Module_Export.
#pragma once

#include <QDialog>
#include <optional>

#include "Module_Export.h"

class QCheckBox;
class QDateTimeEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace singara {

class Option_Form : public QDialog {
 public:
  // The dialog for the installation in `folder`: its settings file gives the last export.
  explicit Option_Form(const QString& folder);

  // The options as the dialog left them (start_confirmed after "Начать").
  const ExportOptions& Options() const { return options_; }

  QCheckBox* Check(int n) const { return check_[n - 1]; }  // Check1 … Check6
  QRadioButton* Option1(int index) const { return option1_[index]; }
  QDateTimeEdit* DTPicker1() const { return dtpicker1_; }
  QLabel* Label1() const { return label1_; }
  QLineEdit* Text_FileName() const { return text_filename_; }
  QPushButton* Command1() const { return command1_; }
  QPushButton* Command2() const { return command2_; }

  void Command1_Click();  // "Начать"
  void Command2_Click();  // "Выход"
  void Option1_Click();

  int Twips(int twips) const;

 protected:
  void reject() override;  // Esc: "Выход"

 private:
  ExportOptions options_;
  std::optional<QDate> last_export_;
  QGroupBox* frame1_;
  QGroupBox* frame2_;
  QCheckBox* check_[6];
  QRadioButton* option1_[3];
  QDateTimeEdit* dtpicker1_;
  QLabel* label1_;
  QLabel* label2_;
  QLineEdit* text_filename_;
  QPushButton* command1_;
  QPushButton* command2_;
};

}  // namespace singara
