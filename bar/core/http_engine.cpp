/*
 * Fetches one address at a time into a file and reports success only for an answer with status 200
 * that has been written. Download_File resets the shared state, starts the request and runs a
 * nested event loop; the reply's signals collect headers and body, check and write them, and end
 * the loop through Transfer_Done and Transfer_Failed. The watchdog and the reload action end it
 * through the same flags after dropping the reply. Header.tmp receives the answer's headers or an
 * error line.
 */
#include "http_engine.h"

#include <QCoreApplication>
#include <QNetworkProxyFactory>
#include <QNetworkRequest>
#include <QUrl>
#include <algorithm>

#include "number_text.h"

namespace singara::bar {

namespace {

// The system's own proxy for each request (ConnectionType "IE").
class SystemProxyFactory : public QNetworkProxyFactory {
 public:
  QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override {
    return QNetworkProxyFactory::systemProxyForQuery(query);
  }
};

}  // namespace

HttpEngine::HttpEngine(Downloader_State& state, BarView& view, BarClock& clock, FileLayer& files)
    : state_(state),
      view_(view),
      clock_(clock),
      files_(files),
      manager_(std::make_unique<QNetworkAccessManager>()) {
  // A redirect is followed only to the same scheme, host and port, so an answer cannot lead the
  // request to another site.
  manager_->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
  manager_->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
}

// Drops a running reply first, since its handlers hold a pointer to this engine.
HttpEngine::~HttpEngine() { Cancel(); }

void HttpEngine::SetSites(const QString& main_root, const QStringList& known_roots) {
  main_root_ = main_root;
  known_roots_ = known_roots;
}

void HttpEngine::SetProxy(const ProxySetting& proxy) {
  switch (proxy.access) {
    case Access::kDirect:
      manager_->setProxyFactory(nullptr);
      manager_->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
      break;
    case Access::kSystem:
      manager_->setProxyFactory(new SystemProxyFactory);  // the manager owns it
      break;
    case Access::kNamed: {
      bool ok = false;
      const uint port = proxy.port.trimmed().toUInt(&ok);
      manager_->setProxyFactory(nullptr);
      // A port that is not a number or is above 65535 becomes 0: " 8080 " gives 8080, "70000"
      // gives 0.
      manager_->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, proxy.name.trimmed(),
                                       ok && port <= 65535 ? static_cast<quint16>(port) : 0));
      break;
    }
  }
}

QByteArray HttpEngine::RequestHeaderBlock(const QString& url) const {
  const bool ours = url.contains(QLatin1String("index.htm?skins=p-all"), Qt::CaseInsensitive) ||
                    url.contains(QLatin1String("index.htm?id_m"), Qt::CaseInsensitive);
  QByteArray block;
  block += ours ? "User-Agent: Singara: Downloader\r\n" : "User-Agent: Mozilla/4.04 [en] (Win95; I ;Nav)\r\n";
  block += "Referer: " + main_root_.toUtf8() + "\r\n";
  block += QByteArray("Accept-Language: ru,") + kClientTag1 + ";q=0.4," + kClientTag2 + "\r\n";
  block += "Accept: */*\r\n";
  return block;
}

