// The personal settings dialog's rules over a real Users.usr, answered by a Scripted_Prompt.
#include <gtest/gtest.h>

#include <QFile>

#include "preferences_logic.h"
#include "scripted_prompt.h"
#include "search_fixture.h"
#include "user_store.h"

namespace singara {
namespace {

using P = PreferencesLogic;

// Exercises choosing, adding, deleting and password changes in PreferencesLogic against user
// stores on disk. A test starts a Search_Logic on the fixture's installation, builds the dialog
// logic on it and calls Open before reading the lists; pressing the dialog's button then becomes
// an Inputs value passed to Apply_Choice, whose result tells whether the dialog closes. Replies to
// message boxes and password questions are queued on the shared Scripted_Prompt before the call
// that consumes them, so their order must match the order of the questions. Outcomes are checked
// in the prompt's record, in the running Search_Logic and in the stores themselves.
P::Inputs In(int option, int combo1 = 0, bool check1 = false, const QString& text1 = QString(),
             bool check2 = false, bool check_password = false, int combo2 = 0) {
  P::Inputs in;
  in.option = option;
  in.combo1 = combo1;
  in.check1 = check1;
  in.text1 = text1;
  in.check2 = check2;
  in.check_password = check_password;
  in.combo2 = combo2;
  return in;
}

class PreferencesTest : public ::testing::Test {
 protected:
  PreferencesTest() {
    // ADD_FAILURE marks the test as failed but lets it run on, so one unexpected question doesn't
    // hide the checks after it.
    prompt_.Set_Unexpected_Handler([](const std::string& what) { ADD_FAILURE() << what; });
    installation_.AddPerformers({{13, QStringLiteral("Солист"), false, 1, 1}});
    // Done here and not left to Started(), because some tests add users to the list before they
    // start the logic.
    Ensure_Users_List(Place());
  }
  Store_Place Place() const {
    return Store_Place{installation_.folder(), Database_Password(installation_.folder())};
  }
  std::unique_ptr<Search_Logic> Started() {
    auto logic = std::make_unique<Search_Logic>(installation_.folder(), prompt_);
    // EXPECT and not ASSERT: gtest's ASSERT macros return without a value, which a function
    // returning a pointer can't do.
    EXPECT_EQ(logic->Start({}), Search_Logic::StartOutcome::kRun);
    return logic;
  }
  // Compares exact spelling, case included, so «Аня» and «аня» get different indexes. Gives -1 for
  // a name that isn't listed.
  static int IndexOf(const std::vector<User_Row>& rows, const QString& name) {
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i].name == name) return static_cast<int>(i);
    return -1;
  }
  std::vector<QString> Names() {
    std::vector<QString> out;
    for (const User_Row& u : List_Users(Place())) out.push_back(u.name);
    return out;
  }

  testing::SearchInstallation installation_;
  Scripted_Prompt prompt_;
};

TEST_F(PreferencesTest, OnlyTheUnknownUserDisablesDeleteAndTheUsersOwnOptions) {
  auto search = Started();
  P logic(*search);
  logic.Open();
  // Must stop the test on failure, since the next line reads element 0.
  ASSERT_EQ(logic.Combo1().size(), 1u);
  EXPECT_EQ(logic.Combo1()[0].name, QStringLiteral("Неизвестный"));
  // The unknown user is in the choosing list but not in the deleting one, so indexes of the two
  // lists are not interchangeable.
  EXPECT_TRUE(logic.Combo2().empty());
  EXPECT_FALSE(logic.Combo2_Enabled());
  for (int o : {P::kDelete, P::kTransfer, P::kLoad, P::kPassword}) EXPECT_FALSE(logic.OptionEnabled(o)) << o;
  EXPECT_TRUE(logic.OptionEnabled(P::kChoose));
  EXPECT_TRUE(logic.OptionEnabled(P::kAdd));
  EXPECT_FALSE(logic.Drive1_Enabled());
}

