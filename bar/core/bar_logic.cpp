/*
 * Runs the downloader from start to close: it opens the song base and the queue store, merges the
 * catalogues of the followed servers, then downloads queued songs one at a time and inserts them.
 * Load comes first, then Run, which calls Start_Init once and loops in Main_Download until
 * state_.Ending is set. Events are handled inside the work, by processEvents and by dialogs, so a
 * drop, a stop or a close can arrive in the middle of a step; flags in state_ carry the news.
 * Queue entries and song rows share one number: the site's number times ten plus the server's
 * digit.
 */
#include "bar_logic.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QNetworkProxyFactory>
#include <QRegularExpression>
#include <QUrl>

#include "Module_IniFunc.h"
#include "file_names.h"
#include "jet/database.h"
#include "jet/recordset.h"
#include "jet/status.h"
#include "jet/workspace.h"
#include "number_text.h"
#include "site_pages.h"
#include "song_files.h"
#include "text_1251.h"

namespace singara::bar {

namespace {

// The eleventh failure in a row opens the error dialog in FetchRetrying. The same limit ends a run
// of 404 answers where the caller allows giving up.
constexpr int kFailuresBeforeDialog = 11;
constexpr int kCookieRepeats = 10;
// Stands in when no date is recorded for a server, and is written back when its catalogue has to
// be read again.
constexpr char kDefaultLastUpdate[] = "1.1.1998 00:00:00";

std::string Local(const QString& path) { return QFile::encodeName(path).toStdString(); }

bool Fits16(int64_t key) { return key >= INT16_MIN && key <= INT16_MAX; }

// A date that MakeDate refuses becomes Null, so the field is left empty and no error is raised.
jet::Value DateValue(const QDateTime& d) {
  double days = 0;
  if (!jet::MakeDate(d.date().year(), d.date().month(), d.date().day(), d.time().hour(), d.time().minute(),
                     d.time().second(), &days))
    return jet::Value::Null();
  return jet::Value::Date(days);
}

QString TextOf(const jet::Value& v) { return QString::fromStdString(v.AsText()); }

}  // namespace

// The last digit alone picks the form: 21 gives 1, 34 gives 4 and 40 gives 0. The word starts with
// a space so that it can be appended to the number.
QString SongWord(int64_t n) {
  const int64_t digit = (n < 0 ? -n : n) % 10;
  if (digit == 1) return QStringLiteral(" песня");
  if (digit >= 2 && digit <= 4) return QStringLiteral(" песни");
  return QStringLiteral(" песен");
}

// Turns a title into a file name without extension. An empty result means that no usable name was
// left, and the caller must test for it. Cyrillic letters take two bytes each in UTF-8, so the
// 240-byte limit cuts a purely Cyrillic title at 120 letters.
QString SongFileStem(const QString& title) {
  QString name = Title_File_Name(title);
  for (QChar& c : name)
    if (c.unicode() < 0x20 || c.unicode() == 0x7f || QStringLiteral("<>:|*").contains(c)) c = u'_';
  // Room for " 9999" and ".kar" within 255 bytes of a file name and 255 characters of the field.
  while (!name.isEmpty() && (name.toUtf8().size() > 240 || name.size() > 240)) name.chop(1);
  // Cutting by UTF-16 units can leave the first half of a surrogate pair at the end, which is no
  // character by itself.
  if (!name.isEmpty() && name.back().isHighSurrogate()) name.chop(1);
  while (name.endsWith(u' ')) name.chop(1);
  // "." and ".." name directories, and the trimming above may have left nothing.
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return {};
  return name;
}

BarLogic::BarLogic(const QString& folder, Prompt& prompt, BarView& view, BarForms& forms, BarClock& clock,
                   FileLayer& files)
    : folder_(folder),
      prompt_(prompt),
      view_(view),
      forms_(forms),
      clock_(clock),
      files_(files),
      http_(state_, view, clock, files) {
  state_.App_Folder = folder + u'/';
}

BarLogic::~BarLogic() { CloseDatabases(); }

// Shows the error and then goes through CloseAction, which may ask about unfinished tasks. The
// user can choose to return, so callers must not take it for granted that Ending is set
// afterwards. The watchdog and the banner are held off while the message is up.
void BarLogic::Fatal(const QString& procedure, long number, const QString& description) {
  clock_.StopWatchdog();
  view_.SetBannerTimer(false);
  ReportFatalErrorIn(prompt_, procedure, number, description);
  view_.SetBannerTimer(true);
  CloseAction();
}

// Returns true only when everything is ready for Run. False means that the user closed the
// program, that no server is followed, or that an error was shown; in the last case exit_code_ is
// 1.
bool BarLogic::Load() {
  const QString ini = Path(QStringLiteral("Singara.ini"));
  try {
    state_.Master_Mode = Read_Setting(ini, QStringLiteral("General"), QStringLiteral("MasterMode"),
                                      QStringLiteral("0")) == QLatin1String("1");
    const bool debug = Read_Setting(ini, QStringLiteral("General"), QStringLiteral("DebugMode"),
                                    QStringLiteral("0")) == QLatin1String("1");
    if (!debug) {
      Label(BarLabel::kDebugTime, QString());
      Label(BarLabel::kDebugFileUrl, QString());
    }
    view_.SetIconEnabled(BarIcon::kReload, false);
    view_.SetIconEnabled(BarIcon::kStop, false);
    view_.ShowProgress(BarProgress::kQueue, false);
    view_.ShowProgress(BarProgress::kFile, false);
    ApplyConnectionSetting();
    // Closed while the connection dialog of the first start was up: nothing is opened.
    if (state_.Ending) return false;

    base_ = Open_Song_Base(engine_, folder_, SongBaseAccount::kDownloader, "New2");
    engine_.AppendWorkspace(
        engine_.CreateWorkspace("New", AccountName(SongBaseAccount::kDownloader),
                                AccountPassword(folder_, SongBaseAccount::kDownloader).toStdString()));
    // The queue store gets a workspace of its own, so a transaction on base_.workspace does not
    // take in changes to the queue.
    stack_.workspace = &engine_.Workspaces("New");
    stack_.db = stack_.workspace->OpenDatabase(Local(Path(QLatin1String(kQueueStoreFile))));

    // Working files of a run that was killed.
    for (const QString& sub : {QString(), QStringLiteral("Karaoke/"), QStringLiteral("Lyrics/")}) {
      QDir dir(Path(sub));
      for (const QString& f : dir.entryList({QLatin1String(kWorkingFilePrefix) + u'*'},
                                            QDir::Files | QDir::Hidden | QDir::System))
        files_.Remove(dir.filePath(f));
    }

    const std::vector<Server> servers = FollowedServers();
    if (servers.empty()) {
      prompt_.Message(
          PromptIcon::kCritical, QStringLiteral("Фатальная ошибка конфигурации"),
          QStringLiteral("Не поддерживается ни один из серверов, откройте программу конфигурации и "
                         "включите поддержку хотя бы одного из серверов"),
          PromptButtons::kOk);
      // There are no tasks worth asking about yet, so the program closes without the exit
      // question.
      CloseAction(false);
      return false;
    }
    const QUrl first(servers.front().address);
    QString host = first.host();
    // QUrl::port() is -1 when the address names no port, so one is added only if it was written
    // out: port 8080 gives "host:8080".
    if (first.port() > 0) host += u':' + QString::number(first.port());
    sites_.main_host = Read_Setting(ini, QStringLiteral("Sites"), QStringLiteral("MainSiteHost"), host);
    sites_.regional_site =
        Read_Setting(ini, QStringLiteral("Sites"), QStringLiteral("RegionalSite"), servers.front().address);
    // The default is built from main_host, so that setting has to be read first. The regional site
    // falls back to the first followed server in the same way.
    sites_.banner_service =
        Read_Setting(ini, QStringLiteral("Sites"), QStringLiteral("BannerService"), sites_.MainRoot());
    QStringList roots = {sites_.MainRoot() + u'/', sites_.regional_site};
    for (const Server& s : servers) roots << s.address;
    http_.SetSites(sites_.MainRoot(), roots);
    // While the flag is up, BeforeNavigate can tell this load, made by the program itself, from
    // one that the page or the user started.
    state_.Program_Navigating = true;
    view_.ShowBarPage(sites_.regional_site + QStringLiteral("index.htm?skins=index2.htm"));
    state_.Program_Navigating = false;
    // Any value but "Top" means the bottom edge, and so does a missing setting, whose default here
    // is "False".
    state_.At_Bottom = Read_Setting(ini, QStringLiteral("General"), QStringLiteral("DownloaderPosition"),
                                    QStringLiteral("False")) != QLatin1String("Top");
    return true;
  } catch (const jet::Error& e) {
    // Set before Fatal, which may already close the window.
    exit_code_ = 1;
    Fatal(QStringLiteral("Form_Load"), e.number(), QString::fromStdString(e.description()));
  } catch (const std::exception& e) {
    exit_code_ = 1;
    Fatal(QStringLiteral("Form_Load"), 5, QString::fromUtf8(e.what()));
  }
  return false;
}

// Asks the system which proxy it would use for the main site and returns the first HTTP or SOCKS5
// one as host:port, or an empty string for a direct connection. Load applies the connection
// setting before it reads the site names, so main_host can still be empty here, and a loopback
// address is used for the question.
QString BarLogic::SystemProxy() const {
  const QString target =
      sites_.main_host.isEmpty() ? QStringLiteral("http://127.0.0.1/") : sites_.MainRoot() + u'/';
  const QList<QNetworkProxy> proxies =
      QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(QUrl(target)));
  for (const QNetworkProxy& p : proxies) {
    if (p.type() != QNetworkProxy::HttpProxy && p.type() != QNetworkProxy::Socks5Proxy) continue;
    if (p.hostName().isEmpty()) continue;
    QString host = p.hostName();
    // The colons of an IPv6 host would run into the one before the port, so such a host is put in
    // brackets.
    if (host.contains(u':')) host = u'[' + host + u']';
    return p.port() > 0 ? host + u':' + QString::number(p.port()) : host;
  }
  return {};
}