// Blocks its caller while events go on, and keeps its progress in state_ and the members. A second
// call from a handler running inside the loop would cancel the first reply and reset its flags, so
// calls must not nest.
bool HttpEngine::Download_File(const QString& url, const QString& target) {
  view_.SetIconEnabled(BarIcon::kReload, true);
  QString shown = url;
  for (const QString& root : known_roots_)
    if (!root.isEmpty()) shown.remove(root, Qt::CaseInsensitive);
  view_.SetLabel(BarLabel::kDebugFileUrl, shown);
  state_.Target_File = target;
  state_.Transfer_Done = false;
  state_.Headers_Pending = true;
  state_.Transfer_Failed = false;
  state_.Expected_Length = -1;
  state_.Text_Mode = false;
  // A reply left from an earlier call is disconnected here, so its late signals cannot fill the
  // fields cleared below.
  Cancel();
  body_.clear();
  header_block_.clear();
  failure_ = Failure::kNone;
  write_failure_ = WriteFailure::kNone;
  write_target_.clear();
  status_ = 0;
  ok_ = false;

  const QUrl qurl(url);
  if (!qurl.isValid() ||
      (qurl.scheme() != QLatin1String("http") && qurl.scheme() != QLatin1String("https"))) {
    failure_ = Failure::kTransport;
    WriteHeaderFile("ErrorCode:  0 : Invalid address\r\n");
    view_.SetIconEnabled(BarIcon::kReload, false);
    return false;
  }
  QNetworkRequest request(qurl);
  for (const QByteArray& line : RequestHeaderBlock(url).split('\n')) {
    const qsizetype colon = line.indexOf(':');
    // Only the first colon splits the line, so "User-Agent: Singara: Downloader" keeps "Singara:
    // Downloader" as its value. Trimming removes the "\r", and the empty piece after the last line
    // has no colon and is skipped.
    if (colon > 0) request.setRawHeader(line.left(colon), line.mid(colon + 1).trimmed());
  }
  // Setting this header by hand also turns off Qt's own decompression, so the bytes received can
  // be compared with Content-Length.
  request.setRawHeader("Accept-Encoding", "identity");
  request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);

  // Waiting clicks are handled before the request goes out. A close ends the call here; a reload
  // raises Transfer_Failed, which the loop below finds on its first pass.
  QCoreApplication::processEvents();
  if (state_.Ending) return false;
  reply_ = manager_->get(request);
  QNetworkReply* reply = reply_;
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [this] { OnMetaData(); });
  QObject::connect(reply, &QIODevice::readyRead, reply, [this] { OnReadyRead(); });
  QObject::connect(reply, &QNetworkReply::finished, reply, [this] { OnFinished(); });
  // The watchdog counts from the request's start.
  state_.Last_Activity = clock_.MonotonicSeconds();
  clock_.StartWatchdog([this] { WatchdogTick(); });
  view_.SetIconEnabled(BarIcon::kStop, true);

  bool result = false;
  // The flags are tested before each sleep, so a transfer that ended during the setup above is not
  // waited for. OnFinished and ReloadAction set Transfer_Done for failures too, hence success also
  // needs Transfer_Failed to be false.
  for (;;) {
    if (state_.Transfer_Done && !state_.Transfer_Failed) {
      result = ok_;
      break;
    }
    if (state_.Transfer_Failed || state_.Ending) {
      if (failure_ == Failure::kNone) failure_ = Failure::kBrokenOff;
      Cancel();
      break;
    }
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  view_.SetIconEnabled(BarIcon::kStop, false);
  clock_.StopWatchdog();
  view_.SetIconEnabled(BarIcon::kReload, false);
  view_.ShowProgress(BarProgress::kFile, false);
  return result;
}

void HttpEngine::OnMetaData() {
  if (!reply_ || !state_.Headers_Pending) return;
  const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (!status.isValid()) return;  // no answer yet
  // A redirect that is followed brings its own headers later; only the final answer counts.
  state_.Last_Activity = clock_.MonotonicSeconds();
  status_ = status.toInt();
  bool ok = false;
  const QByteArray length = reply_->rawHeader("Content-Length");
  const qint64 n = length.trimmed().toLongLong(&ok);
  // A missing or malformed length becomes -1, which turns off the length check in OnFinished.
  state_.Expected_Length = ok && n >= 0 ? n : -1;
  state_.Text_Mode =
      QString::fromLatin1(reply_->rawHeader("Content-Type")).toLower().contains(QLatin1String("text"));
  QByteArray block = "HTTP/1.1 " + QByteArray::number(status_) + ' ' +
                     reply_->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray() + "\r\n";
  for (const auto& [name, value] : reply_->rawHeaderPairs()) block += name + ": " + value + "\r\n";
  block += "\r\n";
  header_block_ = block;
  view_.SetProgress(BarProgress::kFile,
                    static_cast<int>(std::clamp<int64_t>(state_.Expected_Length, 0, INT32_MAX)), 0);
  view_.ShowProgress(BarProgress::kFile, true);
}

void HttpEngine::OnReadyRead() {
  if (!reply_) return;
  const int redirect = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (redirect >= 300 && redirect < 400 && reply_->hasRawHeader("Location")) return;
  state_.Last_Activity = clock_.MonotonicSeconds();
  const QByteArray part = reply_->readAll();
  // The sum is tested before the part is added, so a body of exactly body_cap_ bytes still passes.
  // The cause is set first because ReloadAction fills in kBrokenOff only when none is recorded.
  if (body_.size() + part.size() > body_cap_) {
    failure_ = Failure::kTooBig;
    ReloadAction();
    return;
  }
  body_ += part;
  view_.SetLabel(BarLabel::kDebugFileUrl,
                 QStringLiteral("Получено") + NumberText(body_.size()) + QStringLiteral(" из") +
                     NumberText(qMax<qint64>(0, state_.Expected_Length)) + QStringLiteral(" байт"));
  view_.SetProgress(BarProgress::kFile,
                    static_cast<int>(std::clamp<int64_t>(state_.Expected_Length, 0, INT32_MAX)),
                    static_cast<int>(qMin<qint64>(body_.size(), INT32_MAX)));
}

