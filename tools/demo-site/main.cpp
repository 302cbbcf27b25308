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

int signal_pipe[2] = {-1, -1};

void OnSignal(int) {
  const char byte = 1;
  // Nothing to do when the pipe is full: a quit is already on its way.
  [[maybe_unused]] ssize_t n = ::write(signal_pipe[1], &byte, 1);
}

int UsageError(const QString& message) {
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
  const QCommandLineOption port_option(u"port"_s, u"First port (0: choose free ports)."_s, u"PORT"_s);
  const QCommandLineOption servers_option(u"servers"_s, u"Number of song servers, 1 to 9."_s, u"K"_s, u"1"_s);
  const QCommandLineOption songs_option(u"songs"_s, u"Serve a synthetic catalogue of N songs per server."_s,
                                        u"N"_s);
  const QCommandLineOption seed_option(u"seed"_s, u"Seed of the synthetic catalogue."_s, u"S"_s, u"1"_s);
  const QCommandLineOption newest_option(u"newest"_s, u"Date of newest data of every server."_s, u"DATE"_s);
  const QCommandLineOption fault_option(u"fault"_s, u"Failure switch NAME[@PAGE][:ARG]; repeatable."_s,
                                        u"FAULT"_s);
  const QCommandLineOption log_option(u"log"_s, u"Write the request log to FILE."_s, u"FILE"_s);
  const QCommandLineOption head_timeout_option(u"head-timeout"_s, u"Seconds a request head may take."_s,
                                               u"S"_s, u"10"_s);
  const QCommandLineOption max_connections_option(u"max-connections"_s, u"Connections open at once."_s,
                                                  u"N"_s, u"128"_s);
  parser.addOptions({port_option, servers_option, songs_option, seed_option, newest_option, fault_option,
                     log_option, head_timeout_option, max_connections_option});
  parser.process(app);

  if (!parser.isSet(port_option)) return UsageError(u"--port is required"_s);
  bool ok = false;
  const int port = parser.value(port_option).toInt(&ok);
  if (!ok || port < 0 || port > 65535) return UsageError(u"bad --port"_s);
  const int servers = parser.value(servers_option).toInt(&ok);
  if (!ok || servers < 1 || servers > 9) return UsageError(u"--servers takes 1 to 9"_s);
  int songs = 0;
  if (parser.isSet(songs_option)) {
    songs = parser.value(songs_option).toInt(&ok);
    if (!ok || songs < 1 || songs > 100000) return UsageError(u"--songs takes 1 to 100000"_s);
  }
  const qulonglong seed = parser.value(seed_option).toULongLong(&ok);
  if (!ok) return UsageError(u"bad --seed"_s);
  QDateTime newest;
  if (parser.isSet(newest_option)) {
    newest = QDateTime::fromString(parser.value(newest_option), u"dd.MM.yyyy hh:mm:ss"_s);
    if (!newest.isValid()) return UsageError(u"--newest takes dd.MM.yyyy hh:mm:ss"_s);
    newest.setTimeSpec(Qt::UTC);
  }
  SiteLimits limits;
  const int head_timeout = parser.value(head_timeout_option).toInt(&ok);
  if (!ok || head_timeout < 1 || head_timeout > 300)
    return UsageError(u"--head-timeout takes 1 to 300 seconds"_s);
  limits.head_timeout_ms = head_timeout * 1000;
  limits.max_connections = parser.value(max_connections_option).toInt(&ok);
  if (!ok || limits.max_connections < 1 || limits.max_connections > 1024) {
    return UsageError(u"--max-connections takes 1 to 1024"_s);
  }
  std::vector<Fault> faults;
  for (const QString& f : parser.values(fault_option)) {
    QString error;
    std::optional<Fault> fault = ParseFault(f, &error);
    if (!fault) return UsageError(error);
    faults.push_back(*fault);
  }

  std::vector<Catalogue> catalogues;
  for (int digit = 1; digit <= servers; ++digit) {
    catalogues.push_back(songs > 0 ? SyntheticCatalogue(songs, seed, digit) : SampleCatalogue(digit));
    if (newest.isValid()) catalogues.back().newest = newest;
  }

  RequestLog log;
  QString error;
  if (!log.open(parser.value(log_option), &error)) return UsageError(error);

  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signal_pipe) != 0) return UsageError(u"socketpair failed"_s);
  QSocketNotifier notifier(signal_pipe[0], QSocketNotifier::Read);
  QObject::connect(&notifier, &QSocketNotifier::activated, &app, [] {
    char byte;
    [[maybe_unused]] ssize_t n = ::read(signal_pipe[0], &byte, 1);
    QCoreApplication::quit();
  });
  struct sigaction action = {};
  action.sa_handler = OnSignal;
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
  for (int i = 0; i < site.ServerCount(); ++i) {
    std::printf("listening server=%d digit=%d port=%d url=%s\n", i + 1, i + 1, site.port(i),
                site.RootAddress(i).toLatin1().constData());
  }
  std::printf("ready\n");
  std::fflush(stdout);

  const int rc = QCoreApplication::exec();
  ::close(signal_pipe[0]);
  ::close(signal_pipe[1]);
  return rc;
}
