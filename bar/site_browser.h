// WebBrowser1: the bar's site browser.
//
// With Qt WebEngine (and a real display) a QWebEngineView whose page asks `decide` before every
// navigation (acceptNavigationRequest), new-window clicks included: the banner's clicks go to
// `open_outside`, refused targets go nowhere, everything else stays in the bar. Without it (a
// build without Qt WebEngine, or Qt's offscreen platform) a plain label naming the page stands
// in; downloading never depends on the page.
#pragma once

#include <QLabel>
#include <QWidget>
#include <functional>

#include "navigation.h"

namespace singara::bar {

class SiteBrowser : public QWidget {
 public:
  using Decide = std::function<Navigation(const QString& url, bool user_click)>;
  using Open = std::function<void(const QString& url)>;

  SiteBrowser(Decide decide, Open open_outside, QWidget* parent);
  // The program's own navigation (the bar page); a running one is stopped first.
  void Navigate(const QString& url);
  // True when a real browser shows the page.
  bool IsWeb() const { return web_ != nullptr; }

 private:
  QWidget* web_ = nullptr;
  QLabel* plain_ = nullptr;
  Decide decide_;
  Open open_;
};

}  // namespace singara::bar
