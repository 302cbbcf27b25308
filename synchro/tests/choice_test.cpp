// The song choice dialog's logic over a small update base made for it.
#include <gtest/gtest.h>

#include "scripted_prompt.h"
#include "synchro_fixture.h"

namespace singara::testing {
namespace {

struct ChoiceSetup {
  Installation inst{false};
  jet::DBEngine engine;
  Scripted_Prompt prompt;
  RecordingBuildView build;
  std::unique_ptr<ChoiceLogic> choice;

  ChoiceSetup() {
    prompt.SetUnexpectedHandler([](const std::string& what) { ADD_FAILURE() << what; });
    EXPECT_TRUE(
        QFile::copy(inst.Path(QStringLiteral("Template.mdb")), inst.Path(QStringLiteral("Update.mdb"))));
    auto db = engine.DefaultWorkspace().OpenDatabase(inst.Path(QStringLiteral("Update.mdb")).toStdString());
    for (const char* sql : {
             "INSERT INTO [Исполнитель] ([Исполнитель], [Исполнитель текст]) VALUES (11, 'Хор')",
             "INSERT INTO [Исполнитель] ([Исполнитель], [Исполнитель текст]) VALUES (21, 'хор')",
             "INSERT INTO [Исполнитель] ([Исполнитель], [Исполнитель текст]) VALUES (31, 'Ансамбль')",
             "INSERT INTO [Авторы слов] ([Поэт], [Поэт текст]) VALUES (11, 'П1')",
             "INSERT INTO [Авторы слов] ([Поэт], [Поэт текст]) VALUES (21, 'П2')",
             "INSERT INTO [Композиторы] ([Композитор], [Композитор текст]) VALUES (11, 'К1')",
             "INSERT INTO [Композиторы] ([Композитор], [Композитор текст]) VALUES (21, 'К2')",
         })
      db->Execute(sql);
    Song(*db, 101, "Б", 11, 11, "#3/5/2002 10:00:00#", "#1/1/2020#");
    Song(*db, 102, "А", 21, 21, "#3/6/2002#", "#1/2/2020#");
    Song(*db, 103, "В", 31, 11, "#3/6/2002 00:00:01#", "#1/2/2020 5:00:00#");
    Song(*db, 9, "Г", 31, 21, "#3/4/2002#", "#1/3/2020#");
    Song(*db, 1000, "Д", 11, 11, "#3/10/2002#", "#1/3/2020#");
    db->Close();
    choice = std::make_unique<ChoiceLogic>(engine, inst.folder(), prompt);
    choice->Load(build);
  }

  static void Song(jet::Database& db, int n, const char* title, int performer, int author,
                   const char* appeared, const char* added) {
    db.Execute(
        std::string("INSERT INTO [Список песен] ([Номер песни], [Название песни], [Исполнитель], [Поэт], "
                    "[Композитор], [Karaoke файл], [Текстовый файл], [Дата появления на сервере], [Дата "
                    "занесения в базу], [Выбор]) VALUES (") +
        std::to_string(n) + ", '" + title + "', " + std::to_string(performer) + ", " +
        std::to_string(author) + ", " + std::to_string(author) + ", 's" + std::to_string(n) + ".kar', 's" +
        std::to_string(n) + ".txt', " + appeared + ", " + added + ", False)");
  }

