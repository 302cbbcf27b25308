// Downloader_State: the one record of the downloader's state, shared by its parts.
//
// Owned by the logic (BarLogic) for the program's life; the HTTP engine, the queue, the loops
// and the actions read and write it. Nested event handlers (icon clicks, drops, the watchdog)
// talk to the interrupted loops only through these flags.
//
// Thread safety: the user-interface thread only.
#pragma once

#include <QString>
#include <cstdint>

namespace singara::bar {

struct Downloader_State {
  QString App_Folder;  // installation folder followed by "/"
  bool Master_Mode = false;
  bool Is_Ready = false;
  bool Has_Tasks = false;
  bool Stop_Requested = false;
  bool Transfer_Done = false;
  bool Transfer_Failed = false;
  bool Headers_Pending = false;
  bool Text_Mode = false;
  int64_t Expected_Length = 0;  // -1: no Content-Length
  int64_t Last_Activity = 0;    // monotonic seconds
  QString Target_File;
  bool At_Bottom = true;
  bool Program_Navigating = false;
  int Dialog_Choice = 0;
  int Retry_Count = 0;
  // The close action has run: every loop returns, nothing more is done.
  bool Ending = false;
};

}  // namespace singara::bar
