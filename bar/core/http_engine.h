// The HTTP fetch engine: Download_File over QNetworkAccessManager.
//
// One GET at a time with the downloader's fixed header block; the answer's header block is
// saved to "Header.tmp" (status line, headers, an empty line; or "ErrorCode: " + code + " : " +
// text after a transport failure), the body to the target file, written whole: text answers as
// sent followed by CR LF, others byte for byte. The call waits by processing window events, so
// the watchdog, the reload and stop icons and drops run inside it; it never throws.
//
// Success is status 200 with a whole body: a body shorter than its Content-Length, one beyond
// the size cap, a transport failure, a break-off (reload, watchdog, stop) or a local write
// failure is a failure, told apart by last_failure(). A body without Content-Length that ends
// normally is whole. Redirects are followed within the same origin only.
//
// Thread safety: the user-interface thread only.
#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <memory>

#include "bar_ports.h"
#include "downloader_state.h"

namespace singara::bar {

// How the sites are reached ([Proxy] ConnectionType).
enum class Access { kDirect, kSystem, kNamed };

struct ProxySetting {
  Access access = Access::kDirect;
  QString name;  // kNamed
  QString port;
};

// The Accept-Language client tags sent with every request.
inline constexpr char kClientTag1[] = "x-sg7k2m9q4w1z8r";
inline constexpr char kClientTag2[] = "x-sg3n6b5v0c7x2l";

// Largest body taken from a site; a longer one is broken off as failed.
inline constexpr qint64 kDefaultBodyCap = 64LL * 1024 * 1024;

class HttpEngine {
 public:
  enum class Failure { kNone, kTransport, kStatus, kIncomplete, kTooBig, kBrokenOff, kWrite };

  HttpEngine(Downloader_State& state, BarView& view, BarClock& clock, FileLayer& files);
  ~HttpEngine();

  // "http://" + main host (the Referer) and the site roots removed from the diagnostic label.
  void SetSites(const QString& main_root, const QStringList& known_roots);
  void SetProxy(const ProxySetting& proxy);
  void SetBodyCap(qint64 bytes) { body_cap_ = bytes; }

  // Fetches `url` into `target`. True on status 200 with the whole body written.
  bool Download_File(const QString& url, const QString& target);

  Failure last_failure() const { return failure_; }
  WriteFailure last_write_failure() const { return write_failure_; }
  // The file the last failed write was meant for.
  const QString& last_write_target() const { return write_target_; }
  int last_status() const { return status_; }
  // The header block of the last answer, as saved.
  const QByteArray& header_block() const { return header_block_; }

  // Breaks the running transfer off as failed (ImageReload, the watchdog, the stop action).
  void ReloadAction();
  // Cancels the running request without marking anything (a dialog that stops transfers).
  void Cancel();
  // The watchdog's tick (Timer1).
  void WatchdogTick();

  // The request header block the engine sends for `url` (four lines, each ended by CR LF).
  QByteArray RequestHeaderBlock(const QString& url) const;

 private:
  void OnMetaData();
  void OnReadyRead();
  void OnFinished();
  void WriteHeaderFile(const QByteArray& block);
  void Finish(bool ok);

  Downloader_State& state_;
  BarView& view_;
  BarClock& clock_;
  FileLayer& files_;
  std::unique_ptr<QNetworkAccessManager> manager_;
  QPointer<QNetworkReply> reply_;
  QString main_root_;
  QStringList known_roots_;
  qint64 body_cap_ = kDefaultBodyCap;
  QByteArray body_;
  QByteArray header_block_;
  Failure failure_ = Failure::kNone;
  WriteFailure write_failure_ = WriteFailure::kNone;
  QString write_target_;
  int status_ = 0;
  bool ok_ = false;
};

}  // namespace singara::bar
