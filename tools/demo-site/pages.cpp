// Page rendering of the demo site.
#include "pages.h"

#include <QStringList>
#include <algorithm>
#include <map>

#include "demo_data/cp1251.h"

using namespace Qt::Literals::StringLiterals;

namespace singara::demo {
namespace {

// Lines joined with CR LF, the last one ended too, in Windows-1251.
QByteArray EncodeLines(const QStringList& lines) {
  QByteArray out;
  for (const QString& line : lines) {
    out += ToCp1251(line);
    out += "\r\n";
  }
  return out;
}

// For text placed in markup; the record lines and the fields under "<pre>" go out without it.
QString html(const QString& text) { return text.toHtmlEscaped(); }

QString head(const QString& title) {
  return u"<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\"><title>"_s +
         html(title) + u"</title></head>"_s;
}

QString quoted(const QString& name) { return u'"' + name + u'"'; }

}  // namespace

QString FormatDate(const QDateTime& when, DateStyle style) {
  switch (style) {
    case DateStyle::kDayFirst:
      return DayFirst(when);
    case DateStyle::kMonthFirst:
      return when.toString(u"MM/dd/yyyy hh:mm:ss"_s);
    case DateStyle::kIso:
      return when.toString(u"yyyy-MM-ddThh:mm:ss"_s);
    case DateStyle::kWords:
      return u"на прошлой неделе"_s;
  }
  // Reached only by a value outside the enumerators; the switch has no default, so compilers can
  // warn when a new style is left out.
  return DayFirst(when);
}

// The reader counts lines, and head() yields a single one, so the date lands on line six. An extra
// line above it would move it.
QByteArray NewestDataPage(const Catalogue& c, const PageOptions& options) {
  return EncodeLines({
      u"<html>"_s,
      head(u"Новые поступления"_s),
      u"<body>"_s,
      u"<!-- newest data -->"_s,
      u"<p>Последнее обновление каталога:</p>"_s,
      FormatDate(c.newest, options.dates),
      u"</body>"_s,
      u"</html>"_s,
  });
}

// Builds three record sections divided by comment markers. Performer records have four fields
// (parent number, own number, group flag, quoted name); composers and poets have two (number,
// quoted name).
QByteArray CataloguePage(const Catalogue& c, const PageOptions& options) {
  QStringList lines = {u"<html>"_s, head(u"Каталог"_s), u"<body>"_s, u"<!-- performers -->"_s};
  bool spoiled = false;
  // The size is unsigned, so the empty check keeps 0 - 1 from wrapping to a huge count. Three
  // performers with the option set give 2 shown.
  const size_t shown = c.performers.size() - (options.omit_last_performer && !c.performers.empty() ? 1 : 0);
  for (size_t i = 0; i < shown; ++i) {
    const Performer& p = c.performers[i];
    lines.push_back(u"%1,%2,%3,%4"_s.arg(p.parent_site_number)
                        .arg(p.site_number)
                        .arg(p.group ? 1 : 0)
                        .arg(quoted(p.name)));
    // The malformed line goes in once, right after the first good record, so a reader meets valid
    // records on both sides when there are two or more. With no performer shown, no malformed line
    // is written.
    if (spoiled) continue;
    spoiled = true;
    switch (options.bad_record) {
      case BadRecord::kNone:
        break;
      case BadRecord::kMissingFields:
        lines.push_back(u"7,\"Неполная запись\""_s);
        break;
      case BadRecord::kOpenQuote:
        lines.push_back(u"0,7,0,\"Незакрытая кавычка"_s);
        break;
      case BadRecord::kLettersForNumber:
        lines.push_back(u"0,семь,0,\"Буквы вместо числа\""_s);
        break;
      case BadRecord::kKeyOutOf16Bits:
        // The line has the usual four fields and closed quotes; its number alone is wrong, 100
        // past the limit.
        lines.push_back(u"0,%1,1,\"Слишком большой номер\""_s.arg(kMaxSiteNumber16 + 100));
        break;
    }
  }
  lines.push_back(u"<!-- composers -->"_s);
  for (const Author& a : c.composers) lines.push_back(u"%1,%2"_s.arg(a.site_number).arg(quoted(a.name)));
  // The blank after the marker is part of the page format and must stay.
  lines.push_back(u"<!-- poets --> "_s);
  for (const Author& a : c.lyricists) lines.push_back(u"%1,%2"_s.arg(a.site_number).arg(quoted(a.name)));
  lines.push_back(u"</body>"_s);
  lines.push_back(u"</html>"_s);
  return EncodeLines(lines);
}

QByteArray SongInfoPage(const Catalogue& c, const Song& song, const PageOptions& options) {
  // The lookup may find nothing; the name paragraph is then empty, while the performer number
  // below is still written.
  const Performer* p = c.performer(song.performer);
  return EncodeLines({
      u"<html>"_s,
      head(song.title),
      u"<body>"_s,
      u"<h1>"_s + html(song.title) + u"</h1>"_s,
      u"<p>"_s + html(p ? p->name : QString()) + u"</p>"_s,
      u"<pre>"_s,
      song.title,
      QString::number(song.performer),
      QString::number(song.lyricist),
      QString::number(song.composer),
      FormatDate(song.appeared, options.dates),
      FormatDate(song.file_date, options.dates),
      u"</pre>"_s,
      u"<p><a href=\"/index.htm?get_text=%1&amp;skins=p-text\">Текст песни</a></p>"_s.arg(song.site_number),
      u"</body>"_s,
      u"</html>"_s,
  });
}

// Each stored lyrics string becomes one line of the page, so the song's line breaks are kept as
// they are.
QByteArray LyricsPage(const Song& song) {
  QStringList lines = {u"<html>"_s, head(song.title), u"<body>"_s, u"<pre>"_s};
  lines += song.lyrics;
  lines += {u"</pre>"_s, u"</body>"_s, u"</html>"_s};
  return EncodeLines(lines);
}

// Scans all songs of the catalogue, in catalogue order. A performer without songs still gets a
// page, with a heading and no links.
QByteArray PerformerPage(const Catalogue& c, const Performer& performer) {
  QStringList lines = {u"<html>"_s, head(performer.name), u"<body>"_s,
                       u"<h1>"_s + html(performer.name) + u"</h1>"_s};
  for (const Song& s : c.songs) {
    const Performer* singer = c.performer(s.performer);
    // A song belongs if it names this performer, or if this is a group and the singer's parent is
    // that group. For group 5, a song by performer 12 whose parent is 5 is listed. The null check
    // covers a song whose performer is not in the catalogue.
    const bool belongs = s.performer == performer.site_number ||
                         (performer.group && singer && singer->parent_site_number == performer.site_number);
    if (!belongs) continue;
    lines.push_back(u"<a href=\"/index.htm?id_m=%1\">%2</a><br>"_s.arg(s.site_number).arg(html(s.title)));
  }
  lines += {u"</body>"_s, u"</html>"_s};
  return EncodeLines(lines);
}

// The root must end in "/", because its last character is cut off blindly for the banner links,
// which add their own slash. The song links use the root uncut.
QByteArray BarPage(const Catalogue& c, const QString& root) {
  const QString service = root.chopped(1);  // the banner service's root address, no trailing "/"
  QStringList lines = {
      u"<html>"_s,
      head(u"Караоке: новые песни"_s),
      u"<body style=\"margin:0;font:11px sans-serif\">"_s,
      u"<a href=\"%1/cgi-bin/bg.cgi?banner=1\"><img src=\"%1/banner.svg\" width=\"468\" height=\"60\" "
      u"alt=\"Реклама\" border=\"0\"></a><br>"_s.arg(service),
      u"<b>Новые песни:</b>"_s,
  };
  // The ten newest songs, newest first.
  std::vector<const Song*> newest;
  // Sorting pointers leaves the catalogue untouched and copies no songs; they stay valid because
  // the catalogue does not change during the call.
  for (const Song& s : c.songs) newest.push_back(&s);
  // Songs with equal dates come in no fixed order, since std::sort is not stable.
  std::sort(newest.begin(), newest.end(),
            [](const Song* a, const Song* b) { return a->appeared > b->appeared; });
  if (newest.size() > 10) newest.resize(10);
  for (const Song* s : newest) {
    // Title and performer go into one arg() call, which fills both places in a single pass. In
    // chained calls a title containing "%4" would have that text replaced by the performer name.
    lines.push_back(u"<a href=\"%1index.htm?id_m=%2\">%3</a> — %4<br>"_s.arg(root)
                        .arg(s->site_number)
                        .arg(html(s->title), html(PerformerName(c, *s))));
  }
  lines.push_back(u"<b>Исполнители:</b>"_s);
  for (const Performer& p : c.performers) {
    // Groups are left out here; their members are listed one by one.
    if (p.group) continue;
    lines.push_back(
        u"<a href=\"%1index.htm?get_id_o=%2\">%3</a><br>"_s.arg(root).arg(p.site_number).arg(html(p.name)));
  }
  lines += {u"</body>"_s, u"</html>"_s};
  return EncodeLines(lines);
}

// Indexes songs by performer and performers by parent first, so the nested loops below need no
// scan of the whole catalogue for each entry. A song is listed when its performer is a non-group
// entry whose parent is a group in the catalogue.
QByteArray HomePage(const Catalogue& c, const QString& root) {
  std::map<int, std::vector<const Song*>> songs_of;
  for (const Song& s : c.songs) songs_of[s.performer].push_back(&s);
  std::map<int, std::vector<const Performer*>> members;
  for (const Performer& p : c.performers) {
    if (!p.group) members[p.parent_site_number].push_back(&p);
  }
  QStringList lines = {u"<html>"_s, head(c.description), u"<body>"_s,
                       u"<h1>"_s + html(c.description) + u"</h1>"_s};
  for (const Performer& g : c.performers) {
    if (!g.group) continue;
    lines.push_back(u"<h2><a href=\"%1index.htm?get_id_r=%2\">%3</a></h2>"_s.arg(root)
                        .arg(g.site_number)
                        .arg(html(g.name)));
    // operator[] adds an empty list for a group without members, so the group keeps its heading
    // and the loop does nothing. The song lookup below works the same way.
    for (const Performer* p : members[g.site_number]) {
      lines.push_back(u"<h3><a href=\"%1index.htm?get_id_o=%2\">%3</a></h3>"_s.arg(root)
                          .arg(p->site_number)
                          .arg(html(p->name)));
      for (const Song* s : songs_of[p->site_number]) {
        lines.push_back(u"<a href=\"%1index.htm?id_m=%2\">%3</a><br>"_s.arg(root)
                            .arg(s->site_number)
                            .arg(html(s->title)));
      }
    }
  }
  lines += {u"</body>"_s, u"</html>"_s};
  return EncodeLines(lines);
}

// The query comes from the request, so it is escaped before it goes into the page.
QByteArray BannerTargetPage(const QString& query) {
  return EncodeLines({u"<html>"_s, head(u"Реклама"_s), u"<body>"_s,
                      u"<p>Здесь могла быть ваша реклама.</p>"_s, u"<p>"_s + html(query) + u"</p>"_s,
                      u"</body>"_s, u"</html>"_s});
}

// Plain ASCII, so it needs no conversion to Windows-1251 and is served under its own content type.
QByteArray BannerImage() {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"468\" height=\"60\">"
         "<rect width=\"468\" height=\"60\" fill=\"#fd6\"/>"
         "<text x=\"234\" y=\"38\" font-size=\"22\" text-anchor=\"middle\" fill=\"#722\">Karaoke</text>"
         "</svg>\r\n";
}

QByteArray ClientCookiePage() {
  // The opening tag and the title share one string, which puts "Client Cookie" on the first line;
  // head() would have put it on the second.
  return EncodeLines({u"<html><head><title>Client Cookie</title></head>"_s, u"<body>"_s,
                      u"<p>Включите cookies и обновите страницу.</p>"_s, u"</body>"_s, u"</html>"_s});
}

// The status is shown in the page only; the caller sets the status line itself.
QByteArray ErrorPage(int status, const QString& reason) {
  return EncodeLines({u"<html>"_s, head(reason), u"<body>"_s,
                      u"<h1>%1 %2</h1>"_s.arg(status).arg(html(reason)), u"</body>"_s, u"</html>"_s});
}

// The router in site_server.cpp cuts the number out of this same path, so the prefix and the
// ending must match on both sides. Song 42 gives "/Files/Kar/42.kar".
QString KaraokePath(const Song& song) { return u"/Files/Kar/%1.kar"_s.arg(song.site_number); }

}  // namespace singara::demo
