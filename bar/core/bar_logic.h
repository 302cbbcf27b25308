// The downloader's logic: start-up, the queue, the download loop, the start-up synchronization
// and the user's actions (stop, reload, close), without a window.
//
// A BarLogic lives as long as the program. Load() is the load step of BarForm (settings, both
// databases through the downloader account: "New" holds SingaraStack.mdb, "New2"
// SingaraBase.mdb); Run() is the rest of the entry procedure: Start_Init, then Main_Download,
// returning only when the program ends. The window calls the action methods from its event
// handlers, which run nested inside Run()'s event processing; the loops see them only through
// Downloader_State. Everything the user sees goes through the view, the prompt and the forms;
// time through the clock; files through the file layer.
//
// Site data is untrusted: only numbers made from it reach a query, names from it are written as
// field values, a file name made from a title never leaves Karaoke/ or Lyrics/, and bodies are
// bounded by the HTTP engine.
//
// Thread safety: the user-interface thread only.
#pragma once

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "bar_ports.h"
#include "downloader_state.h"
#include "http_engine.h"
#include "jet/engine.h"
#include "navigation.h"
#include "prompt.h"
#include "song_base.h"

namespace singara::bar {

// The site addresses of [Sites] in Singara.ini.
struct Sites {
  QString main_host;       // MainSiteHost: host[:port]
  QString regional_site;   // RegionalSite: root address ending in "/"
  QString banner_service;  // BannerService: "http://" + host
  QString MainRoot() const { return QStringLiteral("http://") + main_host; }
};

// One followed row of Серверы.
struct Server {
  int digit = 0;
  QString address;
};

// " песня", " песни" or " песен" by the last digit of `n`.
QString SongWord(int64_t n);

// The file name stem made from a title: the song-file replacements, then "<>:|*" and control
// characters as "_", cut so that the name with a counter and its extension fits a file name and
// the base's text field. Empty when nothing usable is left.
QString SongFileStem(const QString& title);

class BarLogic {
 public:
  BarLogic(const QString& folder, Prompt& prompt, BarView& view, BarForms& forms, BarClock& clock,
           FileLayer& files);
  ~BarLogic();
  BarLogic(const BarLogic&) = delete;
  BarLogic& operator=(const BarLogic&) = delete;

  // The load step: false when it failed (the fatal report has been shown and the close action
  // has run) or when the installation follows no server (the configuration message shown).
  bool Load();
  // Closes the song base and the queue store (the destructor does it too).
  void CloseDatabases();
  // Start_Init, then Main_Download; returns when the program ends.
  void Run();

  void Start_Init();
  void Main_Download();

  // The drop handler: `text` is the dragged plain text. Refused (false) until Is_Ready.
  bool Drop(const QString& text);
  // Links handed over (arguments, another start, paste): a link a line, each a drop; queued
  // until ready.
  void HandOver(const QString& text);
  bool AcceptsDrops() const { return state_.Is_Ready; }

  // ImageClose and every way that leads to it. `ask` false: exit keeping the tasks, unasked
  // (SIGTERM, the end of the session).
  void CloseAction(bool ask = true);
  // ImageStop.
  void StopAction();
  // ImageReload.
  void ReloadAction() { http_.ReloadAction(); }
  // ImageInet: the connection dialog; its mode applies from the next request.
  void ProxyAction();
  // ImageLocation: the move to the other edge.
  void MoveAction();
  // ImageStartSite: the main site in the default browser.
  void StartSiteAction();
  // The site browser's before-navigate: what to do with `url`; a banner click is opened outside.
  Navigation BeforeNavigate(const QString& url, bool user_click);
  // ImageRepair: the base repair (only while idle).
  void RepairAction();

