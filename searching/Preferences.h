// The personal settings dialogs: `Preferences` ("Личные настройки") and `Form_EnterPassword`
// ("Выберите пароль"), thin over PreferencesLogic.
//
// Preferences opens with the focus on the options (arrows move and choose); Tab goes through the
// options, the inputs in the table's order, "ОК" and "Отмена". "Отмена" is the default and the
// cancelling button: Enter and Esc close the dialog without action.
#pragma once

#include <QDialog>
#include <array>
#include <optional>

#include "preferences_logic.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace singara {

class Form_EnterPassword : public QDialog {
 public:
  explicit Form_EnterPassword(QWidget* parent);
  QLineEdit* Text1 = nullptr;
  QPushButton* OK = nullptr;
  QPushButton* Cancel = nullptr;
  // Runs the dialog: the text on "ОК", nullopt on "Отмена".
  std::optional<QString> Run();
};

class Preferences : public QDialog {
 public:
  Preferences(Search_Logic& search, QWidget* parent);

  std::array<QRadioButton*, 6> Option1{};
  QComboBox *ImageCombo1 = nullptr, *ImageCombo2 = nullptr;
  QCheckBox *Check1 = nullptr, *Check2 = nullptr, *Check_Password = nullptr;
  QLineEdit* Text1 = nullptr;
  QComboBox *Drive1 = nullptr, *Drive2 = nullptr;
  QPushButton* OK = nullptr;
  QPushButton* Cancel = nullptr;
  PreferencesLogic& logic() { return logic_; }

  // "ОК".
  void Apply();
  // Runs Form_EnterPassword (tests replace it).
  std::function<std::optional<QString>()> enter_password;

 private:
  void Enable();

  PreferencesLogic logic_;
};

}  // namespace singara
