/*
 * Turns page bytes into decoded lines and picks values out of them by marker text and line
 * position. PageLines comes first; the page readers work on its result, so a change in how it
 * splits would shift the fixed positions that several of them count on. The song and performer
 * readers take their numbers through LeadingValue, while ReadRecord and LinkNumberAfter check the
 * digits themselves. Nothing is kept between calls except constant patterns and markers.
 */
#include "site_pages.h"

#include <QRegularExpression>

#include "leading_number.h"
#include "text_1251.h"

namespace singara::bar {

namespace {

int64_t LeadingValue(const QString& line) {
  int64_t out = 0;
  // A number beyond 64 bits reads as no number; the callers refuse keys beyond their columns.
  if (!RoundInto(ReadLeadingNumber(line), INT64_MIN / 16, INT64_MAX / 16, &out)) return 0;
  return out;
}

}  // namespace

QStringList PageLines(const QByteArray& page) {
  QStringList lines;
  qsizetype start = 0;
  const qsizetype n = page.size();
  for (qsizetype i = 0; i < n; ++i) {
    if (page[i] != '\r') continue;
    lines << Decode1251(QByteArrayView(page).sliced(start, i - start));
    // Stepping over the LF makes CR LF one ending. An LF without a CR before it ends no line and
    // stays in the text.
    if (i + 1 < n && page[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < n) lines << Decode1251(QByteArrayView(page).sliced(start));
  return lines;
}

std::optional<QDateTime> ParseDayFirstDate(const QString& text) {
  static const QRegularExpression kDate(
      QStringLiteral("^\\s*(\\d{1,2})[./-](\\d{1,2})[./-](\\d{2}|\\d{4})"
                     "(?:\\s+(\\d{1,2}):(\\d{2})(?::(\\d{2}))?)?\\s*$"));
  const QRegularExpressionMatch m = kDate.match(text);
  if (!m.hasMatch()) return std::nullopt;
  int year = m.captured(3).toInt();
  if (m.captured(3).size() == 2) year += year < 30 ? 2000 : 1900;
  const QDate date(year, m.captured(2).toInt(), m.captured(1).toInt());
  // An absent seconds group is captured as empty text, which toInt turns into 0, so "1.2.2003
  // 4:05" gives 04:05:00.
  const QTime time = m.captured(4).isEmpty()
                         ? QTime(0, 0)
                         : QTime(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
  // Four digits such as "0050" pass the pattern and make a valid QDate, so the year needs its own
  // test.
  if (!date.isValid() || !time.isValid() || year < 100) return std::nullopt;
  return QDateTime(date, time);
}

QString Format_Date(const QDateTime& date) { return date.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")); }

std::optional<SongInfo> ReadSongInfo(const QStringList& lines) {
  std::optional<SongInfo> found;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    // The block reaches up to index i + 6, so a marker with fewer than six lines after it is
    // passed over and an earlier whole block stays the result.
    if (!lines[i].contains(QLatin1String("<pre>"), Qt::CaseInsensitive) || i + 6 >= lines.size()) continue;
    SongInfo info;
    info.title = lines[i + 1];
    info.performer = LeadingValue(lines[i + 2]);
    info.lyricist = LeadingValue(lines[i + 3]);
    info.composer = LeadingValue(lines[i + 4]);
    info.appeared = lines[i + 5];
    info.file_date = lines[i + 6];
    found = info;
  }
  return found;
}

std::optional<QString> KaraokeFilePath(const QStringList& header_lines) {
  std::optional<QString> path;
  for (const QString& line : header_lines) {
    const qsizetype at = line.indexOf(QLatin1String("/Files/Kar/"));
    if (at >= 0) path = line.mid(at);
  }
  return path;
}

Lyrics ReadLyrics(const QStringList& lines) {
  Lyrics out;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    // This marker is matched in lower case only, unlike the one in ReadSongInfo. If no "</pre>"
    // line follows, the lyrics run to the end of the page.
    if (lines[i].contains(QLatin1String("<pre>"))) {
      out.kind = Lyrics::Kind::kLyrics;
      for (qsizetype j = i + 1; j < lines.size() && lines[j] != QLatin1String("</pre>"); ++j)
        out.lines << lines[j];
      return out;
    }
    if (lines[i].contains(QLatin1String("</html>"), Qt::CaseInsensitive)) {
      out.kind = Lyrics::Kind::kUnusable;
      return out;
    }
  }
  return out;
}

std::vector<int64_t> PerformerPageSongs(const QStringList& lines) {
  std::vector<int64_t> songs;
  for (const QString& line : lines) {
    if (!line.contains(QLatin1String("href=\"/index.htm?id_m="), Qt::CaseInsensitive)) continue;
    const qsizetype at = line.lastIndexOf(QLatin1String("id_m="));
    if (at < 0) continue;  // only the case-insensitive spelling is there
    // The 5 is the length of "id_m=". After it, 57"> is cut back to 57 by dropping characters from
    // the end until a digit is last.
    QString digits = line.mid(at + 5, 4);
    while (!digits.isEmpty() && !digits.back().isDigit()) digits.chop(1);
    if (digits.isEmpty()) continue;
    // Leading non-digits would make no number: the value of the rest, as the Basic reads it.
    songs.push_back(LeadingValue(digits));
  }
  return songs;
}

NewestData ReadNewestData(const QStringList& lines) {
  NewestData out;
  if (!lines.isEmpty() && lines[0].contains(QLatin1String("Client Cookie"))) {
    out.cookie = true;
    return out;
  }
  if (lines.size() >= 6) out.date = ParseDayFirstDate(lines[5]);
  return out;
}

namespace {

// The numbers before the name, and the name, of one record line; false when it is not a record
// of `count` numbers.
bool ReadRecord(const QString& line, int count, int64_t* numbers, QString* name) {
  const qsizetype first = line.indexOf(u'"');
  const qsizetype last = line.lastIndexOf(u'"');
  // A single quote is found at the same position from both ends and is refused here; two adjacent
  // quotes pass and give an empty name.
  if (first < 0 || last <= first) return false;
  if (!line.mid(last + 1).trimmed().isEmpty()) return false;
  const QStringList parts = line.left(first).split(u',');
  // "1,2,3," splits into four parts, the last being what stands before the quote.
  if (parts.size() != count + 1 || !parts.back().trimmed().isEmpty()) return false;
  // Eighteen digits always fit in 64 bits, so toLongLong cannot overflow on a text that matches.
  static const QRegularExpression kNumber(QStringLiteral("^\\s*-?\\d{1,18}\\s*$"));
  for (int i = 0; i < count; ++i) {
    if (!kNumber.match(parts[i]).hasMatch()) return false;
    numbers[i] = parts[i].trimmed().toLongLong();
  }
  *name = line.mid(first + 1, last - first - 1);
  return true;
}

}  // namespace

std::optional<Catalogue> ReadCatalogue(const QStringList& lines) {
  Catalogue c;
  // The section number is both the index of the marker awaited next and the choice of list being
  // filled. Markers count only in this order: one that comes early is read as a record and adds to
  // bad_records.
  static const QString kMarkers[] = {QStringLiteral("<!-- composers -->"), QStringLiteral("<!-- poets --> "),
                                     QStringLiteral("</body>")};
  int section = 0;
  for (qsizetype i = 4; i < lines.size(); ++i) {
    const QString& line = lines[i];
    if (line == kMarkers[section]) {
      // Returning at 3 also keeps the index inside the three markers.
      if (++section == 3) return c;
      continue;
    }
    int64_t n[3];
    QString name;
    // A performer line such as 7,42,1,"Name" gives parent 7, number 42 and group true; in the
    // other two sections a line has one number before the name.
    if (section == 0) {
      if (ReadRecord(line, 3, n, &name))
        c.performers.push_back({n[0], n[1], n[2] != 0, name});
      else
        ++c.bad_records;
    } else if (ReadRecord(line, 1, n, &name)) {
      (section == 1 ? c.composers : c.lyricists).push_back({n[0], name});
    } else {
      ++c.bad_records;
    }
  }
  // The lines ran out before the third marker, so the records gathered so far are dropped.
  return std::nullopt;
}

std::optional<int64_t> LinkNumberAfter(const QString& link, const QString& marker) {
  const qsizetype at = link.indexOf(marker, 0, Qt::CaseInsensitive);
  // A link without the marker gives 0, like one with no digit after it; nullopt is kept for a
  // number that is too large.
  if (at < 0) return 0;
  int64_t number = 0;
  for (qsizetype i = at + marker.size(); i < link.size() && link[i] >= u'0' && link[i] <= u'9'; ++i) {
    number = number * 10 + (link[i].unicode() - u'0');
    // Testing after each digit keeps the value small enough that the next multiplication cannot
    // overflow: 2147483647 passes, 2147483648 does not.
    if (number > INT32_MAX) return std::nullopt;
  }
  return number;
}

}  // namespace singara::bar
