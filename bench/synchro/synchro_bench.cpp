// A whole exchange of an update (request, build with every song checked, apply) against cp -r of
// the same song files through an update folder into a receiver's folders, on one volume.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

#include "installation_builder.h"
#include "scripted_prompt.h"
#include "song_choice.h"
#include "update_applier.h"
#include "update_builder.h"
#include "update_request.h"

namespace {

using namespace singara;

struct QuietView : BuildView {
  QString last;
  void SetStatus(const QString& text) override { last = text; }
  void SetButtons(bool, bool) override {}
  bool RunChoice(ChoiceLogic& choice) override {
    choice.Command1_Click();
    return true;
  }
  void EndProgram() override {}
};

bool Make(const QString& folder, int songs) {
  setup::SetupRequest r;
  r.folder = folder;
  r.programs_folder = QStringLiteral(SINGARA_BIN_DIR);
  r.servers = {{1, QStringLiteral("Первый"), QStringLiteral("http://127.0.0.1/"), true},
               {2, QStringLiteral("Второй"), QStringLiteral("http://127.0.0.2/"), true}};
  r.songs = songs;
  const setup::SetupResult result = setup::BuildInstallation(r);
  if (!result.ok) std::fprintf(stderr, "setup: %s\n", result.error.toUtf8().constData());
  return result.ok;
}

double Seconds(const QElapsedTimer& timer) { return static_cast<double>(timer.nsecsElapsed()) / 1e9; }

// The processor time of this process so far, in user space and in the kernel.
struct Cpu {
  double user = 0, system = 0;
  static Cpu Now(int who = RUSAGE_SELF) {
    struct rusage u {};
    getrusage(who, &u);
    const auto s = [](const timeval& t) {
      return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return {s(u.ru_utime), s(u.ru_stime)};
  }
  Cpu operator-(const Cpu& o) const { return {user - o.user, system - o.system}; }
  double total() const { return user + system; }
};

bool CopyTree(const QString& from, const QString& to) {
  return QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-r"), from, to}) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int songs = argc > 1 ? std::atoi(argv[1]) : 5000;
  QTemporaryDir temp(argc > 2 ? QString::fromLocal8Bit(argv[2]) + QStringLiteral("/synchro-bench-XXXXXX")
                              : QDir::tempPath() + QStringLiteral("/synchro-bench-XXXXXX"));
  const QString root = temp.path();
  const QString server = root + QStringLiteral("/server"), receiver = root + QStringLiteral("/receiver"),
                peer = root + QStringLiteral("/peer"), disk = root + QStringLiteral("/disk"),
                peer_disk = root + QStringLiteral("/peer-disk");
  for (const QString& f : {disk, peer_disk, peer}) QDir().mkpath(f);
  if (!Make(server, songs) || !Make(receiver, 0)) return 1;
  // What the set-up wrote is on the disk before the clock starts: the exchange's flushes before
  // its questions and its success text are then its own, not the set-up's.
  const auto flush = [&root] {
    if (const int fd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        fd >= 0) {
      ::syncfs(fd);
      ::close(fd);
    }
  };
  flush();

  // The update folder is a folder of a mounted volume, as on a user's disk: every read and write
  // checks that the volume is still there.
  const Drive drive = Volumes::VolumeOf(disk);
  Volumes volumes;
  if (!volumes.Ready(drive)) {
    std::fprintf(stderr, "no volume at %s\n", drive.root.toUtf8().constData());
    return 1;
  }
  Scripted_Prompt prompt;
  QElapsedTimer timer;
  double request_s = 0, build_s = 0;
  const Cpu cpu_start = Cpu::Now();
  Cpu build_cpu;
  timer.start();
  {
    QuietView view;
    QueryMaker(receiver, volumes, prompt, view).Command2_Click(Volumes::Folder(disk));
    request_s = Seconds(timer);
    UpdateBuilder(server, volumes, prompt, view).Command2_Click(Volumes::Folder(disk), drive, disk);
    if (view.last != QStringLiteral("Копирование обновлений завершено успешно.")) {
      std::fprintf(stderr, "build: %s\n", view.last.toUtf8().constData());
      return 1;
    }
    build_s = Seconds(timer) - request_s;
    build_cpu = Cpu::Now() - cpu_start;
    UpdateApplier(receiver, volumes, prompt, view).Command2_Click(drive, disk);
    if (view.last != QStringLiteral("Внесение изменений выполнено успешно")) {
      std::fprintf(stderr, "apply: %s\n", view.last.toUtf8().constData());
      return 1;
    }
  }
  const double synchro_s = Seconds(timer);
  const Cpu apply_cpu = Cpu::Now() - cpu_start - build_cpu;
  struct rusage self {};
  getrusage(RUSAGE_SELF, &self);

  const Cpu children_before = Cpu::Now(RUSAGE_CHILDREN);
  timer.restart();
  const bool ok = CopyTree(server + QStringLiteral("/Karaoke"), peer_disk + QStringLiteral("/Karaoke")) &&
                  CopyTree(server + QStringLiteral("/Lyrics"), peer_disk + QStringLiteral("/Lyrics")) &&
                  CopyTree(peer_disk + QStringLiteral("/Karaoke"), peer + QStringLiteral("/Karaoke")) &&
                  CopyTree(peer_disk + QStringLiteral("/Lyrics"), peer + QStringLiteral("/Lyrics"));
  const double peer_s = static_cast<double>(timer.nsecsElapsed()) / 1e9;
  // For reference: cp leaves its copies to be written behind, while the exchange flushes them
  // before it lets the user take a disk out.
  flush();
  const double peer_flushed_s = static_cast<double>(timer.nsecsElapsed()) / 1e9;
  const Cpu peer_cpu = Cpu::Now(RUSAGE_CHILDREN) - children_before;
  struct rusage children {};
  getrusage(RUSAGE_CHILDREN, &children);
  if (!ok) return 1;
  const qsizetype files = QDir(receiver + QStringLiteral("/Karaoke")).entryList(QDir::Files).size();
  std::printf("songs merged: %lld\n", static_cast<long long>(files));
  std::printf("synchro (request + build + apply): %.2f s, peak RSS %ld MiB\n", synchro_s,
              self.ru_maxrss / 1024);
  std::printf("  request %.2f s, build %.2f s, apply %.2f s\n", request_s, build_s,
              synchro_s - request_s - build_s);
  std::printf(
      "  processor time: request + build %.2f s (user %.2f, kernel %.2f), apply %.2f s (user %.2f, kernel "
      "%.2f)\n",
      build_cpu.total(), build_cpu.user, build_cpu.system, apply_cpu.total(), apply_cpu.user,
      apply_cpu.system);
  std::printf(
      "cp -r (server -> update folder -> receiver): %.2f s, processor time %.2f s (user %.2f, kernel %.2f), "
      "peak RSS %ld MiB\n",
      peer_s, peer_cpu.total(), peer_cpu.user, peer_cpu.system, children.ru_maxrss / 1024);
  std::printf("ratio: %.2fx (goal <= 2x)\n", synchro_s / peer_s);
  std::printf("for reference, cp -r then a flush of the volume: %.2f s, ratio %.2fx\n", peer_flushed_s,
              synchro_s / peer_flushed_s);
  return 0;
}
