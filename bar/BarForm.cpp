/*
 * Draws the downloader's strip window with Qt widgets and turns user input into calls on the
 * attached logic object. The constructor builds the child widgets once; Layout places them from
 * the current width and runs again on a resize, on docking and when the queue line changes. Input
 * leaves through logic_, which is null until Attach is called, so the handlers test it first.
 * Output comes back through the Bar_View setters, which work on the widgets. Dock picks the screen
 * edge, and Close_Window sets closing_, after which Dock does nothing and a close event is
 * accepted.
 */
#include "BarForm.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QProcess>
#include <QScreen>
#include <QShortcut>
#include <QStandardPaths>

namespace singara::bar {

namespace {

constexpr int kHeight = 72;
// Divides the positions below in integer arithmetic, so fractions are dropped: 7065 / 15 is 471
// pixels and 260 / 15 is 17.
constexpr int kTwips = 15;  // twips per pixel

const QColor kBackground(115, 115, 225);
// The colours run from the outermost pixel ring inward: index k is the ring k pixels from the edge
// in paintEvent, whose loop reads four entries of both arrays.
const QColor kLight[4] = {{200, 200, 240}, {184, 184, 240}, {160, 160, 232}, {136, 136, 224}};
const QColor kDark[4] = {{8, 8, 80}, {32, 32, 112}, {56, 56, 144}, {88, 88, 184}};

QLabel* Status_Label(QWidget* parent, const QString& name) {
  auto* l = new QLabel(parent);
  l->setObjectName(name);
  QFont f(QStringLiteral("Arial"));
  f.setPointSize(12);
  l->setFont(f);
  l->setStyleSheet(QStringLiteral("color: rgb(255, 255, 255); background: transparent;"));
  // The bar beneath gets the mouse events, so its mouseMoveEvent can reset the icons while the
  // pointer is over a label.
  l->setAttribute(Qt::WA_TransparentForMouseEvents);
  return l;
}

}  // namespace

// Splits the key into a stem and its last character: "IconStop3" gives "IconStop" and 3. The digit
// picks the ink, the stem picks the shape, and an unknown stem leaves the picture transparent. The
// key must not be empty, because back() needs a last character.
QPixmap Icon_Picture(const QString& key) {
  const QString stem = key.chopped(1);
  const int n = key.back().digitValue();
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor ink = n == 1 ? QColor(255, 255, 255) : n == 2 ? QColor(255, 230, 90) : QColor(255, 160, 40);
  // The pressed picture is shifted one pixel right and down, so the icon seems to sink.
  if (n == 3) p.translate(1, 1);
  p.setPen(QPen(ink, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  if (stem == QLatin1String("IconClose")) {
    p.drawLine(3, 3, 12, 12);
    p.drawLine(12, 3, 3, 12);
  } else if (stem == QLatin1String("IconStop")) {
    p.fillRect(3, 3, 10, 10, ink);
  } else if (stem == QLatin1String("IconInet")) {
    p.drawEllipse(2, 2, 11, 11);
    p.drawLine(2, 8, 13, 8);
    p.drawEllipse(5, 2, 5, 11);
  } else if (stem == QLatin1String("IconUp") || stem == QLatin1String("IconDown")) {
    QPainterPath t;
    if (stem == QLatin1String("IconUp")) {
      t.moveTo(8, 2);
      t.lineTo(14, 13);
      t.lineTo(2, 13);
    } else {
      t.moveTo(2, 3);
      t.lineTo(14, 3);
      t.lineTo(8, 14);
    }
    t.closeSubpath();
    p.fillPath(t, ink);
  } else if (stem == QLatin1String("IconReload")) {
    // QPainter counts angles in sixteenths of a degree, counter-clockwise from three o'clock: the
    // arc starts at 60 degrees and spans 280, which leaves a gap of 80 beside the arrowhead.
    p.drawArc(3, 3, 10, 10, 60 * 16, 280 * 16);
    p.drawLine(11, 2, 12, 5);
    p.drawLine(12, 5, 9, 6);
  } else if (stem == QLatin1String("IconSiteStart")) {
    QPainterPath h;
    h.moveTo(2, 8);
    h.lineTo(8, 2);
    h.lineTo(14, 8);
    p.drawPath(h);
    p.drawRect(4, 8, 8, 6);
  } else if (stem == QLatin1String("IconRepair")) {
    p.drawLine(8, 2, 8, 14);
    p.drawLine(2, 8, 14, 8);
    p.drawEllipse(4, 4, 8, 8);
  }
  return pm;
}

Icon_Button::Icon_Button(const QString& stem, QWidget* parent) : QToolButton(parent), stem_(stem) {
  setAutoRaise(true);
  setIconSize(QSize(16, 16));
  setFixedSize(16, 16);
  setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
  // Tab can reach the icon, but a click on it does not take the keyboard focus.
  setFocusPolicy(Qt::TabFocus);
  Show_Picture(1);
}

// Keeps the current picture number, so an icon whose shape changes under the pointer stays in its
// hover look.
void Icon_Button::Set_Stem(const QString& stem) {
  stem_ = stem;
  Show_Picture(picture_);
}

// The number is recorded because Set_Stem redraws with it and BarForm::mouseMoveEvent uses it to
// find icons that are not in their normal look.
void Icon_Button::Show_Picture(int n) {
  picture_ = n;
  setIcon(QIcon(Icon_Picture(stem_ + QString::number(n))));
}

// The way back to picture 1 is BarForm::mouseMoveEvent, which runs once the pointer moves over the
// bar itself.
void Icon_Button::enterEvent(QEnterEvent* event) {
  Show_Picture(2);
  QToolButton::enterEvent(event);
}

void Icon_Button::mousePressEvent(QMouseEvent* event) {
  Show_Picture(3);
  QToolButton::mousePressEvent(event);
}

void Icon_Button::mouseReleaseEvent(QMouseEvent* event) {
  // Set before the base class call, since that call emits clicked() and the connected action runs
  // inside it.
  Show_Picture(2);
  QToolButton::mouseReleaseEvent(event);
}

BarForm::BarForm() {
  setWindowTitle(QStringLiteral("SingaraDownloader"));
  setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool);
  setAttribute(Qt::WA_ShowWithoutActivating, false);
  setAcceptDrops(true);
  // Without tracking, move events would arrive only while a button is held, and a hovered icon
  // would not fall back to picture 1.
  setMouseTracking(true);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, kBackground);
  setPalette(pal);
  setFixedHeight(kHeight);

  WebBrowser1 = new Site_Browser(
      [this](const QString& url, bool user_click) {
        // With no logic attached yet, a navigation is refused.
        return logic_ ? logic_->Before_Navigate(url, user_click) : Navigation::kRefuse;
      },
      [](const QString&) {},  // Before_Navigate has opened it already
      this);
  WebBrowser1->setObjectName(QStringLiteral("WebBrowser1"));
  // Gives 471 by 64 pixels at (4, 4): with four pixels above and below, it fills the 72-pixel
  // height and leaves the four bevel rings uncovered.
  WebBrowser1->setGeometry(4, 4, 7065 / kTwips, 960 / kTwips);
  TimerAdvert = new QTimer(this);
  TimerAdvert->setInterval(60000);
  connect(TimerAdvert, &QTimer::timeout, this, [this] {
    // The timer keeps ticking while the banner is switched off, and the flag only skips the
    // reload. After switching it on again, the next reload can therefore be up to a minute away.
    if (banner_timer_enabled_ && !bar_page_.isEmpty()) WebBrowser1->Navigate(bar_page_);
  });

  lblBase_Operation = Status_Label(this, QStringLiteral("lblBase_Operation"));
  lblSub_Operation = Status_Label(this, QStringLiteral("lblSub_Operation"));
  lblStack = Status_Label(this, QStringLiteral("lblStack"));
  dbgLabelTime = Status_Label(this, QStringLiteral("dbgLabelTime"));
  dbgLabelFileUrl = Status_Label(this, QStringLiteral("dbgLabelFileUrl"));
  for (QLabel* l : {dbgLabelTime, dbgLabelFileUrl}) l->setFont(QFont(QStringLiteral("Arial"), 8));
  ProgressBar = new QProgressBar(this);
  ProgressBarFile = new QProgressBar(this);
  ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
  ProgressBarFile->setObjectName(QStringLiteral("ProgressBarFile"));
  for (QProgressBar* b : {ProgressBar, ProgressBarFile}) {
    b->setTextVisible(false);
    b->hide();
  }

  // The click handlers read logic_ when they run, not when they are connected, so Attach may be
  // called after the constructor.
  ImageClose = Make_Icon(QStringLiteral("ImageClose"), QStringLiteral("IconClose"),
                         QStringLiteral("Закрыть программу"), [this] {
                           if (logic_) logic_->Close_Action();
                         });
  ImageStop = Make_Icon(QStringLiteral("ImageStop"), QStringLiteral("IconStop"),
                        QStringLiteral("Остановить загрузку"), [this] {
                          if (logic_) logic_->Stop_Action();
                        });
  ImageInet = Make_Icon(QStringLiteral("ImageInet"), QStringLiteral("IconInet"),
                        QStringLiteral("Настройки соединения"), [this] {
                          if (logic_) logic_->Proxy_Action();
                        });
  ImageLocation = Make_Icon(QStringLiteral("ImageLocation"), QStringLiteral("IconUp"),
                            QStringLiteral("Изменить положение"), [this] {
                              if (logic_) logic_->Move_Action();
                            });
  ImageReload = Make_Icon(QStringLiteral("ImageReload"), QStringLiteral("IconReload"),
                          QStringLiteral("Перезагрузить файл"), [this] {
                            if (logic_) logic_->Reload_Action();
                          });
  ImageStartSite = Make_Icon(QStringLiteral("ImageStartSite"), QStringLiteral("IconSiteStart"),
                             QStringLiteral("Открыть"), [this] {
                               if (logic_) logic_->Start_Site_Action();
                             });
  ImageRepair = Make_Icon(QStringLiteral("ImageRepair"), QStringLiteral("IconRepair"),
                          QStringLiteral("Восстановление базы"), [this] {
                            if (logic_) logic_->Repair_Action();
                          });

  auto* paste = new QShortcut(QKeySequence::Paste, this);
  connect(paste, &QShortcut::activated, this, [this] { Paste(); });
}

// The button is a child of the bar, which deletes it. `click` moves into the connection and lives
// as long as that does. The tip doubles as the accessible name because the button has no text of
// its own.
Icon_Button* BarForm::Make_Icon(const QString& name, const QString& stem, const QString& tip,
                                std::function<void()> click) {
  auto* b = new Icon_Button(stem, this);
  b->setObjectName(name);
  b->setToolTip(tip);
  b->setAccessibleName(tip);
  connect(b, &QToolButton::clicked, this, [click = std::move(click)] { click(); });
  return b;
}

void BarForm::Set_Start_Site_Tip(const QString& host) {
  ImageStartSite->setToolTip(QStringLiteral("Открыть ") + host);
  ImageStartSite->setAccessibleName(ImageStartSite->toolTip());
}

// Places the bar on the given edge. Screen changes call it again with the edge kept in at_bottom_.
// The first call also opens the AppBar and connects to the screens' signals; app_bar_tried_ keeps
// later calls from connecting a second time.
void BarForm::Dock(bool at_bottom) {
  // Once closed the bar stays off its edge: giving the edge back changes the work area, which
  // must not dock it again.
  if (closing_) return;
  at_bottom_ = at_bottom;
  // The arrow points to where a click would send the bar: up while it is docked at the bottom.
  ImageLocation->Set_Stem(at_bottom ? QStringLiteral("IconUp") : QStringLiteral("IconDown"));
  if (!app_bar_tried_) {
    app_bar_tried_ = true;
    // Only X11, Qt platform "xcb", gets an AppBar. Elsewhere app_bar_ stays null and the bar is
    // placed by plain geometry.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) app_bar_ = AppBar::Open();
    for (QScreen* screen : QGuiApplication::screens()) {
      // A changed screen or work area re-positions the bar on its edge.
      connect(screen, &QScreen::geometryChanged, this, [this] { Dock(at_bottom_); });
      connect(screen, &QScreen::availableGeometryChanged, this, [this] { Dock(at_bottom_); });
    }
  }
  if (app_bar_ && app_bar_->SupportsStruts()) {
    // winId() makes Qt create the native window if there is none yet, so the bar can be docked
    // before it is first shown.
    const auto id = static_cast<uint32_t>(winId());
    // Prepare must come once, before the first Dock of this window. prepared_ also tells
    // Close_Window that there is an edge to give back.
    if (!prepared_) {
      app_bar_->Prepare(id);
      prepared_ = true;
    }
    const BarRect r = app_bar_->Dock(id, at_bottom, kHeight);
    setGeometry(r.x, r.y, r.width, kHeight);
  } else {
    // No window manager that reserves edges: a frameless stay-on-top window at the edge.
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect r = screen ? screen->geometry() : QRect(0, 0, 800, 600);
    // QRect::bottom() is top + height - 1, hence the + 1: on a screen 1080 pixels high starting at
    // 0 it gives 1079, and the bar goes to 1080 - 72 = 1008.
    setGeometry(r.left(), at_bottom ? r.bottom() + 1 - kHeight : r.top(), r.width(), kHeight);
  }
  // A move to the other edge at the same width brings no resize event, so the layout is run here
  // as well.
  Layout();
}

void BarForm::Layout() {
  const int w = width();
  // The three icon columns are counted from the right edge. With a width of 1280 they start at
  // 1280 - 17 - 4 = 1259, 1280 - 37 - 4 = 1239 and 1280 - 57 - 4 = 1219.
  const int right = w - 260 / kTwips - 4;
  const int middle = w - 560 / kTwips - 4;
  const int left = w - 860 / kTwips - 4;
  const int rows[3] = {4, 28, 52};
  ImageClose->move(right, rows[0]);
  ImageStop->move(right, rows[1]);
  ImageInet->move(right, rows[2]);
  ImageLocation->move(middle, rows[0]);
  ImageReload->move(middle, rows[1]);
  ImageStartSite->move(middle, rows[2]);
  ImageRepair->move(left, rows[2]);
  const int label_left = 7200 / kTwips;
  // At a width of 1280 this is 1219 - 480 - 8 - 4 = 727 pixels. On a narrow bar the difference can
  // turn negative, and qMax keeps it at 0.
  const int label_width = qMax(0, left - label_left - 120 / kTwips - 4);
  lblBase_Operation->setGeometry(label_left, rows[0], label_width, 255 / kTwips);
  lblSub_Operation->setGeometry(label_left, rows[1], label_width, 255 / kTwips);
  lblStack->adjustSize();
  lblStack->move(label_left, rows[2]);
  const int bar_left = 9720 / kTwips;
  const int bar_width = qMax(0, left - bar_left - 120 / kTwips - 4);
  ProgressBar->setGeometry(bar_left, rows[2], bar_width, 135 / kTwips);
  ProgressBarFile->setGeometry(bar_left, 900 / kTwips, bar_width, 135 / kTwips);
  dbgLabelTime->move(10995 / kTwips, rows[0]);
  dbgLabelFileUrl->move(10995 / kTwips, rows[1]);
  update();
}

// Draws four nested rings that make the strip look raised: for k = 1 the ring runs from (1, 1) to
// (w - 2, 70). The dark lines come second, so they own the shared corners at the bottom left and
// top right.
void BarForm::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  QPainter p(this);
  const int w = width();
  for (int k = 0; k < 4; ++k) {
    p.setPen(kLight[k]);
    p.drawLine(k, k, w - 1 - k, k);        // top
    p.drawLine(k, k, k, kHeight - 1 - k);  // left
    p.setPen(kDark[k]);
    p.drawLine(k, kHeight - 1 - k, w - 1 - k, kHeight - 1 - k);  // bottom
    p.drawLine(w - 1 - k, k, w - 1 - k, kHeight - 1 - k);        // right
  }
}

