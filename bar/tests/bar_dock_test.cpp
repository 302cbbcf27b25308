// The bar on a real X server (Xvfb): its window type, the strut on either edge, the work area
// under openbox with a panel already at the bottom, and the plain edge without a window
// manager. The X properties are read back with xprop and xwininfo. Skipped where Xvfb is missing.
#include <xcb/xcb.h>

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <cstring>

#include "bar_fixture.h"

namespace singara::bar {
namespace {

using testing::Installation;
using testing::Site;

constexpr int kWidth = 1280, kHeight = 1024;

class X_Server {
 public:
  explicit X_Server(bool window_manager) {
    testing::Ensure_App();
    xvfb_.setProgram(QStringLiteral("Xvfb"));
    xvfb_.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                        QStringLiteral("0"), QStringLiteral("%1x%2x24").arg(kWidth).arg(kHeight),
                        QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    xvfb_.start();
    QByteArray out;
    for (QDeadlineTimer d(20000);
         !out.contains('\n') && !d.hasExpired() && xvfb_.state() != QProcess::NotRunning;) {
      xvfb_.waitForReadyRead(100);
      out += xvfb_.readAllStandardOutput();
    }
    if (!out.contains('\n')) return;
    display_ = u':' + QString::fromLatin1(out.trimmed());
    if (window_manager) {
      wm_.setProcessEnvironment(Environment());
      wm_.start(QStringLiteral("openbox"), {});
      // The window manager is there once it lists what it supports.
      for (QDeadlineTimer d(20000); !d.hasExpired(); QThread::msleep(50))
        if (Run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTED")})
                .contains(QStringLiteral("_NET_WM_STRUT_PARTIAL")))
          break;
    }
  }
  ~X_Server() {
    for (QProcess* p : {&wm_, &xvfb_}) {
      p->terminate();
      if (!p->waitForFinished(5000)) p->kill();
    }
  }
  bool ready() const { return !display_.isEmpty(); }
  QProcessEnvironment Environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display_);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return env;
  }
  QString Run(const QString& program, const QStringList& args) const {
    QProcess p;
    p.setProcessEnvironment(Environment());
    p.start(program, args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput());
  }
  const QString& display() const { return display_; }

 private:
  QProcess xvfb_, wm_;
  QString display_;
};

// A panel of `height` pixels docked at the bottom, made over a connection of the test's own.
class Test_Panel {
 public:
  Test_Panel(const QString& display, int height) {
    c_ = xcb_connect(display.toLatin1().constData(), nullptr);
    xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    window_ = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, s->root, 0, static_cast<int16_t>(kHeight - height),
                      static_cast<uint16_t>(kWidth), static_cast<uint16_t>(height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual, 0, nullptr);
    const xcb_atom_t dock = Atom("_NET_WM_WINDOW_TYPE_DOCK");
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, Atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1,
                        &dock);
    uint32_t strut[12] = {0, 0, 0, static_cast<uint32_t>(height), 0, 0, 0, 0, 0, 0, 0, kWidth - 1};
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, Atom("_NET_WM_STRUT_PARTIAL"), XCB_ATOM_CARDINAL,
                        32, 12, strut);
    xcb_map_window(c_, window_);
    xcb_flush(c_);
  }
  ~Test_Panel() { xcb_disconnect(c_); }

 private:
  xcb_atom_t Atom(const char* name) {
    auto* r = xcb_intern_atom_reply(
        c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r->atom;
    std::free(r);
    return a;
  }
  xcb_connection_t* c_;
  xcb_window_t window_;
};

struct Placed {
  int y = -1, width = -1, height = -1;
  QString type, strut, workarea;
};

