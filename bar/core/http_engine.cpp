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
class System_Proxy_Factory : public QNetworkProxyFactory {
 public:
  QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override {
    return QNetworkProxyFactory::systemProxyForQuery(query);
  }
};

}  // namespace

Http_Engine::Http_Engine(Downloader_State& state, Bar_View& view, Bar_Clock& clock, File_Layer& files)
    : state_(state),
      view_(view),
      clock_(clock),
      files_(files),
      manager_(std::make_unique<QNetworkAccessManager>()) {
  manager_->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
  manager_->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
}

Http_Engine::~Http_Engine() { Cancel(); }

void Http_Engine::Set_Sites(const QString& main_root, const QStringList& known_roots) {
  main_root_ = main_root;
  known_roots_ = known_roots;
}

void Http_Engine::Set_Proxy(const Proxy_Setting& proxy) {
  switch (proxy.access) {
    case Access::kDirect:
      manager_->setProxyFactory(nullptr);
      manager_->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
      break;
    case Access::kSystem:
      manager_->setProxyFactory(new System_Proxy_Factory);  // the manager owns it
      break;
    case Access::kNamed: {
      bool ok = false;
      const uint port = proxy.port.trimmed().toUInt(&ok);
      manager_->setProxyFactory(nullptr);
      manager_->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, proxy.name.trimmed(),
                                       ok && port <= 65535 ? static_cast<quint16>(port) : 0));
      break;
    }
  }
}

QByteArray Http_Engine::Request_Header_Block(const QString& url) const {
  const bool ours = url.contains(QLatin1String("index.htm?skins=p-all"), Qt::CaseInsensitive) ||
                    url.contains(QLatin1String("index.htm?id_m"), Qt::CaseInsensitive);
  QByteArray block;
  block += ours ? "User-Agent: Singara: Downloader\r\n" : "User-Agent: Mozilla/4.04 [en] (Win95; I ;Nav)\r\n";
  block += "Referer: " + main_root_.toUtf8() + "\r\n";
  block += QByteArray("Accept-Language: ru,") + kClient_Tag_1 + ";q=0.4," + kClient_Tag_2 + "\r\n";
  block += "Accept: */*\r\n";
  return block;
}

bool Http_Engine::Download_File(const QString& url, const QString& target) {
  view_.Set_Icon_Enabled(Bar_Icon::kReload, true);
  QString shown = url;
  for (const QString& root : known_roots_)
    if (!root.isEmpty()) shown.remove(root, Qt::CaseInsensitive);
  view_.Set_Label(Bar_Label::kDebug_File_Url, shown);
  state_.Target_File = target;
  state_.Transfer_Done = false;
  state_.Headers_Pending = true;
  state_.Transfer_Failed = false;
  state_.Expected_Length = -1;
  state_.Text_Mode = false;
  Cancel();
  body_.clear();
  header_block_.clear();
  failure_ = Failure::kNone;
  write_failure_ = Write_Failure::kNone;
  write_target_.clear();
  status_ = 0;
  ok_ = false;

  const QUrl qurl(url);
  if (!qurl.isValid() ||
      (qurl.scheme() != QLatin1String("http") && qurl.scheme() != QLatin1String("https"))) {
    failure_ = Failure::kTransport;
    Write_Header_File("ErrorCode:  0 : Invalid address\r\n");
    view_.Set_Icon_Enabled(Bar_Icon::kReload, false);
    return false;
  }
  QNetworkRequest request(qurl);
  for (const QByteArray& line : Request_Header_Block(url).split('\n')) {
    const qsizetype colon = line.indexOf(':');
    if (colon > 0) request.setRawHeader(line.left(colon), line.mid(colon + 1).trimmed());
  }
  request.setRawHeader("Accept-Encoding", "identity");
  request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);

  QCoreApplication::processEvents();
  if (state_.Ending) return false;
  reply_ = manager_->get(request);
  QNetworkReply* reply = reply_;
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [this] { On_Meta_Data(); });
  QObject::connect(reply, &QIODevice::readyRead, reply, [this] { On_Ready_Read(); });
  QObject::connect(reply, &QNetworkReply::finished, reply, [this] { On_Finished(); });
  // The watchdog counts from the request's start.
  state_.Last_Activity = clock_.Monotonic_Seconds();
  clock_.Start_Watchdog([this] { Watchdog_Tick(); });
  view_.Set_Icon_Enabled(Bar_Icon::kStop, true);

  bool result = false;
  for (;;) {
    if (state_.Transfer_Done && !state_.Transfer_Failed) {
      result = ok_;
      break;
    }
    if (state_.Transfer_Failed || state_.Ending) {
      if (failure_ == Failure::kNone) failure_ = Failure::kBroken_Off;
      Cancel();
      break;
    }
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  view_.Set_Icon_Enabled(Bar_Icon::kStop, false);
  clock_.Stop_Watchdog();
  view_.Set_Icon_Enabled(Bar_Icon::kReload, false);
  view_.Show_Progress(Bar_Progress::kFile, false);
  return result;
}

