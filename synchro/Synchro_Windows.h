// The windows of Synchro, thin over the step logic: Synchro, Recieve, Make_Query, Make_Update,
// Choise and Recieve_Update, with their controls' names and captions.
//
// Every window has a fixed border and no title-bar buttons (the only ways out are its own
// buttons), opens centred, and is the only one shown: Synchro_Navigator opens a window and closes
// the one it came from. The main button of a step window is its default (Enter); "Выход" and
// "Назад" take Esc. Messages go through the Prompt given (a box without a title of its own shows
// "Synchro").
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QFileSystemWatcher>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

class QPushButton;
class QVBoxLayout;

#include "jet/status.h"
#include "prompt.h"
#include "update_builder.h"
#include "volumes.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTreeView;
class QTreeWidget;
class QFileSystemModel;
class QGroupBox;
class QTabWidget;
class QRadioButton;

namespace singara {

class Choice_Logic;

// A Prompt that gives boxes without a title of their own the program's name.
class Titled_Prompt : public Prompt {
 public:
  explicit Titled_Prompt(Prompt& inner) : inner_(inner) {}
  Prompt_Answer Message(Prompt_Icon icon, const QString& title, const QString& text,
                        Prompt_Buttons buttons) override;
  std::optional<QString> Input(const QString& title, const QString& label, Prompt_Echo echo,
                               const QString& initial = QString()) override;

 private:
  Prompt& inner_;
};

// The drive list: the mounted volumes (removable first, "/" chosen at load) and typed folders
// (a path and Enter chooses it).
class Drive_List : public QComboBox {
 public:
  Drive_List(Volumes& volumes, QWidget* parent);
  Drive Current() const;
  // Called when a drive is chosen from the list or typed.
  std::function<void()> on_chosen;

 private:
  void Choose_Typed();
  std::vector<Drive> drives_;
  Drive typed_;
  bool is_typed_ = false;
};

// The folder list: a tree of folders and the path line above it (a path and Enter chooses it).
class Folder_List : public QWidget {
 public:
  explicit Folder_List(QWidget* parent);
  QString Path() const { return path_; }
  // The volume that held the folder when it was chosen (a volume drive; a folder drive when none
  // could be asked).
  const Drive& Volume() const { return volume_; }
  // A folder typed or picked: held to the volume it is on now.
  void Set_Path(const QString& path);
  // A drive's root, held to that drive when it is a volume.
  void Set_Drive(const Drive& drive);
  QLineEdit* Path_Line() const { return line_; }
  QTreeView* Tree() const { return tree_; }
  // Called when the path changes.
  std::function<void()> on_changed;

 private:
  void Show(const QString& path, const Drive& volume);
  QString path_;
  Drive volume_;
  QLineEdit* line_;
  QTreeView* tree_;
  QFileSystemModel* model_;
};

enum class Window { kSynchro, kRecieve, kMake_Query, kMake_Update, kRecieve_Update };

// Opens the program's windows one at a time.
class Synchro_Navigator {
 public:
  Synchro_Navigator(const QString& folder, Volumes& volumes, Prompt& prompt);
  ~Synchro_Navigator();
  // Shows `window` and closes the one shown before.
  void Go(Window window);
  QDialog* Current() const { return current_; }
  // Ends the program (the event loop quits; with no loop running, nothing more is shown).
  void End();
  bool Ended() const { return ended_; }

  const QString& folder() const { return folder_; }
  Volumes& volumes() { return volumes_; }
  Prompt& prompt() { return prompt_; }

 private:
  QString folder_;
  Volumes& volumes_;
  Prompt& prompt_;
  QPointer<QDialog> current_;
  bool ended_ = false;
};

// The base of the program's windows: caption, fixed border, no title-bar buttons, centred.
class Synchro_Dialog : public QDialog {
 public:
  Synchro_Dialog(Synchro_Navigator& nav, const QString& name, const QString& caption);

 protected:
  void Finish_Layout();
  // The foot row: `action` as Command2 (the default button) and "Выход" as Command1 (Esc).
  struct Foot_Buttons {
    QPushButton* command2;
    QPushButton* command1;
  };
  Foot_Buttons Add_Foot_Row(QVBoxLayout* layout, const QString& action);
  void reject() override;  // Esc: the window's way back, when it has one
  void closeEvent(QCloseEvent* event) override;
  Synchro_Navigator& nav_;
  QPushButton* escape_ = nullptr;
  bool leaving_ = false;

