// Failure switches of the demo site, given on its command line as --fault NAME[@PAGE][:ARG].
//
// Transport faults spoil how an answer travels, content faults what it says:
//
//   drop[:N]        close the connection without answering
//   stall[:S]       send the header and half the body, wait S seconds (default 60, at most 300), close
//   trickle[:MS]    send the answer in about fifty parts, one every MS milliseconds (default 200, at
//                   most 5000), then close
//   404[:N]         answer "404 Not Found"
//   short[:N]       announce the full Content-Length, send half the body, close
//   nolength[:N]    send the whole body without Content-Length, close to end it
//   cookie[:N]      answer a page whose first line holds "Client Cookie"
//   badrecord[:V]   the catalogue page carries one malformed performer line; V is fields (default),
//                   quote, number or range
//   baddate[:V]     dates are not written day first; V is us (month first, default), iso or words
//   stale[:N]       the catalogue page leaves out its last performer, whose songs are still served
//
// N is how many matching requests the fault takes (default 1, "all" for every one); stall takes one
// request per switch, and so does trickle. PAGE limits a fault to one kind of request: slast, catalogue,
// song, kar, lyrics, performer, bar, banner, home or any. Defaults: badrecord and stale take the catalogue
// page, baddate the newest-data and song pages, the others any request. Switches are consumed in command-line
// order.
//
// Single-threaded: the server asks a FaultPlan once per request.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "pages.h"

namespace singara::demo {

// What a request asks for; the router fills it in, the faults match on it.
enum class PageKind {
  kAny,
  kNewest,
  kCatalogue,
  kSong,
  kKaraoke,
  kLyrics,
  kPerformer,
  kBar,
  kBanner,
  kHome,
  kOther
};

QString PageKindName(PageKind kind);

enum class FaultKind {
  kDrop,
  kStall,
  kTrickle,
  kNotFound,
  kShortBody,
  kNoLength,
  kCookie,
  kBadRecord,
  kBadDate,
  kStale
};

struct Fault {
  FaultKind kind = FaultKind::kDrop;
  PageKind page = PageKind::kAny;
  int remaining = 1;  // requests still to spoil; -1 for every request
  int stall_seconds = 0;
  int trickle_ms = 0;
  BadRecord bad_record = BadRecord::kNone;
  DateStyle dates = DateStyle::kDayFirst;
};

// Parses one switch value; on failure returns nothing and sets *error.
std::optional<Fault> ParseFault(const QString& text, QString* error);

// What one request gets: at most one transport fault and any content faults.
struct AppliedFaults {
  std::optional<FaultKind> transport;
  int stall_seconds = 0;
  int trickle_ms = 0;
  bool cookie = false;
  PageOptions options;
  QStringList names;  // for the request log
};

class FaultPlan {
 public:
  explicit FaultPlan(std::vector<Fault> faults = {}) : faults_(std::move(faults)) {}

  // Takes the faults that apply to one request of kind `page`, using up their counts.
  AppliedFaults take(PageKind page);

 private:
  std::vector<Fault> faults_;
};

}  // namespace singara::demo
