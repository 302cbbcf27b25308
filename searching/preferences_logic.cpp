// The personal settings dialog's rules.
#include "preferences_logic.h"

#include "jet/status.h"
#include "prompt.h"

namespace singara {

// Applies the personal settings dialog's rules to the stored users and the search logic's current
// user, without touching widgets. Open reads the users into two lists and sets which options are
// enabled; a click on the first list adjusts that, and Apply_Choice carries out the chosen option.
// The indexes given to Apply_Choice refer to the lists as Open last filled them, so Open must run
// first, and again after users were added or deleted. Open passes a jet::Error on to its caller,
// while Apply_Choice reports it.
void PreferencesLogic::Open() {
  enabled_.fill(true);
  const bool unknown = search_.Current_User_Code() == kUnknown_User_Code;
  if (unknown) enabled_[kPassword] = enabled_[kTransfer] = enabled_[kLoad] = false;
  combo1_ = List_Users(search_.Place());
  combo2_.clear();
  // The unknown user can be chosen in the first list but is kept out of the second, from which
  // users are deleted.
  for (const User_Row& u : combo1_)
    if (u.code != kUnknown_User_Code) combo2_.push_back(u);
  combo2_enabled_ = !combo2_.empty();
  if (combo2_.empty()) enabled_[kDelete] = enabled_[kTransfer] = false;
}

// An index outside the list, such as -1 for no selection, changes nothing. A named entry gives
// back the options that Open turned off for the unknown user.
void PreferencesLogic::Combo1_Click(int index) {
  if (index < 0 || static_cast<size_t>(index) >= combo1_.size()) return;
  const bool unknown = combo1_[static_cast<size_t>(index)].code == kUnknown_User_Code;
  enabled_[kPassword] = enabled_[kTransfer] = enabled_[kLoad] = !unknown;
  if (combo2_.empty()) enabled_[kTransfer] = false;
}

QString PreferencesLogic::CutName(const QString& name) {
  if (name.size() <= 60) return name;
  qsizetype n = 60;
  // With n = 60 the last unit kept is number 59, counted from 0. If it is the first half of a
  // pair, its other half would be cut off, so 59 units are kept.
  if (name[n - 1].isHighSurrogate()) --n;
  return name.left(n);
}

// A user without a password passes unasked. "Отмена" is checked as an empty password.
bool PreferencesLogic::AskPassword(const User_Row& user) {
  if (!user.has_password) return true;
  const QString typed = search_.prompt()
                            .Input(QStringLiteral("Пользователь ") + user.name,
                                   QStringLiteral("Введите ваш пароль"), Prompt_Echo::kPassword)
                            .value_or(QString());
  return Verify_Password(search_.Place(), user.code, typed);
}

void PreferencesLogic::PasswordEntered(int16_t code, const std::optional<QString>& typed) {
  // Read from the store, because a user just added is not yet in combo1_.
  const bool had_password = [&] {
    for (const User_Row& u : List_Users(search_.Place()))
      if (u.code == code) return u.has_password;
    return false;
  }();
  // "Отмена" keeps a password that is set: telling the user it is not protected would be false.
  if ((typed && typed->isEmpty()) || (!typed && !had_password))
    search_.prompt().Message(
        Prompt_Icon::kCritical, QStringLiteral("Пароль не введен"),
        QStringLiteral("Вы не ввели пароль, поэтому ваши настройки не защищены паролем. Вы "
                       "можете позже установить пароль"),
        Prompt_Buttons::kOk);
  // An empty text is passed on as well, after the message above; only "Отмена" leaves the stored
  // password untouched.
  if (typed) Set_Password(search_.Place(), code, *typed);
}

bool PreferencesLogic::Apply_Choice(const Inputs& in,
                                    const std::function<std::optional<QString>()>& enter_password,
                                    bool* clear_text1) {
  Prompt& prompt = search_.prompt();
  const Store_Place place = search_.Place();
  try {
    switch (in.option) {
      case kChoose: {
        // An index outside the list closes the dialog with nothing changed.
        if (in.combo1 < 0 || static_cast<size_t>(in.combo1) >= combo1_.size()) return true;
        const User_Row user = combo1_[static_cast<size_t>(in.combo1)];
        search_.SetCurrentUser(user.code, user.name);
        if (in.check1) Set_Default_User(place, user.code);
        if (!AskPassword(user)) {
          prompt.Message(
              Prompt_Icon::kCritical, QStringLiteral("Неправильный пароль"),
              QStringLiteral("Вы ввели неправильный пароль, поэтому пользователь изменен на неизвестный"),
              Prompt_Buttons::kOk);
          // A wrong password does not keep the dialog open: the unknown user becomes the current
          // one and the dialog closes.
          search_.SetCurrentUser(kUnknown_User_Code, QStringLiteral("Неизвестный"));
        }
        return true;
      }
      case kAdd: {
        // Cutting comes first, so the check for a name in use compares what would be stored: two
        // names that differ only after 60 units count as the same. Trimming serves the emptiness
        // test alone; outer spaces stay in the name.
        const QString name = CutName(in.text1);
        if (name.trimmed().isEmpty() || name == Text1_Placeholder()) {
          prompt.Message(Prompt_Icon::kCritical, QStringLiteral("Нет имени"),
                         QStringLiteral("Введите имя пользователя"), Prompt_Buttons::kOk);
          return false;
        }
        for (const User_Row& u : List_Users(place)) {
          if (u.name != name) continue;  // exactly that name: «аня» is not «Аня»
          prompt.Message(Prompt_Icon::kCritical, QStringLiteral("Имя уже используется"),
                         QStringLiteral("Пользователь с таким именем уже есть, измените имя"),
                         Prompt_Buttons::kOk);
          if (clear_text1) *clear_text1 = true;
          return false;
        }
        const int16_t code = Add_User(place, name, in.check2);
        search_.SetCurrentUser(code, name);
        // The user already exists and is current here, so "Отмена" leaves a user without a
        // password. A missing callback counts as "Отмена".
        if (in.check_password) PasswordEntered(code, enter_password ? enter_password() : std::nullopt);
        return true;
      }
      case kDelete: {
        if (in.combo2 < 0 || static_cast<size_t>(in.combo2) >= combo2_.size()) return true;
        const User_Row user = combo2_[static_cast<size_t>(in.combo2)];
        if (prompt.Message(
                Prompt_Icon::kQuestion, QStringLiteral("Подтвердите удаление пользователя"),
                QStringLiteral("Вы действительно хотите удалить пользователя \"") + user.name + u'"',
                Prompt_Buttons::kYes_No) != Prompt_Answer::kYes)
          return false;
        // Asked only after the deletion was confirmed. A wrong password closes the dialog, whereas
        // the answer No keeps it open.
        if (!AskPassword(user)) {
          prompt.Message(Prompt_Icon::kCritical, QStringLiteral("Неправильный пароль"),
                         QStringLiteral("Вы ввели неправильный пароль, поэтому пользователь не удален"),
                         Prompt_Buttons::kOk);
          return true;
        }
        Delete_User_Code(place, user.code);
        search_.LogInDefaultUser();
        return true;
      }
      case kPassword: {
        const int16_t code = search_.Current_User_Code();
        if (code == kUnknown_User_Code) return true;
        PasswordEntered(code, enter_password ? enter_password() : std::nullopt);
        return true;
      }
      default:  // transfer and load: nothing is done
        return true;
    }
  } catch (const jet::Error& e) {
    // The dialog closes after the report; steps finished before the error are not undone here.
    Report_Fatal_Error(prompt, e.number(), QString::fromStdString(e.description()));
    return true;
  }
}

}  // namespace singara
