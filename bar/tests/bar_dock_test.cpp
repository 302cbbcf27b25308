// The bar on a real X server (Xvfb): its window type, the strut on either edge, the work area
// under openbox with a panel already at the bottom, the plain edge without a window manager, a
// screen that changes its size (Xephyr, whose screen xrandr can resize), a real click on
// ImageLocation (xdotool) and a full-screen window over the bar. The X properties are read back
// with xprop and xwininfo. Skipped where Xvfb is missing.
#include <xcb/xcb.h>

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <algorithm>
#include <cstring>
#include <functional>

#include "bar_fixture.h"

namespace singara::bar {
namespace {

using testing::Installation;
using testing::Site;

constexpr int kWidth = 1280, kHeight = 1024;
constexpr int kMaxWidth = 1600, kMaxHeight = 1200;  // the resizable screen's largest size

// Starts an X server with -displayfd on `env` and gives its display name, "" when it did not come up.
// The server does not reset when its last client leaves: a client connecting at that moment (the
// next xprop, the bar itself) could be dropped.
QString StartServer(QProcess& server, const QString& program, const QStringList& args,
                    const QProcessEnvironment& env) {
  server.setProcessEnvironment(env);
  server.setProgram(program);
  server.setArguments(
      QStringList{QStringLiteral("-displayfd"), QStringLiteral("1")} + args +
      QStringList{QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset")});
  server.start();
  QByteArray out;
  for (QDeadlineTimer d(20000);
       !out.contains('\n') && !d.hasExpired() && server.state() != QProcess::NotRunning;) {
    server.waitForReadyRead(100);
    out += server.readAllStandardOutput();
  }
  return out.contains('\n') ? u':' + QString::fromLatin1(out.trimmed()) : QString();
}

class XServer {
 public:
  // `resizable`: the screen can change its size (xrandr -s), as Xvfb's cannot: an Xephyr screen
  // on an Xvfb of its own.
  explicit XServer(bool window_manager, bool resizable = false) {
    testing::EnsureApp();
    const QString size = QStringLiteral("%1x%2").arg(kWidth).arg(kHeight);
    if (resizable) {
      const QString host = StartServer(host_, QStringLiteral("Xvfb"),
                                       {QStringLiteral("-screen"), QStringLiteral("0"),
                                        QStringLiteral("%1x%2x24").arg(kMaxWidth).arg(kMaxHeight)},
                                       QProcessEnvironment::systemEnvironment());
      if (host.isEmpty()) return;
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      env.insert(QStringLiteral("DISPLAY"), host);
      display_ = StartServer(xvfb_, QStringLiteral("Xephyr"),
                             {QStringLiteral("-screen"), size, QStringLiteral("-resizeable")}, env);
    } else {
      display_ = StartServer(xvfb_, QStringLiteral("Xvfb"),
                             {QStringLiteral("-screen"), QStringLiteral("0"), size + QStringLiteral("x24")},
                             QProcessEnvironment::systemEnvironment());
    }
    if (display_.isEmpty()) return;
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
  ~XServer() {
    for (QProcess* p : {&wm_, &xvfb_, &host_}) {
      if (p->state() == QProcess::NotRunning) continue;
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
  QProcess host_, xvfb_, wm_;
  QString display_;
};

// A window of the test's own, over a connection of its own; gone with the object.
class OwnWindow {
 public:
  OwnWindow(const QString& display, int x, int y, int width, int height) {
    c_ = xcb_connect(display.toLatin1().constData(), nullptr);
    xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    window_ = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, s->root, static_cast<int16_t>(x),
                      static_cast<int16_t>(y), static_cast<uint16_t>(width), static_cast<uint16_t>(height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual, 0, nullptr);
  }
  ~OwnWindow() { xcb_disconnect(c_); }
  OwnWindow(const OwnWindow&) = delete;
  OwnWindow& operator=(const OwnWindow&) = delete;
  uint32_t id() const { return window_; }

 protected:
  xcb_atom_t Atom(const char* name) {
    auto* r = xcb_intern_atom_reply(
        c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r->atom;
    std::free(r);
    return a;
  }
  // `property` holds the one atom `value`.
  void SetAtom(const char* property, const char* value) {
    const xcb_atom_t a = Atom(value);
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, Atom(property), XCB_ATOM_ATOM, 32, 1, &a);
  }
  void Map() {
    xcb_map_window(c_, window_);
    xcb_flush(c_);
  }
  xcb_connection_t* c_;
  xcb_window_t window_;
};

// A panel of `height` pixels docked at the bottom.
class TestPanel : public OwnWindow {
 public:
  TestPanel(const QString& display, int height) : OwnWindow(display, 0, kHeight - height, kWidth, height) {
    SetAtom("_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DOCK");
    uint32_t strut[12] = {0, 0, 0, static_cast<uint32_t>(height), 0, 0, 0, 0, 0, 0, 0, kWidth - 1};
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, Atom("_NET_WM_STRUT_PARTIAL"), XCB_ATOM_CARDINAL,
                        32, 12, strut);
    Map();
  }
};

// A plain window that asks to be full-screen (_NET_WM_STATE_FULLSCREEN).
class FullScreenWindow : public OwnWindow {
 public:
  explicit FullScreenWindow(const QString& display) : OwnWindow(display, 0, 0, 400, 300) {
    SetAtom("_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN");
    const char name[] = "Test Full Screen";
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        sizeof name - 1, name);
    Map();
  }
};

struct Placed {
  int x = -1, y = -1, width = -1, height = -1;
  uint32_t id = 0;
  QString type, strut, workarea;
};

// The bar's window as the X server has it: "" fields when it is not viewable.
Placed ReadBack(const XServer& x) {
  Placed p;
  static const QRegularExpression kX(QStringLiteral("Absolute upper-left X:\\s+(-?\\d+)"));
  static const QRegularExpression kY(QStringLiteral("Absolute upper-left Y:\\s+(-?\\d+)"));
  static const QRegularExpression kW(QStringLiteral("Width:\\s+(\\d+)"));
  static const QRegularExpression kH(QStringLiteral("Height:\\s+(\\d+)"));
  const QString info =
      x.Run(QStringLiteral("xwininfo"), {QStringLiteral("-name"), QStringLiteral("SingaraDownloader")});
  if (!info.contains(QStringLiteral("IsViewable"))) return p;
  p.x = kX.match(info).captured(1).toInt();
  p.y = kY.match(info).captured(1).toInt();
  p.width = kW.match(info).captured(1).toInt();
  p.height = kH.match(info).captured(1).toInt();
  static const QRegularExpression kId(QStringLiteral("Window id: (0x[0-9a-f]+)"));
  p.id = kId.match(info).captured(1).toUInt(nullptr, 16);
  p.type = x.Run(QStringLiteral("xprop"), {QStringLiteral("-name"), QStringLiteral("SingaraDownloader"),
                                           QStringLiteral("_NET_WM_WINDOW_TYPE")});
  p.strut = x.Run(QStringLiteral("xprop"), {QStringLiteral("-name"), QStringLiteral("SingaraDownloader"),
                                            QStringLiteral("_NET_WM_STRUT_PARTIAL")});
  p.workarea = x.Run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_WORKAREA")});
  return p;
}

// Reads the bar back until `done` holds or a generous deadline passes; the last reading.
Placed WaitFor(const XServer& x, const std::function<bool(const Placed&)>& done) {
  Placed p;
  for (QDeadlineTimer d(30000); !d.hasExpired(); QThread::msleep(50)) {
    p = ReadBack(x);
    if (done(p)) break;
  }
  return p;
}

class Dock : public ::testing::Test {
 protected:
  void SetUp() override {
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) GTEST_SKIP() << "no Xvfb";
  }
  void StartBar(const XServer& x, const Installation& inst) {
    QProcessEnvironment env = x.Environment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_.path());
    // On a real display Qt loads D-Bus and input plugins, and the site browser Chromium, whose
    // process-wide allocations a sanitizer build counts as leaks at the end; the bar's own are
    // checked by the process tests under Qt's offscreen platform.
    env.insert(QStringLiteral("LSAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    // The browser's own teardown (QWebEnginePage's private part) frees some of its objects with a
    // size other than the one they were made with, which a sanitizer build reports at the end.
    const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               (asan.isEmpty() ? QString() : asan + u':') + QStringLiteral("new_delete_type_mismatch=0"));
    bar_.setProcessEnvironment(env);
    bar_.start(inst.File(QStringLiteral("Bar")), {});
  }
  // SIGTERM: the bar ends normally.
  void EndBar() {
    bar_.terminate();
    EXPECT_TRUE(bar_.waitForFinished(20000));
    EXPECT_EQ(bar_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(bar_.exitCode(), 0) << bar_.readAllStandardError().right(3000).toStdString();
  }
  // Starts Bar on `x`, waits for its window to be shown at `expected_y`, reads it back, ends it.
  Placed RunBar(const XServer& x, const Installation& inst, int expected_y) {
    StartBar(x, inst);
    const Placed p = WaitFor(x, [&](const Placed& q) { return q.y == expected_y; });
    EndBar();
    return p;
  }
  QTemporaryDir runtime_;
  QProcess bar_;
};

TEST_F(Dock, DockedUnderOpenboxOnEitherEdgeAndBesideAPanel) {
  Site site;
  ASSERT_TRUE(site.ready());
  Installation inst(site);
  XServer x(true);
  ASSERT_TRUE(x.ready());
  Placed p = RunBar(x, inst, kHeight - 72);
  EXPECT_EQ(p.y, kHeight - 72);
  EXPECT_EQ(p.width, kWidth);
  EXPECT_EQ(p.height, 72);
  EXPECT_TRUE(p.type.contains(QStringLiteral("_NET_WM_WINDOW_TYPE_DOCK"))) << p.type.toStdString();
  EXPECT_TRUE(p.strut.contains(QStringLiteral("= 0, 0, 0, 72, 0, 0, 0, 0, 0, 0, 0, 1279")))
      << p.strut.toStdString();

  Write_Setting(inst.Settings(), QStringLiteral("General"), QStringLiteral("DownloaderPosition"),
                QStringLiteral("Top"));
  p = RunBar(x, inst, 0);
  EXPECT_EQ(p.y, 0);
  EXPECT_TRUE(p.strut.contains(QStringLiteral("= 0, 0, 72, 0, 0, 0, 0, 0, 0, 1279, 0, 0")))
      << p.strut.toStdString();

  // A panel of 30 pixels already at the bottom: the bar goes above it.
  Write_Setting(inst.Settings(), QStringLiteral("General"), QStringLiteral("DownloaderPosition"),
                QStringLiteral("Bottom"));
  TestPanel panel(x.display(), 30);
  for (QDeadlineTimer d(10000); !d.hasExpired(); QThread::msleep(50))
    if (x.Run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_WORKAREA")})
            .contains(QStringLiteral("= 0, 0, 1280, 994")))
      break;
  p = RunBar(x, inst, kHeight - 30 - 72);
  EXPECT_EQ(p.y, kHeight - 30 - 72);
  EXPECT_TRUE(p.strut.contains(QStringLiteral("= 0, 0, 0, 102,"))) << p.strut.toStdString();
}

TEST_F(Dock, WorkAreaShrinksByTheBar) {
  Site site;
  ASSERT_TRUE(site.ready());
  Installation inst(site);
  XServer x(true);
  ASSERT_TRUE(x.ready());
  StartBar(x, inst);
  bool shrunk = false;
  for (QDeadlineTimer d(30000); !shrunk && !d.hasExpired(); QThread::msleep(50))
    shrunk = x.Run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_WORKAREA")})
                 .contains(QStringLiteral("= 0, 0, 1280, 952"));
  EXPECT_TRUE(shrunk);
  EndBar();
}

TEST_F(Dock, WithoutAWindowManagerAtTheEdgeAllTheSame) {
  Site site;
  ASSERT_TRUE(site.ready());
  Installation inst(site);
  XServer x(false);
  ASSERT_TRUE(x.ready());
  const Placed p = RunBar(x, inst, kHeight - 72);
  EXPECT_EQ(p.y, kHeight - 72);
  EXPECT_EQ(p.width, kWidth);
  EXPECT_FALSE(p.strut.contains(QStringLiteral("= "))) << p.strut.toStdString();
}

// The screen changes its size (xrandr): the bar docks again across the whole new width at its
// edge, and its strut follows.
TEST_F(Dock, ScreenResizeDocksAgainFullWidthAtItsEdge) {
  if (QStandardPaths::findExecutable(QStringLiteral("Xephyr")).isEmpty()) GTEST_SKIP() << "no Xephyr";
  Site site;
  ASSERT_TRUE(site.ready());
  Installation inst(site);
  XServer x(true, true);
  ASSERT_TRUE(x.ready());
  StartBar(x, inst);
  Placed p = WaitFor(x, [](const Placed& q) { return q.y == kHeight - 72 && q.width == kWidth; });
  EXPECT_EQ(p.y, kHeight - 72);
  for (const auto& [w, h] : {std::pair{kMaxWidth, kMaxHeight}, std::pair{1024, 768}}) {
    SCOPED_TRACE(w);
    x.Run(QStringLiteral("xrandr"), {QStringLiteral("-s"), QStringLiteral("%1x%2").arg(w).arg(h)});
    const QString strut = QStringLiteral("= 0, 0, 0, 72, 0, 0, 0, 0, 0, 0, 0, %1").arg(w - 1);
    p = WaitFor(x, [&](const Placed& q) {
      return q.x == 0 && q.y == h - 72 && q.width == w && q.strut.contains(strut);
    });
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, h - 72);
    EXPECT_EQ(p.width, w);
    EXPECT_EQ(p.height, 72);
    EXPECT_TRUE(p.strut.contains(strut)) << p.strut.toStdString();
  }
  EndBar();
}

// A real click (XTest) on ImageLocation moves the bar to the other edge and writes the setting;
// a second click brings it back.
TEST_F(Dock, ClickOnImageLocationMovesTheBarToTheOtherEdge) {
  if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) GTEST_SKIP() << "no xdotool";
  Site site;
  ASSERT_TRUE(site.ready());
  Installation inst(site);
  XServer x(true);
  ASSERT_TRUE(x.ready());
  StartBar(x, inst);
  int y = kHeight - 72;
  Placed p = WaitFor(x, [&](const Placed& q) { return q.y == y && q.width == kWidth; });
  ASSERT_EQ(p.y, y);
  for (const char* edge : {"Top", "Bottom"}) {
    SCOPED_TRACE(edge);
    // The middle column, first row: W − 560 twips − 4 pixels, 4 pixels down; the icon's middle.
    // The move writes the setting first thing; a click that came before the window took input
    // writes nothing and is given again.
    const int icon_x = kWidth - 560 / 15 - 4 + 8, icon_y = y + 4 + 8;
    const auto position = [&] {
      return Read_Setting(inst.Settings(), QStringLiteral("General"), QStringLiteral("DownloaderPosition"),
                          QString());
    };
    bool taken = false;
    for (int attempt = 0; attempt < 5 && !taken; ++attempt) {
      x.Run(QStringLiteral("xdotool"),
            {QStringLiteral("mousemove"), QString::number(icon_x), QString::number(icon_y),
             QStringLiteral("click"), QStringLiteral("1")});
      for (QDeadlineTimer d(15000); !(taken = position() == QLatin1String(edge)) && !d.hasExpired();)
        QThread::msleep(50);
    }
    EXPECT_TRUE(taken);
    y = QLatin1String(edge) == QLatin1String("Top") ? 0 : kHeight - 72;
    p = WaitFor(x, [&](const Placed& q) { return q.y == y && q.width == kWidth; });
    EXPECT_EQ(p.y, y);
    EXPECT_TRUE(
        p.strut.contains(y == 0 ? QStringLiteral("= 0, 0, 72, 0,") : QStringLiteral("= 0, 0, 0, 72,")))
        << p.strut.toStdString();
    EXPECT_EQ(position(), QString::fromLatin1(edge));
  }
  EndBar();
}

// A full-screen window covers the bar (it stands above it and over its strip) while it is up; once
// it is gone the bar is on top at its edge again, its edge still reserved.
TEST_F(Dock, FullScreenWindowCoversTheBarWhileItIsUp) {
  Site site;
  ASSERT_TRUE(site.ready());
  Installation inst(site);
  XServer x(true);
  ASSERT_TRUE(x.ready());
  StartBar(x, inst);
  const Placed bar = WaitFor(x, [](const Placed& q) { return q.y == kHeight - 72 && q.width == kWidth; });
  ASSERT_EQ(bar.y, kHeight - 72);
  // The clients bottom to top.
  const auto stacking = [&] {
    std::vector<uint32_t> ids;
    const QString line = x.Run(QStringLiteral("xprop"),
                               {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST_STACKING")});
    static const QRegularExpression kId(QStringLiteral("0x[0-9a-f]+"));
    for (auto it = kId.globalMatch(line.section(u'#', 1)); it.hasNext();)
      ids.push_back(it.next().captured().toUInt(nullptr, 16));
    return ids;
  };
  const auto above_bar = [&](uint32_t id) {
    const std::vector<uint32_t> ids = stacking();
    const auto a = std::find(ids.begin(), ids.end(), id), b = std::find(ids.begin(), ids.end(), bar.id);
    return a != ids.end() && b != ids.end() && a > b;
  };
  {
    FullScreenWindow full(x.display());
    QString info;
    bool covers = false;
    for (QDeadlineTimer d(30000); !covers && !d.hasExpired(); QThread::msleep(50)) {
      info = x.Run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(full.id())});
      covers = info.contains(QStringLiteral("Absolute upper-left Y:  0")) &&
               info.contains(QStringLiteral("Height: %1").arg(kHeight)) &&
               info.contains(QStringLiteral("Width: %1").arg(kWidth)) && above_bar(full.id());
    }
    EXPECT_TRUE(covers) << info.toStdString();
  }
  bool back = false;
  for (QDeadlineTimer d(30000); !back && !d.hasExpired(); QThread::msleep(50)) {
    const std::vector<uint32_t> ids = stacking();
    back = !ids.empty() && ids.back() == bar.id;
  }
  EXPECT_TRUE(back);
  const Placed after = ReadBack(x);
  EXPECT_EQ(after.y, kHeight - 72);
  EXPECT_TRUE(after.workarea.contains(QStringLiteral("= 0, 0, 1280, 952"))) << after.workarea.toStdString();
  EndBar();
}

}  // namespace
}  // namespace singara::bar