// "Direct" and "Specific" are left as they are. Other values, "IE" included, are settled anew:
// "IE" if the system has a proxy now, else "Direct".
void BarLogic::ApplyProxyLoadRule() {
  const QString ini = Path(QStringLiteral("Singara.ini"));
  const QString type = Read_Setting(ini, QStringLiteral("Proxy"), QStringLiteral("ConnectionType"),
                                    QStringLiteral("First start"));
  if (type == QLatin1String("Direct") || type == QLatin1String("Specific")) return;
  Write_Setting(ini, QStringLiteral("Proxy"), QStringLiteral("ConnectionType"),
                SystemProxy().isEmpty() ? QStringLiteral("Direct") : QStringLiteral("IE"));
}

// Turns the stored connection type into an Access value for http_. An unknown or missing type
// opens the proxy dialog, and the loop then reads the file again. Name and port are passed along
// for each type, but only "Specific" selects them.
void BarLogic::ApplyConnectionSetting() {
  const QString ini = Path(QStringLiteral("Singara.ini"));
  for (;;) {
    const QString type = Read_Setting(ini, QStringLiteral("Proxy"), QStringLiteral("ConnectionType"),
                                      QStringLiteral("First start"));
    ProxySetting p;
    p.name = Read_Setting(ini, QStringLiteral("Proxy"), QStringLiteral("ProxyName"), QString());
    p.port = Read_Setting(ini, QStringLiteral("Proxy"), QStringLiteral("ProxyPort"), QString());
    if (type == QLatin1String("Direct")) {
      p.access = Access::kDirect;
    } else if (type == QLatin1String("IE")) {
      p.access = Access::kSystem;
    } else if (type == QLatin1String("Specific")) {
      p.access = Access::kNamed;
    } else {
      forms_.Proxy_Form();
      // The dialog's load leaves one of the three behind; should the file refuse the write,
      // the rule is applied here so that the repetition ends all the same.
      const QString again = Read_Setting(ini, QStringLiteral("Proxy"), QStringLiteral("ConnectionType"),
                                         QStringLiteral("First start"));
      if (again != QLatin1String("Direct") && again != QLatin1String("IE") &&
          again != QLatin1String("Specific")) {
        http_.SetProxy({SystemProxy().isEmpty() ? Access::kDirect : Access::kSystem, {}, {}});
        return;
      }
      continue;
    }
    http_.SetProxy(p);
    return;
  }
}

