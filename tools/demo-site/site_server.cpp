// The demo site's HTTP handling: accepting, reading a bounded request head, routing, answering
// (or failing to, on purpose), and logging.
#include "site_server.h"

#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>

#include "demo_data/kar.h"
#include "http_head.h"
#include "pages.h"

using namespace Qt::Literals::StringLiterals;

namespace singara::demo {

// Listens on the site's ports and takes connections from accept to close. accept() makes a
// Connection, which collects and parses the head and asks answer() for an Answer; answer() routes
// the target, takes faults from the shared plan and renders the body. The Connection then logs the
// answer and sends, cuts, delays or drops it. Connections share the open count and a list in order
// of arrival, from which the oldest evictable one is closed when the limit is reached. listen()
// must succeed before port() or rootAddress() is called.
struct SiteServer::Answer {
  PageKind page = PageKind::kOther;
  int status = 200;
  QByteArray reason = "OK";
  QByteArray contentType = "text/html; charset=windows-1251";
  QByteArray body;
  std::vector<std::pair<QByteArray, QByteArray>> headers;  // beyond the standard ones
  AppliedFaults faults;
};

namespace {

// Nine digits at most keep the later toInt() in range: 999999999 is below the 32-bit limit of
// 2147483647. Empty text is refused too.
bool isDigits(const QByteArray& s) {
  if (s.isEmpty() || s.size() > 9) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A request target split into its path and its query parameters (names lower-cased).
struct Target {
  QByteArray path;
  std::vector<std::pair<QByteArray, QByteArray>> query;
  // True even for a bare "?", which separates "/" (the front page) from "/?" (no page).
  bool hasQuery = false;

  // Returns the first match. A parameter without a value gives a pointer to an empty array, so a
  // non-null result means it was present.
  const QByteArray* param(const char* name) const {
    for (const auto& [k, v] : query) {
      if (k == name) return &v;
    }
    return nullptr;
  }
};

Target splitTarget(QByteArray target) {
  // A proxy request names the whole address: keep only its path and query.
  if (target.startsWith("http://")) {
    qsizetype slash = target.indexOf('/', 7);
    target = slash < 0 ? QByteArray("/") : target.mid(slash);
  }
  Target t;
  qsizetype q = target.indexOf('?');
  t.path = q < 0 ? target : target.left(q);
  if (q >= 0) {
    t.hasQuery = true;
    for (const QByteArray& part : target.mid(q + 1).split('&')) {
      if (part.isEmpty()) continue;
      qsizetype eq = part.indexOf('=');
      // A part without "=" is stored with an empty value, which is how "slast" is recognised.
      // "ID_M=5" becomes name "id_m" and value "5"; values keep their case and percent escapes.
      t.query.emplace_back((eq < 0 ? part : part.left(eq)).toLower(),
                           eq < 0 ? QByteArray() : part.mid(eq + 1));
    }
  }
  return t;
}

QByteArray statusReason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 431:
      return "Request Header Fields Too Large";
    case 503:
      return "Service Unavailable";
  }
  return "Error";
}

// The bytes of an answer's status line and headers.
QByteArray headBytes(const SiteServer::Answer& a, bool withLength) {
  QByteArray out = "HTTP/1.1 " + QByteArray::number(a.status) + ' ' + a.reason + "\r\n";
  out += "Server: singara-demo-site\r\n";
  out += "Content-Type: " + a.contentType + "\r\n";
  // The length is that of the full body, even when fewer bytes follow. The short-body fault and
  // answers to HEAD rely on this.
  if (withLength) out += "Content-Length: " + QByteArray::number(a.body.size()) + "\r\n";
  for (const auto& [name, value] : a.headers) out += name + ": " + value + "\r\n";
  out += "Connection: close\r\n\r\n";
  return out;
}

}  // namespace

