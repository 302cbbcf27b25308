// Main_Download over N songs of `singara-demo-site --songs N` on loopback, against one curl
// process fetching the same 3 × N addresses (information page, karaoke file, lyrics page) in
// sequence, in the same run; and the process's peak memory after song N/10 and after song N.
//
// Usage: bar_download_bench [SONGS]   (default 1000)
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

#include "Bar_Logic.h"
#include "Module_IniFunc.h"
#include "installation_builder.h"
#include "jet/database.h"
#include "jet/recordset.h"
#include "scripted_prompt.h"
#include "song_base.h"

using namespace singara;
using namespace singara::bar;

namespace {

// Every callback is an empty override, so Bar_Logic can run without a window and the time measured
// for Main_Download contains no drawing, sound or browser work. This is also why a
// QCoreApplication is enough in main.
struct Quiet_View : Bar_View {
  void Set_Label(Bar_Label, const QString&) override {}
  void Set_Progress(Bar_Progress, int, int) override {}
  void Show_Progress(Bar_Progress, bool) override {}
  void Set_Icon_Enabled(Bar_Icon, bool) override {}
  void Play_Sound(const QString&) override {}
  void Set_Banner_Timer(bool) override {}
  void Dock(bool) override {}
  void Show_Bar(bool) override {}
  void Open_External(const QString&) override {}
  void Show_Bar_Page(const QString&) override {}
  void Close_Window() override {}
};

// Both int forms answer 1 at once instead of waiting for a user, so a form raised during the
// download cannot stall the timed run.
struct No_Forms : Bar_Forms {
  int Download_Error() override { return 1; }
  int Exit_Form() override { return 1; }
  void Proxy_Form() override {}
};

// Reads the VmHWM line of /proc/self/status, the highest resident size the process has reached so
// far, which never falls. For "VmHWM:   51200 kB", mid(6) drops the label, trimming removes the
// padding and the part before the next space gives 51200. Returns -1 if the file or the line is
// absent.
long Peak_Kb() {
  QFile f(QStringLiteral("/proc/self/status"));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').front().toLong();
  return -1;
}

// Same parsing as Peak_Kb, but for VmRSS, the resident size at this moment, which can fall again
// when memory is released.
long Rss_Kb() {
  QFile f(QStringLiteral("/proc/self/status"));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').front().toLong();
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int songs = argc > 1 ? std::atoi(argv[1]) : 1000;
  QTemporaryDir log_dir;  // the site logs its requests there, not to the pipe
  QProcess site;
  site.setStandardErrorFile(QProcess::nullDevice());
  // Port 0 leaves the choice of port to the system, so the address is not known in advance and has
  // to be read from the site's output below.
  site.start(
      QStringLiteral(SINGARA_BIN_DIR "/singara-demo-site"),
      {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--songs"), QString::number(songs),
       QStringLiteral("--log"), log_dir.filePath(QStringLiteral("requests.log"))});
  // Output may arrive in pieces, so it is gathered until the ready line is complete. The loop also
  // ends when ten seconds pass without new output or the site exits; the missing url= match then
  // reports the failure.
  QByteArray out;
  while (!out.contains("ready\n") && site.waitForReadyRead(10000)) out += site.readAllStandardOutput();
  const QRegularExpressionMatch m =
      QRegularExpression(QStringLiteral("url=(\\S+)")).match(QString::fromLatin1(out));
  if (!m.hasMatch()) {
    std::fprintf(stderr, "the demo site did not start\n");
    return 1;
  }
  const QString root = m.captured(1);
  QTemporaryDir dir;
  setup::SetupRequest request;
  request.folder = dir.path();
  request.programs_folder = QStringLiteral(SINGARA_BIN_DIR);
  request.servers = {{1, QStringLiteral("Сайт"), root, true}};
  if (!setup::BuildInstallation(request).ok) return 1;
  Write_Setting(dir.filePath(QStringLiteral("Singara.ini")), QStringLiteral("Proxy"),
                QStringLiteral("ConnectionType"), QStringLiteral("Direct"));
  {
    // The inner scope closes the recordset, the queue store and the song base, and destroys the
    // engine, before Bar_Logic loads the same folder.
    jet::DBEngine engine;
    Song_Base base = Open_Song_Base(engine, dir.path(), Song_Base_Account::kDownloader, "B");
    auto stack = base.workspace->OpenDatabase(
        QFile::encodeName(dir.filePath(QLatin1String(kQueue_Store_File))).toStdString());
    auto rs = stack->OpenRecordset(kSong_Queue_Table, jet::RecordsetType::kDynaset);
    for (int n = 1; n <= songs; ++n) {
      rs->AddNew();
      // Queue numbers are n * 10 + 1, so song 1 is queued as 11 and song 1000 as 10001, while the
      // curl list below uses plain n for the same songs.
      rs->Fields(kQueue_Number_Field).SetValue(jet::Value::Int(n * 10 + 1));
      rs->Update();
    }
    rs->Close();
    stack->Close();
    Close_Song_Base(engine, base);
  }

  Scripted_Prompt prompt;
  prompt.Set_Unexpected_Handler(
      [](const std::string& what) { std::fprintf(stderr, "prompt: %s\n", what.c_str()); });
  Quiet_View view;
  No_Forms forms;
  Real_Clock clock;
  Posix_File_Layer files;
  Bar_Logic logic(dir.path(), prompt, view, forms, clock, files);
  if (!logic.Load()) return 1;
  logic.Start_Init();
  logic.mutable_state().Is_Ready = true;
  const QString karaoke = dir.filePath(QLatin1String(kKaraoke_Folder));
  // -1 marks a sample not yet taken; the probe tests it so that only the first tick past the
  // threshold is recorded.
  long rss_tenth = -1, peak_tenth = -1;
  QElapsedTimer t;
  t.start();
  // The loop runs until the queue is empty; memory is read when a tenth of the songs are in.
  QTimer probe;
  // QDir::count includes "." and "..", hence the 2 taken off. With 1000 songs the sample is taken
  // at the first tick that finds at least 100 files, which can be slightly after song 100. Timer
  // ticks need a running event loop, so they arrive while Main_Download processes events.
  QObject::connect(&probe, &QTimer::timeout, [&] {
    if (rss_tenth < 0 && QDir(karaoke).count() - 2 >= static_cast<uint>(songs / 10)) {
      rss_tenth = Rss_Kb();
      peak_tenth = Peak_Kb();
    }
  });
  probe.start(5);
  // Must be set before Main_Download, which blocks: closing from the idle hook is what ends the
  // run once nothing is left to fetch.
  logic.Set_Idle_Hook([&] { logic.Close_Action(false); });
  logic.Main_Download();
  const double bar_s = t.elapsed() / 1000.0;
  // Read before the curl list is built, so that work does not count towards the bar's memory.
  const long rss_all = Rss_Kb(), peak_all = Peak_Kb();
  const int stored = static_cast<int>(QDir(karaoke).count()) - 2;

  // The peer: one curl over the same addresses, in sequence, each to its own file.
  QTemporaryDir curl_dir;
  QFile config(curl_dir.filePath(QStringLiteral("urls")));
  config.open(QIODevice::WriteOnly);
  for (int n = 1; n <= songs; ++n) {
    const QString paths[] = {QStringLiteral("index.htm?id_m=%1").arg(n),
                             QStringLiteral("Files/Kar/%1.kar").arg(n),
                             QStringLiteral("index.htm?get_text=%1&skins=p-text").arg(n)};
    // The three-argument arg() fills %1 to %3 in one pass, then n and k fill %4 and %5. Song 7
    // gives outputs 7-0, 7-1 and 7-2, so no download overwrites another. The root and path are
    // joined without a separator.
    for (int k = 0; k < 3; ++k)
      config.write(QStringLiteral("url = \"%1%2\"\noutput = \"%3/%4-%5\"\n")
                       .arg(root, paths[k], curl_dir.path())
                       .arg(n)
                       .arg(k)
                       .toUtf8());
  }
  // Closing flushes the buffered list to disk, which must happen before curl opens it.
  config.close();
  // Restarted after the list is written, so the peer's time covers starting curl and its
  // transfers, not preparing the addresses.
  t.restart();
  QProcess curl;
  curl.setStandardOutputFile(QProcess::nullDevice());
  curl.setStandardErrorFile(QProcess::nullDevice());
  curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-K"), config.fileName()});
  // -1 removes QProcess's default 30-second limit, which a long list could exceed.
  curl.waitForFinished(-1);
  const double curl_s = t.elapsed() / 1000.0;

  std::printf("songs: %d stored of %d\n", stored, songs);
  std::printf("Main_Download: %.2f s (%.1f songs/s)\n", bar_s, songs / bar_s);
  std::printf("curl, %d URLs in sequence: %.2f s\n", 3 * songs, curl_s);
  std::printf("ratio Main_Download / curl: %.2fx (goal <= 1.5x)\n", bar_s / curl_s);
  std::printf(
      "memory after song %d: RSS %ld kB, peak %ld kB; after song %d: RSS %ld kB, peak %ld kB (%.2fx)\n",
      songs / 10, rss_tenth, peak_tenth, songs, rss_all, peak_all,
      peak_tenth > 0 ? static_cast<double>(peak_all) / static_cast<double>(peak_tenth) : 0.0);
  site.terminate();
  site.waitForFinished();
  // The exit status depends only on the number of stored files; the time ratio and its goal are
  // printed but do not decide it.
  return stored == songs ? 0 : 1;
}