TEST_F(PreferencesTest, AddingNamesRefusesTheSameSpellingOnlyAndCutsLongNames) {
  auto search = Started();
  P logic(*search);
  logic.Open();
  // Returns {dialog closes, name field is to be cleared}. The flag starts false on each call, so a
  // true comes from that call alone.
  const auto add = [&](const QString& name) {
    bool clear = false;
    const bool closed = logic.Apply_Choice(In(P::kAdd, 0, false, name), {}, &clear);
    return std::pair{closed, clear};
  };
  EXPECT_EQ(add(QStringLiteral("Аня")), (std::pair{true, false}));
  EXPECT_EQ(search->CurrentUserName(), QStringLiteral("Аня"));
  // section(…, 1) keeps what follows the separator; a title without the separator gives an empty
  // string and fails the comparison.
  EXPECT_EQ(search->BetaTitle().section(QStringLiteral(". Пользователь - "), 1), QStringLiteral("Аня"));
  EXPECT_TRUE(search->BetaTitle().contains(QStringLiteral(" beta build ")));
  prompt_.Answer(Prompt_Answer::kOk);
  EXPECT_EQ(add(QStringLiteral("Аня")), (std::pair{false, true}));
  EXPECT_EQ(prompt_.asked().back().title, QStringLiteral("Имя уже используется"));
  EXPECT_EQ(prompt_.asked().back().text,
            QStringLiteral("Пользователь с таким именем уже есть, измените имя"));
  EXPECT_EQ(add(QStringLiteral("аня")), (std::pair{true, false}));
  EXPECT_EQ(add(QStringLiteral("Д'Артаньян \"Мушкетёр\"")).first, true);
  // 61 characters are cut to 60; a surrogate pair is never split.
  const QString long_name = QString(59, u'я') + QStringLiteral("😀");
  // 59 letters plus a two-unit emoji make 61 UTF-16 units. A cut at 60 would leave half the emoji,
  // so the result drops to 59.
  EXPECT_EQ(P::CutName(long_name), QString(59, u'я'));
  EXPECT_EQ(P::CutName(QString(61, u'б')), QString(60, u'б'));
  EXPECT_TRUE(add(QString(61, u'б')).first);
  // Blank names and the placeholder: "Нет имени", the dialog stays.
  for (const QString& blank : {QString(), QStringLiteral("   "), P::Text1_Placeholder()}) {
    prompt_.Answer(Prompt_Answer::kOk);
    // Unlike a duplicate, which gives {false, true}, a blank name leaves the clear flag unset.
    EXPECT_EQ(add(blank), (std::pair{false, false}));
    EXPECT_EQ(prompt_.asked().back().title, QStringLiteral("Нет имени"));
    EXPECT_EQ(prompt_.asked().back().text, QStringLiteral("Введите имя пользователя"));
  }
  std::vector<QString> names = Names();
  EXPECT_EQ(std::count(names.begin(), names.end(), QStringLiteral("Аня")), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), QStringLiteral("аня")), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), QString(60, u'б')), 1);

  // Deleting «аня» (by its code) leaves «Аня» and her store.
  logic.Open();
  // The store's file name is built from the user's code, so the code is read here for the file
  // check after the deletion.
  const int16_t anya =
      logic.Combo2()[static_cast<size_t>(IndexOf(logic.Combo2(), QStringLiteral("Аня")))].code;
  prompt_.Answer(Prompt_Answer::kYes);
  EXPECT_TRUE(logic.Apply_Choice(
      In(P::kDelete, 0, false, QString(), false, false, IndexOf(logic.Combo2(), QStringLiteral("аня"))), {}));
  EXPECT_EQ(prompt_.asked().back().text,
            QStringLiteral("Вы действительно хотите удалить пользователя \"аня\""));
  EXPECT_EQ(prompt_.asked().back().title, QStringLiteral("Подтвердите удаление пользователя"));
  EXPECT_EQ(prompt_.asked().back().buttons, Prompt_Buttons::kYes_No);
  names = Names();
  EXPECT_EQ(std::count(names.begin(), names.end(), QStringLiteral("аня")), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), QStringLiteral("Аня")), 1);
  // A deletion that matched names without regard to case, or took the wrong code, could have
  // removed this file.
  EXPECT_TRUE(QFile::exists(installation_.folder() + QStringLiteral("/User") + QString::number(anya) +
                            QStringLiteral(".usr")));
}