// One accepted connection: reads one request head, answers it and closes.
class SiteServer::Connection : public QObject {
 public:
  Connection(QTcpSocket* socket, SiteServer* site, int serverIndex)
      : QObject(site), socket_(socket), site_(site), server_index_(serverIndex) {
    // As a child, the socket is deleted together with this object.
    socket_->setParent(this);
    ++site_->open_connections_;
    // Appending keeps the list oldest first. A std::list iterator stays valid while other
    // connections come and go, so release() can erase this entry directly.
    place_ = site_->connections_.insert(site_->connections_.end(), this);
    connect(socket_, &QTcpSocket::readyRead, this, [this] { onReadyRead(); });
    connect(socket_, &QTcpSocket::disconnected, this, [this] { finish(); });
    connect(socket_, &QTcpSocket::errorOccurred, this, [this] {
      // An error may arrive while the socket is still connected; the disconnected signal or the
      // timer then ends the connection.
      if (socket_->state() == QAbstractSocket::UnconnectedState) finish();
    });
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { onTimeout(); });
    // Bytes that arrive do not restart this timer, so it bounds the whole head and a client
    // sending one byte at a time gains nothing.
    timer_.start(site_->limits_.headTimeoutMs);
  }
  ~Connection() override {
    // abort() can emit disconnected, which would call finish() on an object already being
    // destroyed, so the signals are cut first.
    QObject::disconnect(socket_, nullptr, this, nullptr);
    socket_->abort();
    release();
  }

  // Whether the connection may be closed to make room: it is still sending its head (a slow or
  // idle client), or its whole answer is written and it only lingers. Answers under a stall or a
  // trickle fault are kept.
  bool evictable() const { return !released_ && (!answered_ || lingering_); }

  // Closes the connection at once to make room for a new one; a head still on its way gets its
  // "408" first.
  void evict() {
    if (!answered_) {
      answered_ = true;
      SiteServer::Answer a;
      a.status = 408;
      a.reason = statusReason(408);
      a.body = errorPage(408, QString::fromLatin1(a.reason));
      logLine("-", "-", a, {});
      socket_->write(headBytes(a, true));
      socket_->write(a.body);
      // abort() below discards whatever is still buffered, so flush() first hands the system as
      // much as it will take.
      socket_->flush();
    }
    QObject::disconnect(socket_, nullptr, this, nullptr);
    socket_->abort();
    // The place is given up now because deleteLater() destroys the object only when the event loop
    // gets to it, while accept() needs the place at once.
    release();
    finish();
  }

  // Refuses a connection over the limit at once.
  void refuse() {
    // Set before any bytes are read, so that onReadyRead() discards the request instead of
    // answering a second time.
    answered_ = true;
    SiteServer::Answer a;
    a.status = 503;
    a.reason = statusReason(503);
    a.body = errorPage(503, u"Слишком много соединений"_s);
    logLine("-", "-", a, {});
    send(a, true, a.body.size());
  }

 private:
  void onReadyRead() {
    if (answered_) {
      socket_->readAll();  // a request body or a second request: not read
      return;
    }
    // Reads up to one byte past the limit so that an oversized head shows. With a limit of 100 and
    // 80 bytes held, at most 21 are read; 101 bytes without a blank line give a 431.
    head_ += socket_->read(site_->limits_.maxHeadBytes + 1 - head_.size());
    const qsizetype length = headLength(head_);
    if (length == 0) {
      if (head_.size() > site_->limits_.maxHeadBytes) fail(431, "-", "-");
      return;
    }
    // Bytes after the blank line, such as the start of a body, are dropped.
    head_.truncate(length);
    handleHead();
  }

  // One timer serves for the head wait, the stall and the linger; answered_ tells the first from
  // the others.
  void onTimeout() {
    if (!answered_) {
      fail(408, "-", "-");
    } else {
      // The answer has waited long enough, or a stall is over.
      socket_->abort();
      finish();
    }
  }

  void handleHead() {
    // Set before any answer is written, so later input is discarded and no second answer starts.
    answered_ = true;
    RequestHead request = parseRequestHead(head_);
    // Moved out before the head is judged, so that the log line of a 400 still shows the headers
    // read up to the bad one.
    headers_ = std::move(request.headers);
    const QByteArray method = request.method.isEmpty() ? QByteArray("-") : request.method;
    // When the request line did not split into three parts there is no target, so the raw first
    // line is logged in its place.
    const QByteArray target =
        request.target.isEmpty() ? head_.left(head_.indexOf('\n')).trimmed() : request.target;
    if (!request.wellFormed) return fail(400, method, target);
    if (method != "GET" && method != "HEAD") {
      SiteServer::Answer a;
      a.status = 405;
      a.reason = statusReason(405);
      a.body = errorPage(405, u"Метод не поддерживается"_s);
      a.headers.emplace_back("Allow", "GET, HEAD");
      logLine(method, target, a, {});
      return send(a, true, a.body.size());
    }

    SiteServer::Answer a = site_->answer(server_index_, target);
    // Logged before the transport fault acts, so a dropped connection leaves a line as well.
    logLine(method, target, a, a.faults.names);
    const bool head = method == "HEAD";
    // HEAD gets the headers of the matching GET, Content-Length included, and no body.
    if (!a.faults.transport) return send(a, true, head ? 0 : a.body.size());
    switch (*a.faults.transport) {
      case FaultKind::kDrop:
        socket_->abort();
        return finish();
      case FaultKind::kShortBody:
        // A body of 1001 bytes is announced as 1001 and 500 are sent.
        return send(a, true, head ? 0 : a.body.size() / 2);
      case FaultKind::kNoLength:
        // Without a length the client knows the end of the body by the close.
        return send(a, false, head ? 0 : a.body.size());
      case FaultKind::kStall:
        socket_->write(headBytes(a, true));
        if (!head) socket_->write(a.body.left(a.body.size() / 2));
        socket_->flush();
        // Nothing closes the socket here; onTimeout() does when the stall is over. lingering_
        // stays false, which keeps the connection from being evicted meanwhile.
        timer_.start(a.faults.stallSeconds * 1000);
        return;
      case FaultKind::kTrickle:
        return trickle(a, head);
      // Takes the not-found fault, whose 404 page answer() has already put in place.
      default:
        return send(a, true, head ? 0 : a.body.size());
    }
  }

  // Sends the head at once and the body in about fifty parts, one per tick, then closes.
  void trickle(const SiteServer::Answer& a, bool head) {
    socket_->write(headBytes(a, true));
    pending_ = head ? QByteArray() : a.body;
    // Parts hold at least 256 bytes, so small bodies take fewer ticks. 20000 bytes give parts of
    // 401 and 50 ticks; 1000 bytes give 4 ticks.
    const qsizetype part = std::max<qsizetype>(256, pending_.size() / 50 + 1);
    trickle_.setInterval(a.faults.trickleMs);
    // The part size is captured by value, and the body was copied to pending_, because the answer
    // is gone by the time the timer fires.
    connect(&trickle_, &QTimer::timeout, this, [this, part] {
      socket_->write(pending_.left(part));
      pending_.remove(0, part);
      // Also true on the first tick of a HEAD answer, which has nothing pending and just closes.
      if (pending_.isEmpty()) {
        trickle_.stop();
        lingering_ = true;
        timer_.start(site_->limits_.lingerTimeoutMs);
        socket_->disconnectFromHost();
      }
    });
    trickle_.start();
  }

  // For requests that fail before routing: the page kind stays kOther and no fault is used up.
  void fail(int status, const QByteArray& method, const QByteArray& target) {
    answered_ = true;
    SiteServer::Answer a;
    a.status = status;
    a.reason = statusReason(status);
    a.body = errorPage(status, QString::fromLatin1(a.reason));
    logLine(method, target, a, {});
    send(a, true, a.body.size());
  }

  // Writes the head and `bodyBytes` of the body, then closes once the client has taken them.
  void send(const SiteServer::Answer& a, bool withLength, qsizetype bodyBytes) {
    socket_->write(headBytes(a, withLength));
    socket_->write(a.body.left(bodyBytes));
    lingering_ = true;
    // disconnectFromHost() waits until buffered data is written; this timer bounds the wait for a
    // client that does not read.
    timer_.start(site_->limits_.lingerTimeoutMs);
    socket_->disconnectFromHost();
    // With nothing left to write the socket may already be closed at this point.
    if (socket_->state() == QAbstractSocket::UnconnectedState) finish();
  }

  void finish() {
    timer_.stop();
    trickle_.stop();
    // Runs from signals of the socket, which this object owns, so deletion has to wait for the
    // event loop. Calling finish() twice still deletes once.
    deleteLater();
  }

  // Gives up the connection's place under the limit (once).
  void release() {
    // Both evict() and the destructor come here. A second pass would count the connection down
    // twice and erase an iterator that is no longer valid.
    if (released_) return;
    released_ = true;
    --site_->open_connections_;
    site_->connections_.erase(place_);
  }

  QByteArray header(const char* name) const {
    for (const auto& [k, v] : headers_) {
      // Sent values are quoted, so a header holding "-" is logged with quotes and differs from the
      // bare "-" of an absent one.
      if (k == name) return RequestLog::quote(v);
    }
    return "-";
  }

  void logLine(const QByteArray& method, const QByteArray& target, const SiteServer::Answer& a,
               const QStringList& faultNames) {
    QByteArray line = "request server=" + QByteArray::number(server_index_ + 1);
    // quote() escapes odd bytes, then its outer quotes are cut off again, so "GET" is logged as
    // GET.
    line += " method=" + (method == "-" ? method : RequestLog::quote(method).mid(1).chopped(1));
    line += " target=" + RequestLog::quote(target);
    line += " page=" + pageKindName(a.page).toLatin1();
    line += " status=" + QByteArray::number(a.status);
    line += " fault=" + (faultNames.isEmpty() ? QByteArray("-") : faultNames.join(u'+').toLatin1());
    line += " user-agent=" + header("user-agent");
    line += " referer=" + header("referer");
    line += " accept-language=" + header("accept-language");
    line += " accept=" + header("accept");
    site_->log_->write(line);
  }

  QTcpSocket* socket_;
  SiteServer* site_;
  int server_index_;
  QTimer timer_;
  QTimer trickle_;
  QByteArray pending_;  // what a trickled answer has still to send
  QByteArray head_;
  bool answered_ = false;
  bool lingering_ = false;  // the whole answer is written
  bool released_ = false;
  std::list<Connection*>::iterator place_;
  std::vector<std::pair<QByteArray, QByteArray>> headers_;
};

