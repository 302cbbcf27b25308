/*
 * Fills the widget with either a web view or a plain label, chosen once in the constructor: one of
 * web_ and plain_ is set, the other stays null, and Navigate picks its path by that. Navigations
 * in the view reach BarPage, which asks the decide callback. A new window gets a short-lived
 * PopupPage that asks the same callback and hands an address that stays back to BarPage.
 */
#include "site_browser.h"

#include <QGuiApplication>
#include <QLabel>
#include <QVBoxLayout>

#if SINGARA_WEBENGINE
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#endif

namespace singara::bar {

#if SINGARA_WEBENGINE
namespace {

// A page opened for a new-window click: it decides on its first navigation and goes away.
class PopupPage : public QWebEnginePage {
 public:
  PopupPage(QWebEngineProfile* profile, SiteBrowser::Decide decide, SiteBrowser::Open open,
            std::function<void(const QUrl&)> stay, QObject* parent)
      : QWebEnginePage(profile, parent),
        decide_(std::move(decide)),
        open_(std::move(open)),
        stay_(std::move(stay)) {}

 protected:
  // Returns false whatever the decision, so the popup itself loads nothing; decide_ is told of a
  // user click whatever the navigation type.
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
    switch (decide_(url.toString(), true)) {
      case Navigation::kOpenOutside:
        open_(url.toString());
        break;
      case Navigation::kStay:
        stay_(url);
        break;
      case Navigation::kRefuse:
        break;
    }
    // Deferred because the engine is still inside a call on this page; deleting it directly would
    // pull the object from under its caller.
    deleteLater();
    return false;
  }

 private:
  SiteBrowser::Decide decide_;
  SiteBrowser::Open open_;
  std::function<void(const QUrl&)> stay_;
};

class BarPage : public QWebEnginePage {
 public:
  BarPage(SiteBrowser::Decide decide, SiteBrowser::Open open, QObject* parent)
      : QWebEnginePage(parent), decide_(std::move(decide)), open_(std::move(open)) {}

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool main_frame) override {
    // A frame's own loads pass unasked, but a link clicked inside a frame still goes to decide_.
    if (!main_frame && type != NavigationTypeLinkClicked) return true;
    switch (decide_(url.toString(), type == NavigationTypeLinkClicked)) {
      case Navigation::kStay:
        return true;
      case Navigation::kOpenOutside:
        open_(url.toString());
        return false;
      case Navigation::kRefuse:
        return false;
    }
    return false;
  }
  QWebEnginePage* createWindow(WebWindowType) override {
    // As the parent, this page outlives the popup, which keeps the captured pointer valid. On
    // kStay, load(url) comes back through acceptNavigationRequest as a non-click, so decide_ is
    // asked again with false.
    return new PopupPage(
        profile(), decide_, open_, [this](const QUrl& url) { load(url); }, this);
  }

 private:
  SiteBrowser::Decide decide_;
  SiteBrowser::Open open_;
};

}  // namespace
#endif

SiteBrowser::SiteBrowser(Decide decide, Open open_outside, QWidget* parent)
    : QWidget(parent), decide_(std::move(decide)), open_(std::move(open_outside)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
#if SINGARA_WEBENGINE
  if (QGuiApplication::platformName() != QLatin1String("offscreen") &&
      QGuiApplication::platformName() != QLatin1String("minimal")) {
    auto* view = new QWebEngineView(this);
    // The page holds its own copies of both callbacks and is deleted with the view.
    view->setPage(new BarPage(decide_, open_, view));
    view->setContextMenuPolicy(Qt::NoContextMenu);
    view->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(view);
    web_ = view;
    return;
  }
#endif
  plain_ = new QLabel(this);
  plain_->setStyleSheet(QStringLiteral("background: rgb(255, 255, 255);"));
  plain_->setWordWrap(true);
  layout->addWidget(plain_);
}

void SiteBrowser::Navigate(const QString& url) {
#if SINGARA_WEBENGINE
  // With the label in use web_ is null, the cast gives null too, and the text is set below.
  if (auto* view = qobject_cast<QWebEngineView*>(web_)) {
    view->stop();
    view->load(QUrl(url));
    return;
  }
#endif
  if (plain_) plain_->setText(url);
}

}  // namespace singara::bar
