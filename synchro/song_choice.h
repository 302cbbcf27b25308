// The song choice dialog's logic (Choise): the songs offered to the receiver, checked and
// un-checked by the user, and the un-checked ones deleted from the update base.
//
// Loaded by the build after its third stage, over the program folder's Update.mdb, opened in the
// engine's default workspace (the build has closed its own handle on it: two handles of one process
// on one file must not hold a transaction against each other). Loading writes the stages 4 to 8
// into the build window and drives its progress bar; the dialog's own long operations drive the
// dialog's bar (SetView).
//
// Rows are kept in the list's order: sorting reorders them; SetChecked and Preview take a row's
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

struct ChoiceRow {
  QString title, performer, lyricist, composer;
  int64_t number = 0;
  QString lyrics_file;
  bool checked = true;
};

// An entry of a date list: the text shown and the day it stands for (the text is never parsed).
struct DateEntry {
  QString text;
  double date = 0;  // the engine's date value of that day, midnight
};

class ChoiceLogic {
 public:
  enum Tab { kPerformers = 0, kLyricists = 1, kComposers = 2, kDates = 3 };

  ChoiceLogic(jet::DBEngine& engine, const QString& folder, Prompt& prompt);
  ~ChoiceLogic();
  ChoiceLogic(const ChoiceLogic&) = delete;
  ChoiceLogic& operator=(const ChoiceLogic&) = delete;

  // Opens the update base and fills everything: stages 4 to 8 in `build`.
  void Load(StepView& build);
  // The dialog's own progress bar (ProgressBar_Choise); none by default.
  void SetView(ProgressView* view) { own_ = view; }

  const std::vector<ChoiceRow>& Rows() const { return rows_; }
  int32_t Total_Songs() const { return total_; }
  int32_t Checked_Songs() const { return checked_; }
  QString Label_totalsongs() const;  // "Всего песен:" + " 12"
  QString Label_Checked() const;     // "Из них выбрано: " + " 12"

  // A click on the check box of row `row`.
  void SetChecked(size_t row, bool checked);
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
  const std::vector<DateEntry>& Combo1() const { return combo1_; }
  const std::vector<DateEntry>& Combo2() const { return combo2_; }
  bool Combo2_Enabled() const { return option2_ == 2; }
  int Combo1_Index() const { return combo1_index_; }
  int Combo2_Index() const { return combo2_index_; }
  void SetCombo1Index(int i) { combo1_index_ = i; }
  void SetCombo2Index(int i) { combo2_index_ = i; }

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
  void FillCombo(std::vector<DateEntry>* combo, const std::string& sql, double after, bool has_after);
  void Check(ChoiceRow& row, bool value);
  std::string DateColumn() const;

  jet::DBEngine& engine_;
  QString folder_;
  Prompt& prompt_;
  ProgressView none_;
  ProgressView* own_ = &none_;
  std::unique_ptr<jet::Database> db_;
  std::vector<ChoiceRow> rows_;
  QStringList lists_[3];
  int32_t total_ = 0, checked_ = 0;
  int option1_ = 0, option2_ = 0;
  std::vector<DateEntry> combo1_, combo2_;
  int combo1_index_ = -1, combo2_index_ = -1;
  int sort_column_ = 0;
  bool descending_ = false;
};

// The song query of the dialog over the update base.
extern const char kChoiceSongQuery[];

}  // namespace singara