// ---- RequestLog ----

bool RequestLog::open(const QString& path, QString* error) {
  if (path.isEmpty()) {
    // owned_ stays false, so the destructor does not close stdout.
    file_ = stdout;
    return true;
  }
  // Opened for appending, so lines from earlier runs are kept.
  file_ = std::fopen(QFile::encodeName(path).constData(), "ab");
  if (!file_) {
    *error = u"cannot open the log file %1"_s.arg(path);
    return false;
  }
  owned_ = true;
  return true;
}

RequestLog::~RequestLog() {
  if (owned_ && file_) std::fclose(file_);
}

void RequestLog::write(const QByteArray& line) {
  // Without an open file, lines are dropped silently.
  if (!file_) return;
  std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), file_);
  std::fputc('\n', file_);
  // Flushed per line so that another process can follow the log while the site runs.
  std::fflush(file_);
}

QByteArray RequestLog::quote(const QByteArray& value) {
  QByteArray out = "\"";
  for (char ch : value) {
    // Where char is signed, bytes from 0x80 up would be negative and fail the range tests, so they
    // are compared as unsigned. A line feed is written as \x0a, which keeps a record on one line.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c >= 0x7F) {
      out += "\\x" + QByteArray::number(c, 16).rightJustified(2, '0');
    } else {
      out += ch;
    }
  }
  return out + '"';
}