// Blocks until the program ends. During Start_Init the proxy and repair icons are off and Is_Ready
// is false, so Drop refuses links and HandOver stores them. They are queued below, once the flag
// is up.
void BarLogic::Run() {
  if (state_.Ending) return;
  view_.SetIconEnabled(BarIcon::kInet, false);
  view_.SetIconEnabled(BarIcon::kRepair, false);
  state_.Is_Ready = false;
  Start_Init();
  if (state_.Ending) return;
  state_.Is_Ready = true;
  view_.SetIconEnabled(BarIcon::kInet, true);
  view_.SetIconEnabled(BarIcon::kRepair, true);
  // The list is emptied into a local one before the loop, because Drop handles events and other
  // handlers may run in between. For the same reason Ending is tested before each link.
  const QStringList links = std::exchange(pending_links_, {});
  for (const QString& link : links) {
    if (state_.Ending) return;
    Drop(link);
  }
  Main_Download();
  // After a fatal error the bar stays open, taking drops, until it is closed.
  while (!state_.Ending) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Servers and the queue.

std::vector<Server> BarLogic::FollowedServers() {
  // The table is read on each call and nothing is cached, so a server switched on or off counts
  // from the next use.
  std::vector<Server> servers;
  auto rs = base_.db->OpenRecordset("SELECT [" + std::string(kServerIdField) + "], [" + kServerAddressField +
                                        "] FROM [" + kServersTable + "] WHERE [" + kServerFollowedField +
                                        "] = True",
                                    jet::RecordsetType::kSnapshot);
  for (; !rs->Eof(); rs->MoveNext())
    servers.push_back({static_cast<int>(rs->Fields(0).Value().AsInt()), TextOf(rs->Fields(1).Value())});
  rs->Close();
  return servers;
}

// The search goes on after a match, so if several addresses occur in the link, the last one read
// wins. *server_id is left untouched when the result is false.
bool BarLogic::Detect_Server(const QString& url, int* server_id) {
  bool found = false;
  for (const Server& s : FollowedServers())
    if (!s.address.isEmpty() && url.contains(s.address)) {
      *server_id = s.digit;
      found = true;
    }
  return found;
}

bool BarLogic::Execute_Server_and_ID(int64_t id, int* server_id, QString* server_url, int64_t* id_output) {
  // The last digit is the server and the rest is the site's number: 12345 gives 5 and 1234, while
  // 7 gives 7 and 0. Both are set even when the result is false, which means a negative number or
  // a server that is not followed. The download steps then drop the entry, and the repair skips
  // it.
  const QString text = TrimmedNumberText(id);
  *server_id = text.back().digitValue();
  *id_output = text.size() > 1 ? text.chopped(1).toLongLong() : 0;
  if (id < 0) return false;
  for (const Server& s : FollowedServers())
    if (s.digit == *server_id) {
      *server_url = s.address;
      return true;
    }
  return false;
}

// Without `descending` the order is whatever the store returns. The table name goes into the SQL
// text as it is, so only the table constants belong here.
std::vector<int64_t> BarLogic::Queue(const char* table, bool descending) {
  std::vector<int64_t> ids;
  auto rs = stack_.db->OpenRecordset(
      std::string("SELECT [") + kQueueNumberField + "] FROM [" + table + "]" +
          (descending ? std::string(" ORDER BY [") + kQueueNumberField + "] DESC" : ""),
      jet::RecordsetType::kSnapshot);
  for (; !rs->Eof(); rs->MoveNext()) ids.push_back(rs->Fields(0).Value().AsInt());
  rs->Close();
  return ids;
}

bool BarLogic::InQueue(const char* table, int64_t id) {
  auto rs = stack_.db->OpenRecordset(std::string("SELECT [") + kQueueNumberField + "] FROM [" + table +
                                         "] WHERE " + NumberCriterion(kQueueNumberField, id),
                                     jet::RecordsetType::kSnapshot);
  const bool found = !rs->Eof();
  rs->Close();
  return found;
}

// Does not look for duplicates: callers ask InQueue first.
void BarLogic::AddToQueue(const char* table, int64_t id) {
  auto rs = stack_.db->OpenRecordset(table, jet::RecordsetType::kDynaset);
  rs->AddNew();
  rs->Fields(kQueueNumberField).SetValue(jet::Value::Int(id));
  rs->Update();
  rs->Close();
}

void BarLogic::RemoveFromQueue(const char* table, int64_t id) {
  stack_.db->Execute(std::string("DELETE FROM [") + table + "] WHERE " +
                     NumberCriterion(kQueueNumberField, id));
}

void BarLogic::EmptyQueues() {
  stack_.db->Execute(std::string("DELETE FROM [") + kSongQueueTable + "]");
  stack_.db->Execute(std::string("DELETE FROM [") + kPerformerQueueTable + "]");
}

bool BarLogic::SongInBase(int64_t id) {
  auto rs = base_.db->OpenRecordset(std::string("SELECT [") + kSongNumberField + "] FROM [" + kSongsTable +
                                        "] WHERE " + NumberCriterion(kSongNumberField, id),
                                    jet::RecordsetType::kSnapshot);
  const bool found = !rs->Eof();
  rs->Close();
  return found;
}

// The two members are the only record of the bar's state. Callers compute the next step from them,
// so changes to the queue bar must go through here.
void BarLogic::SetQueueProgress(int maximum, int value) {
  progress_max_ = maximum;
  progress_value_ = value;
  view_.SetProgress(BarProgress::kQueue, progress_max_, progress_value_);
}

void BarLogic::ShowQueueLine(int64_t n) {
  Label(BarLabel::kStack, QStringLiteral("Очередь: ") + NumberText(n) + SongWord(n));
}

// The drop handler.

bool BarLogic::Drop(const QString& text) {
  // False comes back only while the program is not ready or is ending. Text without a usable link
  // gives true as well, so the result does not say that something was queued.
  if (!state_.Is_Ready || state_.Ending) return false;
  try {
    const QString link = text.trimmed();
    if (link.contains(QLatin1String("index.htm?id_m="), Qt::CaseInsensitive)) {
      int digit = 0;
      if (Detect_Server(link, &digit)) {
        const std::optional<int64_t> number = LinkNumberAfter(link, QStringLiteral("id_m="));
        // Number 1234 on the server with digit 5 becomes 12345. If the link has no number, id is
        // -1 and the next test fails.
        const int64_t id = number ? *number * 10 + digit : -1;
        if (number && id <= INT32_MAX) {
          if (!InQueue(kSongQueueTable, id)) {
            // A song already in the base ends here without a sound. One that is already queued
            // skips this block: it is not added twice, but the sound still plays.
            if (SongInBase(id)) return true;
            AddToQueue(kSongQueueTable, id);
          }
          if (QFile::exists(Path(QStringLiteral("Add.wav"))))
            view_.PlaySound(Path(QStringLiteral("Add.wav")));
          state_.Has_Tasks = true;
          const int64_t n = static_cast<int64_t>(Queue(kSongQueueTable, false).size());
          // Reckons five steps a song, so three songs give 15; Pass sets a maximum of its own when
          // it starts one. qMin keeps the product within int.
          SetQueueProgress(static_cast<int>(qMin<int64_t>(n * 5, INT32_MAX)), progress_value_);
          ShowQueueLine(n);
          view_.ShowProgress(BarProgress::kQueue, true);
          // Shows the new line at once. Handlers that run here may close the program, so nothing
          // of the object's state is used after it.
          QCoreApplication::processEvents();
          return true;
        }
      }
    }
    if (state_.Master_Mode && (link.contains(QLatin1String("index.htm?get_id_o="), Qt::CaseInsensitive) ||
                               link.contains(QLatin1String("index.htm?get_id_r="), Qt::CaseInsensitive))) {
      QString performer = link;
      // Both link forms are brought to "get_id_r=", so a single search for "id_r=" finds the
      // number: "get_id_o=12" yields 12.
      performer.replace(QLatin1String("get_id_o="), QLatin1String("get_id_r="), Qt::CaseInsensitive);
      int digit = 0;
      if (!Detect_Server(performer, &digit)) return true;
      const std::optional<int64_t> number = LinkNumberAfter(performer, QStringLiteral("id_r="));
      if (!number || *number * 10 + digit > INT32_MAX) return true;
      const int64_t id = *number * 10 + digit;
      if (!InQueue(kPerformerQueueTable, id)) {
        AddToQueue(kPerformerQueueTable, id);
        state_.Has_Tasks = true;
        // How many songs the performer has is not known until ExpandPerformer has read the page,
        // so the entry counts as one step for now.
        SetQueueProgress(progress_max_ + 1, progress_value_);
      }
      if (QFile::exists(Path(QStringLiteral("Add.wav")))) view_.PlaySound(Path(QStringLiteral("Add.wav")));
    }
  } catch (const jet::Error& e) {
    Fatal(QStringLiteral("OLEDragDrop"), e.number(), QString::fromStdString(e.description()));
  }
  return true;
}

void BarLogic::HandOver(const QString& text) {
  // Each line is taken as a link of its own, and blank lines are passed over. Before the start-up
  // is done at most 10000 are kept for Run; further ones are dropped without a message.
  for (const QString& line : text.split(QRegularExpression(QStringLiteral("[\r\n]+")), Qt::SkipEmptyParts)) {
    if (state_.Is_Ready)
      Drop(line);
    else if (pending_links_.size() < 10000)
      pending_links_ << line;
  }
}

// The retry policy.

void BarLogic::Show_Download_Error() {
  // The transfer and the watchdog are stopped first, so neither goes on behind the dialog. After
  // the exit choice CloseAction may still ask about the tasks; if the user returns from there,
  // FetchRetrying simply goes on trying.
  http_.Cancel();
  clock_.StopWatchdog();
  view_.SetBannerTimer(false);
  state_.Dialog_Choice = forms_.Download_Error();
  view_.SetBannerTimer(true);
  if (state_.Dialog_Choice == 1) CloseAction();
}

// Returns true when the operation should be tried again. That is also the answer after Cancel, if
// the user then decides in CloseAction to stay: the write cannot be skipped, only repeated or
// ended with the program.
bool BarLogic::DiskMessage(WriteFailure failure, const QString& path) {
  QString title, text;
  switch (failure) {
    case WriteFailure::kDiskFull:
      title = QStringLiteral("Диск переполнен");
      text = QStringLiteral("На диске нет места. Освободите место на диске и нажмите 'Повторить'");
      break;
    case WriteFailure::kWriteProtected:
      title = QStringLiteral("Защита от записи");
      text = QStringLiteral("Диск защищен от записи. Снимите защиту и нажмите 'Повторить'");
      break;
    default:
      title = QStringLiteral("Ошибка записи");
      text = QStringLiteral("Не удалось записать файл ") + QDir::toNativeSeparators(path) +
             QStringLiteral(". Нажмите 'Повторить'");
      break;
  }
  view_.SetBannerTimer(false);
  const PromptAnswer a = prompt_.Message(PromptIcon::kCritical, title, text, PromptButtons::kRetryCancel);
  view_.SetBannerTimer(true);
  // A close that came in while the message was up ends the step, whatever the answer.
  if (state_.Ending) return false;
  if (a == PromptAnswer::kRetry) return true;
  CloseAction();
  return !state_.Ending;
}

// False comes back only when the program is ending, since DiskMessage gives false in no other
// case. Callers can give up their step without a message of their own.
bool BarLogic::WriteUntilDone(const QString& path, const QByteArray& bytes) {
  for (;;) {
    const WriteFailure w = files_.WriteWhole(path, bytes);
    if (w == WriteFailure::kNone) return true;
    if (!DiskMessage(w, path)) return false;
  }
}

// Follows the same rule as WriteUntilDone; a message about another kind of failure names the
// target, not the source.
bool BarLogic::MoveUntilDone(const QString& from, const QString& to) {
  for (;;) {
    const WriteFailure w = files_.Move(from, to);
    if (w == WriteFailure::kNone) return true;
    if (!DiskMessage(w, to)) return false;
  }
}

BarLogic::Fetch BarLogic::FetchRetrying(const QString& url, const QString& target, bool stop_test,
                                        bool give_up_on_404, const std::function<bool()>& accept) {
  // Repeats the download until the file has arrived and `accept`, if given, has approved its
  // content; refused content counts as a failure. kStopped can come back only with stop_test and
  // kNotFound only with give_up_on_404, so a caller that passes false for both gets kOk or kEnded.
  state_.Retry_Count = 0;
  int not_found = 0;
  for (;;) {
    if (state_.Ending) return Fetch::kEnded;
    // A stop that came in between two fetches ends the step before another request goes out.
    if (stop_test && state_.Stop_Requested) return Fetch::kStopped;
    const bool ok = http_.Download_File(url, target);
    if (state_.Ending) return Fetch::kEnded;
    if (ok && (!accept || accept())) return Fetch::kOk;
    if (state_.Ending) return Fetch::kEnded;
    if (http_.last_failure() == HttpEngine::Failure::kWrite) {
      // A local failure: the disk message, not a network retry.
      if (!DiskMessage(http_.last_write_failure(), http_.last_write_target())) return Fetch::kEnded;
      continue;
    }
    if (stop_test && state_.Stop_Requested) return Fetch::kStopped;
    // Counts only an unbroken run of 404 answers: after ten of them, one different failure and
    // another 404, the count is 1.
    not_found = http_.last_failure() == HttpEngine::Failure::kStatus && http_.last_status() == 404
                    ? not_found + 1
                    : 0;
    // Tested before the retry counter goes up. Eleven 404 answers from the start would bring both
    // counters to the limit, and here the caller's own handling has to win over the general
    // dialog.
    if (give_up_on_404 && not_found >= kFailuresBeforeDialog) return Fetch::kNotFound;
    if (++state_.Retry_Count >= kFailuresBeforeDialog) {
      Show_Download_Error();
      state_.Retry_Count = 0;
    }
  }
}

// Start_Init.

void BarLogic::Start_Init() {
  // Each server takes two steps: read the date of its newest data and, if that is later than the
  // recorded one, fetch and merge its catalogue. A failed step is retried inside FetchRetrying, so
  // the loop goes on to the next server only when this one is settled.
  const QString ini = Path(QStringLiteral("Singara.ini"));
  auto queue_line = [this](int64_t n) {
    Label(BarLabel::kStack, QStringLiteral("Очередь:") + NumberText(n) + QStringLiteral(" файлов"));
  };
  try {
    Label(BarLabel::kBaseOperation, QStringLiteral("Инициализация. Подождите немного"));
    SetQueueProgress(3, 0);
    view_.ShowProgress(BarProgress::kQueue, true);
    Label(BarLabel::kSubOperation, QStringLiteral("Проверка наличия новых песен"));
    const std::vector<Server> servers = FollowedServers();
    const int64_t n = static_cast<int64_t>(qMin<size_t>(servers.size(), 255));
    if (n == 0) {
      CloseAction(false);
      return;
    }
    SetQueueProgress(static_cast<int>(2 * n), 0);
    queue_line(2 * n);
    for (int64_t i = 1; i <= n; ++i) {
      const Server& server = servers[static_cast<size_t>(i - 1)];
      const QString key = QStringLiteral("Last_Update") + NumberText(server.digit);
      QDateTime newest;
      int cookies = 0;
      // The line counts remaining steps down. With three servers the first shows 6, then 5, then 4
      // after its catalogue; the second starts at 2 * (3 - 2) + 2 = 4.
      queue_line(2 * (n - i) + 2);
      const QString exec1 = Path(QStringLiteral("exec1.tmp"));
      const Fetch f =
          FetchRetrying(server.address + QStringLiteral("index.htm?slast"), exec1, false, false, [&] {
            QFile file(exec1);
            if (!file.open(QIODevice::ReadOnly)) return false;
            // The date is looked for in the first 64 KB only, whatever the length of the page.
            const NewestData d = ReadNewestData(PageLines(file.read(64 * 1024)));
            if (d.cookie) {
              // Asked again at once, uncounted a bounded number of times in a row; then counted.
              if (cookies < kCookieRepeats) {
                ++cookies;
                // FetchRetrying adds one after each refusal, so taking one off beforehand leaves
                // the count where it was. From the eleventh cookie page in a row this no longer
                // happens, and an endless run still reaches the error dialog.
                --state_.Retry_Count;
              }
              return false;
            }
            // A page without a cookie ends the run, so the uncounted repeats are available again.
            cookies = 0;
            if (!d.date) return false;
            newest = *d.date;
            return true;
          });
      // Neither stopping nor giving up on 404 is allowed above, so anything but kOk means that the
      // program is ending.
      if (f != Fetch::kOk) return;
      SetQueueProgress(progress_max_, progress_value_ + 1);
      queue_line(2 * (n - i) + 1);
      // A recorded date that cannot be read counts as the default one, which leads to a fresh
      // catalogue. The inner dereference relies on kDefaultLastUpdate being parseable.
      const QDateTime recorded = ParseDayFirstDate(Read_Setting(ini, QStringLiteral("General"), key,
                                                                QLatin1String(kDefaultLastUpdate)))
                                     .value_or(*ParseDayFirstDate(QLatin1String(kDefaultLastUpdate)));
      if (recorded >= newest) {
        // The second step is counted although there is nothing to fetch; otherwise the bar would
        // not reach its maximum of two steps a server.
        SetQueueProgress(progress_max_, progress_value_ + 1);
        continue;
      }
      Label(BarLabel::kSubOperation, QStringLiteral("Чтение каталогов"));
      const QString exec2 = Path(QStringLiteral("exec2.tmp"));
      QByteArray page;
      Label(BarLabel::kSubOperation, QStringLiteral("Загрузка новых данных"));
      if (FetchRetrying(server.address + QStringLiteral("index.htm?skins=p-all"), exec2, false, false, [&] {
            QFile file(exec2);
            if (!file.open(QIODevice::ReadOnly)) return false;
            page = file.readAll();
            // Parsed here only to judge whether the page is whole, so that a cut-off one is
            // fetched again. MergeCatalogue parses the kept bytes a second time.
            return ReadCatalogue(PageLines(page)).has_value();
          }) != Fetch::kOk)
        return;
      // Handles waiting events, so that a close is noticed before the base is touched.
      if (!GoOn()) return;
      SetQueueProgress(progress_max_, progress_value_ + 1);
      queue_line(2 * (n - i));
      if (!GoOn()) return;
      MergeCatalogue(server.digit, page);
      Label(BarLabel::kSubOperation, QStringLiteral("Обработка полученных результатов"));
      QCoreApplication::processEvents();
      // Written only after the merge has been committed. If the run breaks off earlier, the old
      // date stays and the next start reads the catalogue again.
      Write_Setting(ini, QStringLiteral("General"), key, Format_Date(newest));
      // Lets DownloadSong tell a gap in the site's own data from a catalogue here that is out of
      // date.
      merged_servers_.insert(server.digit);
    }
    Label(BarLabel::kSubOperation, QStringLiteral("Готов"));
    Label(BarLabel::kBaseOperation, QStringLiteral("Перенесите сюда ссылку на файл"));
    Label(BarLabel::kStack, QStringLiteral("Очередь: нет файлов"));
    view_.ShowProgress(BarProgress::kQueue, false);
  } catch (const jet::Error& e) {
    Fatal(QStringLiteral("Start_Init"), e.number(), QString::fromStdString(e.description()));
  }
}

void BarLogic::MergeCatalogue(int digit, const QByteArray& page) {
  // Adds new rows and updates changed ones, but deletes none: an entry that has vanished from the
  // page stays in the base. Keys are the site's number times ten plus the digit, which keeps the
  // servers apart within one table.
  const std::optional<Catalogue> c = ReadCatalogue(PageLines(page));
  if (!c) return;
  int skipped = c->bad_records;
  struct Row {
    int64_t key;
    std::vector<std::pair<const char*, jet::Value>> values;
  };
  auto merge = [&](const char* table, const char* key_field, const std::vector<Row>& rows) {
    // The last record of a key wins, as the page would leave it when applied line by line.
    QHash<int64_t, size_t> last;
    for (size_t i = 0; i < rows.size(); ++i) last[rows[i].key] = i;
    auto rs = base_.db->OpenRecordset(table, jet::RecordsetType::kDynaset);
    // One pass through the recordset notes where each key stands, so no query is needed for each
    // record. Rows added below are not entered here; that is enough because `last` lets each key
    // through only once.
    QHash<int64_t, long> position;
    long p = 0;
    for (; !rs->Eof(); rs->MoveNext(), ++p) position[rs->Fields(key_field).Value().AsInt()] = p;
    for (size_t i = 0; i < rows.size(); ++i) {
      const Row& row = rows[i];
      if (last[row.key] != i) continue;
      const auto at = position.constFind(row.key);
      if (at != position.constEnd()) {
        rs->SetAbsolutePosition(*at);
        // Rows that already hold the same values are not written again.
        bool same = true;
        for (const auto& [field, value] : row.values)
          if (!(rs->Fields(field).Value() == value)) same = false;
        if (same) continue;
        rs->Edit();
      } else {
        rs->AddNew();
        rs->Fields(key_field).SetValue(jet::Value::Int(row.key));
      }
      for (const auto& [field, value] : row.values) rs->Fields(field).SetValue(value);
      rs->Update();
    }
    rs->Close();
  };
  std::vector<Row> performers, composers, lyricists;
  for (const PerformerRecord& r : c->performers) {
    const int64_t key = r.number * 10 + digit, parent = r.parent * 10 + digit;
    // Records whose numbers leave the 16-bit range, or whose name is longer than 255 characters,
    // are counted and left out, so one of them does not fail the whole transaction. With digit 3,
    // site number 3276 gives 32763 and passes, while 3277 gives 32773 and does not.
    if (!Fits16(r.number) || !Fits16(key) || !Fits16(parent) || r.name.size() > 255) {
      ++skipped;
      continue;
    }
    performers.push_back({key,
                          {{kParentField, jet::Value::Int(parent)},
                           {kPerformerTextField, jet::Value::Text(r.name.toStdString())},
                           {kFirstLevelField, jet::Value::Bool(r.group)},
                           {kServerField, jet::Value::Int(digit)}}});
  }
  // Composers and lyricists have the same shape, so one function serves both; the text field and
  // the output list differ.
  auto names = [&](const std::vector<NameRecord>& records, const char* text_field, std::vector<Row>* out) {
    for (const NameRecord& r : records) {
      const int64_t key = r.number * 10 + digit;
      if (!Fits16(r.number) || !Fits16(key) || r.name.size() > 255) {
        ++skipped;
        continue;
      }
      out->push_back(
          {key,
           {{text_field, jet::Value::Text(r.name.toStdString())}, {kServerField, jet::Value::Int(digit)}}});
    }
  };
  names(c->composers, kComposerTextField, &composers);
  names(c->lyricists, kLyricistTextField, &lyricists);
  // One transaction a server: the catalogue goes in whole or not at all.
  base_.workspace->BeginTrans();
  try {
    merge(kPerformersTable, kPerformerField, performers);
    merge(kComposersTable, kComposerField, composers);
    merge(kLyricistsTable, kLyricistField, lyricists);
    base_.workspace->CommitTrans();
  } catch (...) {
    base_.workspace->Rollback();
    // The error goes on to the handler in Start_Init. The update date has not been written at this
    // point, so the merge is repeated at the next start.
    throw;
  }
  if (skipped > 0)
    Label(BarLabel::kDebugFileUrl, QStringLiteral("Пропущено записей каталога:") + NumberText(skipped));
}

// Main_Download.

void BarLogic::Main_Download() {
  try {
    // Keeps the maximum, which links handed over during the start-up may already have raised.
    SetQueueProgress(progress_max_, 0);
    Label(BarLabel::kStack, QStringLiteral("Очередь: нет песен"));
    while (!state_.Ending) Pass();
  } catch (const jet::Error& e) {
    // The handler stands outside the loop, so an error in a pass ends the downloading for good. If
    // the user returns from the exit question, Run goes on handling events only.
    Fatal(QStringLiteral("Main_Download"), e.number(), QString::fromStdString(e.description()));
  } catch (const std::exception& e) {
    Fatal(QStringLiteral("Main_Download"), 5, QString::fromUtf8(e.what()));
  }
}

void BarLogic::Pass() {
  // Every pass starts after any stop: one that came in while nothing it could end was running
  // (the start-up synchronization, the last steps of a song) has nothing left to stop, and is
  // not kept to end a later fetch or the repair.
  state_.Stop_Requested = false;
  // One call deals with one queue entry or waits a second. Performers go first because each of
  // them may add songs. Songs come sorted in descending order, so the highest number is taken
  // first.
  const std::vector<int64_t> songs = Queue(kSongQueueTable, true);
  const std::vector<int64_t> performers = Queue(kPerformerQueueTable, false);
  if (!performers.empty()) {
    ExpandPerformer(performers.front(), static_cast<int64_t>(songs.size()),
                    static_cast<int64_t>(performers.size()));
    return;
  }
  if (songs.empty()) {
    state_.Has_Tasks = false;
    SetQueueProgress(1, 0);
    view_.ShowProgress(BarProgress::kQueue, false);
    Label(BarLabel::kBaseOperation, QStringLiteral("Ожидание"));
    Label(BarLabel::kSubOperation, QStringLiteral("Перенесите сюда ссылку"));
    view_.SetIconEnabled(BarIcon::kStop, false);
    Label(BarLabel::kStack, QStringLiteral("Очередь: нет"));
    view_.SetIconEnabled(BarIcon::kInet, true);
    view_.SetIconEnabled(BarIcon::kRepair, true);
    QCoreApplication::processEvents();
    // RepairAction starts only while this is true, that is, during the hook and the wait. A repair
    // therefore cannot begin in the middle of a download.
    idle_ = true;
    if (idle_hook_) idle_hook_();
    if (!state_.Ending) clock_.Wait_Seconds(1);
    idle_ = false;
    return;
  }
  const int64_t n = static_cast<int64_t>(songs.size());
  state_.Has_Tasks = true;
  state_.Stop_Requested = false;
  view_.SetIconEnabled(BarIcon::kStop, true);
  view_.SetIconEnabled(BarIcon::kInet, false);
  view_.SetIconEnabled(BarIcon::kRepair, false);
  // Each song takes three fetches, with one step to spare: two songs at a value of 4 give a
  // maximum of 4 + 6 + 1 = 11.
  SetQueueProgress(static_cast<int>(qMin<int64_t>(progress_value_ + 3 * n + 1, INT32_MAX)), progress_value_);
  ShowQueueLine(n);
  view_.ShowProgress(BarProgress::kQueue, true);
  Label(BarLabel::kSubOperation, QStringLiteral("Получение информации о песне"));
  Label(BarLabel::kBaseOperation, QStringLiteral("Загрузка файлов"));
  DownloadSong(songs.front(), n);
}

// Replaces a performer's entry by the songs on the performer's page. The entry is also removed
// when the page is not found, since it would otherwise come first again in the next pass.
void BarLogic::ExpandPerformer(int64_t entry, int64_t q, int64_t o) {
  state_.Has_Tasks = true;
  int digit = 0;
  QString root;
  int64_t site = 0;
  if (!Execute_Server_and_ID(entry, &digit, &root, &site)) {
    RemoveFromQueue(kPerformerQueueTable, entry);
    return;
  }
  // Allows three steps for each of the q queued songs and one for each of the o performers.
  SetQueueProgress(static_cast<int>(qMin<int64_t>(progress_value_ + (q > 0 ? 3 * q : 0) + o + 1, INT32_MAX)),
                   progress_value_);
  view_.SetIconEnabled(BarIcon::kInet, false);
  view_.SetIconEnabled(BarIcon::kRepair, false);
  view_.ShowProgress(BarProgress::kQueue, true);
  Label(BarLabel::kSubOperation, QStringLiteral("Загрузка каталога исполнителя"));
  Label(BarLabel::kStack, QStringLiteral("Очередь: ") + TrimmedNumberText(q) + QStringLiteral(" песен"));
  const QString exec1 = Path(QStringLiteral("exec1.tmp"));
  const Fetch f = FetchRetrying(root + QStringLiteral("index.htm?get_id_r=") + TrimmedNumberText(site) +
                                    QStringLiteral("&skins=catalog"),
                                exec1, true, true, nullptr);
  // StopAction has already emptied both queues, so there is no entry left to remove; the flag is
  // cleared because the stop has done its work.
  if (f == Fetch::kStopped) {
    state_.Stop_Requested = false;
    return;
  }
  // On closing, the queue store is closed too, so it must not be touched any more.
  if (f == Fetch::kEnded) return;
  if (f == Fetch::kOk) {
    SetQueueProgress(progress_max_, progress_value_ + 1);
    QFile file(exec1);
    if (file.open(QIODevice::ReadOnly)) {
      for (int64_t number : PerformerPageSongs(PageLines(file.readAll()))) {
        const int64_t id = number * 10 + digit;
        if (number < 0 || id > INT32_MAX) continue;
        // Each number is stored before the next one is checked, so a song listed twice on the page
        // is queued once.
        if (!SongInBase(id) && !InQueue(kSongQueueTable, id)) AddToQueue(kSongQueueTable, id);
      }
    }
  }
  RemoveFromQueue(kPerformerQueueTable, entry);
}

// Removing the entry is what lets the queue move on: Pass would otherwise pick the same highest
// number again and show the same message.
void BarLogic::ReportSong(int64_t id, const QString& why) {
  view_.SetBannerTimer(false);
  prompt_.Message(
      PromptIcon::kExclamation, QStringLiteral("Downloader"),
      QStringLiteral("Песня под номером") + NumberText(id) + QStringLiteral(" не занесена в базу: ") + why,
      PromptButtons::kOk);
  view_.SetBannerTimer(true);
  // Closed meanwhile: the queue store is closed; the entry stays and is met again next time.
  if (state_.Ending) return;
  RemoveFromQueue(kSongQueueTable, id);
}

void BarLogic::DownloadSong(int64_t id, int64_t /*queued*/) {
  // Takes one song through its stages: information page, checks, karaoke file, lyrics, free file
  // name, files into place, row into the base. The entry leaves the queue when the song is stored,
  // was there already, was declined or has been reported. A return without removal leaves it for a
  // later pass or the next start, unless a stop has emptied the queue.
  int digit = 0;
  QString root;
  int64_t site = 0;
  if (!Execute_Server_and_ID(id, &digit, &root, &site)) {
    RemoveFromQueue(kSongQueueTable, id);
    return;
  }
  const QString exec1 = Path(QStringLiteral("exec1.tmp"));
  const QString exec2 = Path(QStringLiteral("exec2.tmp"));
  // Moves the queue bar by delta. A step forward on a full bar does nothing, and a step back stops
  // at 0.
  auto bump = [this](int delta) {
    if (delta > 0 && progress_max_ <= progress_value_) return;
    SetQueueProgress(progress_max_, qMax(0, progress_value_ + delta));
  };
  // True only for kOk, so callers just return otherwise. The stop flag is used up here, and a song
  // that is not found is reported, which also removes its entry.
  auto after_fetch = [&](Fetch f) {
    if (f == Fetch::kStopped) state_.Stop_Requested = false;
    if (f == Fetch::kNotFound) ReportSong(id, QStringLiteral("сервер не находит ее"));
    return f == Fetch::kOk;
  };

  // The information page, with a whole block and the karaoke file's path.
  SongInfo info;
  QString kar_path;
  if (!after_fetch(FetchRetrying(
          root + QStringLiteral("index.htm?id_m=") + TrimmedNumberText(site), exec1, true, true, [&] {
            QFile file(exec1);
            if (!file.open(QIODevice::ReadOnly)) return false;
            const std::optional<SongInfo> i = ReadSongInfo(PageLines(file.readAll()));
            // The song's data comes from the page, but the path of the karaoke file comes from the
            // header of the same response. If either is missing, the page is fetched again.
            const std::optional<QString> k = KaraokeFilePath(PageLines(http_.header_block()));
            if (!i || !k) return false;
            info = *i;
            kar_path = *k;
            return true;
          })))
    return;
  bump(1);
  const int64_t performer = info.performer * 10 + digit;
  const int64_t lyricist = info.lyricist * 10 + digit;
  const int64_t composer = info.composer * 10 + digit;
  // The performer may use the full 32-bit range, while lyricist and composer have to fit 16 bits.
  // The check comes before the large files are fetched.
  if (performer < INT32_MIN || performer > INT32_MAX || !Fits16(lyricist) || !Fits16(composer)) {
    ReportSong(id,
               QStringLiteral("номер исполнителя, автора слов или композитора вне допустимого диапазона"));
    return;
  }
  if (info.title.size() > 255) {
    ReportSong(id, QStringLiteral("название песни слишком длинное"));
    return;
  }
  jet::Value appeared, file_date;
  bool bad_date = false;
  for (auto [text, out] : {std::pair{&info.appeared, &appeared}, std::pair{&info.file_date, &file_date}}) {
    const std::optional<QDateTime> d = ParseDayFirstDate(*text);
    if (d)
      *out = DateValue(*d);
    else
      bad_date = true;  // stays empty
  }
  if (bad_date) {
    // One message a song, however many of its dates are wrong.
    view_.SetBannerTimer(false);
    prompt_.Message(
        PromptIcon::kNone, QStringLiteral("Downloader"),
        QStringLiteral("Ошибка конвертации даты, установите в панели управления настройку формата даты "
                       "на dd.mm.yy hh:mm:ss"),
        PromptButtons::kOk);
    view_.SetBannerTimer(true);
    // Has_Tasks is set while a song is in work, so the exit question is asked. If the user returns
    // to the program, the song goes on with the unreadable date left empty.
    CloseAction();
    if (state_.Ending) return;
  }

  // A queued song already stored as it is: nothing to fetch, nothing to ask.
  QString stored_title;
  int64_t stored_performer = 0;
  bool stored = false;
  {
    auto rs = base_.db->OpenRecordset(std::string("SELECT [") + kSongTitleField + "], [" + kPerformerField +
                                          "] FROM [" + kSongsTable + "] WHERE " +
                                          NumberCriterion(kSongNumberField, id),
                                      jet::RecordsetType::kSnapshot);
    if (!rs->Eof()) {
      stored = true;
      stored_title = TextOf(rs->Fields(0).Value());
      stored_performer = rs->Fields(1).Value().AsInt();
    }
    rs->Close();
  }
  if (stored && stored_title == info.title && stored_performer == performer) {
    RemoveFromQueue(kSongQueueTable, id);
    return;
  }

  Label(BarLabel::kSubOperation, QStringLiteral("Загрузка песни ") + info.title);
  QString kar_url = root;
  // One trailing slash of the root is dropped, so kar_path has to bring its own.
  if (kar_url.endsWith(u'/')) kar_url.chop(1);
  if (!after_fetch(FetchRetrying(kar_url + kar_path, exec2, true, true, nullptr))) return;
  bump(1);

  Lyrics lyrics;
  Label(BarLabel::kSubOperation, QStringLiteral("Загрузка текста песни ") + info.title);
  if (!after_fetch(FetchRetrying(root + QStringLiteral("index.htm?get_text=") + TrimmedNumberText(site) +
                                     QStringLiteral("&skins=p-text"),
                                 exec1, true, true, [&] {
                                   // The step is counted before the text is judged and taken back
                                   // if the text is unusable, so repeated attempts do not push the
                                   // bar on.
                                   bump(1);
                                   QFile file(exec1);
                                   if (!file.open(QIODevice::ReadOnly)) return false;
                                   lyrics = ReadLyrics(PageLines(file.readAll()));
                                   if (lyrics.kind == Lyrics::Kind::kUnusable) {
                                     bump(-1);
                                     return false;
                                   }
                                   return true;
                                 })))
    return;

  // The number is in use by a song with another title or performer, because an identical one has
  // returned above. Only the user can decide which of them stays.
  if (stored) {
    view_.SetBannerTimer(false);
    const PromptAnswer a = prompt_.Message(
        PromptIcon::kQuestion, QStringLiteral("Неразрешимая ситуация"),
        QStringLiteral("Возникла непредвиденная ситуация, под номером ") + TrimmedNumberText(id) +
            QStringLiteral(" в базе уже есть песня ") + stored_title + QStringLiteral(" исполнителя ") +
            TrimmedNumberText(stored_performer) +
            QStringLiteral(
                ". Вы можете заменит ее на только что скачанную (ответьте Да) или оставить старую, в этом "
                "случае новая песня занесена не будет (ответьте Нет)"),
        PromptButtons::kYesNo);
    view_.SetBannerTimer(true);
    if (state_.Ending) return;
    // A stop that came in during the question counts as No: the old row stays, and the downloaded
    // karaoke file and the queue entry go.
    if (a != PromptAnswer::kYes || Stopped()) {
      files_.Remove(exec2);
      RemoveFromQueue(kSongQueueTable, id);
      return;
    }
  }

  // The free name: in neither folder (any case) nor any row.
  const QString stem = SongFileStem(info.title);
  QSet<QString> taken;
  {
    auto rs = base_.db->OpenRecordset(std::string("SELECT [") + kKaraokeFileField + "], [" +
                                          kLyricsFileField + "] FROM [" + kSongsTable + "]",
                                      jet::RecordsetType::kSnapshot);
    for (; !rs->Eof(); rs->MoveNext()) {
      // Both file names of each row go into one set, case-folded, to match the lookups below.
      taken.insert(TextOf(rs->Fields(0).Value()).toCaseFolded());
      taken.insert(TextOf(rs->Fields(1).Value()).toCaseFolded());
    }
    rs->Close();
  }
  const QString karaoke_dir = Path(QLatin1String(kKaraokeFolder));
  const QString lyrics_dir = Path(QLatin1String(kLyricsFolder));
  const QString name = stem.isEmpty() ? QString() : FreeSongFileName(stem, [&](const QString& kar) {
    // The last four characters are the extension, so "Song.kar" is paired with "Song.txt". A name
    // is refused as soon as either of the two is in use, which keeps both files of a song on one
    // stem.
    const QString txt = kar.chopped(4) + QStringLiteral(".txt");
    return taken.contains(kar.toCaseFolded()) || taken.contains(txt.toCaseFolded()) ||
           Find_File_No_Case(karaoke_dir, kar).has_value() || Find_File_No_Case(lyrics_dir, txt).has_value();
  });
  // The name is empty when the title left no stem or no free name was found.
  if (name.isEmpty() || !Is_Plain_File_Name(name + QStringLiteral(".kar"))) {
    ReportSong(id, QStringLiteral("из названия песни не получается имя файла"));
    return;
  }
  const QString kar_file = name + QStringLiteral(".kar");
  const QString txt_file = name + QStringLiteral(".txt");
  const QString kar_target = karaoke_dir + u'/' + kar_file;
  const QString txt_target = lyrics_dir + u'/' + txt_file;

  // The files move in just before the insert.
  if (lyrics.kind == Lyrics::Kind::kLyrics) {
    QByteArray text;
    // Lines are stored in code page 1251 and end in CR LF.
    for (const QString& line : lyrics.lines) text += Encode1251(line) + "\r\n";
    if (!WriteUntilDone(txt_target, text)) return;
  }
  // Until the row is inserted nothing refers to these files, so on a stop or a close both are
  // removed again. Removing a text file that was not written for lack of lyrics is part of the
  // same path.
  if (!MoveUntilDone(exec2, kar_target) || Stopped()) {
    files_.Remove(kar_target);
    files_.Remove(txt_target);
    return;
  }
  try {
    // Deleting the old row and inserting the new one form one transaction, so a failure in between
    // leaves the old song in place.
    base_.workspace->BeginTrans();
    try {
      if (stored)
        base_.db->Execute(std::string("DELETE FROM [") + kSongsTable + "] WHERE " +
                          NumberCriterion(kSongNumberField, id));
      auto rs = base_.db->OpenRecordset(kSongsTable, jet::RecordsetType::kDynaset);
      rs->AddNew();
      rs->Fields(kSongNumberField).SetValue(jet::Value::Int(id));
      rs->Fields(kSongTitleField).SetValue(jet::Value::Text(info.title.toStdString()));
      rs->Fields(kPerformerField).SetValue(jet::Value::Int(performer));
      rs->Fields(kLyricistField).SetValue(jet::Value::Int(lyricist));
      rs->Fields(kComposerField).SetValue(jet::Value::Int(composer));
      rs->Fields(kKaraokeFileField).SetValue(jet::Value::Text(kar_file.toStdString()));
      rs->Fields(kLyricsFileField).SetValue(jet::Value::Text(txt_file.toStdString()));
      rs->Fields(kDateAddedField).SetValue(DateValue(clock_.Now()));
      rs->Fields(kDateAppearedField).SetValue(appeared);
      rs->Fields(kDateFileField).SetValue(file_date);
      rs->Fields(kServerField).SetValue(jet::Value::Int(digit));
      rs->Update();
      rs->Close();
      base_.workspace->CommitTrans();
    } catch (...) {
      // Undone before the outer handler runs, because that one may show messages and close the
      // databases.
      base_.workspace->Rollback();
      throw;
    }
  } catch (const jet::Error& e) {
    files_.Remove(kar_target);
    files_.Remove(txt_target);
    // Only kRelatedRequired, a song that refers to a performer, lyricist or composer the base
    // lacks, is dealt with here. Other errors go on to Main_Download, after the two files have
    // been removed.
    if (e.number() != static_cast<int>(jet::Dao::kRelatedRequired)) throw;
    if (merged_servers_.contains(digit)) {
      // The catalogue was read in full this run and still lacks the row: the site is at fault.
      ReportSong(id, QStringLiteral("на сайте нет исполнителя, автора слов или композитора этой песни"));
      return;
    }
    // Synchronization broken: the catalogues are re-read at the next start; the entry stays.
    clock_.StopWatchdog();
    view_.SetBannerTimer(false);
    prompt_.Message(
        PromptIcon::kCritical, QStringLiteral("Синхронизация нарушена"),
        QStringLiteral("Вероятно, на сервере были произведены обновления, вам необходимо перезагрузить "
                       "Downloader"),
        PromptButtons::kOk);
    // With the default date back in place, the next start finds the server's data newer and reads
    // its catalogue again.
    Write_Setting(Path(QStringLiteral("Singara.ini")), QStringLiteral("General"),
                  QStringLiteral("Last_Update") + NumberText(digit), QLatin1String(kDefaultLastUpdate));
    // Ends directly and not through CloseAction, whose question could empty the queue or let the
    // program run on with the outdated catalogue.
    state_.Ending = true;
    http_.Cancel();
    CloseDatabases();
    view_.CloseWindow();
    return;
  }
  // Comes after the commit. If the run breaks off between the two, the next one finds the song
  // stored with the same title and performer and only drops the entry.
  RemoveFromQueue(kSongQueueTable, id);
}

// Stop and close.

void BarLogic::StopAction() {
  if (state_.Ending) return;
  // Noted before the question is shown, since the watchdog may have been stopped by the time it is
  // answered. The end of the method starts it again only if it ran before and the transfer is
  // still under way.
  const bool watchdog = clock_.WatchdogRunning();
  const PromptAnswer a =
      prompt_.Message(PromptIcon::kQuestion, QStringLiteral("Остановка загрузки"),
                      QStringLiteral("Вы уверены, что хотите остановить загрузку и очистить очередь?"),
                      PromptButtons::kYesNo);
  if (a == PromptAnswer::kYes && !state_.Ending) {
    view_.ShowProgress(BarProgress::kQueue, false);
    view_.ShowProgress(BarProgress::kFile, false);
    http_.Cancel();
    try {
      // The queues are emptied before the flags go up, so the interrupted step finds no further
      // entry to take.
      EmptyQueues();
    } catch (const jet::Error& e) {
      Fatal(QStringLiteral("Main_Download"), e.number(), QString::fromStdString(e.description()));
      return;
    }
    // Stop_Requested ends the loop in FetchRetrying, while the two transfer flags mark the current
    // transfer as finished and failed.
    state_.Stop_Requested = true;
    state_.Transfer_Failed = true;
    state_.Transfer_Done = true;
  }
  if (watchdog && !state_.Ending && !clock_.WatchdogRunning() && !state_.Transfer_Done)
    clock_.StartWatchdog([this] { http_.WatchdogTick(); });
}

void BarLogic::CloseAction(bool ask) {
  // Also catches a second call, so the shutdown below runs once. The exit question is asked only
  // with `ask` and unfinished tasks: 0 returns to the program, 1 keeps the queue for the next
  // start and 2 empties it.
  if (state_.Ending) return;
  if (ask && state_.Has_Tasks) {
    state_.Dialog_Choice = forms_.Exit_Form();
    // Events are handled while the dialog is up, so another close may have finished the work
    // meanwhile.
    if (state_.Ending) return;
    if (state_.Dialog_Choice == 0) return;
    if (state_.Dialog_Choice == 2 && stack_.db) {
      try {
        EmptyQueues();
      } catch (const jet::Error&) {
        // The entries stay for the next start; the program ends all the same.
      }
    }
  }
  // Raised first, so that a step interrupted by the cancel sees it and keeps away from the
  // databases closed below. The working files go last, when no transfer writes to them any more.
  state_.Ending = true;
  http_.Cancel();
  clock_.StopWatchdog();
  CloseDatabases();
  view_.CloseWindow();
  DeleteWorkingFiles();
}

void BarLogic::ProxyAction() {
  if (state_.Ending) return;
  forms_.Proxy_Form();
  // The dialog leaves its result in the settings file, so the setting is read again from there,
  // even after a cancel.
  if (!state_.Ending) ApplyConnectionSetting();
}

void BarLogic::MoveAction() {
  if (state_.Ending) return;
  // The bar is hidden while it changes edges, so the move itself is not seen.
  view_.ShowBar(false);
  const QString ini = Path(QStringLiteral("Singara.ini"));
  // At_Bottom still holds the old edge here, which is why leaving the bottom writes "Top". Load
  // reads this value at the next start.
  Write_Setting(ini, QStringLiteral("General"), QStringLiteral("DownloaderPosition"),
                state_.At_Bottom ? QStringLiteral("Top") : QStringLiteral("Bottom"));
  state_.At_Bottom = !state_.At_Bottom;
  view_.Dock(state_.At_Bottom);
  view_.ShowBar(true);
}

void BarLogic::OpenOutside(const QString& url) {
  const QUrl target(url);
  // Only valid http and https addresses are passed on; others are ignored without a message.
  if (!target.isValid() ||
      (target.scheme() != QLatin1String("http") && target.scheme() != QLatin1String("https")))
    return;
  const QString shortcut = Path(QStringLiteral("Temp.url"));
  files_.WriteWhole(shortcut, "[InternetShortcut]\r\nURL=" + url.toUtf8() + "\r\n");
  view_.OpenExternal(url);
  files_.Remove(shortcut);
}

Navigation BarLogic::BeforeNavigate(const QString& url, bool user_click) {
  const Navigation n = DecideNavigation(url, user_click, state_.Program_Navigating, sites_.banner_service);
  // An address meant for the outside is opened here, before the answer goes back, so the caller
  // must not open it again.
  if (n == Navigation::kOpenOutside) OpenOutside(url);
  return n;
}

void BarLogic::StartSiteAction() {
  if (!state_.Ending) OpenOutside(sites_.MainRoot());
}

void BarLogic::RepairAction() {
  // Fetches again the files that rows name but the folders lack; the rows themselves are not
  // changed. It starts only while Pass is idle, and repairing_ keeps a second click out while the
  // events of the first run are handled.
  if (state_.Ending || !state_.Is_Ready || !idle_ || repairing_) return;
  repairing_ = true;
  state_.Stop_Requested = false;
  struct Song {
    QString title;
    int64_t number;
    QString lyrics, karaoke;
  };
  // The rows are copied and the recordset is closed before the first fetch. Fetching can take
  // long, and a close during it shuts the base.
  std::vector<Song> songs;
  int skipped = 0;
  try {
    Label(BarLabel::kBaseOperation, QStringLiteral("Проверка целостности базы"));
    Label(BarLabel::kSubOperation, QStringLiteral("Проверка"));
    auto rs = base_.db->OpenRecordset(std::string("SELECT [") + kSongTitleField + "], [" + kSongNumberField +
                                          "], [" + kLyricsFileField + "], [" + kKaraokeFileField +
                                          "] FROM [" + kSongsTable + "]",
                                      jet::RecordsetType::kSnapshot);
    for (; !rs->Eof(); rs->MoveNext())
      songs.push_back({TextOf(rs->Fields(0).Value()), rs->Fields(1).Value().AsInt(),
                       TextOf(rs->Fields(2).Value()), TextOf(rs->Fields(3).Value())});
    rs->Close();
  } catch (const jet::Error& e) {
    repairing_ = false;
    Fatal(QStringLiteral("Main_Download"), e.number(), QString::fromStdString(e.description()));
    return;
  }
  if (songs.empty()) {
    repairing_ = false;
    return;
  }
  SetQueueProgress(static_cast<int>(songs.size()), 0);
  view_.ShowProgress(BarProgress::kQueue, true);
  const QString karaoke_dir = Path(QLatin1String(kKaraokeFolder));
  const QString lyrics_dir = Path(QLatin1String(kLyricsFolder));
  const QString exec1 = Path(QStringLiteral("exec1.tmp"));
  const QString exec2 = Path(QStringLiteral("exec2.tmp"));
  bool stopped = false;
  for (const Song& song : songs) {
    if (state_.Ending || stopped) break;
    SetQueueProgress(progress_max_, progress_value_ + 1);
    Label(BarLabel::kSubOperation, QStringLiteral("Проверка"));
    // GoOn handles waiting events, so a stop or close clicked during a long check without
    // downloads is noticed here.
    if (!GoOn() || Stopped()) break;
    // A name from the base is joined to a folder only if it is a plain file name. Otherwise that
    // file is counted as skipped and not fetched; a song with two such names adds 2.
    const bool kar_ok = Is_Plain_File_Name(song.karaoke);
    const bool txt_ok = Is_Plain_File_Name(song.lyrics);
    const bool need_kar = kar_ok && !Find_File_No_Case(karaoke_dir, song.karaoke);
    const bool need_txt = txt_ok && !Find_File_No_Case(lyrics_dir, song.lyrics);
    skipped += (kar_ok ? 0 : 1) + (txt_ok ? 0 : 1);
    if (!need_kar && !need_txt) continue;
    int digit = 0;
    QString root;
    int64_t site = 0;
    if (!Execute_Server_and_ID(song.number, &digit, &root, &site)) {
      ++skipped;
      continue;
    }
    // Unlike in DownloadSong, a stop ends the whole repair and not only the current song;
    // `stopped` carries this to the loop.
    auto done = [&](Fetch f) {
      if (f == Fetch::kStopped) {
        state_.Stop_Requested = false;
        stopped = true;
      }
      return f == Fetch::kOk;
    };
    if (need_kar) {
      Label(BarLabel::kSubOperation, QStringLiteral("Восстановление караоке-файла"));
      QString kar_path;
      // Giving up on 404 is not allowed here, so a missing page leads to the error dialog after
      // eleven failures. Only the response header is needed, so the page itself is not read.
      if (!done(FetchRetrying(
              root + QStringLiteral("index.htm?id_m=") + TrimmedNumberText(site), exec1, true, false, [&] {
                const std::optional<QString> k = KaraokeFilePath(PageLines(http_.header_block()));
                if (k) kar_path = *k;
                return k.has_value();
              })))
        break;
      Label(BarLabel::kSubOperation, QStringLiteral("Загрузка песни ") + song.title);
      QString kar_url = root;
      if (kar_url.endsWith(u'/')) kar_url.chop(1);
      if (!done(FetchRetrying(kar_url + kar_path, exec2, true, false, nullptr))) break;
      // The file takes the name that the row already holds, so the base needs no update.
      if (!MoveUntilDone(exec2, karaoke_dir + u'/' + song.karaoke)) break;
    }
    if (need_txt) {
      Label(BarLabel::kSubOperation, QStringLiteral("Восстановление файла"));
      Lyrics lyrics;
      Label(BarLabel::kSubOperation, QStringLiteral("Загрузка текста песни ") + song.title);
      if (!done(FetchRetrying(root + QStringLiteral("index.htm?get_text=") + TrimmedNumberText(site) +
                                  QStringLiteral("&skins=p-text"),
                              exec1, true, false, [&] {
                                QFile file(exec1);
                                if (!file.open(QIODevice::ReadOnly)) return false;
                                lyrics = ReadLyrics(PageLines(file.readAll()));
                                if (lyrics.kind != Lyrics::Kind::kUnusable) return true;
                                SetQueueProgress(progress_max_, qMax(0, progress_value_ - 1));
                                return false;
                              })))
        break;
      if (lyrics.kind == Lyrics::Kind::kLyrics) {
        QByteArray text;
        for (const QString& line : lyrics.lines) text += Encode1251(line) + "\r\n";
        if (!WriteUntilDone(lyrics_dir + u'/' + song.lyrics, text)) break;
      }
    }
  }
  // After a close the window and the databases are gone, so the view is left alone.
  if (!state_.Ending) {
    view_.ShowProgress(BarProgress::kQueue, false);
    if (skipped > 0)
      Label(BarLabel::kDebugFileUrl, QStringLiteral("Пропущено при проверке:") + NumberText(skipped));
  }
  repaired_skipped_ = skipped;
  repairing_ = false;
}

// Reads and clears the flag in one go, so a stop is acted on once. Call it only where the caller
// then gives up its step, or the stop is lost.
bool BarLogic::Stopped() { return std::exchange(state_.Stop_Requested, false); }

// Lets waiting clicks and closes take effect and then tells whether the work may continue. The
// caller must return on false, because the databases are closed by then.
bool BarLogic::GoOn() {
  QCoreApplication::processEvents();
  return !state_.Ending;
}

void BarLogic::CloseDatabases() {
  // The queue store is closed first, and an error from its Close is dropped so that the song base
  // still gets its turn. The null test covers a start that failed before the store was opened and
  // a second call.
  if (stack_.db) {
    try {
      stack_.db->Close();
    } catch (const jet::Error&) {
    }
    stack_.db.reset();
  }
  Close_Song_Base(engine_, stack_);
  try {
    Close_Song_Base(engine_, base_);
  } catch (const jet::Error&) {
  }
}

void BarLogic::DeleteWorkingFiles() {
  // "*.tmp" of the installation folder; hidden ones are other programs' writes in progress.
  const QDir dir(folder_);
  // This takes in exec1.tmp and exec2.tmp, the targets of the downloads.
  for (const QString& f : dir.entryList({QStringLiteral("*.tmp")}, QDir::Files))
    files_.Remove(dir.filePath(f));
}

}  // namespace singara::bar
