// The apply window's logic (Recieve_Update): an update folder's Update.mdb and song files merged
// into the song base and the song folders of this installation.
//
// The update comes from another computer's disks and is untrusted. Before anything changes, the
// copied Update.mdb is checked whole: its four tables and their columns against the update
// template's layout, every row read, every file name a plain name, every title giving a file name,
// every text fitting its column, and each song's performer, lyricist and composer present in the
// update or in the base. A damaged or foreign update is reported as a fatal error, and the base
// and the folders stay untouched.
//
// The performers, lyricists and composers are merged in one transaction. Songs are merged one at
// a time: a song's two files are placed whole (under names that never replace another song's
// files), then its row is committed; a song that fails or is cancelled leaves no file. Nothing is
// held across a question to the user, so the song base stays usable by other programs while the
// user changes diskettes; a rerun after an interruption skips the songs already merged.
//
// One thread: the GUI thread.
#pragma once

#include <QString>

#include "prompt.h"
#include "synchro_view.h"
#include "volumes.h"

namespace singara {

class UpdateApplier {
 public:
  UpdateApplier(const QString& folder, Volumes& volumes, Prompt& prompt, StepView& view);

  // True when `folder` holds a regular file "Update.mdb" (any letter case): "Внести изменения"
  // is enabled exactly then.
  static bool HasUpdate(const QString& folder);

  enum class Outcome { kStay, kBackToMenu };

  // The click of "Внести изменения": the update in `update_folder` on `drive`. kBackToMenu
  // when the user cancelled a "Нет диска" box.
  Outcome Command2_Click(const Drive& drive, const QString& update_folder);

 private:
  struct Run;
  QString folder_;
  Volumes& volumes_;
  Prompt& prompt_;
  StepView& view_;
};

}  // namespace singara