void HttpEngine::OnFinished() {
  QNetworkReply* reply = reply_;
  if (!reply || state_.Transfer_Done) return;
  // Cleared at once so that Cancel no longer reaches a finished reply; it is put back briefly
  // below because OnMetaData reads the headers through reply_.
  reply_ = nullptr;
  reply->deleteLater();
  if (state_.Headers_Pending && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
    reply_ = reply;
    OnMetaData();
    reply_ = nullptr;
  }
  const bool answered = !header_block_.isEmpty();
  if (answered) {
    state_.Headers_Pending = false;
    body_ += reply->readAll();
  }
  // Qt's error numbers are grouped by kind: a refused connection (1) lies below
  // ContentAccessDenied (201) and counts as transport, while a 404 (203) falls between the two
  // ranges and stays an answer.
  const QNetworkReply::NetworkError error = reply->error();
  // An HTTP error status is an answer; a transport failure (before or within the body) is not.
  const bool transport_failed =
      !answered || (error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied) ||
      (error >= QNetworkReply::ProtocolUnknownError && error < QNetworkReply::InternalServerError);
  if (transport_failed) {
    failure_ = Failure::kTransport;
    state_.Transfer_Failed = true;
    view_.ShowProgress(BarProgress::kFile, false);
    WriteHeaderFile("ErrorCode: " + NumberText(static_cast<int>(error)).toUtf8() + " : " +
                    reply->errorString().toUtf8() + "\r\n");
    state_.Transfer_Done = true;
    return;
  }
  WriteHeaderFile(header_block_);
  // WriteHeaderFile returns nothing; a failed write shows only in failure_, so it is tested here
  // before the body is handled.
  if (failure_ == Failure::kWrite) {
    state_.Transfer_Failed = true;
    state_.Transfer_Done = true;
    return;
  }
  // The bytes read after the last readyRead have not been measured against the cap yet.
  if (body_.size() > body_cap_) {
    failure_ = Failure::kTooBig;
    state_.Transfer_Failed = true;
    state_.Transfer_Done = true;
    return;
  }
  // This comparison must come before the line end is added: a text body of 100 bytes announced as
  // 100 passes here and is written as 102.
  if (state_.Expected_Length >= 0 && body_.size() != state_.Expected_Length) {
    failure_ = Failure::kIncomplete;
    state_.Transfer_Failed = true;
    state_.Transfer_Done = true;
    return;
  }
  if (state_.Text_Mode) body_ += "\r\n";
  // The body is written whatever the status is, so after a 404 the target holds the error page
  // although Download_File returns false.
  const WriteFailure w = files_.WriteWhole(state_.Target_File, body_);
  if (w != WriteFailure::kNone) {
    failure_ = Failure::kWrite;
    write_failure_ = w;
    write_target_ = state_.Target_File;
    state_.Transfer_Failed = true;
    state_.Transfer_Done = true;
    return;
  }
  ok_ = status_ == 200;
  if (!ok_) failure_ = Failure::kStatus;
  state_.Transfer_Done = true;
}

void HttpEngine::WriteHeaderFile(const QByteArray& block) {
  const QString path = state_.App_Folder + QStringLiteral("Header.tmp");
  const WriteFailure w = files_.WriteWhole(path, block);
  if (w != WriteFailure::kNone) {
    failure_ = Failure::kWrite;
    write_failure_ = w;
    write_target_ = path;
  }
}

// Ends the transfer from outside the reply's own signals. Cancel keeps OnFinished from running, so
// both flags are set here; without them the loop in Download_File would go on waiting.
void HttpEngine::ReloadAction() {
  view_.ShowProgress(BarProgress::kFile, false);
  Cancel();
  if (failure_ == Failure::kNone) failure_ = Failure::kBrokenOff;
  state_.Transfer_Failed = true;
  state_.Transfer_Done = true;
}

void HttpEngine::Cancel() {
  if (QNetworkReply* reply = reply_) {
    reply_ = nullptr;
    // Aborting emits finished at once, so the handlers are disconnected first; otherwise
    // OnFinished would treat the cancelled reply as a result.
    reply->disconnect();
    reply->abort();
    // Deletion is deferred because this can run inside a signal handler of the same reply, as when
    // OnReadyRead meets the cap.
    reply->deleteLater();
  }
}

void HttpEngine::WatchdogTick() {
  // Data already waiting is taken in first and renews Last_Activity, so a busy spell of the
  // program is not counted as silence of the server.
  QCoreApplication::processEvents();
  const int64_t idle = clock_.MonotonicSeconds() - state_.Last_Activity;
  // Silence of 120 seconds is still allowed and 121 breaks off, noticed at the next tick. The
  // events just processed may have ended the transfer, so reply_ is tested as well.
  if (idle > 120 && reply_) ReloadAction();
  view_.SetLabel(BarLabel::kDebugTime, QStringLiteral("Загрузка файлов:") + NumberText(idle));
}

}  // namespace singara::bar
