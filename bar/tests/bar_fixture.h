// What the downloader's tests share: the demo song site as a process, a real installation made by
// the setup tool's builder, and the logic's outside parts as tests need them — a view that
// records, scripted forms, a clock the test moves, a file layer that fails chosen writes.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "Bar_Logic.h"
#include "Module_IniFunc.h"
#include "bar_ports.h"
#include "installation_builder.h"
#include "jet/database.h"
#include "jet/recordset.h"
#include "proxy_rules.h"
#include "scripted_prompt.h"
#include "song_base.h"

namespace singara::bar::testing {

inline void Ensure_App() {
  static int argc = 1;
  static char name[] = "bar_test";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

// singara-demo-site on loopback, port 0.
class Site {
 public:
  explicit Site(QStringList args = {}) {
    Ensure_App();
    log_ = dir_.filePath(QStringLiteral("requests.log"));
    args << QStringLiteral("--port") << QStringLiteral("0") << QStringLiteral("--log") << log_;
    process_.setProgram(QStringLiteral(SINGARA_BIN_DIR "/singara-demo-site"));
    process_.setArguments(args);
    process_.start();
    QDeadlineTimer deadline(15000);
    QByteArray out;
    while (!out.contains("ready\n") && !deadline.hasExpired() && process_.state() != QProcess::NotRunning) {
      process_.waitForReadyRead(200);
      out += process_.readAllStandardOutput();
    }
    static const QRegularExpression kLine(
        QStringLiteral("^listening server=(\\d) digit=(\\d) port=(\\d+) url=(\\S+)$"));
    for (const QByteArray& l : out.split('\n')) {
      const auto m = kLine.match(QString::fromLatin1(l));
      if (m.hasMatch()) roots_.push_back(m.captured(4));
    }
    ready_ = out.contains("ready\n");
  }
  ~Site() {
    process_.terminate();
    if (!process_.waitForFinished(10000)) process_.kill();
  }
  bool ready() const { return ready_; }
  QString root(int server = 1) const { return roots_.at(static_cast<size_t>(server - 1)); }
  int servers() const { return static_cast<int>(roots_.size()); }
  QStringList Log() const {
    QFile f(log_);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QStringList out;
    for (const QByteArray& l : f.readAll().split('\n'))
      if (!l.isEmpty()) out << QString::fromLatin1(l);
    return out;
  }
  // The lines of requests for pages of kind `page`.
  QStringList Requests(const QString& page) const {
    return Log().filter(QStringLiteral(" page=") + page + u' ');
  }

  // The bytes the site serves at `url`, fetched without the downloader.
  static QByteArray Get(const QString& url) {
    QNetworkAccessManager manager;
    QNetworkReply* reply = manager.get(QNetworkRequest(QUrl(url)));
    while (!reply->isFinished()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const QByteArray body = reply->readAll();
    delete reply;
    return body;
  }

 private:
  QTemporaryDir dir_;
  QString log_;
  QProcess process_;
  std::vector<QString> roots_;
  bool ready_ = false;
};

// A fresh installation whose servers are the site's (all followed), no songs.
class Installation {
 public:
  explicit Installation(const Site& site, int servers = 1) {
    setup::SetupRequest request;
    request.folder = dir_.path();
    request.programs_folder = QStringLiteral(SINGARA_BIN_DIR);
    for (int k = 1; k <= servers; ++k)
      request.servers.push_back({k, QStringLiteral("Сайт %1").arg(k), site.root(k), true});
    const setup::SetupResult result = setup::BuildInstallation(request);
    EXPECT_TRUE(result.ok) << result.error.toStdString();
    Write_Setting(Settings(), QStringLiteral("Proxy"), QStringLiteral("ConnectionType"),
                  QStringLiteral("Direct"));
  }
  QString folder() const { return dir_.path(); }
  QString File(const QString& name) const { return dir_.filePath(name); }
  QString Settings() const { return File(QStringLiteral("Singara.ini")); }

  // Rows of a table of the song base (or of the queue store), each as field name → text.
  std::vector<std::map<std::string, QString>> Rows(const char* table, bool queue = false) const {
    jet::DBEngine engine;
    Song_Base base = Open_Song_Base(engine, folder(), Song_Base_Account::kDownloader, "Test");
    std::unique_ptr<jet::Database> stack;
    if (queue)
      stack = base.workspace->OpenDatabase(
          QFile::encodeName(File(QLatin1String(kQueue_Store_File))).toStdString());
    std::vector<std::map<std::string, QString>> rows;
    {
      auto rs = (queue ? *stack : *base.db).OpenRecordset(table, jet::RecordsetType::kSnapshot);
      for (; !rs->Eof(); rs->MoveNext()) {
        std::map<std::string, QString> row;
        for (int i = 0; i < rs->FieldCount(); ++i)
          row[rs->Fields(i).Name()] = QString::fromStdString(rs->Fields(i).Value().AsText());
        rows.push_back(row);
      }
    }
    if (stack) stack->Close();
    Close_Song_Base(engine, base);
    return rows;
  }
  std::vector<int64_t> Queue(const char* table = kSong_Queue_Table) const {
    std::vector<int64_t> ids;
    for (const auto& row : Rows(table, true)) ids.push_back(row.at(kQueue_Number_Field).toLongLong());
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  void Enqueue(std::vector<int64_t> ids, const char* table = kSong_Queue_Table) const {
    jet::DBEngine engine;
    Song_Base base = Open_Song_Base(engine, folder(), Song_Base_Account::kDownloader, "Test");
    auto stack =
        base.workspace->OpenDatabase(QFile::encodeName(File(QLatin1String(kQueue_Store_File))).toStdString());
    {
      auto rs = stack->OpenRecordset(table, jet::RecordsetType::kDynaset);
      for (int64_t id : ids) {
        rs->AddNew();
        rs->Fields(kQueue_Number_Field).SetValue(jet::Value::Int(id));
        rs->Update();
      }
    }
    stack->Close();
    Close_Song_Base(engine, base);
  }
  QStringList Files(const char* folder_name) const {
    return QDir(File(QString::fromUtf8(folder_name))).entryList(QDir::Files | QDir::Hidden, QDir::Name);
  }

 private:
  QTemporaryDir dir_;
};

// A file's bytes, or "<missing>" when it cannot be read (a test's message shows which).
inline QByteArray Read(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

class Recording_View : public Bar_View {
 public:
  void Set_Label(Bar_Label label, const QString& text) override {
    labels[label] = text;
    if (label == Bar_Label::kStack) stack_lines.push_back(text);
    if (on_label) on_label(label, text);
  }
  void Set_Progress(Bar_Progress bar, int maximum, int value) override {
    progress[bar] = {maximum, value};
    if (bar == Bar_Progress::kFile) file_values.push_back(value);
  }
  void Show_Progress(Bar_Progress bar, bool visible) override { shown[bar] = visible; }
  void Set_Icon_Enabled(Bar_Icon icon, bool enabled) override { icons[icon] = enabled; }
  void Play_Sound(const QString&) override { ++sounds; }
  void Set_Banner_Timer(bool enabled) override { banner_timer = enabled; }
  void Dock(bool at_bottom) override { docked.push_back(at_bottom); }
  void Show_Bar(bool visible) override { bar_visible = visible; }
  void Open_External(const QString& url) override { opened.push_back(url); }
  void Show_Bar_Page(const QString& url) override { bar_page = url; }
  void Close_Window() override { closed = true; }

  // Called after each label is set: stands for whatever the event loop runs at that point.
  std::function<void(Bar_Label, const QString&)> on_label;
  std::map<Bar_Label, QString> labels;
  std::vector<QString> stack_lines;
  std::map<Bar_Progress, std::pair<int, int>> progress;
  std::vector<int> file_values;
  std::map<Bar_Progress, bool> shown;
  std::map<Bar_Icon, bool> icons;
  int sounds = 0;
  bool banner_timer = true;
  std::vector<bool> docked;
  bool bar_visible = true;
  std::vector<QString> opened;
  QString bar_page;
  bool closed = false;
};

// A scripted prompt that first runs `on_message` with the title: whatever the event loop runs
// while a message is up (a close, a stop).
class Hooked_Prompt : public Scripted_Prompt {
 public:
  Prompt_Answer Message(Prompt_Icon icon, const QString& title, const QString& text,
                        Prompt_Buttons buttons) override {
    if (on_message) on_message(title);
    return Scripted_Prompt::Message(icon, title, text, buttons);
  }
  std::function<void(const QString& title)> on_message;
};

// Forms answered from queues; an unexpected form fails the test and answers the safe way.
class Scripted_Forms : public Bar_Forms {
 public:
  explicit Scripted_Forms(QString settings) : settings_(std::move(settings)) {}
  int Download_Error() override {
    ++download_errors;
    if (on_download_error) on_download_error();
    if (error_answers.empty()) {
      ADD_FAILURE() << "unexpected download error dialog";
      return 1;
    }
    const int a = error_answers.front();
    error_answers.pop_front();
    return a;
  }
  int Exit_Form() override {
    ++exit_forms;
    if (exit_answers.empty()) return 1;
    const int a = exit_answers.front();
    exit_answers.pop_front();
    return a;
  }
  // The dialog's load rule, closed without OK.
  void Proxy_Form() override {
    ++proxy_forms;
    Proxy_Form_Load(settings_, system_proxy);
    if (on_proxy_form) on_proxy_form();
  }

  std::deque<int> error_answers;
  std::deque<int> exit_answers;
  std::function<void()> on_download_error;
  std::function<void()> on_proxy_form;  // while the dialog is up
  QString system_proxy;
  int download_errors = 0;
  int exit_forms = 0;
  int proxy_forms = 0;

 private:
  QString settings_;
};

// Time moves only when the test says so; the watchdog ticks when the test fires it.
class Fake_Clock : public Bar_Clock {
 public:
  QDateTime Now() override { return QDateTime(QDate(2026, 12, 20), QTime(12, 0)).addSecs(seconds); }
  int64_t Monotonic_Seconds() override { return seconds; }
  void Start_Watchdog(std::function<void()> tick) override {
    tick_ = std::move(tick);
    running_ = true;
  }
  void Stop_Watchdog() override { running_ = false; }
  bool Watchdog_Running() const override { return running_; }
  void Wait_Seconds(int n) override {
    seconds += n;
    ++waits;
    QCoreApplication::processEvents();
    if (on_wait) on_wait();
  }
  // Timer1's tick, when it runs.
  void Tick() {
    if (running_ && tick_) tick_();
  }

  int64_t seconds = 1000;
  int waits = 0;
  std::function<void()> on_wait;

 private:
  std::function<void()> tick_;
  bool running_ = false;
};

// The real file layer, failing the writes `fail` picks (by target path) with `failure`.
class Failing_File_Layer : public Posix_File_Layer {
 public:
  Write_Failure Write_Whole(const QString& path, const QByteArray& bytes) override {
    if (fail && fail(path)) {
      ++failed;
      return failure;
    }
    return Posix_File_Layer::Write_Whole(path, bytes);
  }
  Write_Failure Move(const QString& from, const QString& to) override {
    if (fail && fail(to)) {
      ++failed;
      return failure;
    }
    return Posix_File_Layer::Move(from, to);
  }
  std::function<bool(const QString& path)> fail;
  Write_Failure failure = Write_Failure::kDisk_Full;
  int failed = 0;
};

// A logic over an installation with its outside parts, as a test drives it.
struct Bar {
  explicit Bar(const Installation& inst)
      : forms(inst.Settings()), logic(inst.folder(), prompt, view, forms, clock, files) {}
  // Load, then Start_Init and Main_Download until the loop idles with an empty queue; then the
  // close action (exit keeping the tasks).
  bool Run_Until_Idle() {
    if (!logic.Load()) return false;
    logic.Set_Idle_Hook([this] { logic.Close_Action(false); });
    logic.Run();
    return true;
  }
  Hooked_Prompt prompt;
  Recording_View view;
  Scripted_Forms forms;
  Fake_Clock clock;
  Failing_File_Layer files;
  Bar_Logic logic;
};

}  // namespace singara::bar::testing
