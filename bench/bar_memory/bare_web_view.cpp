// The peer of the bar's memory benchmark: one QWebEngineView, 471 × 64 pixels, showing one page
// and reloading it every minute, as the bar's site browser does.
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <QUrl>
#include <QWebEngineView>

int main(int argc, char** argv) {
  if (::geteuid() == 0)
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", qgetenv("QTWEBENGINE_CHROMIUM_FLAGS") + " --no-sandbox");
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  if (argc < 2) return 2;
  QWebEngineView view;
  view.resize(471, 64);
  const QUrl url(QString::fromLocal8Bit(argv[1]));
  view.load(url);
  view.show();
  QTimer reload;
  QObject::connect(&reload, &QTimer::timeout, [&] {
    view.stop();
    view.load(url);
  });
  reload.start(60000);
  return app.exec();
}