void BarForm::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Layout();
}

void BarForm::Show_Debug(bool on) {
  dbgLabelTime->setVisible(on);
  dbgLabelFileUrl->setVisible(on);
}

void BarForm::Set_Label(Bar_Label label, const QString& text) {
  switch (label) {
    case Bar_Label::kBase_Operation:
      lblBase_Operation->setText(text);
      break;
    case Bar_Label::kSub_Operation:
      lblSub_Operation->setText(text);
      break;
    case Bar_Label::kStack:
      // A new text costs a full layout and repaint, so an unchanged one is passed over.
      if (lblStack->text() != text) {
        lblStack->setText(text);
        Layout();
      }
      break;
    case Bar_Label::kDebug_Time:
      dbgLabelTime->setText(text);
      // Layout only moves the debug labels, so their size has to follow the text here.
      dbgLabelTime->adjustSize();
      break;
    case Bar_Label::kDebug_File_Url:
      dbgLabelFileUrl->setText(text);
      dbgLabelFileUrl->adjustSize();
      break;
  }
}

// Both numbers are clamped: a maximum of -5 becomes 0, and a value of 12 with a maximum of 10
// becomes 10. With a maximum of 0 the range is 0 to 0, which Qt shows as a busy indicator.
void BarForm::Set_Progress(Bar_Progress bar, int maximum, int value) {
  QProgressBar* b = bar == Bar_Progress::kQueue ? ProgressBar : ProgressBarFile;
  b->setRange(0, qMax(0, maximum));
  b->setValue(qBound(0, value, qMax(0, maximum)));
}

