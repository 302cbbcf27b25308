// BarForm: the downloader's bar window, thin over Bar_Logic.
//
// A frameless strip 72 pixels high across the screen at the top or bottom edge, kept above other
// windows and out of the taskbar, titled "SingaraDownloader". It shows the site browser's place,
// the three status lines, the two progress bars and the seven icons, takes dropped links (text,
// else a uri-list's first URL), Ctrl+V and "Вставить ссылку" from its context menu, and hands
// every click to the logic. It is the logic's Bar_View.
#pragma once

#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QToolButton>
#include <QWidget>
#include <functional>
#include <memory>

#include "Bar_Logic.h"
#include "Site_Browser.h"
#include "app_bar.h"
#include "bar_ports.h"

namespace singara::bar {

class Icon_Button;

class BarForm : public QWidget, public Bar_View {
 public:
  BarForm();
  void Attach(Bar_Logic* logic) { logic_ = logic; }

  // Bar_View.
  void Set_Label(Bar_Label label, const QString& text) override;
  void Set_Progress(Bar_Progress bar, int maximum, int value) override;
  void Show_Progress(Bar_Progress bar, bool visible) override;
  void Set_Icon_Enabled(Bar_Icon icon, bool enabled) override;
  void Play_Sound(const QString& path) override;
  void Set_Banner_Timer(bool enabled) override;
  void Dock(bool at_bottom) override;
  void Show_Bar(bool visible) override;
  void Open_External(const QString& url) override;
  void Show_Bar_Page(const QString& url) override;
  void Close_Window() override;
  bool banner_timer_enabled() const { return banner_timer_enabled_; }

  // "Открыть " + the main site's host on ImageStartSite.
  void Set_Start_Site_Tip(const QString& host);

  void Show_Debug(bool on);
  // Runs the layout (on resize and on every change of lblStack).
  void Layout();

  QLabel* lblBase_Operation;
  QLabel* lblSub_Operation;
  QLabel* lblStack;
  QLabel* dbgLabelTime;
  QLabel* dbgLabelFileUrl;
  QProgressBar* ProgressBar;
  QProgressBar* ProgressBarFile;
  Site_Browser* WebBrowser1;
  Icon_Button* ImageClose;
  Icon_Button* ImageStop;
  Icon_Button* ImageInet;
  Icon_Button* ImageLocation;
  Icon_Button* ImageReload;
  Icon_Button* ImageStartSite;
  Icon_Button* ImageRepair;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void Paste();
  Icon_Button* Make_Icon(const QString& name, const QString& stem, const QString& tip,
                         std::function<void()> click);
  Bar_Logic* logic_ = nullptr;
  bool at_bottom_ = true;
  bool closing_ = false;
  std::unique_ptr<AppBar> app_bar_;
  bool app_bar_tried_ = false;
  bool prepared_ = false;
  bool banner_timer_enabled_ = true;
  QTimer* TimerAdvert = nullptr;
  QString bar_page_;
};

// An icon of the bar: a 16-pixel button with three pictures keyed stem + 1/2/3.
class Icon_Button : public QToolButton {
 public:
  Icon_Button(const QString& stem, QWidget* parent);
  void Set_Stem(const QString& stem);
  void Show_Picture(int n);  // 1 normal, 2 hover, 3 pressed
  int picture() const { return picture_; }

 protected:
  void enterEvent(QEnterEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QString stem_;
  int picture_ = 1;
};

// The picture keyed `key` ("IconClose1" … "IconRepair3", "IconUp1", "IconDown2", …).
QPixmap Icon_Picture(const QString& key);

}  // namespace singara::bar
