// singara-demo-site: the demo song site for tests and demonstrations.
//
//   singara-demo-site --port PORT [--servers K] [--songs N] [--seed S] [--newest "dd.MM.yyyy hh:mm:ss"]
//                     [--fault NAME[@PAGE][:ARG]]... [--log FILE] [--head-timeout S] [--max-connections N]
//
// Serves K song servers (1 to 9; server k has digit k) on 127.0.0.1, ports PORT to PORT + K − 1.
// With --port 0 it picks free ports. Once listening it prints one line per server,
//   listening server=1 digit=1 port=40123 url=http://127.0.0.1:40123/
// then "ready", and from then on one line per request (to --log FILE when given). SIGTERM and
// SIGINT end it cleanly with exit code 0. --head-timeout (default 10 s) bounds the wait for a
// request head, --max-connections (default 128) the connections open at once.
#include <sys/socket.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>

#include "demo_data/catalogue.h"
#include "faults.h"
#include "site_server.h"

using namespace Qt::Literals::StringLiterals;
using namespace singara::demo;

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int) {
  const char byte = 1;
  // Nothing to do when the pipe is full: a quit is already on its way.
  [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &byte, 1);
}

int usageError(const QString& message) {
  std::fprintf(stderr, "singara-demo-site: %s\n", message.toLocal8Bit().constData());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(u"singara-demo-site"_s);

  QCommandLineParser parser;
  parser.setApplicationDescription(u"Demo song site on 127.0.0.1"_s);
  parser.addHelpOption();
  const QCommandLineOption portOption(u"port"_s, u"First port (0: choose free ports)."_s, u"PORT"_s);
  const QCommandLineOption serversOption(u"servers"_s, u"Number of song servers, 1 to 9."_s, u"K"_s, u"1"_s);
  const QCommandLineOption songsOption(u"songs"_s, u"Serve a synthetic catalogue of N songs per server."_s,
                                       u"N"_s);
  const QCommandLineOption seedOption(u"seed"_s, u"Seed of the synthetic catalogue."_s, u"S"_s, u"1"_s);
  const QCommandLineOption newestOption(u"newest"_s, u"Date of newest data of every server."_s, u"DATE"_s);
  const QCommandLineOption faultOption(u"fault"_s, u"Failure switch NAME[@PAGE][:ARG]; repeatable."_s,
                                       u"FAULT"_s);
  const QCommandLineOption logOption(u"log"_s, u"Write the request log to FILE."_s, u"FILE"_s);
  const QCommandLineOption headTimeoutOption(u"head-timeout"_s, u"Seconds a request head may take."_s, u"S"_s,
                                             u"10"_s);
  const QCommandLineOption maxConnectionsOption(u"max-connections"_s, u"Connections open at once."_s, u"N"_s,
                                                u"128"_s);
  parser.addOptions({portOption, serversOption, songsOption, seedOption, newestOption, faultOption, logOption,
                     headTimeoutOption, maxConnectionsOption});
  parser.process(app);

  if (!parser.isSet(portOption)) return usageError(u"--port is required"_s);
  bool ok = false;
  const int port = parser.value(portOption).toInt(&ok);
  if (!ok || port < 0 || port > 65535) return usageError(u"bad --port"_s);
  const int servers = parser.value(serversOption).toInt(&ok);
  if (!ok || servers < 1 || servers > 9) return usageError(u"--servers takes 1 to 9"_s);
  int songs = 0;
  if (parser.isSet(songsOption)) {
    songs = parser.value(songsOption).toInt(&ok);
    if (!ok || songs < 1 || songs > 100000) return usageError(u"--songs takes 1 to 100000"_s);
  }
  const qulonglong seed = parser.value(seedOption).toULongLong(&ok);
  if (!ok) return usageError(u"bad --seed"_s);
  QDateTime newest;
  if (parser.isSet(newestOption)) {
    newest = QDateTime::fromString(parser.value(newestOption), u"dd.MM.yyyy hh:mm:ss"_s);
    if (!newest.isValid()) return usageError(u"--newest takes dd.MM.yyyy hh:mm:ss"_s);
    newest.setTimeSpec(Qt::UTC);
  }
  SiteLimits limits;
  const int headTimeout = parser.value(headTimeoutOption).toInt(&ok);
  if (!ok || headTimeout < 1 || headTimeout > 300)
    return usageError(u"--head-timeout takes 1 to 300 seconds"_s);
  limits.headTimeoutMs = headTimeout * 1000;
  limits.maxConnections = parser.value(maxConnectionsOption).toInt(&ok);
  if (!ok || limits.maxConnections < 1 || limits.maxConnections > 1024) {
    return usageError(u"--max-connections takes 1 to 1024"_s);
  }
  std::vector<Fault> faults;
  for (const QString& f : parser.values(faultOption)) {
    QString error;
    std::optional<Fault> fault = parseFault(f, &error);
    if (!fault) return usageError(error);
    faults.push_back(*fault);
  }

  std::vector<Catalogue> catalogues;
  for (int digit = 1; digit <= servers; ++digit) {
    catalogues.push_back(songs > 0 ? syntheticCatalogue(songs, seed, digit) : sampleCatalogue(digit));
    if (newest.isValid()) catalogues.back().newest = newest;
  }

  RequestLog log;
  QString error;
  if (!log.open(parser.value(logOption), &error)) return usageError(error);

  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) return usageError(u"socketpair failed"_s);
  QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
  QObject::connect(&notifier, &QSocketNotifier::activated, &app, [] {
    char byte;
    [[maybe_unused]] ssize_t n = ::read(signalPipe[0], &byte, 1);
    QCoreApplication::quit();
  });
  struct sigaction action = {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  SiteServer site(std::move(catalogues), FaultPlan(std::move(faults)), &log, limits);
  if (!site.listen(port, &error)) {
    std::fprintf(stderr, "singara-demo-site: %s\n", error.toLocal8Bit().constData());
    return 1;
  }
  for (int i = 0; i < site.serverCount(); ++i) {
    std::printf("listening server=%d digit=%d port=%d url=%s\n", i + 1, i + 1, site.port(i),
                site.rootAddress(i).toLatin1().constData());
  }
  std::printf("ready\n");
  std::fflush(stdout);

  const int rc = QCoreApplication::exec();
  ::close(signalPipe[0]);
  ::close(signalPipe[1]);
  return rc;
}