  // Parts for tests and the window.
  bool Detect_Server(const QString& url, int* server_id);
  bool Execute_Server_and_ID(int64_t id, int* server_id, QString* server_url, int64_t* id_output);
  const Downloader_State& state() const { return state_; }
  Downloader_State& mutable_state() { return state_; }
  const Sites& sites() const { return sites_; }
  HttpEngine& http() { return http_; }
  bool Ending() const { return state_.Ending; }
  // Rows the last repair skipped (names that are not plain, unsupported servers).
  int repair_skipped() const { return repaired_skipped_; }
  // The program's exit code: 0 unless the load failed.
  int exit_code() const { return exit_code_; }
  // Called once Main_Download goes idle with an empty queue (tests end the run from it).
  void SetIdleHook(std::function<void()> hook) { idle_hook_ = std::move(hook); }

  // The [Proxy] load rule of Proxy_Form without the dialog: "Direct" and "Specific" stay; any
  // other value becomes "IE" when the system has a proxy for the main site, else "Direct".
  void ApplyProxyLoadRule();
  // The system's proxy for the main site as host:port ("" for none); never with a user or password.
  QString SystemProxy() const;
  // Reads [Proxy] and hands it to the HTTP engine.
  void ApplyConnectionSetting();

 private:
  // Lets the window and the timers run; false once a close came in meanwhile: the bases are
  // closed and the step that asked must not go on.
  bool GoOn();
  // Takes a stop that came in while the step waited on events (a dialog, a disk message): true
  // when there was one, and the step must drop its work.
  bool Stopped();
  enum class Fetch { kOk, kStopped, kNotFound, kEnded };
  Fetch FetchRetrying(const QString& url, const QString& target, bool stop_test, bool give_up_on_404,
                      const std::function<bool()>& accept);
  void Show_Download_Error();
  // The disk message for a failed local write; true to try again.
  bool DiskMessage(WriteFailure failure, const QString& path);
  // Writes with the disk message until it succeeds (true) or the program ends (false).
  bool WriteUntilDone(const QString& path, const QByteArray& bytes);
  bool MoveUntilDone(const QString& from, const QString& to);
  // Writes "Temp.url" for `url`, opens `url` in the default browser, deletes "Temp.url". Only
  // http and https addresses leave the bar.
  void OpenOutside(const QString& url);
  void Fatal(const QString& procedure, long number, const QString& description);

  std::vector<Server> FollowedServers();
  std::vector<int64_t> Queue(const char* table, bool descending);
  bool InQueue(const char* table, int64_t id);
  void AddToQueue(const char* table, int64_t id);
  void RemoveFromQueue(const char* table, int64_t id);
  bool SongInBase(int64_t id);
  void EmptyQueues();

  void Pass();
  void ExpandPerformer(int64_t entry, int64_t songs_queued, int64_t performers_queued);
  void DownloadSong(int64_t id, int64_t queued);
  void ReportSong(int64_t id, const QString& why);
  void MergeCatalogue(int digit, const QByteArray& page);
  void SetQueueProgress(int maximum, int value);
  void ShowQueueLine(int64_t n);
  void Label(BarLabel label, const QString& text) { view_.SetLabel(label, text); }
  void DeleteWorkingFiles();
  QString Path(const QString& name) const { return state_.App_Folder + name; }

  QString folder_;
  Prompt& prompt_;
  BarView& view_;
  BarForms& forms_;
  BarClock& clock_;
  FileLayer& files_;
  Downloader_State state_;
  HttpEngine http_;
  Sites sites_;
  jet::DBEngine engine_;
  SongBase stack_;  // "New": the queue store
  SongBase base_;   // "New2": the song base
  int progress_max_ = 1;
  int progress_value_ = 0;
  int exit_code_ = 0;
  QSet<int> merged_servers_;
  bool idle_ = false;  // Main_Download waits on an empty queue
  bool repairing_ = false;
  int repaired_skipped_ = 0;  // servers whose catalogue was merged in full this run
  QStringList pending_links_;
  std::function<void()> idle_hook_;
};

}  // namespace singara::bar
