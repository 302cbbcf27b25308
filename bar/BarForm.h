// BarForm: the downloader's bar window, thin over BarLogic.
//
// A frameless strip 72 pixels high across the screen at the top or bottom edge, kept above other
// windows and out of the taskbar, titled "SingaraDownloader". It shows the site browser's place,
// the three status lines, the two progress bars and the seven icons, takes dropped links (text,
// else a uri-list's first URL), Ctrl+V and "Вставить ссылку" from its context menu, and hands
// every click to the logic. It is the logic's BarView.
#pragma once

#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QToolButton>
#include <QWidget>
#include <functional>
#include <memory>

#include "app_bar.h"
#include "bar_logic.h"
#include "bar_ports.h"
#include "site_browser.h"

namespace singara::bar {

class IconButton;

class BarForm : public QWidget, public BarView {
 public:
  BarForm();
  void Attach(BarLogic* logic) { logic_ = logic; }

  // BarView.
  void SetLabel(BarLabel label, const QString& text) override;
  void SetProgress(BarProgress bar, int maximum, int value) override;
  void ShowProgress(BarProgress bar, bool visible) override;
  void SetIconEnabled(BarIcon icon, bool enabled) override;
  void PlaySound(const QString& path) override;
  void SetBannerTimer(bool enabled) override;
  void Dock(bool at_bottom) override;
  void ShowBar(bool visible) override;
  void OpenExternal(const QString& url) override;
  void ShowBarPage(const QString& url) override;
  void CloseWindow() override;
  bool banner_timer_enabled() const { return banner_timer_enabled_; }

  // "Открыть " + the main site's host on ImageStartSite.
  void SetStartSiteTip(const QString& host);

  void ShowDebug(bool on);
  // Runs the layout (on resize and on every change of lblStack).
  void Layout();

  QLabel* lblBase_Operation;
  QLabel* lblSub_Operation;
  QLabel* lblStack;
  QLabel* dbgLabelTime;
  QLabel* dbgLabelFileUrl;
  QProgressBar* ProgressBar;
  QProgressBar* ProgressBarFile;
  SiteBrowser* WebBrowser1;
  IconButton* ImageClose;
  IconButton* ImageStop;
  IconButton* ImageInet;
  IconButton* ImageLocation;
  IconButton* ImageReload;
  IconButton* ImageStartSite;
  IconButton* ImageRepair;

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
  IconButton* MakeIcon(const QString& name, const QString& stem, const QString& tip,
                       std::function<void()> click);
  BarLogic* logic_ = nullptr;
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
class IconButton : public QToolButton {
 public:
  IconButton(const QString& stem, QWidget* parent);
  void SetStem(const QString& stem);
  void ShowPicture(int n);  // 1 normal, 2 hover, 3 pressed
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
QPixmap IconPicture(const QString& key);

}  // namespace singara::bar
