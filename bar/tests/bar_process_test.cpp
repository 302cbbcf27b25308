// The Bar program as a real process (offscreen windows) against the demo site: links as
// arguments, SIGTERM keeping the queue, kill -9 in a stall and the restart, and the hand-over
// of a second start's links to the running bar.
#include <signal.h>
#include <sys/wait.h>

#include <QDeadlineTimer>
#include <QThread>

#include "bar_fixture.h"
#include "test_process.h"

namespace singara::bar {
namespace {

using testing::Installation;
using testing::Site;

class BarProcess : public ::testing::Test {
 protected:
  std::map<std::string, std::optional<std::string>> Env() const {
    return {{"QT_QPA_PLATFORM", "offscreen"}, {"XDG_RUNTIME_DIR", runtime_.path().toStdString()}};
  }
  pid_t Start(const Installation& inst, const std::vector<std::string>& args) const {
    return singara::testing::Start(inst.File(QStringLiteral("Bar")).toStdString(), args, Env());
  }
  // Waits until `done` holds (or a generous deadline passes); false on the deadline.
  static bool WaitUntil(const std::function<bool()>& done) {
    for (QDeadlineTimer deadline(120000); !deadline.hasExpired(); QThread::msleep(25))
      if (done()) return true;
    return false;
  }
  static singara::testing::Exit Terminate(pid_t pid) {
    ::kill(pid, SIGTERM);
    return singara::testing::WaitFor(pid);
  }
  QTemporaryDir runtime_;
};

QString Link(const Site& site, int number) {
  return site.root() + QStringLiteral("index.htm?id_m=") + QString::number(number);
}

TEST_F(BarProcess, StopsAndKillsResumeWithoutDuplicatesAndTakeHandedOverLinks) {
  Site site({QStringLiteral("--fault"), QStringLiteral("stall@kar:300"), QStringLiteral("--fault"),
             QStringLiteral("stall@kar:300")});
  ASSERT_TRUE(site.ready());
  Installation inst(site);
  const auto stalls = [&] { return site.Log().filter(QStringLiteral("fault=stall")).size(); };
  const std::vector<std::string> links = {Link(site, 101).toStdString(), Link(site, 103).toStdString()};

  // SIGTERM in a stall: the bar ends normally and keeps its queue.
  pid_t bar = Start(inst, links);
  ASSERT_TRUE(WaitUntil([&] { return stalls() == 1; }));
  EXPECT_TRUE(Terminate(bar).NormalZero());
  EXPECT_EQ(inst.Queue(), (std::vector<int64_t>{1011, 1031}));

  // kill -9 in the second stall.
  bar = Start(inst, {});
  ASSERT_TRUE(WaitUntil([&] { return stalls() == 2; }));
  ::kill(bar, SIGKILL);
  singara::testing::WaitFor(bar);
  EXPECT_EQ(inst.Queue(), (std::vector<int64_t>{1011, 1031}));

  // The restart finishes both; a second start hands its link over and ends at once.
  bar = Start(inst, {});
  ASSERT_TRUE(WaitUntil([&] { return inst.Rows(kSongsTable).size() == 2; }));
  const singara::testing::Exit second = singara::testing::Run(inst.File(QStringLiteral("Bar")).toStdString(),
                                                              {Link(site, 105).toStdString()}, Env());
  EXPECT_TRUE(second.NormalZero());
  ASSERT_TRUE(WaitUntil([&] { return inst.Rows(kSongsTable).size() == 3 && inst.Queue().empty(); }));
  EXPECT_TRUE(Terminate(bar).NormalZero());

  std::vector<int64_t> numbers;
  for (const auto& row : inst.Rows(kSongsTable)) numbers.push_back(row.at(kSongNumberField).toLongLong());
  std::sort(numbers.begin(), numbers.end());
  EXPECT_EQ(numbers, (std::vector<int64_t>{1011, 1031, 1051}));
  for (const char* folder : {kKaraokeFolder, kLyricsFolder}) {
    const QStringList files = inst.Files(folder);
    EXPECT_EQ(files.size(), 3) << files.join(u' ').toStdString();
    EXPECT_TRUE(files.filter(QStringLiteral(" 2.")).isEmpty()) << files.join(u' ').toStdString();
  }
  EXPECT_TRUE(
      QDir(inst.folder())
          .entryList({QStringLiteral("*.tmp"), QStringLiteral(".bar-part-*")}, QDir::Files | QDir::Hidden)
          .isEmpty());
}

}  // namespace
}  // namespace singara::bar
