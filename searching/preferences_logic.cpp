// The personal settings dialog's rules.
#include "preferences_logic.h"

#include "jet/status.h"
#include "prompt.h"

namespace singara {

void PreferencesLogic::Open() {
  enabled_.fill(true);
  const bool unknown = search_.Current_User_Code() == kUnknownUserCode;
  if (unknown) enabled_[kPassword] = enabled_[kTransfer] = enabled_[kLoad] = false;
  combo1_ = List_Users(search_.Place());
  combo2_.clear();
  for (const UserRow& u : combo1_)
    if (u.code != kUnknownUserCode) combo2_.push_back(u);
  combo2_enabled_ = !combo2_.empty();
  if (combo2_.empty()) enabled_[kDelete] = enabled_[kTransfer] = false;
}

void PreferencesLogic::Combo1_Click(int index) {
  if (index < 0 || static_cast<size_t>(index) >= combo1_.size()) return;
  const bool unknown = combo1_[static_cast<size_t>(index)].code == kUnknownUserCode;
  enabled_[kPassword] = enabled_[kTransfer] = enabled_[kLoad] = !unknown;
  if (combo2_.empty()) enabled_[kTransfer] = false;
}

QString PreferencesLogic::CutName(const QString& name) {
  if (name.size() <= 60) return name;
  qsizetype n = 60;
  if (name[n - 1].isHighSurrogate()) --n;
  return name.left(n);
}

bool PreferencesLogic::AskPassword(const UserRow& user) {
  if (!user.has_password) return true;
  const QString typed = search_.prompt()
                            .Input(QStringLiteral("Пользователь ") + user.name,
                                   QStringLiteral("Введите ваш пароль"), PromptEcho::kPassword)
                            .value_or(QString());
  return Verify_Password(search_.Place(), user.code, typed);
}

void PreferencesLogic::PasswordEntered(int16_t code, const std::optional<QString>& typed) {
  const bool had_password = [&] {
    for (const UserRow& u : List_Users(search_.Place()))
      if (u.code == code) return u.has_password;
    return false;
  }();
  // "Отмена" keeps a password that is set: telling the user it is not protected would be false.
  if ((typed && typed->isEmpty()) || (!typed && !had_password))
    search_.prompt().Message(
        PromptIcon::kCritical, QStringLiteral("Пароль не введен"),
        QStringLiteral("Вы не ввели пароль, поэтому ваши настройки не защищены паролем. Вы "
                       "можете позже установить пароль"),
        PromptButtons::kOk);
  if (typed) Set_Password(search_.Place(), code, *typed);
}

bool PreferencesLogic::Apply_Choice(const Inputs& in,
                                    const std::function<std::optional<QString>()>& enter_password,
                                    bool* clear_text1) {
  Prompt& prompt = search_.prompt();
  const StorePlace place = search_.Place();
  try {
    switch (in.option) {
      case kChoose: {
        if (in.combo1 < 0 || static_cast<size_t>(in.combo1) >= combo1_.size()) return true;
        const UserRow user = combo1_[static_cast<size_t>(in.combo1)];
        search_.SetCurrentUser(user.code, user.name);
        if (in.check1) Set_Default_User(place, user.code);
        if (!AskPassword(user)) {
          prompt.Message(
              PromptIcon::kCritical, QStringLiteral("Неправильный пароль"),
              QStringLiteral("Вы ввели неправильный пароль, поэтому пользователь изменен на неизвестный"),
              PromptButtons::kOk);
          search_.SetCurrentUser(kUnknownUserCode, QStringLiteral("Неизвестный"));
        }
        return true;
      }
      case kAdd: {
        const QString name = CutName(in.text1);
        if (name.trimmed().isEmpty() || name == Text1_Placeholder()) {
          prompt.Message(PromptIcon::kCritical, QStringLiteral("Нет имени"),
                         QStringLiteral("Введите имя пользователя"), PromptButtons::kOk);
          return false;
        }
        for (const UserRow& u : List_Users(place)) {
          if (u.name != name) continue;  // exactly that name: «аня» is not «Аня»
          prompt.Message(PromptIcon::kCritical, QStringLiteral("Имя уже используется"),
                         QStringLiteral("Пользователь с таким именем уже есть, измените имя"),
                         PromptButtons::kOk);
          if (clear_text1) *clear_text1 = true;
          return false;
        }
        const int16_t code = Add_User(place, name, in.check2);
        search_.SetCurrentUser(code, name);
        if (in.check_password) PasswordEntered(code, enter_password ? enter_password() : std::nullopt);
        return true;
      }
      case kDelete: {
        if (in.combo2 < 0 || static_cast<size_t>(in.combo2) >= combo2_.size()) return true;
        const UserRow user = combo2_[static_cast<size_t>(in.combo2)];
        if (prompt.Message(
                PromptIcon::kQuestion, QStringLiteral("Подтвердите удаление пользователя"),
                QStringLiteral("Вы действительно хотите удалить пользователя \"") + user.name + u'"',
                PromptButtons::kYesNo) != PromptAnswer::kYes)
          return false;
        if (!AskPassword(user)) {
          prompt.Message(PromptIcon::kCritical, QStringLiteral("Неправильный пароль"),
                         QStringLiteral("Вы ввели неправильный пароль, поэтому пользователь не удален"),
                         PromptButtons::kOk);
          return true;
        }
        DeleteUserCode(place, user.code);
        search_.LogInDefaultUser();
        return true;
      }
      case kPassword: {
        const int16_t code = search_.Current_User_Code();
        if (code == kUnknownUserCode) return true;
        PasswordEntered(code, enter_password ? enter_password() : std::nullopt);
        return true;
      }
      default:  // transfer and load: nothing is done
        return true;
    }
  } catch (const jet::Error& e) {
    ReportFatalError(prompt, e.number(), QString::fromStdString(e.description()));
    return true;
  }
}

}  // namespace singara
