// The demo song site: one HTTP server per song server of the catalogue, on 127.0.0.1 only.
//
// Server k (1-based) listens at the first port + k − 1 and serves the catalogue of server digit k:
// every page the downloader reads (pages.h), the karaoke files, the bar page and the banner
// service. Each answer closes its connection. The failure switches (faults.h) spoil chosen answers.
// Every request is logged as one line (see RequestLog).
//
// Bad input never brings the site down: a request head is limited in size and in time, a
// connection in how long it may keep the server's answer waiting, and the number of connections
// open at once is capped. Single-threaded: everything runs in the Qt event loop of the caller.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <cstdio>
#include <list>
#include <memory>
#include <vector>

#include "demo_data/catalogue.h"
#include "faults.h"

class QTcpServer;

namespace singara::demo {

// One line per request, flushed at once, to stdout or a file:
//   request server=1 method=GET target="/index.htm?slast" page=slast status=200 fault=-
//     user-agent="Singara: Downloader" referer="http://…" accept-language="…" accept="*/*"
// (one line). Quoted values escape "\", the double quote and every byte outside printable ASCII
// as \xNN; a header the request lacks is written as -.
class RequestLog {
 public:
  // Writes to `path`, appending, or to stdout when the path is empty. Fails when the file cannot
  // be opened.
  bool open(const QString& path, QString* error);
  ~RequestLog();
  void write(const QByteArray& line);
  // A quoted, escaped value for a log line.
  static QByteArray quote(const QByteArray& value);

 private:
  std::FILE* file_ = nullptr;
  bool owned_ = false;
};

struct SiteLimits {
  int maxHeadBytes = 8192;      // request line and headers together
  int headTimeoutMs = 10000;    // for the whole head to arrive
  int lingerTimeoutMs = 30000;  // for the client to take the answer
  int maxConnections = 128;
};

class SiteServer : public QObject {
 public:
  // One catalogue per server, in server order.
  SiteServer(std::vector<Catalogue> catalogues, FaultPlan faults, RequestLog* log, SiteLimits limits = {},
             QObject* parent = nullptr);
  ~SiteServer() override;

  // Starts listening on 127.0.0.1 at firstPort, firstPort + 1, …; with firstPort 0 the site picks a
  // free run of consecutive ports itself. False, with the reason, when the ports are not free.
  bool listen(int firstPort, QString* error);

  int serverCount() const { return static_cast<int>(catalogues_.size()); }
  // The port of server `index` (0-based), after listen succeeded.
  int port(int index) const;
  // "http://127.0.0.1:PORT/" of server `index`.
  QString rootAddress(int index) const;

  // The answer to one request and the connection that carries it (site_server.cpp).
  struct Answer;
  class Connection;

 private:
  friend class Connection;

  // Routes one request of server `serverIndex` and renders its answer, with the faults it takes.
  Answer answer(int serverIndex, const QByteArray& target);
  void accept(int serverIndex);
  void closeAll();

  std::vector<Catalogue> catalogues_;
  FaultPlan faults_;
  RequestLog* log_;
  SiteLimits limits_;
  std::vector<QTcpServer*> servers_;
  int open_connections_ = 0;
  // Every open connection, oldest first: at the limit, the oldest that is still sending its head
  // or has its whole answer and is only slow to take it makes room for a new one.
  std::list<Connection*> connections_;
};

}  // namespace singara::demo
