// Parsing and consuming the failure switches.
#include "faults.h"

using namespace Qt::Literals::StringLiterals;

namespace singara::demo {
namespace {

// Both limits are inclusive, and ParseFault also quotes them in its error messages.
constexpr int kMaxStallSeconds = 300;
constexpr int kMaxTrickleMs = 5000;

// Kinds that share the single transport slot of AppliedFaults, so one request gets at most one of
// them. The others, cookie, badrecord, baddate and stale, can be combined with it and with each
// other.
bool IsTransport(FaultKind k) {
  return k == FaultKind::kDrop || k == FaultKind::kStall || k == FaultKind::kTrickle ||
         k == FaultKind::kNotFound || k == FaultKind::kShortBody || k == FaultKind::kNoLength;
}

// The same spellings stand in kNames in ParseFault; a new kind needs an entry in both.
QString FaultName(FaultKind k) {
  switch (k) {
    case FaultKind::kDrop:
      return u"drop"_s;
    case FaultKind::kStall:
      return u"stall"_s;
    case FaultKind::kTrickle:
      return u"trickle"_s;
    case FaultKind::kNotFound:
      return u"404"_s;
    case FaultKind::kShortBody:
      return u"short"_s;
    case FaultKind::kNoLength:
      return u"nolength"_s;
    case FaultKind::kCookie:
      return u"cookie"_s;
    case FaultKind::kBadRecord:
      return u"badrecord"_s;
    case FaultKind::kBadDate:
      return u"baddate"_s;
    case FaultKind::kStale:
      return u"stale"_s;
  }
  return {};
}

bool matches(const Fault& f, PageKind page) {
  // The count is 0 once a fault is used up and -1 when it has no limit, so only 0 rules it out.
  if (f.remaining == 0) return false;
  if (f.kind == FaultKind::kBadDate && f.page == PageKind::kAny)
    return page == PageKind::kNewest || page == PageKind::kSong;
  return f.page == PageKind::kAny || f.page == page;
}

// Only positive counts go down. An unlimited fault stays at -1 and never reaches 0.
void use(Fault& f) {
  if (f.remaining > 0) --f.remaining;
}

}  // namespace

// ParseFault compares the page part of a switch with these names, so changing one changes what the
// user has to type.
QString PageKindName(PageKind kind) {
  switch (kind) {
    case PageKind::kAny:
      return u"any"_s;
    case PageKind::kNewest:
      return u"slast"_s;
    case PageKind::kCatalogue:
      return u"catalogue"_s;
    case PageKind::kSong:
      return u"song"_s;
    case PageKind::kKaraoke:
      return u"kar"_s;
    case PageKind::kLyrics:
      return u"lyrics"_s;
    case PageKind::kPerformer:
      return u"performer"_s;
    case PageKind::kBar:
      return u"bar"_s;
    case PageKind::kBanner:
      return u"banner"_s;
    case PageKind::kHome:
      return u"home"_s;
    case PageKind::kOther:
      return u"other"_s;
  }
  return {};
}

// Reads name, then optionally "@" and a page, then optionally ":" and an argument. "stall@song:30"
// stalls one song page for 30 seconds. Names are matched exactly, with case. On failure the reason
// goes to *error, which must not be null, and nothing is returned.
std::optional<Fault> ParseFault(const QString& text, QString* error) {
  QString name = text;
  QString arg;
  bool hasArg = false;
  // The colon is cut off first, so an "@" after it belongs to the argument. A colon with nothing
  // after it still counts as an argument, an empty one, which every kind refuses.
  if (qsizetype colon = name.indexOf(u':'); colon >= 0) {
    arg = name.mid(colon + 1);
    name.truncate(colon);
    hasArg = true;
  }
  QString page;
  bool has_page = false;
  if (qsizetype at = name.indexOf(u'@'); at >= 0) {
    page = name.mid(at + 1);
    name.truncate(at);
    has_page = true;
  }

  Fault f;
  static const std::pair<const char16_t*, FaultKind> kNames[] = {
      {u"drop", FaultKind::kDrop},       {u"stall", FaultKind::kStall},
      {u"trickle", FaultKind::kTrickle}, {u"404", FaultKind::kNotFound},
      {u"short", FaultKind::kShortBody}, {u"nolength", FaultKind::kNoLength},
      {u"cookie", FaultKind::kCookie},   {u"badrecord", FaultKind::kBadRecord},
      {u"baddate", FaultKind::kBadDate}, {u"stale", FaultKind::kStale},
  };
  bool known = false;
  for (const auto& [n, k] : kNames) {
    if (name == QStringView(n)) {
      f.kind = k;
      known = true;
    }
  }
  if (!known) {
    *error = u"unknown fault \"%1\""_s.arg(name);
    return std::nullopt;
  }

  f.page =
      f.kind == FaultKind::kBadRecord || f.kind == FaultKind::kStale ? PageKind::kCatalogue : PageKind::kAny;
  if (has_page) {
    // The names accepted after "@". kOther is not among them, so "other" is reported as an unknown
    // page.
    static const PageKind kPages[] = {
        PageKind::kAny,    PageKind::kNewest,    PageKind::kCatalogue, PageKind::kSong,   PageKind::kKaraoke,
        PageKind::kLyrics, PageKind::kPerformer, PageKind::kBar,       PageKind::kBanner, PageKind::kHome};
    bool found = false;
    for (PageKind k : kPages) {
      if (page == PageKindName(k)) {
        f.page = k;
        found = true;
      }
    }
    if (!found) {
      *error = u"unknown page \"%1\" in fault \"%2\""_s.arg(page, text);
      return std::nullopt;
    }
  }

  switch (f.kind) {
    case FaultKind::kStall: {
      // For stall and trickle the argument is a duration, not a count, so each such switch works
      // for one request; repeat the switch for more.
      f.remaining = 1;
      f.stall_seconds = 60;
      if (hasArg) {
        bool ok = false;
        int s = arg.toInt(&ok);
        if (!ok || s < 0 || s > kMaxStallSeconds) {
          *error = u"stall takes 0 to %1 seconds, not \"%2\""_s.arg(kMaxStallSeconds).arg(arg);
          return std::nullopt;
        }
        f.stall_seconds = s;
      }
      break;
    }
    case FaultKind::kTrickle: {
      f.remaining = 1;
      f.trickle_ms = 200;
      if (hasArg) {
        bool ok = false;
        int ms = arg.toInt(&ok);
        if (!ok || ms < 1 || ms > kMaxTrickleMs) {
          *error = u"trickle takes 1 to %1 milliseconds, not \"%2\""_s.arg(kMaxTrickleMs).arg(arg);
          return std::nullopt;
        }
        f.trickle_ms = ms;
      }
      break;
    }
    case FaultKind::kBadRecord: {
      // Unlimited, unlike the transport faults: bad records stay on for every catalogue page, and
      // bad dates below for every page that shows them.
      f.remaining = -1;
      static const std::pair<const char16_t*, BadRecord> kVariants[] = {
          {u"fields", BadRecord::kMissingFields},
          {u"quote", BadRecord::kOpenQuote},
          {u"number", BadRecord::kLettersForNumber},
          {u"range", BadRecord::kKeyOutOf16Bits}};
      f.bad_record = BadRecord::kMissingFields;
      if (hasArg) {
        // kNone marks "no match yet", so an argument not in the table is still kNone after the
        // loop and is refused.
        f.bad_record = BadRecord::kNone;
        for (const auto& [n, v] : kVariants) {
          if (arg == QStringView(n)) f.bad_record = v;
        }
        if (f.bad_record == BadRecord::kNone) {
          *error = u"badrecord takes fields, quote, number or range, not \"%1\""_s.arg(arg);
          return std::nullopt;
        }
      }
      break;
    }
    case FaultKind::kBadDate: {
      f.remaining = -1;
      f.dates = DateStyle::kMonthFirst;
      if (hasArg) {
        if (arg == u"us"_s) {
          f.dates = DateStyle::kMonthFirst;
        } else if (arg == u"iso"_s) {
          f.dates = DateStyle::kIso;
        } else if (arg == u"words"_s) {
          f.dates = DateStyle::kWords;
        } else {
          *error = u"baddate takes us, iso or words, not \"%1\""_s.arg(arg);
          return std::nullopt;
        }
      }
      break;
    }
    default: {
      f.remaining = 1;
      if (hasArg) {
        bool ok = false;
        int n = arg.toInt(&ok);
        // "all" is tested before the number, as toInt fails on it. "drop:3" drops three requests;
        // 0 is refused because it would mean a fault already used up.
        if (arg == u"all"_s) {
          f.remaining = -1;
        } else if (ok && n > 0) {
          f.remaining = n;
        } else {
          *error = u"%1 takes a positive count or \"all\", not \"%2\""_s.arg(name, arg);
          return std::nullopt;
        }
      }
      break;
    }
  }
  return f;
}

// Goes through the faults in their stored order and applies at most one of each sort to this
// request. With drop and 404 both set once for any page, the first request is dropped and the
// second gets the 404.
AppliedFaults FaultPlan::take(PageKind page) {
  AppliedFaults out;
  bool cookie_taken = false, record_taken = false, date_taken = false, stale_taken = false;
  for (Fault& f : faults_) {
    if (!matches(f, page)) continue;
    if (IsTransport(f.kind)) {
      // Skipping here goes past use(), so a fault that finds the slot taken keeps its count for a
      // later request.
      if (out.transport) continue;
      out.transport = f.kind;
      out.stall_seconds = f.stall_seconds;
      out.trickle_ms = f.trickle_ms;
    } else if (f.kind == FaultKind::kCookie) {
      if (cookie_taken) continue;
      cookie_taken = out.cookie = true;
    } else if (f.kind == FaultKind::kStale) {
      // The page is tested again because a switch written with "@any" matches every page, while a
      // missing performer makes sense only in the catalogue.
      if (stale_taken || page != PageKind::kCatalogue) continue;
      stale_taken = out.options.omit_last_performer = true;
    } else if (f.kind == FaultKind::kBadRecord) {
      if (record_taken || page != PageKind::kCatalogue) continue;
      record_taken = true;
      out.options.bad_record = f.bad_record;
    } else {
      // A date fault tied to some other page passes matches() but changes nothing and is not
      // counted as used.
      if (date_taken || (page != PageKind::kNewest && page != PageKind::kSong)) continue;
      date_taken = true;
      out.options.dates = f.dates;
    }
    // Reached only by a fault that was applied, so the counts and the list of names agree with
    // what the request really got.
    use(f);
    out.names.push_back(FaultName(f.kind));
  }
  return out;
}

}  // namespace singara::demo