TEST_F(PreferencesTest, PasswordsOnAddChooseDeleteAndChange) {
  const int16_t vera = Add_User(Place(), QStringLiteral("Вера"), false);
  Set_Password(Place(), vera, QStringLiteral("пароль"));
  auto search = Started();
  P logic(*search);
  logic.Open();
  const int vera_index = IndexOf(logic.Combo1(), QStringLiteral("Вера"));
  // Choosing with a wrong password: the unknown user, but the default flag stays set.
  prompt_.Enter(QStringLiteral("неверно")).Answer(Prompt_Answer::kOk);
  // True only says that the dialog closes; it comes back for a wrong password too, so the current
  // user is checked separately.
  EXPECT_TRUE(logic.Apply_Choice(In(P::kChoose, vera_index, true), {}));
  EXPECT_EQ(search->Current_User_Code(), 0);
  EXPECT_EQ(prompt_.asked().back().title, QStringLiteral("Неправильный пароль"));
  EXPECT_EQ(Find_Default_User(Place()).code, vera);
  // Choosing with the right one.
  prompt_.Enter(QStringLiteral("пароль"));
  EXPECT_TRUE(logic.Apply_Choice(In(P::kChoose, vera_index), {}));
  EXPECT_EQ(search->CurrentUserName(), QStringLiteral("Вера"));

  // Adding with "Защитить паролем" and cancelling: no password, the message.
  prompt_.Answer(Prompt_Answer::kOk);
  // The callback's empty optional stands for a cancelled password entry. The user is created all
  // the same and becomes current, which is how the test gets the code below.
  EXPECT_TRUE(logic.Apply_Choice(In(P::kAdd, 0, false, QStringLiteral("Оля"), false, true),
                                 [] { return std::optional<QString>(); }));
  EXPECT_EQ(prompt_.asked().back().title, QStringLiteral("Пароль не введен"));
  const int16_t olya = search->Current_User_Code();
  // Verifying an empty password is the test's probe for "no password set": true here, false once
  // one is stored.
  EXPECT_TRUE(Verify_Password(Place(), olya, QString()));
  // Setting a password (non-ASCII, 12 characters), then Отмена keeps it without the message.
  EXPECT_TRUE(logic.Apply_Choice(In(P::kPassword),
                                 [] { return std::optional<QString>(QStringLiteral("ёжикЁЖИК1234")); }));
  EXPECT_FALSE(Verify_Password(Place(), olya, QString()));
  EXPECT_TRUE(Verify_Password(Place(), olya, QStringLiteral("ёжикЁЖИК1234")));
  // Remembering the count lets the test show that cancelling asked nothing new.
  const size_t asked = prompt_.asked().size();
  EXPECT_TRUE(logic.Apply_Choice(In(P::kPassword), [] { return std::optional<QString>(); }));
  EXPECT_EQ(prompt_.asked().size(), asked);
  EXPECT_TRUE(Verify_Password(Place(), olya, QStringLiteral("ёжикЁЖИК1234")));
  // An empty password removes it, after the message.
  prompt_.Answer(Prompt_Answer::kOk);
  // An optional that holds an empty string is a confirmed empty entry and removes the password,
  // while an optional without a value is a cancel and keeps it.
  EXPECT_TRUE(logic.Apply_Choice(In(P::kPassword), [] { return std::optional<QString>(QString()); }));
  EXPECT_EQ(prompt_.asked().back().title, QStringLiteral("Пароль не введен"));
  EXPECT_TRUE(Verify_Password(Place(), olya, QString()));

  // Deleting: No keeps everything and the dialog; a wrong password deletes nothing.
  logic.Open();
  // Looked up in Combo2 after the new Open; vera_index belongs to Combo1. It stays valid for the
  // three attempts below because the first two delete nothing.
  const int vera2 = IndexOf(logic.Combo2(), QStringLiteral("Вера"));
  prompt_.Answer(Prompt_Answer::kNo);
  EXPECT_FALSE(logic.Apply_Choice(In(P::kDelete, 0, false, QString(), false, false, vera2), {}));
  // Consumed in this order: the confirmation, the password, then the OK on the refusal message.
  prompt_.Answer(Prompt_Answer::kYes).Enter(QStringLiteral("x")).Answer(Prompt_Answer::kOk);
  EXPECT_TRUE(logic.Apply_Choice(In(P::kDelete, 0, false, QString(), false, false, vera2), {}));
  EXPECT_EQ(prompt_.asked().back().text,
            QStringLiteral("Вы ввели неправильный пароль, поэтому пользователь не удален"));
  // Вера, Оля and the unknown user make three.
  EXPECT_EQ(Names().size(), 3u);
  // The current and default user deleted: the unknown user is current and default.
  prompt_.Answer(Prompt_Answer::kYes).Enter(QStringLiteral("пароль"));
  EXPECT_TRUE(logic.Apply_Choice(In(P::kDelete, 0, false, QString(), false, false, vera2), {}));
  EXPECT_EQ(Names().size(), 2u);
  // Code 0 is the unknown user; neither the store nor the running program may keep pointing at the
  // deleted code.
  EXPECT_EQ(Find_Default_User(Place()).code, 0);
  EXPECT_EQ(search->Current_User_Code(), 0);
  EXPECT_EQ(search->CurrentUserName(), QStringLiteral("Неизвестный"));
  // Transfer and load do nothing and close.
  EXPECT_TRUE(logic.Apply_Choice(In(P::kTransfer), {}));
  EXPECT_TRUE(logic.Apply_Choice(In(P::kLoad), {}));
  // A leftover reply would mean that a question the test counted on was never asked.
  EXPECT_EQ(prompt_.pending(), 0u);
}

TEST_F(PreferencesTest, ChoosingAnEntryEnablesTheUsersOptionsUnlessItIsTheUnknownUser) {
  Add_User(Place(), QStringLiteral("Вера"), false);
  auto search = Started();
  P logic(*search);
  logic.Open();
  // Deleting needs somebody in Combo2, whoever is current, whereas the password option below
  // depends on the user.
  EXPECT_TRUE(logic.OptionEnabled(P::kDelete));
  EXPECT_TRUE(logic.Combo2_Enabled());
  EXPECT_FALSE(logic.OptionEnabled(P::kPassword));  // the current user is unknown
  // No Apply_Choice follows: the click alone changes which options are enabled.
  logic.Combo1_Click(IndexOf(logic.Combo1(), QStringLiteral("Вера")));
  for (int o : {P::kTransfer, P::kLoad, P::kPassword}) EXPECT_TRUE(logic.OptionEnabled(o)) << o;
  // Going back checks that the options are also switched off again, not just switched on by the
  // first named user.
  logic.Combo1_Click(IndexOf(logic.Combo1(), QStringLiteral("Неизвестный")));
  for (int o : {P::kTransfer, P::kLoad, P::kPassword}) EXPECT_FALSE(logic.OptionEnabled(o)) << o;
}

}  // namespace
}  // namespace singara
