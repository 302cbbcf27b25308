// The windows of Synchro, thin over the step logic: Synchro, Recieve, Make_Query, Make_Update,
// Choise and Recieve_Update, with their controls' names and captions.
//
// Every window has a fixed border and no title-bar buttons (the only ways out are its own
// buttons), opens centred, and is the only one shown: SynchroNavigator opens a window and closes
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

class ChoiceLogic;

// A Prompt that gives boxes without a title of their own the program's name.
class TitledPrompt : public Prompt {
 public:
  explicit TitledPrompt(Prompt& inner) : inner_(inner) {}
  PromptAnswer Message(PromptIcon icon, const QString& title, const QString& text,
                       PromptButtons buttons) override;
  std::optional<QString> Input(const QString& title, const QString& label, PromptEcho echo,
                               const QString& initial = QString()) override;

 private:
  Prompt& inner_;
};

// The drive list: the mounted volumes (removable first, "/" chosen at load) and typed folders
// (a path and Enter chooses it).
class DriveList : public QComboBox {
 public:
  DriveList(Volumes& volumes, QWidget* parent);
  Drive Current() const;
  // Called when a drive is chosen from the list or typed.
  std::function<void()> on_chosen;

 private:
  void ChooseTyped();
  std::vector<Drive> drives_;
  Drive typed_;
  bool is_typed_ = false;
};

// The folder list: a tree of folders and the path line above it (a path and Enter chooses it).
class FolderList : public QWidget {
 public:
  explicit FolderList(QWidget* parent);
  QString Path() const { return path_; }
  // The volume that held the folder when it was chosen (a volume drive; a folder drive when none
  // could be asked).
  const Drive& Volume() const { return volume_; }
  // A folder typed or picked: held to the volume it is on now.
  void SetPath(const QString& path);
  // A drive's root, held to that drive when it is a volume.
  void SetDrive(const Drive& drive);
  QLineEdit* PathLine() const { return line_; }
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

enum class Window { kSynchro, kRecieve, kMakeQuery, kMakeUpdate, kRecieveUpdate };

// Opens the program's windows one at a time.
class SynchroNavigator {
 public:
  SynchroNavigator(const QString& folder, Volumes& volumes, Prompt& prompt);
  ~SynchroNavigator();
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
class SynchroDialog : public QDialog {
 public:
  SynchroDialog(SynchroNavigator& nav, const QString& name, const QString& caption);

 protected:
  void FinishLayout();
  // The foot row: `action` as Command2 (the default button) and "Выход" as Command1 (Esc).
  struct FootButtons {
    QPushButton* command2;
    QPushButton* command1;
  };
  FootButtons AddFootRow(QVBoxLayout* layout, const QString& action);
  void reject() override;  // Esc: the window's way back, when it has one
  void closeEvent(QCloseEvent* event) override;
  SynchroNavigator& nav_;
  QPushButton* escape_ = nullptr;
  bool leaving_ = false;

 public:
  // Closes this window for good (the navigator calls it).
  void Leave();
};

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption);

class SynchroWindow : public SynchroDialog {
 public:
  explicit SynchroWindow(SynchroNavigator& nav);
};

class RecieveWindow : public SynchroDialog {
 public:
  explicit RecieveWindow(SynchroNavigator& nav);
};

class MakeQueryWindow : public SynchroDialog, public StepView {
 public:
  explicit MakeQueryWindow(SynchroNavigator& nav);
  void SetStatus(const QString& text) override;
  void SetButtons(bool main_enabled, bool exit_enabled) override;
  void ProcessEvents() override;
  DriveList* Drive1() const { return drive1_; }
  QPushButton* Command2() const { return command2_; }

 private:
  void Command2_Click();
  DriveList* drive1_;
  QLabel* label2_;
  QPushButton* command1_;
  QPushButton* command2_;
};

class MakeUpdateWindow : public SynchroDialog, public BuildView {
 public:
  explicit MakeUpdateWindow(SynchroNavigator& nav);
  void SetStatus(const QString& text) override;
  void SetButtons(bool main_enabled, bool exit_enabled) override;
  void SetProgress(int64_t maximum) override;
  void AdvanceProgress() override;
  void HideProgress() override;
  void ProcessEvents() override;
  bool RunChoice(ChoiceLogic& choice) override;
  void EndProgram() override;
  DriveList* Drive1() const { return drive1_; }
  DriveList* Drive2() const { return drive2_; }
  FolderList* Dir1() const { return dir1_; }

 private:
  void Command2_Click();
  DriveList* drive1_;
  DriveList* drive2_;
  FolderList* dir1_;
  QLabel* label2_;
  QProgressBar* progress_;
  QPushButton* command1_;
  QPushButton* command2_;
  int64_t maximum_ = 0, value_ = 0;
};

class ChoiseDialog : public QDialog, public ProgressView {
 public:
  ChoiseDialog(ChoiceLogic& logic, QWidget* parent);
  void SetProgress(int64_t maximum) override;
  void AdvanceProgress() override;
  void HideProgress() override;
  void ProcessEvents() override;
  bool Aborted() const { return aborted_; }
  // The engine's error of "Выбор сделан", when it failed.
  const std::optional<jet::Error>& Error() const { return error_; }
  QTreeWidget* ListView1() const { return list_view1_; }

 protected:
  void reject() override;

 private:
  void FillSongs();
  void RefreshLabels();
  void FillCombos();
  void Mark(bool value);
  void Preview();
  ChoiceLogic& logic_;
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

class RecieveUpdateWindow : public SynchroDialog, public StepView {
 public:
  explicit RecieveUpdateWindow(SynchroNavigator& nav);
  void SetStatus(const QString& text) override;
  void SetButtons(bool main_enabled, bool exit_enabled) override;
  void ProcessEvents() override;
  FolderList* Dir1() const { return dir1_; }
  QPushButton* Command2() const { return command2_; }

 private:
  void Command2_Click();
  void TestFolder();
  DriveList* drive1_;
  FolderList* dir1_;
  QLabel* label2_;
  QPushButton* command1_;
  QPushButton* command2_;
  QFileSystemWatcher watcher_;
  bool running_ = false;
  bool done_ = false;
};

}  // namespace singara