void BarForm::Show_Progress(Bar_Progress bar, bool visible) {
  (bar == Bar_Progress::kQueue ? ProgressBar : ProgressBarFile)->setVisible(visible);
}

// The switch has to name each Bar_Icon value, since b is used right after it without a null test.
void BarForm::Set_Icon_Enabled(Bar_Icon icon, bool enabled) {
  Icon_Button* b = nullptr;
  switch (icon) {
    case Bar_Icon::kClose:
      b = ImageClose;
      break;
    case Bar_Icon::kStop:
      b = ImageStop;
      break;
    case Bar_Icon::kInet:
      b = ImageInet;
      break;
    case Bar_Icon::kLocation:
      b = ImageLocation;
      break;
    case Bar_Icon::kReload:
      b = ImageReload;
      break;
    case Bar_Icon::kStart_Site:
      b = ImageStartSite;
      break;
    case Bar_Icon::kRepair:
      b = ImageRepair;
      break;
  }
  b->setEnabled(enabled);
}

void BarForm::Play_Sound(const QString& path) {
  // The sound plays beside the bar; a missing player or a busy device plays nothing.
  for (const char* player : {"paplay", "aplay"}) {
    // The first player found on the search path is started detached and ends the search. Its
    // outcome is not looked at, so a failing paplay does not lead on to aplay.
    const QString program = QStandardPaths::findExecutable(QString::fromLatin1(player));
    if (program.isEmpty()) continue;
    const QStringList args = QLatin1String(player) == QLatin1String("aplay")
                                 ? QStringList{QStringLiteral("-q"), path}
                                 : QStringList{path};
    QProcess::startDetached(program, args);
    return;
  }
}

