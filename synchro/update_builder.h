// The build window's logic (Make_Update): a request read from a disk, the songs the receiver lacks
// marked in the song base, the update base built from a fresh copy of Template.mdb, the user's
// choice, and the update base and the chosen songs' files copied into the target folder, over as
// many diskettes as they need.
//
// The request is untrusted: a server part that is not sound stops the build before anything is
// marked. The song base is changed only in its Выбор marks (one transaction); the update base is
// built in one transaction; every file is copied whole or not at all (disk_files.h), and files are
// on the disk before each "next diskette" question and before the success text.
//
// One thread: the GUI thread.
#pragma once

#include <QString>
#include <memory>

#include "jet/engine.h"
#include "prompt.h"
#include "synchro_view.h"
#include "volumes.h"

namespace singara {

class ChoiceLogic;

class BuildView : public StepView {
 public:
  // Shows the choice dialog modally over the loaded `choice`; false when the user aborted there
  // (the program then ends).
  virtual bool RunChoice(ChoiceLogic& choice) = 0;
  // Ends the program (after the messages that say why).
  virtual void EndProgram() = 0;
};

class UpdateBuilder {
 public:
  UpdateBuilder(const QString& folder, Volumes& volumes, Prompt& prompt, BuildView& view);

  // The click of "Начать": the request from `request_drive`, the update into `target_folder` on
  // `target_drive`.
  void Command2_Click(const Drive& request_drive, const Drive& target_drive, const QString& target_folder);

 private:
  struct Run;
  QString folder_;
  Volumes& volumes_;
  Prompt& prompt_;
  BuildView& view_;
};

}  // namespace singara
