// The song choice dialog's logic (Choise): the songs offered to the receiver, checked and
// un-checked by the user, and the un-checked ones deleted from the update base.
//
// Loaded by the build after its third stage, over the program folder's Update.mdb, opened in the
// engine's default workspace (the build has closed its own handle on it: two handles of one process
// on one file must not hold a transaction against each other). Loading writes the stages 4 to 8
// into the build window and drives its progress bar; the dialog's own long operations drive the
// dialog's bar (Set_View).
//
// Rows are kept in the list's order: sorting reorders them; Set_Checked and Preview take a row's
// place in that order. Counts: `Checked_Songs` follows every change of a check.
//
// Errors of the engine are thrown as jet::Error. One thread: the GUI thread.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <vector>

#include "jet/engine.h"
#include "prompt.h"
#include "synchro_view.h"

namespace singara {

struct Choice_Row {
  QString title, performer, lyricist, composer;
  int64_t number = 0;
  QString lyrics_file;
  bool checked = true;
};

// An entry of a date list: the text shown and the day it stands for (the text is never parsed).
struct Date_Entry {
  QString text;
  double date = 0;  // the engine's date value of that day, midnight
};

class Choice_Logic {
 public:
  enum Tab { kPerformers = 0, kLyricists = 1, kComposers = 2, kDates = 3 };

  Choice_Logic(jet::DBEngine& engine, const QString& folder, Prompt& prompt);
  ~Choice_Logic();
  Choice_Logic(const Choice_Logic&) = delete;
  Choice_Logic& operator=(const Choice_Logic&) = delete;

  // Opens the update base and fills everything: stages 4 to 8 in `build`.
  void Load(Step_View& build);
  // The dialog's own progress bar (ProgressBar_Choise); none by default.
  void Set_View(Progress_View* view) { own_ = view; }

  const std::vector<Choice_Row>& Rows() const { return rows_; }
  int32_t Total_Songs() const { return total_; }
  int32_t Checked_Songs() const { return checked_; }
  QString Label_totalsongs() const;  // "Всего песен:" + " 12"
  QString Label_Checked() const;     // "Из них выбрано: " + " 12"

  // A click on the check box of row `row`.
  void Set_Checked(size_t row, bool checked);
  // "Выделить все песни", "Убрать выделение всех песен".
  void Command3_Click();
  void Command4_Click();

  // The entries of List1, List2, List3.
  const QStringList& List(Tab tab) const { return lists_[tab]; }

  // "Выделить" (true) and "Убрать выделение" (false) on `tab`: for the three lists, the entries
  // selected there (indexes into List(tab)); for "Даты", the date options and lists below.
  void Mark_By_Filter(bool value, Tab tab, const std::vector<int>& selected = {});

  // The date tools: Option1 (0 "Появления на сервере", 1 "Загрузки с сайта"), Option2 (0 "До",
  // 1 "После", 2 "Между"), Combo1 and Combo2 with the selected entry (-1 none).
  void Fill_Date_Lists(int group, int index);
  int Option1() const { return option1_; }
  int Option2() const { return option2_; }
  const std::vector<Date_Entry>& Combo1() const { return combo1_; }
  const std::vector<Date_Entry>& Combo2() const { return combo2_; }
  bool Combo2_Enabled() const { return option2_ == 2; }
  int Combo1_Index() const { return combo1_index_; }
  int Combo2_Index() const { return combo2_index_; }
  void Set_Combo1_Index(int i) { combo1_index_ = i; }
  void Set_Combo2_Index(int i) { combo2_index_ = i; }

  // The lyrics of row `row` (List4). A missing lyrics file is reported and `ended` set: the
  // program then ends.
  QStringList Preview(size_t row, bool* ended);

  // A click on the header of column `column` (1 "Название песни" … 5 "Код"): sorted by it,
  // reversed by a second click on the same column. "Код" sorts as a number.
  void Sort(int column);
  int Sort_Column() const { return sort_column_; }

  // "Выбор сделан": Выбор set on every song, the un-checked songs deleted, the base closed.
  void Command1_Click();
  // "Прервать обновление": true when the user confirms that the program ends.
  bool Command2_Click();

 private:
  void Close();
  void Fill_Combo(std::vector<Date_Entry>* combo, const std::string& sql, double after, bool has_after);
  void Check(Choice_Row& row, bool value);
  std::string Date_Column() const;

  jet::DBEngine& engine_;
  QString folder_;
  Prompt& prompt_;
  Progress_View none_;
  Progress_View* own_ = &none_;
  std::unique_ptr<jet::Database> db_;
  std::vector<Choice_Row> rows_;
  QStringList lists_[3];
  int32_t total_ = 0, checked_ = 0;
  int option1_ = 0, option2_ = 0;
  std::vector<Date_Entry> combo1_, combo2_;
  int combo1_index_ = -1, combo2_index_ = -1;
  int sort_column_ = 0;
  bool descending_ = false;
};

// The song query of the dialog over the update base.
extern const char kChoice_Song_Query[];

}  // namespace singara