void Http_Engine::On_Meta_Data() {
  if (!reply_ || !state_.Headers_Pending) return;
  const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (!status.isValid()) return;  // no answer yet
  // A redirect that is followed brings its own headers later; only the final answer counts.
  state_.Last_Activity = clock_.Monotonic_Seconds();
  status_ = status.toInt();
  bool ok = false;
  const QByteArray length = reply_->rawHeader("Content-Length");
  const qint64 n = length.trimmed().toLongLong(&ok);
  state_.Expected_Length = ok && n >= 0 ? n : -1;
  state_.Text_Mode =
      QString::fromLatin1(reply_->rawHeader("Content-Type")).toLower().contains(QLatin1String("text"));
  QByteArray block = "HTTP/1.1 " + QByteArray::number(status_) + ' ' +
                     reply_->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray() + "\r\n";
  for (const auto& [name, value] : reply_->rawHeaderPairs()) block += name + ": " + value + "\r\n";
  block += "\r\n";
  header_block_ = block;
  view_.Set_Progress(Bar_Progress::kFile,
                     static_cast<int>(std::clamp<int64_t>(state_.Expected_Length, 0, INT32_MAX)), 0);
  view_.Show_Progress(Bar_Progress::kFile, true);
}

void Http_Engine::On_Ready_Read() {
  if (!reply_) return;
  const int redirect = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (redirect >= 300 && redirect < 400 && reply_->hasRawHeader("Location")) return;
  state_.Last_Activity = clock_.Monotonic_Seconds();
  const QByteArray part = reply_->readAll();
  if (body_.size() + part.size() > body_cap_) {
    failure_ = Failure::kToo_Big;
    Reload_Action();
    return;
  }
  body_ += part;
  view_.Set_Label(Bar_Label::kDebug_File_Url,
                  QStringLiteral("Получено") + Number_Text(body_.size()) + QStringLiteral(" из") +
                      Number_Text(qMax<qint64>(0, state_.Expected_Length)) + QStringLiteral(" байт"));
  view_.Set_Progress(Bar_Progress::kFile,
                     static_cast<int>(std::clamp<int64_t>(state_.Expected_Length, 0, INT32_MAX)),
                     static_cast<int>(qMin<qint64>(body_.size(), INT32_MAX)));
}

void Http_Engine::On_Finished() {
  QNetworkReply* reply = reply_;
  if (!reply || state_.Transfer_Done) return;
  reply_ = nullptr;
  reply->deleteLater();
  if (state_.Headers_Pending && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
    reply_ = reply;
    On_Meta_Data();
    reply_ = nullptr;
  }
  const bool answered = !header_block_.isEmpty();
  if (answered) {
    state_.Headers_Pending = false;
    body_ += reply->readAll();
  }
  const QNetworkReply::NetworkError error = reply->error();
  // An HTTP error status is an answer; a transport failure (before or within the body) is not.
  const bool transport_failed =
      !answered || (error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied) ||
      (error >= QNetworkReply::ProtocolUnknownError && error < QNetworkReply::InternalServerError);
  if (transport_failed) {
    failure_ = Failure::kTransport;
    state_.Transfer_Failed = true;
    view_.Show_Progress(Bar_Progress::kFile, false);
    Write_Header_File("ErrorCode: " + Number_Text(static_cast<int>(error)).toUtf8() + " : " +
                      reply->errorString().toUtf8() + "\r\n");
    state_.Transfer_Done = true;
    return;
  }
  Write_Header_File(header_block_);
  if (failure_ == Failure::kWrite) {
    state_.Transfer_Failed = true;
    state_.Transfer_Done = true;
    return;
  }
  if (body_.size() > body_cap_) {
    failure_ = Failure::kToo_Big;
    state_.Transfer_Failed = true;
    state_.Transfer_Done = true;
    return;
  }
  if (state_.Expected_Length >= 0 && body_.size() != state_.Expected_Length) {
    failure_ = Failure::kIncomplete;
    state_.Transfer_Failed = true;
    state_.Transfer_Done = true;
    return;
  }
  if (state_.Text_Mode) body_ += "\r\n";
  const Write_Failure w = files_.Write_Whole(state_.Target_File, body_);
  if (w != Write_Failure::kNone) {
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

void Http_Engine::Write_Header_File(const QByteArray& block) {
  const QString path = state_.App_Folder + QStringLiteral("Header.tmp");
  const Write_Failure w = files_.Write_Whole(path, block);
  if (w != Write_Failure::kNone) {
    failure_ = Failure::kWrite;
    write_failure_ = w;
    write_target_ = path;
  }
}

void Http_Engine::Reload_Action() {
  view_.Show_Progress(Bar_Progress::kFile, false);
  Cancel();
  if (failure_ == Failure::kNone) failure_ = Failure::kBroken_Off;
  state_.Transfer_Failed = true;
  state_.Transfer_Done = true;
}

void Http_Engine::Cancel() {
  if (QNetworkReply* reply = reply_) {
    reply_ = nullptr;
    reply->disconnect();
    reply->abort();
    reply->deleteLater();
  }
}

void Http_Engine::Watchdog_Tick() {
  QCoreApplication::processEvents();
  const int64_t idle = clock_.Monotonic_Seconds() - state_.Last_Activity;
  if (idle > 120 && reply_) Reload_Action();
  view_.Set_Label(Bar_Label::kDebug_Time, QStringLiteral("Загрузка файлов:") + Number_Text(idle));
}

}  // namespace singara::bar