  std::vector<int64_t> Checked() const {
    std::vector<int64_t> out;
    for (const ChoiceRow& r : choice->Rows())
      if (r.checked) out.push_back(r.number);
    std::sort(out.begin(), out.end());
    return out;
  }
  QStringList Texts(const std::vector<DateEntry>& entries) const {
    QStringList out;
    for (const DateEntry& e : entries) out << e.text;
    return out;
  }
};

TEST(ChoiceLogic, LoadsEverySongCheckedWithTheStages) {
  ChoiceSetup s;
  ChoiceLogic& c = *s.choice;
  EXPECT_EQ(c.Total_Songs(), 5);
  EXPECT_EQ(c.Label_totalsongs(), QStringLiteral("Всего песен: 5"));
  EXPECT_EQ(c.Label_Checked(), QStringLiteral("Из них выбрано:  5"));
  EXPECT_EQ(s.Checked(), (std::vector<int64_t>{9, 101, 102, 103, 1000}));
  for (int stage = 4; stage <= 8; ++stage)
    EXPECT_TRUE(s.build.statuses.contains(QStringLiteral("Формирование обновления - %1-й этап").arg(stage)));
  EXPECT_EQ(c.List(ChoiceLogic::kPerformers).size(), 3);
  EXPECT_EQ(c.List(ChoiceLogic::kPerformers).first(), QStringLiteral("Ансамбль"));
  EXPECT_EQ(c.List(ChoiceLogic::kComposers), (QStringList{QStringLiteral("К1"), QStringLiteral("К2")}));
  EXPECT_EQ(s.Texts(c.Combo1()),
            (QStringList{QStringLiteral("04 марта 2002"), QStringLiteral("05 марта 2002"),
                         QStringLiteral("06 марта 2002"), QStringLiteral("10 марта 2002")}));
  EXPECT_EQ(c.Combo1_Index(), 0);
  EXPECT_FALSE(c.Combo2_Enabled());
}

TEST(ChoiceLogic, ListFiltersMatchExactTextOnly) {
  ChoiceSetup s;
  ChoiceLogic& c = *s.choice;
  c.Command4_Click();
  EXPECT_EQ(c.Checked_Songs(), 0);
  const QStringList& performers = c.List(ChoiceLogic::kPerformers);
  const int choir = static_cast<int>(performers.indexOf(QStringLiteral("Хор")));
  const int ensemble = static_cast<int>(performers.indexOf(QStringLiteral("Ансамбль")));
  c.Mark_By_Filter(true, ChoiceLogic::kPerformers, {choir, ensemble});
  EXPECT_EQ(s.Checked(), (std::vector<int64_t>{9, 101, 103, 1000}));  // not "хор"'s 102
  c.Mark_By_Filter(true, ChoiceLogic::kPerformers, {choir, ensemble});
  EXPECT_EQ(c.Checked_Songs(), 4);
  c.Mark_By_Filter(false, ChoiceLogic::kLyricists,
                   {static_cast<int>(c.List(ChoiceLogic::kLyricists).indexOf(QStringLiteral("П2")))});
  EXPECT_EQ(s.Checked(), (std::vector<int64_t>{101, 103, 1000}));
  EXPECT_EQ(c.Checked_Songs(), 3);
  c.Command3_Click();
  EXPECT_EQ(c.Checked_Songs(), 5);
  c.SetChecked(0, false);
  c.SetChecked(0, false);
  EXPECT_EQ(c.Label_Checked(), QStringLiteral("Из них выбрано:  4"));
}

TEST(ChoiceLogic, DateFilters) {
  struct Case {
    const char* name;
    int kind, relation, first, second;
    std::vector<int64_t> checked;
  };
  const Case cases[] = {
      // "До" 5 March: on or before 6 March 00:00.
      {"before", 0, 0, 1, -1, {9, 101, 102}},
      // "После" 5 March: from 5 March on.
      {"after", 0, 1, 1, -1, {101, 102, 103, 1000}},
      // "Между" 4 March and (the second list's first entry) 6 March: both days whole.
      {"between", 0, 2, 0, 1, {9, 101, 102, 103}},
      {"between_without_second", 0, 2, 0, -1, {}},
      // "Загрузки с сайта": "До" 1 January 2020.
      {"added_before", 1, 0, 0, -1, {101, 102}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ChoiceSetup s;
    ChoiceLogic& c = *s.choice;
    c.Command4_Click();
    c.Fill_Date_Lists(1, k.kind);
    c.Fill_Date_Lists(2, k.relation);
    c.SetCombo1Index(k.first);
    if (k.relation == 2) {
      c.Fill_Date_Lists(1, k.kind);  // refilled for the first date chosen
      c.SetCombo1Index(k.first);
    }
    if (k.second >= 0) c.SetCombo2Index(k.second);
    c.Mark_By_Filter(true, ChoiceLogic::kDates);
    EXPECT_EQ(s.Checked(), k.checked);
    EXPECT_EQ(c.Checked_Songs(), static_cast<int32_t>(k.checked.size()));
  }
}

TEST(ChoiceLogic, DateListsFollowTheOptions) {
  ChoiceSetup s;
  ChoiceLogic& c = *s.choice;
  c.Fill_Date_Lists(1, 1);
  EXPECT_EQ(s.Texts(c.Combo1()),
            (QStringList{QStringLiteral("01 января 2020"), QStringLiteral("02 января 2020"),
                         QStringLiteral("03 января 2020")}));
  c.Fill_Date_Lists(2, 2);
  EXPECT_TRUE(c.Combo2_Enabled());
  EXPECT_EQ(s.Texts(c.Combo2()),
            (QStringList{QStringLiteral("02 января 2020"), QStringLiteral("03 января 2020")}));
  EXPECT_EQ(c.Combo2_Index(), -1);
  c.Fill_Date_Lists(2, 0);
  EXPECT_FALSE(c.Combo2_Enabled());
  EXPECT_TRUE(c.Combo2().empty());
}

TEST(ChoiceLogic, SortsAndReverses) {
  ChoiceSetup s;
  ChoiceLogic& c = *s.choice;
  const auto order = [&] {
    std::vector<int64_t> out;
    for (const ChoiceRow& r : c.Rows()) out.push_back(r.number);
    return out;
  };
  c.Sort(5);
  EXPECT_EQ(order(), (std::vector<int64_t>{9, 101, 102, 103, 1000}));  // "Код" as a number
  c.Sort(5);
  EXPECT_EQ(order(), (std::vector<int64_t>{1000, 103, 102, 101, 9}));
  c.Sort(1);
  EXPECT_EQ(order(), (std::vector<int64_t>{102, 101, 103, 9, 1000}));
  EXPECT_EQ(c.Sort_Column(), 1);
}

TEST(ChoiceLogic, ChoiceMadeDeletesTheUncheckedAndMarksTheRest) {
  ChoiceSetup s;
  ChoiceLogic& c = *s.choice;
  c.Sort(5);
  c.SetChecked(0, false);  // 9
  c.SetChecked(4, false);  // 1000
  s.prompt.Answer(PromptAnswer::kNo);
  EXPECT_FALSE(c.Command2_Click());
  EXPECT_EQ(s.prompt.asked().at(0).title, QStringLiteral("Подтвердите действие"));
  c.Command1_Click();
  s.choice.reset();
  auto db = s.engine.DefaultWorkspace().OpenDatabase(s.inst.Path(QStringLiteral("Update.mdb")).toStdString());
  auto rs = db->OpenRecordset("SELECT [Номер песни], [Выбор] FROM [Список песен] ORDER BY [Номер песни]");
  std::vector<int64_t> left;
  for (; !rs->Eof(); rs->MoveNext()) {
    left.push_back(rs->Fields(0).Value().AsInt());
    EXPECT_TRUE(rs->Fields(1).Value().AsBool());
  }
  EXPECT_EQ(left, (std::vector<int64_t>{101, 102, 103}));
}

TEST(ChoiceLogic, PreviewReadsLyricsOrEndsOnAMissingFile) {
  ChoiceSetup s;
  ChoiceLogic& c = *s.choice;
  c.Sort(5);
  WriteAll(s.inst.Path(QStringLiteral("Lyrics/S9.TXT")),
           QByteArray("\xcf\xe5\xf0\xe2\xe0\xff\r\n\xc2\xf2\xee\xf0\xe0\xff\r\n"));
  bool ended = true;
  EXPECT_EQ(c.Preview(0, &ended), (QStringList{QStringLiteral("Первая"), QStringLiteral("Вторая")}));
  EXPECT_FALSE(ended);
  s.prompt.Answer(PromptAnswer::kOk);
  EXPECT_TRUE(c.Preview(1, &ended).isEmpty());
  EXPECT_TRUE(ended);
  EXPECT_EQ(s.prompt.asked().at(0).title, QStringLiteral("Нарушена целостность базы данных"));
  EXPECT_EQ(s.prompt.asked().at(0).text,
            QStringLiteral("Фатальная ошибка, на диске нет файла ") + s.inst.folder() +
                QStringLiteral("/Lyrics/s101.txt. Необходимо восстановление базы данных."));
}

}  // namespace
}  // namespace singara::testing
