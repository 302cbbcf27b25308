// The personal settings dialog's logic (`Preferences`): its opening and enabling rules and
// `Apply_Choice`, over the users list and the search logic's current user.
//
// Users are told apart by their codes: the combo entries carry codes, and choosing, defaulting,
// setting a password and deleting act on the code (the names «Аня» and «аня» are two users).
// Questions and messages go through the search logic's Prompt; the new password comes from the
// caller's `Form_EnterPassword` (a text, or nullopt for "Отмена").
//
// GUI thread; no widgets.
#pragma once

#include <QString>
#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "Search_Logic.h"
#include "user_store.h"

namespace singara {

class PreferencesLogic {
 public:
  // The options by their numbers: (0) choose, (1) add, (2) delete, (3) transfer, (4) load,
  // (5) password.
  enum Option { kChoose = 0, kAdd = 1, kDelete = 2, kTransfer = 3, kLoad = 4, kPassword = 5 };

  explicit PreferencesLogic(Search_Logic& search) : search_(search) {}

  // Opening rules 1–3: fills both combos (all users; the named ones) and sets the enabling.
  // Throws jet::Error when the users list cannot be read.
  void Open();
  // Rule 4: a click on entry `index` of ImageCombo1.
  void Combo1_Click(int index);

  const std::vector<User_Row>& Combo1() const { return combo1_; }
  const std::vector<User_Row>& Combo2() const { return combo2_; }
  bool OptionEnabled(int option) const { return enabled_[static_cast<size_t>(option)]; }
  bool Combo2_Enabled() const { return combo2_enabled_; }
  bool Drive1_Enabled() const { return enabled_[kTransfer] && !combo2_.empty(); }

  struct Inputs {
    int option = kChoose;
    int combo1 = 0;  // index in Combo1()
    bool check1 = false;
    QString text1;
    bool check2 = false;
    bool check_password = false;
    int combo2 = 0;  // index in Combo2()
  };

  // "ОК". Returns true when the dialog closes; false keeps it open (the delete question answered
  // No, a name already in use or missing). `clear_text1` tells the dialog to empty Text1.
  // `enter_password` runs Form_EnterPassword and returns its text, or nullopt for "Отмена".
  bool Apply_Choice(const Inputs& inputs, const std::function<std::optional<QString>()>& enter_password,
                    bool* clear_text1 = nullptr);

  // The password dialog's end for `Password_User_Code`: `typed` (nullopt for "Отмена").
  void PasswordEntered(int16_t code, const std::optional<QString>& typed);

  // The placeholder of Text1.
  static QString Text1_Placeholder() { return QStringLiteral("Введите имя нового пользователя"); }
  // A name cut to 60 characters, never inside a surrogate pair.
  static QString CutName(const QString& name);

 private:
  bool AskPassword(const User_Row& user);

  Search_Logic& search_;
  std::vector<User_Row> combo1_, combo2_;
  std::array<bool, 6> enabled_{true, true, true, true, true, true};
  bool combo2_enabled_ = true;
};

}  // namespace singara