class Dock : public ::testing::Test {
 protected:
  void SetUp() override {
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) GTEST_SKIP() << "no Xvfb";
  }
  // Starts Bar on `x`, waits for its window to be shown where it settles, reads it back, ends it.
  Placed Run_Bar(const X_Server& x, const Installation& inst, int expected_y) {
    QProcess bar;
    QProcessEnvironment env = x.Environment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_.path());
    bar.setProcessEnvironment(env);
    bar.start(inst.File(QStringLiteral("Bar")), {});
    Placed p;
    static const QRegularExpression kY(QStringLiteral("Absolute upper-left Y:\\s+(-?\\d+)"));
    static const QRegularExpression kW(QStringLiteral("Width:\\s+(\\d+)"));
    static const QRegularExpression kH(QStringLiteral("Height:\\s+(\\d+)"));
    for (QDeadlineTimer d(30000); !d.hasExpired(); QThread::msleep(50)) {
      const QString info =
          x.Run(QStringLiteral("xwininfo"), {QStringLiteral("-name"), QStringLiteral("SingaraDownloader")});
      if (!info.contains(QStringLiteral("IsViewable"))) continue;
      p.y = kY.match(info).captured(1).toInt();
      p.width = kW.match(info).captured(1).toInt();
      p.height = kH.match(info).captured(1).toInt();
      if (p.y == expected_y) break;
    }
    p.type = x.Run(QStringLiteral("xprop"), {QStringLiteral("-name"), QStringLiteral("SingaraDownloader"),
                                             QStringLiteral("_NET_WM_WINDOW_TYPE")});
    p.strut = x.Run(QStringLiteral("xprop"), {QStringLiteral("-name"), QStringLiteral("SingaraDownloader"),
                                              QStringLiteral("_NET_WM_STRUT_PARTIAL")});
    p.workarea = x.Run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_WORKAREA")});
    bar.terminate();
    EXPECT_TRUE(bar.waitForFinished(20000));
    EXPECT_EQ(bar.exitCode(), 0);
    return p;
  }
  QTemporaryDir runtime_;
};

TEST_F(Dock, DockedUnderOpenboxOnEitherEdgeAndBesideAPanel) {
  Site site;
  ASSERT_TRUE(site.ready());
  Installation inst(site);
  X_Server x(true);
  ASSERT_TRUE(x.ready());
  Placed p = Run_Bar(x, inst, kHeight - 72);
  EXPECT_EQ(p.y, kHeight - 72);
  EXPECT_EQ(p.width, kWidth);
  EXPECT_EQ(p.height, 72);
  EXPECT_TRUE(p.type.contains(QStringLiteral("_NET_WM_WINDOW_TYPE_DOCK"))) << p.type.toStdString();
  EXPECT_TRUE(p.strut.contains(QStringLiteral("= 0, 0, 0, 72, 0, 0, 0, 0, 0, 0, 0, 1279")))
      << p.strut.toStdString();

  Write_Setting(inst.Settings(), QStringLiteral("General"), QStringLiteral("DownloaderPosition"),
                QStringLiteral("Top"));
  p = Run_Bar(x, inst, 0);
  EXPECT_EQ(p.y, 0);
  EXPECT_TRUE(p.strut.contains(QStringLiteral("= 0, 0, 72, 0, 0, 0, 0, 0, 0, 1279, 0, 0")))
      << p.strut.toStdString();

  // A panel of 30 pixels already at the bottom: the bar goes above it.
  Write_Setting(inst.Settings(), QStringLiteral("General"), QStringLiteral("DownloaderPosition"),
                QStringLiteral("Bottom"));
  Test_Panel panel(x.display(), 30);
  for (QDeadlineTimer d(10000); !d.hasExpired(); QThread::msleep(50))
    if (x.Run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_WORKAREA")})
            .contains(QStringLiteral("= 0, 0, 1280, 994")))
      break;
  p = Run_Bar(x, inst, kHeight - 30 - 72);
  EXPECT_EQ(p.y, kHeight - 30 - 72);
  EXPECT_TRUE(p.strut.contains(QStringLiteral("= 0, 0, 0, 102,"))) << p.strut.toStdString();
}

TEST_F(Dock, WorkAreaShrinksByTheBar) {
  Site site;
  ASSERT_TRUE(site.ready());
  Installation inst(site);
  X_Server x(true);
  ASSERT_TRUE(x.ready());
  QProcess bar;
  QProcessEnvironment env = x.Environment();
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_.path());
  bar.setProcessEnvironment(env);
  bar.start(inst.File(QStringLiteral("Bar")), {});
  bool shrunk = false;
  for (QDeadlineTimer d(30000); !shrunk && !d.hasExpired(); QThread::msleep(50))
    shrunk = x.Run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_WORKAREA")})
                 .contains(QStringLiteral("= 0, 0, 1280, 952"));
  EXPECT_TRUE(shrunk);
  bar.terminate();
  EXPECT_TRUE(bar.waitForFinished(20000));
}

TEST_F(Dock, WithoutAWindowManagerAtTheEdgeAllTheSame) {
  Site site;
  ASSERT_TRUE(site.ready());
  Installation inst(site);
  X_Server x(false);
  ASSERT_TRUE(x.ready());
  const Placed p = Run_Bar(x, inst, kHeight - 72);
  EXPECT_EQ(p.y, kHeight - 72);
  EXPECT_EQ(p.width, kWidth);
  EXPECT_FALSE(p.strut.contains(QStringLiteral("= "))) << p.strut.toStdString();
}

}  // namespace
}  // namespace singara::bar