// ---- SiteServer ----

SiteServer::SiteServer(std::vector<Catalogue> catalogues, FaultPlan faults, RequestLog* log,
                       SiteLimits limits, QObject* parent)
    : QObject(parent),
      catalogues_(std::move(catalogues)),
      faults_(std::move(faults)),
      log_(log),
      limits_(limits) {}

SiteServer::~SiteServer() {
  // The connections reach back into this object, so they go while it is still whole.
  servers_.clear();
  // A copy, because each deleted child removes itself from the live list. The listening servers
  // are children too, so clearing servers_ above dropped just the pointers.
  const QObjectList kids = children();
  qDeleteAll(kids);
}

// Deletes the servers, which frees their ports, so listen() can start each attempt afresh.
void SiteServer::closeAll() {
  for (QTcpServer* s : servers_) delete s;
  servers_.clear();
}

bool SiteServer::listen(int firstPort, QString* error) {
  const int count = serverCount();
  // The whole run has to fit: port 65530 with 9 servers would reach 65538.
  if (firstPort < 0 || firstPort + count - 1 > 65535) {
    *error = u"ports %1 to %2 are out of range"_s.arg(firstPort).arg(firstPort + count - 1);
    return false;
  }
  // With a chosen port every server must get its own; with port 0 a free run is looked for.
  const int attempts = firstPort == 0 ? 32 : 1;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    closeAll();
    int base = firstPort;
    bool ok = true;
    for (int i = 0; i < count && ok; ++i) {
      auto* server = new QTcpServer(this);
      servers_.push_back(server);
      const int wanted = (i == 0) ? base : base + i;
      if (!server->listen(QHostAddress::LocalHost, static_cast<quint16>(wanted))) {
        *error = u"cannot listen on 127.0.0.1:%1: %2"_s.arg(wanted).arg(server->errorString());
        ok = false;
        break;
      }
      // With port 0 the system picks the first port, and the rest must follow it: if it picks
      // 40123, the second server asks for 40124. A taken port ends this attempt and the next one
      // starts from a new pick.
      if (i == 0) base = server->serverPort();
      // The picked port can lie too close to 65535 for the servers still to come.
      if (base + count - 1 > 65535) ok = false;
      connect(server, &QTcpServer::newConnection, this, [this, i] { accept(i); });
    }
    if (ok) return true;
  }
  // A failed run leaves no port open.
  closeAll();
  return false;
}

