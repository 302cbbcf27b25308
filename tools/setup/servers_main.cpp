// singara-servers: lists the song servers of an installation and switches them on and off.
//
//   singara-servers FOLDER list           one row a line: digit, on/off, address, description
//   singara-servers FOLDER on DIGIT       the server is followed (Поддерживать = yes)
//   singara-servers FOLDER off DIGIT      the server is not followed
//   singara-servers FOLDER address DIGIT URL   the server's root address (http://host:port/)
//
// Works through the song base's downloader account. Exit status 0 on success, 1 on failure (an
// unknown digit, a base that does not open: the message on stderr), 2 for wrong usage.
#include <QCoreApplication>
#include <QDir>
#include <QStringList>
#include <QUrl>
#include <cstdio>

#include "installation_builder.h"
#include "jet/status.h"

using namespace singara::setup;

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: singara-servers FOLDER list\n"
               "       singara-servers FOLDER on|off DIGIT\n"
               "       singara-servers FOLDER address DIGIT URL\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments().mid(1);
  if (args.size() < 2) return Usage();
  const QString folder = QDir::cleanPath(QDir(args[0]).absolutePath());
  const QString& command = args[1];
  try {
    if (command == QLatin1String("list") && args.size() == 2) {
      for (const ServerRow& r : ListServers(folder))
        std::printf("%d %s %s %s\n", r.digit, r.followed ? "on" : "off", r.address.toLocal8Bit().constData(),
                    r.description.toLocal8Bit().constData());
      return 0;
    }
    if ((command == QLatin1String("on") || command == QLatin1String("off")) && args.size() == 3) {
      bool ok = false;
      const int digit = args[2].toInt(&ok);
      if (!ok || digit < 0 || digit > 9 || args[2].size() != 1) return Usage();
      if (!SetServerFollowed(folder, digit, command == QLatin1String("on"))) {
        std::fprintf(stderr, "singara-servers: the song base has no server %d\n", digit);
        return 1;
      }
      std::printf("server %d %s\n", digit, command == QLatin1String("on") ? "followed" : "not followed");
      return 0;
    }
    if (command == QLatin1String("address") && args.size() == 4) {
      bool ok = false;
      const int digit = args[2].toInt(&ok);
      if (!ok || digit < 0 || digit > 9 || args[2].size() != 1) return Usage();
      const QUrl url(args[3], QUrl::StrictMode);
      if (!url.isValid() || url.scheme() != QLatin1String("http") || url.host().isEmpty() ||
          !args[3].endsWith(u'/')) {
        std::fprintf(stderr, "singara-servers: not a root address http://host[:port]/: %s\n",
                     args[3].toLocal8Bit().constData());
        return 2;
      }
      if (!SetServerAddress(folder, digit, args[3])) {
        std::fprintf(stderr, "singara-servers: the song base has no server %d\n", digit);
        return 1;
      }
      std::printf("server %d at %s\n", digit, args[3].toLocal8Bit().constData());
      return 0;
    }
  } catch (const jet::Error& e) {
    std::fprintf(stderr, "singara-servers: %s: error %d: %s\n", folder.toLocal8Bit().constData(), e.number(),
                 e.what());
    return 1;
  }
  return Usage();
}