void BarForm::Set_Banner_Timer(bool enabled) { banner_timer_enabled_ = enabled; }

void BarForm::Show_Bar(bool visible) { setVisible(visible); }

void BarForm::Open_External(const QString& url) {
  // The platform's own way first; where it has none (Qt's offscreen platform), xdg-open.
  if (QDesktopServices::openUrl(QUrl(url))) return;
  const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
  if (!program.isEmpty()) QProcess::startDetached(program, {url});
}

// The address is kept for TimerAdvert, which loads it again. start() restarts the interval, so the
// first reload comes a full minute after this call.
void BarForm::Show_Bar_Page(const QString& url) {
  bar_page_ = url;
  WebBrowser1->Navigate(url);
  TimerAdvert->start();
}

void BarForm::Close_Window() {
  // Must be set before Undock, which triggers the work-area signal that is connected to Dock.
  closing_ = true;
  TimerAdvert->stop();
  hide();
  // Only a window that went through Prepare has an edge to return.
  if (app_bar_ && prepared_) app_bar_->Undock(static_cast<uint32_t>(winId()));
}

void BarForm::dragEnterEvent(QDragEnterEvent* event) {
  if (logic_ && logic_->Accepts_Drops())
    event->acceptProposedAction();
  else
    event->ignore();
}