int SiteServer::port(int index) const { return servers_.at(static_cast<size_t>(index))->serverPort(); }

QString SiteServer::rootAddress(int index) const { return u"http://127.0.0.1:%1/"_s.arg(port(index)); }

void SiteServer::accept(int serverIndex) {
  QTcpServer* server = servers_.at(static_cast<size_t>(serverIndex));
  // One newConnection signal may stand for several waiting sockets, so all are taken.
  while (QTcpSocket* socket = server->nextPendingConnection()) {
    bool over = open_connections_ >= limits_.maxConnections;
    if (over) {
      // The list is in order of arrival, so the first match is the oldest. Evicting it lowers the
      // open count at once, and the new connection takes its place.
      const auto oldest = std::find_if(connections_.begin(), connections_.end(),
                                       [](const Connection* c) { return c->evictable(); });
      if (oldest != connections_.end()) {
        (*oldest)->evict();
        over = false;
      }
    }
    auto* c = new Connection(socket, this, serverIndex);
    // The refused connection is a full Connection too, because it has to send its 503 and linger;
    // the site owns it as its parent.
    if (over) c->refuse();
  }
}

// Works in a fixed order: route the target, take the faults, render the page, then let the 404 and
// the cookie page replace it. Each later step overrides the earlier ones.
SiteServer::Answer SiteServer::answer(int serverIndex, const QByteArray& target) {
  const Catalogue& c = catalogues_.at(static_cast<size_t>(serverIndex));
  const QString root = rootAddress(serverIndex);
  const Target t = splitTarget(target);
  Answer a;

  // Which page is asked for, and for which number.
  const QByteArray path = t.path.toLower();
  const bool index = path == "/" || path == "/index.htm";
  QByteArray number;
  if (index && !t.hasQuery) {
    a.page = PageKind::kHome;
  } else if (index && t.param("slast")) {
    a.page = PageKind::kNewest;
  } else if (index && t.param("id_m")) {
    a.page = PageKind::kSong;
    number = *t.param("id_m");
  } else if (index && t.param("get_text")) {
    a.page = PageKind::kLyrics;
    number = *t.param("get_text");
  } else if (index && (t.param("get_id_r") || t.param("get_id_o"))) {
    a.page = PageKind::kPerformer;
    // When both parameters are given, get_id_r wins.
    number = t.param("get_id_r") ? *t.param("get_id_r") : *t.param("get_id_o");
  } else if (index && t.param("skins") && *t.param("skins") == "p-all") {
    a.page = PageKind::kCatalogue;
  } else if (index && t.param("skins") && *t.param("skins") == "index2.htm") {
    a.page = PageKind::kBar;
  } else if (t.path.startsWith("/Files/Kar/") && t.path.endsWith(".kar")) {
    a.page = PageKind::kKaraoke;
    // Cuts off the 11 characters of "/Files/Kar/" and the 4 of ".kar": "/Files/Kar/42.kar" has 17,
    // which leaves 2, "42".
    number = t.path.mid(11, t.path.size() - 11 - 4);
  } else if (path == "/cgi-bin/bg.cgi" || path == "/banner.svg") {
    a.page = PageKind::kBanner;
  }

  // Called once per routed request, since it uses up counts, and before rendering, since the
  // content faults shape the page. A request for a missing song uses up a fault as well.
  a.faults = faults_.take(a.page);
  const PageOptions& options = a.faults.options;
  // Missing or non-numeric text gives -1, which skips the lookups and ends in the 404 below.
  const int n = isDigits(number) ? number.toInt() : -1;
  const Song* song = n >= 0 ? c.song(n) : nullptr;
  const Performer* performer = n >= 0 ? c.performer(n) : nullptr;

  switch (a.page) {
    case PageKind::kHome:
      a.body = homePage(c, root);
      break;
    case PageKind::kNewest:
      a.body = newestDataPage(c, options);
      break;
    case PageKind::kCatalogue:
      a.body = cataloguePage(c, options);
      break;
    case PageKind::kBar:
      a.body = barPage(c, root);
      break;
    case PageKind::kSong:
      if (song) {
        a.body = songInfoPage(c, *song, options);
        a.headers.emplace_back("X-Karaoke-File", karaokePath(*song).toLatin1());
      }
      break;
    case PageKind::kLyrics:
      if (song) a.body = lyricsPage(*song);
      break;
    case PageKind::kPerformer:
      if (performer) a.body = performerPage(c, *performer);
      break;
    case PageKind::kKaraoke:
      if (song) {
        a.body = karFile(*song, performerName(c, *song));
        a.contentType = "audio/midi";
      }
      break;
    case PageKind::kBanner:
      if (path == "/banner.svg") {
        a.body = bannerImage();
        a.contentType = "image/svg+xml";
      } else {
        const qsizetype q = target.indexOf('?');
        // Takes the query from the raw target, so it is shown as sent, not split or lower-cased.
        a.body = bannerTargetPage(q < 0 ? QString() : QString::fromLatin1(target.mid(q + 1)));
      }
      break;
    default:
      break;
  }

  // An empty body is the sign that no page matched or the number was not found.
  if (a.body.isEmpty()) {
    a.status = 404;
    a.reason = statusReason(404);
    a.contentType = "text/html; charset=windows-1251";
    a.headers.clear();
    a.body = errorPage(404, u"Страница не найдена"_s);
  }
  // Replaces even a 404 with status 200, and clears the song page's extra header along with the
  // page.
  if (a.faults.cookie) {
    a.status = 200;
    a.reason = statusReason(200);
    a.contentType = "text/html; charset=windows-1251";
    a.headers.clear();
    a.body = clientCookiePage();
  }
  // Comes last, so that this fault wins when the cookie fault applies to the same request.
  if (a.faults.transport == FaultKind::kNotFound) {
    a.status = 404;
    a.reason = statusReason(404);
    a.contentType = "text/html; charset=windows-1251";
    a.headers.clear();
    a.body = errorPage(404, u"Страница не найдена"_s);
  }
  return a;
}

}  // namespace singara::demo