 public:
  // Closes this window for good (the navigator calls it).
  void Leave();
};

QPushButton* Make_Button(QWidget* parent, const char* name, const QString& caption);

class Synchro_Window : public Synchro_Dialog {
 public:
  explicit Synchro_Window(Synchro_Navigator& nav);
};

class Recieve_Window : public Synchro_Dialog {
 public:
  explicit Recieve_Window(Synchro_Navigator& nav);
};

class Make_Query_Window : public Synchro_Dialog, public Step_View {
 public:
  explicit Make_Query_Window(Synchro_Navigator& nav);
  void Set_Status(const QString& text) override;
  void Set_Buttons(bool main_enabled, bool exit_enabled) override;
  void Process_Events() override;
  Drive_List* Drive1() const { return drive1_; }
  QPushButton* Command2() const { return command2_; }

 private:
  void Command2_Click();
  Drive_List* drive1_;
  QLabel* label2_;
  QPushButton* command1_;
  QPushButton* command2_;
};

class Make_Update_Window : public Synchro_Dialog, public Build_View {
 public:
  explicit Make_Update_Window(Synchro_Navigator& nav);
  void Set_Status(const QString& text) override;
  void Set_Buttons(bool main_enabled, bool exit_enabled) override;
  void Set_Progress(int64_t maximum) override;
  void Advance_Progress() override;
  void Hide_Progress() override;
  void Process_Events() override;
  bool Run_Choice(Choice_Logic& choice) override;
  void End_Program() override;
  Drive_List* Drive1() const { return drive1_; }
  Drive_List* Drive2() const { return drive2_; }
  Folder_List* Dir1() const { return dir1_; }

 private:
  void Command2_Click();
  Drive_List* drive1_;
  Drive_List* drive2_;
  Folder_List* dir1_;
  QLabel* label2_;
  QProgressBar* progress_;
  QPushButton* command1_;
  QPushButton* command2_;
  int64_t maximum_ = 0, value_ = 0;
};

class Choise_Dialog : public QDialog, public Progress_View {
 public:
  Choise_Dialog(Choice_Logic& logic, QWidget* parent);
  void Set_Progress(int64_t maximum) override;
  void Advance_Progress() override;
  void Hide_Progress() override;
  void Process_Events() override;
  bool Aborted() const { return aborted_; }
  // The engine's error of "Выбор сделан", when it failed.
  const std::optional<jet::Error>& Error() const { return error_; }
  QTreeWidget* ListView1() const { return list_view1_; }

 protected:
  void reject() override;

 private:
  void Fill_Songs();
  void Refresh_Labels();
  void Fill_Combos();
  void Mark(bool value);
  void Preview();
  Choice_Logic& logic_;
  QGroupBox* frame1_;
  QLabel* label_total_;
  QLabel* label_checked_;
  QTreeWidget* list_view1_;
  QTabWidget* tab_;
  QListWidget* lists_[3];
  QListWidget* list4_;
  QRadioButton* option1_[2];
  QRadioButton* option2_[3];
  QComboBox* combo1_;
  QComboBox* combo2_;
  QProgressBar* progress_;
  bool filling_ = false;
  bool aborted_ = false;
  std::optional<jet::Error> error_;
  int64_t maximum_ = 0, value_ = 0;
};

class Recieve_Update_Window : public Synchro_Dialog, public Step_View {
 public:
  explicit Recieve_Update_Window(Synchro_Navigator& nav);
  void Set_Status(const QString& text) override;
  void Set_Buttons(bool main_enabled, bool exit_enabled) override;
  void Process_Events() override;
  Folder_List* Dir1() const { return dir1_; }
  QPushButton* Command2() const { return command2_; }

 private:
  void Command2_Click();
  void Test_Folder();
  Drive_List* drive1_;
  Folder_List* dir1_;
  QLabel* label2_;
  QPushButton* command1_;
  QPushButton* command2_;
  QFileSystemWatcher watcher_;
  bool running_ = false;
  bool done_ = false;
};

}  // namespace singara