// Qt asks again on each move, and logic_ may answer differently from the time of entry, so the
// test is repeated here.
void BarForm::dragMoveEvent(QDragMoveEvent* event) {
  if (logic_ && logic_->Accepts_Drops())
    event->acceptProposedAction();
  else
    event->ignore();
}

void BarForm::dropEvent(QDropEvent* event) {
  if (!logic_) return;
  const QMimeData* mime = event->mimeData();
  QString text;
  if (mime->hasText())
    text = mime->text();
  else if (mime->hasUrls() && !mime->urls().isEmpty())
    text = mime->urls().front().toString();
  if (text.isEmpty()) return;
  event->acceptProposedAction();
  // Only the first line goes on: "link\ntitle" hands over "link".
  logic_->Drop(text.split(u'\n').front());
}

// Unlike a drop, this hands over the whole clipboard text with all its lines.
void BarForm::Paste() {
  if (!logic_) return;
  const QString text = QApplication::clipboard()->text();
  if (!text.isEmpty()) logic_->Hand_Over(text);
}

void BarForm::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  QAction* paste = menu.addAction(QStringLiteral("Вставить ссылку"));
  paste->setShortcut(QKeySequence::Paste);
  // exec() blocks until the menu closes and returns null when it is dismissed, so then nothing is
  // pasted.
  if (menu.exec(event->globalPos()) == paste) Paste();
}

// Puts the normal picture back on icons left in their hover or pressed look. The test on picture()
// spares redrawing the others at every pointer movement.
void BarForm::mouseMoveEvent(QMouseEvent* event) {
  for (Icon_Button* b :
       {ImageClose, ImageStop, ImageInet, ImageLocation, ImageReload, ImageStartSite, ImageRepair})
    if (b->picture() != 1) b->Show_Picture(1);
  QWidget::mouseMoveEvent(event);
}

void BarForm::closeEvent(QCloseEvent* event) {
  // Alt+F4 and the window manager's close are the close icon.
  if (!closing_ && logic_) {
    // The window stays until the logic calls Close_Window, because the user may still choose to
    // return. After that closing_ is set, and a further close is accepted below.
    event->ignore();
    logic_->Close_Action();
    return;
  }
  event->accept();
}

}  // namespace singara::bar
