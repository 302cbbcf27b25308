// Tests of the demo song site: the real singara-demo-site process on loopback, fetched by a small
// socket client and by Qt's own HTTP client, its pages read by the downloader's rules (line
// positions, markers, separators), its failure switches and its behaviour under garbage.
#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "demo_data/catalogue.h"
#include "demo_data/cp1251.h"
#include "demo_data/kar.h"

using namespace Qt::Literals::StringLiterals;
using namespace singara::demo;

namespace {

// Creates the one QCoreApplication the process needs for QProcess, sockets and event loops. The
// application is never deleted, so it outlives every test; a second call does nothing.
void ensureApp() {
  // QCoreApplication keeps a reference to argc and uses argv for its whole life, so both are
  // static instead of locals of this call.
  static int argc = 1;
  static char name[] = "demo_site_test";
  static char* argv[] = {name, nullptr};
  // The pointer stays null when somebody else already made an application; a second instance in
  // one process is not allowed.
  static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
  (void)app;
}

// ---- The site process ----

class Site {
 public:
  // Starts the site with the test's arguments plus a log file of its own, then reads its standard
  // output until the "ready" line. The constructor reports no error itself: when the program fails
  // to start, ends early or stays silent for 15 seconds, ready_ is false, so a test checks ready()
  // before it uses a port.
  explicit Site(QStringList args) {
    ensureApp();
    log_path_ = dir_.filePath(u"requests.log"_s);
    args << u"--log"_s << log_path_;
    process_.setProgram(QStringLiteral(SINGARA_BIN_DIR "/singara-demo-site"));
    process_.setArguments(args);
    process_.start();
    QDeadlineTimer deadline(15000);
    QByteArray out;
    // The output is gathered over the rounds because one read may end in the middle of a line. The
    // state check ends the wait early when the process could not start or has already exited.
    while (!out.contains("ready\n") && !deadline.hasExpired() && process_.state() != QProcess::NotRunning) {
      process_.waitForReadyRead(200);
      out += process_.readAllStandardOutput();
    }
    // The third and fourth captures are the port and the root address. They are stored in the
    // order of the printed lines, and port() and root() look them up by that position, so the site
    // must print server 1 first.
    static const QRegularExpression kLine(u"^listening server=(\\d) digit=(\\d) port=(\\d+) url=(\\S+)$"_s);
    for (const QByteArray& l : out.split('\n')) {
      auto m = kLine.match(QString::fromLatin1(l));
      if (m.hasMatch()) {
        ports_.push_back(m.captured(3).toInt());
        roots_.push_back(m.captured(4));
      }
    }
    ready_ = out.contains("ready\n");
  }
  // Ends the site as a test run does; a site that does not end cleanly (a sanitizer report, a
  // crash, a hang) fails the test.
  ~Site() {
    // A test that already ended the site through terminate() or interrupt() has judged the exit
    // code itself, so nothing is left to do here.
    if (process_.state() == QProcess::NotRunning) return;
    const int rc = terminate();
    if (rc != 0) {
      ADD_FAILURE() << "the site ended with " << rc << ": " << process_.readAllStandardError().toStdString();
      // Reached also when the site exited by itself with a non-zero code, where kill has no
      // effect; after a hang it makes sure that no process outlives the test.
      process_.kill();
      process_.waitForFinished(5000);
    }
  }
  bool ready() const { return ready_; }
  // Servers count from 1 as in the site's own output, hence the −1. A server that was not started
  // makes at() throw instead of reading past the end.
  int port(int server = 1) const { return ports_.at(static_cast<size_t>(server - 1)); }
  QString root(int server = 1) const { return roots_.at(static_cast<size_t>(server - 1)); }
  size_t serverCount() const { return ports_.size(); }
  bool running() const { return process_.state() == QProcess::Running; }

  // Sends SIGTERM and waits; the exit code, or -1 when the process did not end by itself.
  int terminate() {
    process_.terminate();
    // A death by signal counts as −1 even though the process is gone, so a crash during shutdown
    // cannot pass for exit code 0.
    if (!process_.waitForFinished(10000) || process_.exitStatus() != QProcess::NormalExit) return -1;
    return process_.exitCode();
  }

  // Sends SIGINT and waits, as terminate does.
  int interrupt() {
    ::kill(static_cast<pid_t>(process_.processId()), SIGINT);
    if (!process_.waitForFinished(10000) || process_.exitStatus() != QProcess::NormalExit) return -1;
    return process_.exitCode();
  }

  // Reads the log file anew at each call, so a test sees the requests logged up to that moment.
  // The result is empty when the file cannot be opened.
  QStringList logLines() const {
    QFile f(log_path_);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QStringList out;
    for (const QByteArray& l : f.readAll().split('\n')) {
      // Latin-1 turns each byte into exactly one character, which lets a test check the raw bytes
      // of a line. The empty piece after the last line end is dropped.
      if (!l.isEmpty()) out.push_back(QString::fromLatin1(l));
    }
    return out;
  }

 private:
  // Declared before process_ and therefore destroyed after it: the folder with the log is removed
  // only when the process object is gone.
  QTemporaryDir dir_;
  QString log_path_;
  QProcess process_;
  std::vector<int> ports_;
  std::vector<QString> roots_;
  bool ready_ = false;
};

// ---- A small HTTP client over a plain socket ----

struct Answer {
  // When this is false the connection failed and the other members keep their defaults.
  bool connected = false;
  QByteArray raw;          // everything the server sent
  QByteArray statusLine;   // empty when nothing arrived
  QByteArray headerBlock;  // status line and headers, each line ended by CR LF
  std::vector<std::pair<QByteArray, QByteArray>> headers;
  QByteArray body;
  // Tells an answer ended by the server from one where the client's time ran out. It also stays
  // false when exchange leaves early after closeAfterWrite.
  bool closedByServer = false;

  // Returns the first header of that name in any letter case. A missing header gives nullopt,
  // which tests tell apart from a header with an empty value.
  std::optional<QByteArray> header(const QByteArray& name) const {
    for (const auto& [k, v] : headers) {
      if (k.compare(name, Qt::CaseInsensitive) == 0) return v;
    }
    return std::nullopt;
  }
  bool ok() const { return statusLine.toLower().contains("200 ok"); }
};

// Sends raw bytes and reads until the server closes or the time runs out.
Answer exchange(int port, const QByteArray& request, int timeoutMs = 15000, bool closeAfterWrite = false) {
  // From here on each early return hands back a partly filled Answer, so a caller checks
  // connected, statusLine or closedByServer and not only the body.
  Answer a;
  QTcpSocket s;
  s.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
  if (!s.waitForConnected(5000)) return a;
  a.connected = true;
  s.write(request);
  s.waitForBytesWritten(5000);
  // Plays a client that goes away in the middle of its request: the answer is not read, and only
  // connected is set in the result.
  if (closeAfterWrite) {
    s.disconnectFromHost();
    return a;
  }
  QDeadlineTimer deadline(timeoutMs);
  while (!deadline.hasExpired()) {
    // Waits in slices of at most 500 ms. A slice without data does not end the loop while the
    // connection stands, so slow answers are read to their end; only a closed connection or the
    // deadline stops it.
    if (s.waitForReadyRead(static_cast<int>(std::min<qint64>(deadline.remainingTime(), 500)))) {
      a.raw += s.readAll();
    } else if (s.state() != QAbstractSocket::ConnectedState) {
      break;
    }
  }
  // Picks up bytes that arrived together with the close and were still in the socket's buffer when
  // the loop ended.
  a.raw += s.readAll();
  a.closedByServer = s.state() != QAbstractSocket::ConnectedState;
  // The head ends at the first empty line. For "HTTP/1.1 200 OK", CR LF, "A: b", CR LF, CR LF,
  // "xy" the position is 21: headerBlock takes 23 bytes including the last header's CR LF, and the
  // body starts at 25. Without an empty line only raw is filled and statusLine stays empty.
  const qsizetype end = a.raw.indexOf("\r\n\r\n");
  if (end >= 0) {
    a.headerBlock = a.raw.left(end + 2);
    a.body = a.raw.mid(end + 4);
    const QList<QByteArray> lines = a.raw.left(end).split('\n');
    a.statusLine = lines.value(0).trimmed();
    for (qsizetype i = 1; i < lines.size(); ++i) {
      // Only the first colon separates name and value, so a value such as an address with a port
      // keeps its own colons. Lines without a colon or without a name are left out.
      const qsizetype colon = lines[i].indexOf(':');
      if (colon > 0)
        a.headers.emplace_back(lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed());
    }
  }
  return a;
}

// The request the downloader sends: GET with its four header lines.
QByteArray downloaderRequest(const QByteArray& target) {
  // Catalogue and song information requests name the downloader as their agent, while the others,
  // such as "/index.htm?slast" or a karaoke file, carry the browser text. The log test expects
  // exactly these header values, so a change here must be made there too.
  const QByteArray agent =
      target.toLower().contains("index.htm?skins=p-all") || target.toLower().contains("index.htm?id_m")
          ? "Singara: Downloader"
          : "Mozilla/4.04 [en] (Win95; I ;Nav)";
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: " + agent +
         "\r\nReferer: http://karaoke.example\r\nAccept-Language: "
         "ru,x-demo0000000001;q=0.4,x-demo0000000002\r\n"
         "Accept: */*\r\n\r\n";
}

Answer get(int port, const QByteArray& target) { return exchange(port, downloaderRequest(target)); }

// ---- The downloader's reading rules ----

// A page's lines: a line ends at CR LF or at a lone CR (a lone LF stays in the line).
QStringList pageLines(const QByteArray& body) {
  // Decoding comes first, so the line positions and markers are compared as Unicode text. The
  // bytes CR, LF and "\r\n", "a" to "z" are the same in cp1251 and ASCII.
  const QString text = fromCp1251(body);
  QStringList out;
  QString line;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == u'\r') {
      out.push_back(line);
      line.clear();
      // Skips the LF of a CR LF pair so that it does not open the next line. For example
      // "a\r\nb\rc\nd" gives three lines: "a", "b" and "c\nd".
      if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    } else {
      line += text[i];
    }
  }
  // Keeps a last line that has no line end. A page that ends in CR LF gets no extra empty line
  // here, so the line count matches the records written.
  if (!line.isEmpty()) out.push_back(line);
  return out;
}

std::optional<QDateTime> dayFirstDate(const QString& text) {
  // Single letters in the format take numbers with or without a leading zero, so "05.01.2027
  // 07:08:09" is read as 5 January. Text in another order or with words gives an invalid date, and
  // the caller gets nullopt.
  QDateTime d = QDateTime::fromString(text.trimmed(), u"d.M.yyyy h:m:s"_s);
  if (!d.isValid()) return std::nullopt;
  // Only relabels the parsed clock time as UTC without shifting it, so that it can be compared
  // with the catalogue's dates whatever time zone the test runs in.
  d.setTimeSpec(Qt::UTC);
  return d;
}

// The leading numeric value of a line, 0 when it has none.
long leadingNumber(const QString& line) {
  // Blanks in front are skipped, then digits are read up to the first other character: "  42 x"
  // gives 42. A minus sign is no digit, so "-5" gives 0.
  qsizetype i = 0;
  while (i < line.size() && line[i] == u' ') ++i;
  long v = 0;
  bool any = false;
  for (; i < line.size() && line[i].isDigit(); ++i) {
    v = v * 10 + line[i].digitValue();
    any = true;
  }
  return any ? v : 0;
}

// Splits one record line into fields; a quoted field keeps its commas. Fails on an open quote.
std::optional<std::vector<QString>> recordFields(const QString& line) {
  // Starts with one open field, so a line with n separating commas gives n + 1 fields and an empty
  // line gives one empty field.
  std::vector<QString> fields(1);
  bool inQuotes = false;
  for (QChar c : line) {
    if (c == u'"') {
      inQuotes = !inQuotes;
    } else if (c == u',' && !inQuotes) {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  // An odd number of quote marks means that the last one was not closed. The fields collected so
  // far are thrown away, since a later comma may have been taken for text.
  if (inQuotes) return std::nullopt;
  return fields;
}

bool isNumber16(const QString& s) {
  // toInt clears ok for empty text, letters and values beyond int; the range test then narrows the
  // rest to 16 bits, so 32767 passes and 32768 does not.
  bool ok = false;
  const int v = s.toInt(&ok);
  return ok && v >= -32768 && v <= 32767;
}

struct ParsedCatalogue {
  std::vector<Performer> performers;
  std::vector<Author> composers, lyricists;
  QStringList badLines;   // record lines that break the record rules
  bool complete = false;  // both markers and "</body>" were found
};

// Walks the page once as a small state machine: performers, then composers, then lyricists. Lines
// that are neither the expected marker nor a good record are kept in badLines and reading goes on,
// so a test can count how many records a failure switch spoiled.
ParsedCatalogue parseCataloguePage(const QStringList& lines) {
  ParsedCatalogue p;
  int section = 0;  // 0 performers, 1 composers, 2 lyricists
  // The first four lines are passed over unread; records are expected from the fifth line on.
  for (qsizetype i = 4; i < lines.size(); ++i) {
    const QString& l = lines[i];
    // A marker counts only in the section it closes and only as an exact match. One that is out of
    // order, or written differently, falls through to the record rules and ends up in badLines.
    if (section == 0 && l == u"<!-- composers -->"_s) {
      section = 1;
      continue;
    }
    if (section == 1 && l == u"<!-- poets --> "_s) {
      section = 2;
      continue;
    }
    // Can be met only in the last section, so complete also proves that both markers came before
    // it in the right order.
    if (section == 2 && l == u"</body>"_s) {
      p.complete = true;
      break;
    }
    const auto fields = recordFields(l);
    const size_t want = section == 0 ? 4 : 2;
    bool good = fields && fields->size() == want;
    // The last field is the name and may hold any text; the fields before it must be 16-bit
    // numbers. That checks three fields for a performer and one for an author. When the field
    // count is wrong, good is already false and nothing is indexed.
    for (size_t f = 0; good && f + 1 < want; ++f) good = isNumber16((*fields)[f]);
    if (!good) {
      p.badLines.push_back(l);
      continue;
    }
    // The record's second field is passed to Performer before its first, and any third field other
    // than 0 sets the flag.
    if (section == 0) {
      p.performers.push_back(
          {(*fields)[1].toInt(), (*fields)[0].toInt(), (*fields)[2].toInt() != 0, (*fields)[3]});
    } else {
      (section == 1 ? p.composers : p.lyricists).push_back({(*fields)[0].toInt(), (*fields)[1]});
    }
  }
  return p;
}

// The two dates stay as text, so that tests can look at a spoiled date as well as parse a good one
// with dayFirstDate.
struct SongInfo {
  QString title;
  long performer = 0, lyricist = 0, composer = 0;
  QString appeared, fileDate;
};

// The six lines after the last line that contains "<pre>" (any case).
std::optional<SongInfo> parseSongInfo(const QStringList& lines) {
  std::optional<SongInfo> info;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    // The loop goes on after a hit, so the last fitting "<pre>" wins. Six lines must follow it: on
    // a page of ten lines a marker at index 3 counts, because index 9 exists, and one at index 4
    // is skipped.
    if (!lines[i].contains(u"<pre>"_s, Qt::CaseInsensitive) || i + 6 >= lines.size()) continue;
    info = SongInfo{lines[i + 1],
                    leadingNumber(lines[i + 2]),
                    leadingNumber(lines[i + 3]),
                    leadingNumber(lines[i + 4]),
                    lines[i + 5],
                    lines[i + 6]};
  }
  return info;
}

// Of the last header line that contains "/Files/Kar/", the text from the marker to the line's end.
std::optional<QByteArray> karaokePathFromHeaders(const QByteArray& headerBlock) {
  // The header's name plays no part, only the path inside its value. "X-Karaoke-File:
  // /Files/Kar/101.kar" gives "/Files/Kar/101.kar", and nullopt means that no header carried a
  // path.
  std::optional<QByteArray> path;
  for (QByteArray line : headerBlock.split('\n')) {
    // The result is used directly as the target of the next request, where a CR left at its end
    // would break the request line.
    if (line.endsWith('\r')) line.chop(1);
    const qsizetype at = line.indexOf("/Files/Kar/");
    if (at >= 0) path = line.mid(at);
  }
  return path;
}

// The lines after the first line with "<pre>" (case-sensitive) up to a line that is exactly "</pre>".
std::optional<QStringList> parseLyrics(const QStringList& lines) {
  for (qsizetype i = 0; i < lines.size(); ++i) {
    // Tested before the "<pre>" check, so a page whose end comes first, or stands on the same
    // line, has no lyrics.
    if (lines[i].contains(u"</html>"_s, Qt::CaseInsensitive)) return std::nullopt;
    if (!lines[i].contains(u"<pre>"_s)) continue;
    QStringList out;
    // Without a closing "</pre>" line the lyrics run to the end of the page. A line that merely
    // contains the tag does not stop the loop, and empty lines between verses are kept.
    for (qsizetype j = i + 1; j < lines.size() && lines[j] != u"</pre>"_s; ++j) out.push_back(lines[j]);
    return out;
  }
  return std::nullopt;
}

// Song site numbers of a performer catalogue page: the four characters after the last "id_m=" of
// every line with href="/index.htm?id_m=, trailing non-digits dropped.
std::vector<int> parsePerformerPage(const QStringList& lines) {
  std::vector<int> out;
  for (const QString& l : lines) {
    if (!l.contains(u"href=\"/index.htm?id_m="_s, Qt::CaseInsensitive)) continue;
    // The 5 is the length of "id_m=". From id_m=101"> the four characters are 101", and dropping
    // the quote mark leaves 101. A number of five digits would lose its last one.
    QString four = l.mid(l.lastIndexOf(u"id_m="_s) + 5, 4);
    while (!four.isEmpty() && !four.back().isDigit()) four.chop(1);
    if (four.isEmpty()) continue;
    // leadingNumber stops at the first non-digit, which matters for short numbers: from id_m=7">1
    // the four characters 7">1 end in a digit and are not trimmed, yet the result is 7. Repeated
    // numbers are kept, so a test can notice them.
    out.push_back(static_cast<int>(leadingNumber(four)));
  }
  return out;
}

QString siteNumberText(int n) { return QString::number(n); }

// ---- Pages ----

class DemoSitePages : public ::testing::Test {
 protected:
  // One site with two servers is shared by the tests of this suite, which saves a process start
  // for each test. Tests must therefore not stop it, and its log holds the requests of earlier
  // tests too.
  static void SetUpTestSuite() { site_ = new Site({u"--port"_s, u"0"_s, u"--servers"_s, u"2"_s}); }
  static void TearDownTestSuite() {
    // Runs the destructor of Site, so an unclean end of the shared process is reported here, after
    // the last test of the suite.
    delete site_;
    site_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(site_->ready()); }
  static Site* site_;
};
Site* DemoSitePages::site_ = nullptr;

TEST_F(DemoSitePages, ServersListenOnConsecutiveLoopbackPorts) {
  ASSERT_EQ(site_->serverCount(), 2u);
  EXPECT_EQ(site_->port(2), site_->port(1) + 1);
  // An installation set up with the library's server rows finds these servers.
  const std::vector<ServerRow> rows = demoServers(site_->port(1), 2);
  ASSERT_EQ(rows.size(), 2u);
  for (int k = 1; k <= 2; ++k) {
    EXPECT_EQ(rows[k - 1].digit, k);
    EXPECT_EQ(rows[k - 1].address, site_->root(k));
    EXPECT_EQ(rows[k - 1].description, sampleCatalogue(k).description);
  }
}

TEST_F(DemoSitePages, NewestDataPageHasTheDateOnItsSixthLine) {
  for (int server : {1, 2}) {
    const Answer a = get(site_->port(server), "/index.htm?slast");
    ASSERT_TRUE(a.ok()) << a.statusLine.constData();
    EXPECT_TRUE(a.header("Content-Type")->contains("text"));
    EXPECT_TRUE(a.body.endsWith("\r\n"));
    // Index 5 is the sixth line, and the reader relies on that position alone. A line added to or
    // removed from the top of the page would break it, which is why the size is asserted before
    // the access.
    const QStringList lines = pageLines(a.body);
    ASSERT_GE(lines.size(), 6);
    EXPECT_FALSE(lines[0].contains(u"Client Cookie"_s));
    const auto date = dayFirstDate(lines[5]);
    ASSERT_TRUE(date.has_value()) << lines[5].toStdString();
    EXPECT_EQ(*date, sampleCatalogue(server).newest);
  }
}

TEST_F(DemoSitePages, CataloguePageCarriesTheWholeTreeAndBothAuthorLists) {
  for (int server : {1, 2}) {
    const Catalogue expected = sampleCatalogue(server);
    const Answer a = get(site_->port(server), "/index.htm?skins=p-all");
    ASSERT_TRUE(a.ok());
    const QStringList lines = pageLines(a.body);
    const ParsedCatalogue p = parseCataloguePage(lines);
    EXPECT_TRUE(p.complete);
    EXPECT_TRUE(p.badLines.isEmpty()) << p.badLines.join(u" | "_s).toStdString();
    ASSERT_EQ(p.performers.size(), expected.performers.size());
    for (size_t i = 0; i < p.performers.size(); ++i) {
      EXPECT_EQ(p.performers[i].siteNumber, expected.performers[i].siteNumber);
      EXPECT_EQ(p.performers[i].parentSiteNumber, expected.performers[i].parentSiteNumber);
      EXPECT_EQ(p.performers[i].group, expected.performers[i].group);
      EXPECT_EQ(p.performers[i].name, expected.performers[i].name);
      // The key of a site number is the number times ten plus the server digit, as the walk below
      // takes it apart again. Number 3276 on server 1 gives 32761 and fits 16 bits; 3277 would
      // give 32771 and does not.
      EXPECT_LE(siteKey(p.performers[i].siteNumber, server), 32767);
    }
    ASSERT_EQ(p.composers.size(), expected.composers.size());
    ASSERT_EQ(p.lyricists.size(), expected.lyricists.size());
    for (size_t i = 0; i < p.lyricists.size(); ++i)
      EXPECT_EQ(p.lyricists[i].name, expected.lyricists[i].name);
    // The lyricists' marker is written with its one trailing blank, and "</body>" follows the records.
    EXPECT_TRUE(lines.contains(u"<!-- poets --> "_s));
    // contains compares whole lines, so this holds only if no copy of the marker lacks its
    // trailing blank.
    EXPECT_FALSE(lines.contains(u"<!-- poets -->"_s));
  }
}

TEST_F(DemoSitePages, EverySongHasItsInformationKaraokeFileAndLyrics) {
  const Catalogue c = sampleCatalogue(1);
  const int port = site_->port(1);
  // For each song the three requests follow each other as in a download: the information page, the
  // karaoke file whose path came in that page's headers, then the lyrics.
  for (const Song& song : c.songs) {
    SCOPED_TRACE(song.title.toStdString());
    const QByteArray number = siteNumberText(song.siteNumber).toLatin1();
    const Answer info = get(port, "/index.htm?id_m=" + number);
    ASSERT_TRUE(info.ok());
    const auto parsed = parseSongInfo(pageLines(info.body));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->title, song.title);
    EXPECT_EQ(parsed->performer, song.performer);
    EXPECT_EQ(parsed->lyricist, song.lyricist);
    EXPECT_EQ(parsed->composer, song.composer);
    EXPECT_EQ(dayFirstDate(parsed->appeared), song.appeared);
    EXPECT_EQ(dayFirstDate(parsed->fileDate), song.fileDate);
    // The singer is looked up by the number read from the page, not by the one in the catalogue,
    // so a wrong number on the page shows here. The entry must be a single performer and not a
    // group.
    const Performer* performer = c.performer(static_cast<int>(parsed->performer));
    ASSERT_NE(performer, nullptr);
    EXPECT_FALSE(performer->group);

    const auto path = karaokePathFromHeaders(info.headerBlock);
    ASSERT_TRUE(path.has_value());
    // The file's address: the root address without its final "/", then the path.
    const QString address = site_->root(1).chopped(1) + QString::fromLatin1(*path);
    EXPECT_TRUE(address.startsWith(site_->root(1) + u"Files/Kar/"_s));
    const Answer kar = get(port, *path);
    ASSERT_TRUE(kar.ok());
    EXPECT_FALSE(kar.header("Content-Type")->contains("text")) << "karaoke files travel byte for byte";
    EXPECT_EQ(kar.header("Content-Length"), QByteArray::number(kar.body.size()));
    EXPECT_TRUE(kar.body.startsWith("MThd"));
    // karFile builds the expected file from the same song and singer name, so this needs it to
    // give the same bytes in the test and in the site.
    EXPECT_EQ(kar.body, karFile(song, performer->name));

    const Answer text = get(port, "/index.htm?get_text=" + number + "&skins=p-text");
    ASSERT_TRUE(text.ok());
    const auto lyrics = parseLyrics(pageLines(text.body));
    ASSERT_TRUE(lyrics.has_value());
    EXPECT_EQ(*lyrics, song.lyrics);
  }
}

TEST_F(DemoSitePages, PerformerPagesNameTheirSongsByTheFourCharacterRule) {
  const Catalogue c = sampleCatalogue(1);
  for (const Performer& p : c.performers) {
    SCOPED_TRACE(p.name.toStdString());
    const Answer a =
        get(site_->port(1), "/index.htm?get_id_r=" + QByteArray::number(p.siteNumber) + "&skins=catalog");
    ASSERT_TRUE(a.ok());
    std::set<int> expected;
    for (const Song& s : c.songs) {
      const Performer* singer = c.performer(s.performer);
      // A group's page names the songs of performers directly below it in addition to its own; a
      // performer that is no group names only its own.
      if (s.performer == p.siteNumber || (p.group && singer->parentSiteNumber == p.siteNumber)) {
        expected.insert(s.siteNumber);
      }
    }
    const std::vector<int> named = parsePerformerPage(pageLines(a.body));
    EXPECT_EQ(std::set<int>(named.begin(), named.end()), expected);
    // The sets above hide repetitions. Comparing the plain count as well makes a song that is
    // listed twice on the page fail.
    EXPECT_EQ(named.size(), expected.size());
  }
}

TEST_F(DemoSitePages, BarPageLinksSongsOfItsServerAndTheBannerService) {
  const Answer a = get(site_->port(2), "/index.htm?skins=index2.htm");
  ASSERT_TRUE(a.ok());
  const QString page = pageLines(a.body).join(u'\n');
  // The root address ends in "/", which is chopped so that the joined address does not get two
  // slashes.
  const QString banner = site_->root(2).chopped(1) + u"/cgi-bin/bg.cgi"_s;
  EXPECT_TRUE(page.contains(banner));
  // Song links carry the server's root address, so a dropped link finds its server.
  static const QRegularExpression kSongLink(u"href=\"([^\"]*index\\.htm\\?id_m=(\\d+))\""_s);
  int links = 0;
  for (auto it = kSongLink.globalMatch(page); it.hasNext(); ++links) {
    auto m = it.next();
    EXPECT_TRUE(m.captured(1).startsWith(site_->root(2)));
    EXPECT_NE(sampleCatalogue(2).song(m.captured(2).toInt()), nullptr);
  }
  // Without this a page with no song links would pass, since the checks in the loop would not run
  // at all.
  EXPECT_GT(links, 0);
  EXPECT_TRUE(page.contains(u"index.htm?get_id_o="_s));
  const Answer click = get(site_->port(2), "/cgi-bin/bg.cgi?banner=1");
  EXPECT_TRUE(click.ok());
  const Answer image = get(site_->port(2), "/banner.svg");
  EXPECT_TRUE(image.ok());
  EXPECT_EQ(image.header("Content-Type"), QByteArray("image/svg+xml"));
}

TEST_F(DemoSitePages, MirrorOnlyServesItsOwnSongs) {
  const Catalogue mirror = sampleCatalogue(2);
  const Catalogue main = sampleCatalogue(1);
  for (const Song& s : main.songs) {
    // Decides which of the two outcomes is expected, so the test covers songs that the second
    // server shares with the first as well as songs it lacks, which must give 404.
    const bool carried = mirror.song(s.siteNumber) != nullptr;
    const Answer a = get(site_->port(2), "/index.htm?id_m=" + QByteArray::number(s.siteNumber));
    EXPECT_EQ(a.ok(), carried) << s.siteNumber;
    if (!carried) {
      EXPECT_TRUE(a.statusLine.contains("404"));
    }
  }
}

TEST_F(DemoSitePages, QtHttpClientReadsPagesAndFiles) {
  QNetworkAccessManager manager;
  auto fetch = [&](const QString& url) {
    QNetworkRequest request{QUrl(url)};
    QNetworkReply* reply = manager.get(request);
    // The reply works through the event loop, so a local loop runs until the request is finished
    // or 15 seconds are over. The timer is bound to the loop object and is dropped with it, so a
    // late timer cannot reach a loop that is gone.
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(15000, &loop, &QEventLoop::quit);
    loop.exec();
    // Takes ownership so that the reply is deleted on return. The tuple is built before that and
    // holds copies, so the caller may use the values afterwards.
    std::unique_ptr<QNetworkReply> owned(reply);
    return std::make_tuple(reply->error(), reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(),
                           reply->rawHeader("X-Karaoke-File"), reply->readAll());
  };
  const auto [error, length, karPath, body] = fetch(site_->root(1) + u"index.htm?id_m=101"_s);
  EXPECT_EQ(error, QNetworkReply::NoError);
  EXPECT_EQ(length, body.size());
  EXPECT_EQ(karPath, QByteArray("/Files/Kar/101.kar"));
  // The path from the first answer's header is requested as it came, after chopping the root's
  // final slash; the two steps form one chain.
  const auto [karError, karLength, unused, kar] =
      fetch(site_->root(1).chopped(1) + QString::fromLatin1(karPath));
  EXPECT_EQ(karError, QNetworkReply::NoError);
  EXPECT_EQ(karLength, kar.size());
  EXPECT_TRUE(kar.startsWith("MThd"));
}

TEST_F(DemoSitePages, LogRecordsWhatTheDownloaderAskedFor) {
  const Answer a = get(site_->port(2), "/index.htm?skins=p-all");
  ASSERT_TRUE(a.ok());
  const QStringList log = site_->logLines();
  ASSERT_FALSE(log.isEmpty());
  // The log is shared by the suite and grows with each request, so only its last line belongs to
  // the request above. The comparison covers the whole line and so fixes the order, the quoting
  // and the "-" for no fault.
  EXPECT_EQ(
      log.back(),
      u"request server=2 method=GET target=\"/index.htm?skins=p-all\" page=catalogue status=200 fault=- "
      u"user-agent=\"Singara: Downloader\" referer=\"http://karaoke.example\" "
      u"accept-language=\"ru,x-demo0000000001;q=0.4,x-demo0000000002\" accept=\"*/*\""_s);
}

// What a downloader does with the site from its front page on: merges the catalogue under the key
// rule, expands every performer page it finds into songs, and stores each song, which the base
// accepts only when its performer, lyricist and composer rows were merged before.
void walkSiteLikeTheDownloader(int port, const QString& root, int digit, size_t expectedSongs) {
  // This function returns void because the ASSERT macros need it; a failed one leaves only this
  // function, and the calling test goes on.
  const ParsedCatalogue catalogue = parseCataloguePage(pageLines(get(port, "/index.htm?skins=p-all").body));
  ASSERT_TRUE(catalogue.complete);
  std::set<int> performers, lyricists, composers;
  for (const Performer& p : catalogue.performers) performers.insert(siteKey(p.siteNumber, digit));
  for (const Author& a : catalogue.lyricists) lyricists.insert(siteKey(a.siteNumber, digit));
  for (const Author& a : catalogue.composers) composers.insert(siteKey(a.siteNumber, digit));

  // The lines are joined with LF so that one regular expression can run over the whole page.
  const QString home = pageLines(get(port, "/").body).join(u'\n');
  // Links to a performer appear in two forms, ending in "o" or "r". Only the number is taken from
  // either, and the page is then always requested in the "r" form.
  static const QRegularExpression kPerformerLink(u"href=\"([^\"]*index\\.htm\\?get_id_[or]=(\\d+))\""_s);
  std::set<int> songIds;
  for (auto it = kPerformerLink.globalMatch(home); it.hasNext();) {
    const auto m = it.next();
    ASSERT_TRUE(m.captured(1).startsWith(root));  // the link belongs to this server
    const QByteArray target = "/index.htm?get_id_r=" + m.captured(2).toLatin1() + "&skins=catalog";
    const Answer page = get(port, target);
    ASSERT_TRUE(page.ok()) << target.constData();
    // A song may be named on its singer's page and again on the group's page. The set keeps it
    // once, which the comparison with expectedSongs needs.
    for (int n : parsePerformerPage(pageLines(page.body))) songIds.insert(siteKey(n, digit));
  }
  EXPECT_EQ(songIds.size(), expectedSongs);
  for (int id : songIds) {
    EXPECT_LE(id, 32767) << "song numbers stay 16-bit for the search program";
    // Takes the key apart again: 1011 is song 101 of server 1. The last digit must be this
    // server's, otherwise the number before it would belong to another catalogue.
    const int siteNumber = id / 10;
    ASSERT_EQ(id % 10, digit);
    const Answer info = get(port, "/index.htm?id_m=" + QByteArray::number(siteNumber));
    ASSERT_TRUE(info.ok()) << id;
    const auto song = parseSongInfo(pageLines(info.body));
    ASSERT_TRUE(song.has_value());
    // Each number on the song page must already be in the sets filled from the catalogue page,
    // because the base takes a song only after its performer, lyricist and composer.
    EXPECT_EQ(performers.count(siteKey(static_cast<int>(song->performer), digit)), 1u) << id;
    EXPECT_EQ(lyricists.count(siteKey(static_cast<int>(song->lyricist), digit)), 1u) << id;
    EXPECT_EQ(composers.count(siteKey(static_cast<int>(song->composer), digit)), 1u) << id;
    EXPECT_TRUE(karaokePathFromHeaders(info.headerBlock).has_value());
  }
}

TEST_F(DemoSitePages, EverySongReachableFromTheFrontPageCanBeStored) {
  for (int server : {1, 2}) {
    SCOPED_TRACE(server);
    walkSiteLikeTheDownloader(site_->port(server), site_->root(server), server,
                              sampleCatalogue(server).songs.size());
  }
}

TEST(DemoSiteSynthetic, EverySongReachableFromTheFrontPageCanBeStored) {
  Site site({u"--port"_s, u"0"_s, u"--servers"_s, u"3"_s, u"--songs"_s, u"400"_s, u"--seed"_s, u"5"_s});
  ASSERT_TRUE(site.ready());
  // Walks the third server, so the address and digit rules are also tried on a server other than
  // the first two, with 400 songs expected.
  walkSiteLikeTheDownloader(site.port(3), site.root(3), 3, 400);
}

// ---- Failure switches ----

struct FaultCase {
  // Becomes the last part of the test's name, so it must be unique in the list and consist of
  // letters and digits.
  const char* name;
  QStringList faults;
  // Requests in order and what each must meet.
  std::vector<std::pair<QByteArray, std::function<void(const Answer&)>>> steps;
};

void expectNormal(const Answer& a) {
  EXPECT_TRUE(a.ok()) << a.statusLine.constData();
  // The length is compared only when the header is there; a test that cares about its absence
  // checks that itself.
  if (auto length = a.header("Content-Length")) {
    EXPECT_EQ(length->toLongLong(), a.body.size());
  }
}

// The connection is accepted and then closed without a single byte. Checking closedByServer keeps
// a server that is merely silent from passing as a dropped answer.
void expectDropped(const Answer& a) {
  EXPECT_TRUE(a.connected);
  EXPECT_TRUE(a.raw.isEmpty());
  EXPECT_TRUE(a.closedByServer);
}

void expectNotFound(const Answer& a) {
  EXPECT_TRUE(a.statusLine.startsWith("HTTP/1.1 404")) << a.statusLine.constData();
}

void expectCookie(const Answer& a) {
  ASSERT_TRUE(a.ok());
  // value(0) gives an empty string for a page without lines, so an empty page fails the check
  // instead of crashing the test.
  EXPECT_TRUE(pageLines(a.body).value(0).contains(u"Client Cookie"_s));
}

void expectBadDateOnSixthLine(const Answer& a) {
  ASSERT_TRUE(a.ok());
  const QStringList lines = pageLines(a.body);
  ASSERT_GE(lines.size(), 6);
  // Only the date may be spoiled. A cookie page would also lack a readable sixth line, so it is
  // ruled out first.
  EXPECT_FALSE(lines[0].contains(u"Client Cookie"_s));
  EXPECT_FALSE(dayFirstDate(lines[5]).has_value()) << lines[5].toStdString();
}

void expectBadSongDates(const Answer& a) {
  ASSERT_TRUE(a.ok());
  const auto info = parseSongInfo(pageLines(a.body));
  ASSERT_TRUE(info.has_value());
  EXPECT_FALSE(dayFirstDate(info->appeared).has_value()) << info->appeared.toStdString();
  EXPECT_FALSE(dayFirstDate(info->fileDate).has_value());
}

// Returns the check as a function object that holds the flag by value, so it stays valid in the
// parameter list until the test runs.
std::function<void(const Answer&)> expectOneBadRecord(bool outOfRange) {
  return [outOfRange](const Answer& a) {
    ASSERT_TRUE(a.ok());
    const ParsedCatalogue p = parseCataloguePage(pageLines(a.body));
    EXPECT_TRUE(p.complete);
    const Catalogue c = sampleCatalogue(1);
    if (outOfRange) {
      // Well-formed, but its key does not fit the 16-bit field.
      EXPECT_TRUE(p.badLines.isEmpty());
      ASSERT_EQ(p.performers.size(), c.performers.size() + 1);
      int over = 0;
      // Each comparison adds 0 or 1, so over counts the performers whose key passes 16 bits. On
      // server 1 these are site numbers from 3277 up.
      for (const Performer& x : p.performers) over += siteKey(x.siteNumber, 1) > 32767;
      EXPECT_EQ(over, 1);
    } else {
      EXPECT_EQ(p.badLines.size(), 1);
      // The good performers are still there in full, so the spoiled line comes in addition to the
      // real records and replaces none of them.
      EXPECT_EQ(p.performers.size(), c.performers.size());
    }
    EXPECT_EQ(p.lyricists.size(), c.lyricists.size());
  };
}

class DemoSiteFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(DemoSiteFaults, SwitchSpoilsExactlyTheChosenRequests) {
  const FaultCase& fc = GetParam();
  QStringList args = {u"--port"_s, u"0"_s};
  for (const QString& f : fc.faults) args << u"--fault"_s << f;
  args << u"--head-timeout"_s << u"2"_s;
  Site site(args);
  ASSERT_TRUE(site.ready());
  int step = 0;
  // The steps run against one process in the given order, and a switch used up by one step stays
  // used up for the next. Changing the order of the steps changes what they meet.
  for (const auto& [target, check] : fc.steps) {
    SCOPED_TRACE("step " + std::to_string(++step) + ": " + target.toStdString());
    check(get(site.port(), target));
  }
  EXPECT_TRUE(site.running());
}

const Song& firstSong() {
  // The catalogue is static because the function returns a reference into it. The checks compare
  // this song with "/Files/Kar/101.kar", so it must be number 101.
  static const Catalogue c = sampleCatalogue(1);
  return c.songs.front();
}

// The cases show how a switch is written: a kind, then an optional "@page", then an optional
// ":value". "drop@kar:2" spoils two karaoke requests and lets the third through, "404@song" spoils
// one, and ":all" has no end. For some kinds the value selects a form instead, as in
// "baddate:iso".
INSTANTIATE_TEST_SUITE_P(
    Switches, DemoSiteFaults,
    ::testing::Values(
        FaultCase{"DropTwoKaraokeFiles",
                  {u"drop@kar:2"_s},
                  {{"/index.htm?slast", expectNormal},
                   {"/Files/Kar/101.kar", expectDropped},
                   {"/Files/Kar/101.kar", expectDropped},
                   {"/Files/Kar/101.kar", expectNormal}}},
        FaultCase{"DropEveryRequest",
                  {u"drop:all"_s},
                  {{"/index.htm?slast", expectDropped}, {"/index.htm?skins=p-all", expectDropped}}},
        FaultCase{"NotFoundOnce",
                  {u"404@song"_s},
                  {{"/index.htm?slast", expectNormal},
                   {"/index.htm?id_m=101", expectNotFound},
                   {"/index.htm?id_m=101", expectNormal}}},
        FaultCase{"ShortBody",
                  {u"short@kar"_s},
                  {{"/Files/Kar/101.kar",
                    [](const Answer& a) {
                      ASSERT_TRUE(a.ok());
                      const QByteArray full = karFile(firstSong(), u"Хор «Рябинушка»"_s);
                      // The header still promises the full size while the body is a shorter
                      // beginning of the file. That difference is all a client has to notice the
                      // loss.
                      EXPECT_EQ(a.header("Content-Length"), QByteArray::number(full.size()));
                      EXPECT_LT(a.body.size(), full.size());
                      EXPECT_TRUE(full.startsWith(a.body));
                      EXPECT_TRUE(a.closedByServer);
                    }},
                   {"/Files/Kar/101.kar", expectNormal}}},
        FaultCase{"NoContentLength",
                  {u"nolength@kar:all"_s},
                  {{"/Files/Kar/101.kar",
                    [](const Answer& a) {
                      ASSERT_TRUE(a.ok());
                      // Without a length only the closing of the connection marks the end of the
                      // body, which still has to be complete.
                      EXPECT_FALSE(a.header("Content-Length").has_value());
                      EXPECT_EQ(a.body, karFile(firstSong(), u"Хор «Рябинушка»"_s));
                    }},
                   {"/index.htm?slast", expectNormal}}},
        FaultCase{"ClientCookieTwice",
                  {u"cookie:2"_s},
                  {{"/index.htm?slast", expectCookie},
                   {"/index.htm?skins=p-all", expectCookie},
                   {"/index.htm?slast", expectNormal}}},
        FaultCase{"ClientCookieOnNewestDataOnly",
                  {u"cookie@slast:all"_s},
                  {{"/index.htm?skins=p-all", expectNormal},
                   {"/index.htm?slast", expectCookie},
                   {"/index.htm?slast", expectCookie}}},
        FaultCase{
            "BadDateMonthFirst",
            {u"baddate"_s},
            {{"/index.htm?slast", expectBadDateOnSixthLine}, {"/index.htm?id_m=3275", expectBadSongDates}}},
        FaultCase{"BadDateIsoOnNewestOnly",
                  {u"baddate@slast:iso"_s},
                  {{"/index.htm?slast", expectBadDateOnSixthLine}, {"/index.htm?id_m=101", expectNormal}}},
        FaultCase{"BadDateWords", {u"baddate:words"_s}, {{"/index.htm?slast", expectBadDateOnSixthLine}}},
        FaultCase{
            "BadRecordMissingFields",
            {u"badrecord"_s},
            {{"/index.htm?skins=p-all", expectOneBadRecord(false)}, {"/index.htm?slast", expectNormal}}},
        FaultCase{"BadRecordOpenQuote",
                  {u"badrecord:quote"_s},
                  {{"/index.htm?skins=p-all", expectOneBadRecord(false)}}},
        FaultCase{"BadRecordLetters",
                  {u"badrecord:number"_s},
                  {{"/index.htm?skins=p-all", expectOneBadRecord(false)}}},
        FaultCase{"BadRecordOutOfRange",
                  {u"badrecord:range"_s},
                  {{"/index.htm?skins=p-all", expectOneBadRecord(true)}}},
        FaultCase{"StaleCatalogueOnce",
                  {u"stale"_s},
                  {{"/index.htm?skins=p-all",
                    [](const Answer& a) {
                      ASSERT_TRUE(a.ok());
                      const ParsedCatalogue p = parseCataloguePage(pageLines(a.body));
                      const Catalogue c = sampleCatalogue(1);
                      EXPECT_TRUE(p.complete && p.badLines.isEmpty());
                      // The stale page lacks exactly one performer, the last. Its new last entry
                      // is therefore the second to last of the full catalogue.
                      ASSERT_EQ(p.performers.size(), c.performers.size() - 1);
                      EXPECT_EQ(p.performers.back().siteNumber,
                                c.performers[c.performers.size() - 2].siteNumber);
                    }},
                   // The left-out performer's songs are still there.
                   {"/index.htm?id_m=116", expectNormal},
                   {"/index.htm?skins=p-all",
                    [](const Answer& a) {
                      // The switch was good for one request only, so the next catalogue page is
                      // whole again.
                      EXPECT_EQ(parseCataloguePage(pageLines(a.body)).performers.size(),
                                sampleCatalogue(1).performers.size());
                    }}}},
        FaultCase{"TrickleArrivesWhole",
                  {u"trickle@kar:5"_s},
                  {{"/Files/Kar/101.kar",
                    [](const Answer& a) {
                      expectNormal(a);
                      EXPECT_EQ(a.body, karFile(firstSong(), u"Хор «Рябинушка»"_s));
                    }},
                   {"/Files/Kar/101.kar", expectNormal}}},
        FaultCase{"SwitchesInOrder",
                  {u"404@slast"_s, u"drop@slast"_s},
                  {{"/index.htm?slast", expectNotFound},
                   {"/index.htm?slast", expectDropped},
                   {"/index.htm?slast", expectNormal}}}),
    [](const ::testing::TestParamInfo<FaultCase>& param) { return std::string(param.param.name); });

TEST(DemoSiteStall, StalledAnswerEndsAndDoesNotBlockOthers) {
  Site site({u"--port"_s, u"0"_s, u"--fault"_s, u"stall@kar:3"_s});
  ASSERT_TRUE(site.ready());
  // A socket of its own is used because get() would wait for the end of the answer, and the test
  // needs this connection open while another request is served.
  QTcpSocket stalled;
  stalled.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(site.port()));
  ASSERT_TRUE(stalled.waitForConnected(5000));
  stalled.write(downloaderRequest("/Files/Kar/101.kar"));
  QByteArray received;
  QDeadlineTimer headWait(10000);
  // Waits for the complete head, so the answer is known to have begun before the next request is
  // sent.
  while (!received.contains("\r\n\r\n") && !headWait.hasExpired()) {
    stalled.waitForReadyRead(200);
    received += stalled.readAll();
  }
  ASSERT_TRUE(received.contains("\r\n\r\n"));
  // While one answer stalls, the single-threaded site still answers everyone else.
  expectNormal(get(site.port(), "/index.htm?slast"));
  QDeadlineTimer end(30000);
  while (stalled.state() == QAbstractSocket::ConnectedState && !end.hasExpired()) {
    if (stalled.waitForReadyRead(500)) received += stalled.readAll();
  }
  EXPECT_NE(stalled.state(), QAbstractSocket::ConnectedState) << "the stall is bounded";
  const qsizetype end4 = received.indexOf("\r\n\r\n");
  const QByteArray body = received.mid(end4 + 4);
  const QByteArray full = karFile(firstSong(), u"Хор «Рябинушка»"_s);
  // Part of the file must have arrived but not the whole, while the head still announces the full
  // size: the answer stalled inside its body.
  EXPECT_GT(body.size(), 0);
  EXPECT_LT(body.size(), full.size());
  EXPECT_TRUE(received.contains("Content-Length: " + QByteArray::number(full.size())));
}

TEST(DemoSiteOptions, BadSwitchesAndBusyPortsAreRefused) {
  ensureApp();
  struct Case {
    QStringList args;
    int exitCode;
  };
  // Keeps its port taken for the whole test; the case below that asks for the same port depends on
  // it.
  Site holder({u"--port"_s, u"0"_s});
  ASSERT_TRUE(holder.ready());
  // Exit code 2 stands for options that are refused, 1 for ports that cannot be used. The last
  // case is of the second kind because its second server would need port 65536, one above the
  // highest.
  const std::vector<Case> cases = {
      {{u"--port"_s, u"0"_s, u"--fault"_s, u"explode"_s}, 2},
      {{u"--port"_s, u"0"_s, u"--fault"_s, u"drop@nowhere"_s}, 2},
      {{u"--port"_s, u"0"_s, u"--fault"_s, u"stall:100000"_s}, 2},
      {{u"--port"_s, u"0"_s, u"--fault"_s, u"drop:0"_s}, 2},
      {{u"--port"_s, u"0"_s, u"--fault"_s, u"trickle:0"_s}, 2},
      {{u"--port"_s, u"0"_s, u"--fault"_s, u"baddate:tomorrow"_s}, 2},
      {{u"--port"_s, u"0"_s, u"--fault"_s, u"badrecord:everything"_s}, 2},
      {{u"--port"_s, u"0"_s, u"--servers"_s, u"10"_s}, 2},
      {{u"--servers"_s, u"1"_s}, 2},
      {{u"--port"_s, u"0"_s, u"--newest"_s, u"2026-11-28"_s}, 2},
      {{u"--port"_s, u"0"_s, u"--head-timeout"_s, u"0"_s}, 2},
      {{u"--port"_s, u"0"_s, u"--max-connections"_s, u"x"_s}, 2},
      {{u"--port"_s, QString::number(holder.port())}, 1},
      {{u"--port"_s, u"65535"_s, u"--servers"_s, u"2"_s}, 1},
  };
  for (const Case& c : cases) {
    QProcess p;
    p.start(QStringLiteral(SINGARA_BIN_DIR "/singara-demo-site"), c.args);
    // A site that accepts a bad option would start serving and not end, so the wait running out is
    // a failure too.
    ASSERT_TRUE(p.waitForFinished(10000)) << c.args.join(u' ').toStdString();
    EXPECT_EQ(p.exitCode(), c.exitCode) << c.args.join(u' ').toStdString();
  }
}

TEST(DemoSiteOptions, NewestDateAndSyntheticCatalogue) {
  Site site({u"--port"_s, u"0"_s, u"--songs"_s, u"500"_s, u"--seed"_s, u"9"_s, u"--newest"_s,
             u"05.01.2027 07:08:09"_s});
  ASSERT_TRUE(site.ready());
  const Answer newest = get(site.port(), "/index.htm?slast");
  // The date given on the command line must come back in the same form on the sixth line; value(5)
  // gives an empty text if the page is too short.
  EXPECT_EQ(pageLines(newest.body).value(5), u"05.01.2027 07:08:09"_s);
  // Built with the same song count and seed as the site and with digit 1, so both sides must
  // arrive at the same catalogue.
  const Catalogue expected = syntheticCatalogue(500, 9, 1);
  const ParsedCatalogue p = parseCataloguePage(pageLines(get(site.port(), "/index.htm?skins=p-all").body));
  EXPECT_TRUE(p.badLines.isEmpty());
  EXPECT_EQ(p.performers.size(), expected.performers.size());
  const auto info = parseSongInfo(pageLines(get(site.port(), "/index.htm?id_m=500").body));
  ASSERT_TRUE(info.has_value());
  // With 500 songs, site number 500 is expected to be the last one in the catalogue.
  EXPECT_EQ(info->title, expected.songs.back().title);
  EXPECT_EQ(site.terminate(), 0);
}

// ---- Robustness ----

TEST(DemoSiteRobustness, GarbageNeverTakesTheSiteDown) {
  // The short limit for the head keeps the half-sent request from holding up the test before its
  // 408 arrives.
  Site site({u"--port"_s, u"0"_s, u"--head-timeout"_s, u"1"_s});
  ASSERT_TRUE(site.ready());
  const int port = site.port();
  struct Case {
    const char* name;
    QByteArray request;
    const char* status;  // expected start of the status line; nullptr: any answer or none
    bool closeAfterWrite = false;
  };
  QByteArray binary;
  // The factor is odd, so any 256 bytes in a row hold each byte value once; the noise begins 0,
  // 239, 222 and is the same in each run.
  for (int i = 0; i < 3000; ++i) binary.append(static_cast<char>((i * 7919) & 0xFF));
  // The 20000-byte requests lie above the default head limit of 8192 bytes. Each expected status
  // is the start of the status line, so the words after the number are not fixed.
  const std::vector<Case> cases = {
      {"binary noise", binary, nullptr},
      {"half a head", "GET /index.htm?slast HTTP/1.1\r\nHost: 127.0.0.1\r\n", "HTTP/1.1 408"},
      {"oversized head", QByteArray(20000, 'A'), "HTTP/1.1 431"},
      {"endless header", "GET / HTTP/1.1\r\nX: " + QByteArray(20000, 'b'), "HTTP/1.1 431"},
      {"no version", "GET /index.htm?slast\r\n\r\n", "HTTP/1.1 400"},
      {"not http", "GET / SMTP/1.0\r\n\r\n", "HTTP/1.1 400"},
      {"lower-case method", "get / HTTP/1.1\r\n\r\n", "HTTP/1.1 400"},
      {"post", "POST /index.htm?slast HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", "HTTP/1.1 405"},
      {"header without colon", "GET / HTTP/1.1\r\nnonsense\r\n\r\n", "HTTP/1.1 400"},
      {"control byte in target", "GET /\x01 HTTP/1.1\r\n\r\n", "HTTP/1.1 400"},
      {"bare LF head", "GET /index.htm?slast HTTP/1.0\n\n", "HTTP/1.1 200"},
      {"absolute target", "GET http://127.0.0.1/index.htm?slast HTTP/1.1\r\n\r\n", "HTTP/1.1 200"},
      {"song number not digits", "GET /index.htm?id_m=abc HTTP/1.1\r\n\r\n", "HTTP/1.1 404"},
      {"song number too long", "GET /index.htm?id_m=99999999999999999999 HTTP/1.1\r\n\r\n", "HTTP/1.1 404"},
      {"negative song", "GET /index.htm?id_m=-5 HTTP/1.1\r\n\r\n", "HTTP/1.1 404"},
      {"unknown song", "GET /index.htm?get_text=9999&skins=p-text HTTP/1.1\r\n\r\n", "HTTP/1.1 404"},
      {"unknown performer", "GET /index.htm?get_id_r=0&skins=catalog HTTP/1.1\r\n\r\n", "HTTP/1.1 404"},
      {"path climbing", "GET /Files/Kar/../../etc/passwd HTTP/1.1\r\n\r\n", "HTTP/1.1 404"},
      {"karaoke name with junk", "GET /Files/Kar/101x.kar HTTP/1.1\r\n\r\n", "HTTP/1.1 404"},
      {"empty query", "GET /index.htm?&&== HTTP/1.1\r\n\r\n", "HTTP/1.1 404"},
      {"half a head, then gone", "GET /index.htm?slast HTTP/1.1\r\nUser-Ag", nullptr, true},
      {"head request", "HEAD /index.htm?slast HTTP/1.1\r\n\r\n", "HTTP/1.1 200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer a = exchange(port, c.request, 15000, c.closeAfterWrite);
    EXPECT_TRUE(a.connected);
    if (c.status) {
      EXPECT_TRUE(a.statusLine.startsWith(c.status)) << a.statusLine.constData();
      EXPECT_TRUE(a.closedByServer);
    }
    // Checked after each case, so a crash is reported under the name of the request that caused
    // it.
    ASSERT_TRUE(site.running());
  }
  // The log stays one line per request, whatever bytes came in.
  for (const QString& line : site.logLines()) {
    EXPECT_TRUE(line.startsWith(u"request server=1 "_s)) << line.toStdString();
    // Only printable ASCII may appear, though the requests held control bytes and binary noise:
    // the log must have escaped them, and a raw line end cannot start a false entry.
    for (QChar ch : line) EXPECT_TRUE(ch.unicode() >= 0x20 && ch.unicode() < 0x7F);
  }
  expectNormal(get(port, "/index.htm?slast"));
  EXPECT_EQ(site.terminate(), 0);
}

TEST(DemoSiteRobustness, SlowHeadsTimeOutAndNeverStarveCompleteRequests) {
  Site site({u"--port"_s, u"0"_s, u"--head-timeout"_s, u"3"_s, u"--max-connections"_s, u"4"_s});
  ASSERT_TRUE(site.ready());
  // Opens a connection whose head stops in the middle of a header. The socket is returned through
  // a pointer because it cannot be copied, and it stays open as long as the caller keeps it.
  auto open_slow = [&site] {
    auto s = std::make_unique<QTcpSocket>();
    s->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(site.port()));
    EXPECT_TRUE(s->waitForConnected(5000));
    s->write("GET /index.htm?slast HTTP/1.1\r\nUser-Agent: slo");
    EXPECT_TRUE(s->waitForBytesWritten(5000));
    return s;
  };
  // Four connections that send half a head fill the site; a complete request still gets its
  // answer (the oldest slow one makes room), and so does one behind three times as many.
  std::vector<std::unique_ptr<QTcpSocket>> slow;
  for (int i = 0; i < 4; ++i) slow.push_back(open_slow());
  expectNormal(get(site.port(), "/index.htm?slast"));
  // Twelve more for four places, so slow connections must give way to other slow ones before the
  // complete request comes.
  for (int i = 0; i < 12; ++i) slow.push_back(open_slow());
  expectNormal(get(site.port(), "/index.htm?slast"));
  // Each slow one gets "408", when its time is up or when it made room, and is closed.
  for (auto& s : slow) {
    QByteArray got;
    QDeadlineTimer deadline(15000);
    while (s->state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
      if (s->waitForReadyRead(500)) got += s->readAll();
    }
    got += s->readAll();
    // A connection closed without any bytes passes too. What fails is an answer other than 408, or
    // a connection that is still open after the deadline.
    EXPECT_TRUE(got.isEmpty() || got.startsWith("HTTP/1.1 408")) << got.left(40).constData();
    EXPECT_NE(s->state(), QAbstractSocket::ConnectedState);
  }
  slow.clear();
  expectNormal(get(site.port(), "/index.htm?slast"));
  EXPECT_EQ(site.terminate(), 0);
}

// When every place is taken by an answer under way (here: stalled answers), a new connection is
// turned away at once with "503".
TEST(DemoSiteRobustness, ConnectionsAnsweringAreCapped) {
  // Each switch spoils one request, so it takes two of them to stall both connections and fill the
  // two places.
  Site site({u"--port"_s, u"0"_s, u"--max-connections"_s, u"2"_s, u"--fault"_s, u"stall@slast:60"_s,
             u"--fault"_s, u"stall@slast:60"_s});
  ASSERT_TRUE(site.ready());
  std::vector<std::unique_ptr<QTcpSocket>> stalled;
  for (int i = 0; i < 2; ++i) {
    auto s = std::make_unique<QTcpSocket>();
    s->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(site.port()));
    ASSERT_TRUE(s->waitForConnected(5000));
    s->write(downloaderRequest("/index.htm?slast"));
    // The first bytes prove that this answer is under way. Without the wait the connection might
    // still count as one sending its head, which the site may close to make room.
    ASSERT_TRUE(s->waitForReadyRead(10000));  // its answer has begun
    stalled.push_back(std::move(s));
  }
  const Answer refused = get(site.port(), "/index.htm?slast");
  EXPECT_TRUE(refused.statusLine.startsWith("HTTP/1.1 503")) << refused.statusLine.constData();
  // Destroying the sockets drops the stalled connections from the client's side before the site is
  // told to end.
  stalled.clear();
  EXPECT_EQ(site.terminate(), 0);
}

// The listening sockets as the kernel lists them: every one is bound to 127.0.0.1.
TEST(DemoSiteRobustness, ListensOnLoopbackOnly) {
  Site site({u"--port"_s, u"0"_s, u"--servers"_s, u"3"_s});
  ASSERT_TRUE(site.ready());
  QFile table(u"/proc/net/tcp"_s);
  if (!table.open(QIODevice::ReadOnly)) GTEST_SKIP() << "no /proc/net/tcp";
  std::map<int, QString> listening;  // port -> local address as hex
  for (const QByteArray& line : table.readAll().split('\n')) {
    // In this table the second column is the local address and port and the fourth is the state.
    // simplified() turns runs of blanks into one, so the columns keep these indexes.
    const QList<QByteArray> f = line.simplified().split(' ');
    if (f.size() < 4 || f[3] != "0A") continue;  // 0A: listening
    const QList<QByteArray> local = f[1].split(':');
    // The port is written in hex: "0100007F:1F90" gives port 8080 with the address text
    // "0100007F".
    if (local.size() == 2) listening[local[1].toInt(nullptr, 16)] = QString::fromLatin1(local[0]);
  }
  for (int server = 1; server <= 3; ++server) {
    ASSERT_EQ(listening.count(site.port(server)), 1u) << site.port(server);
    EXPECT_EQ(listening[site.port(server)], u"0100007F"_s);
  }
  QFile table6(u"/proc/net/tcp6"_s);
  if (table6.open(QIODevice::ReadOnly)) {
    for (const QByteArray& line : table6.readAll().split('\n')) {
      const QList<QByteArray> f = line.simplified().split(' ');
      if (f.size() < 4 || f[3] != "0A") continue;
      // value(1) gives an empty text for a malformed address, which becomes port 0 and matches
      // none of the servers.
      const int port = f[1].split(':').value(1).toInt(nullptr, 16);
      for (int server = 1; server <= 3; ++server) EXPECT_NE(port, site.port(server)) << "no IPv6 listener";
    }
  }
}

TEST(DemoSiteRobustness, InterruptEndsTheSiteCleanly) {
  Site site({u"--port"_s, u"0"_s, u"--fault"_s, u"stall@slast:300"_s});
  ASSERT_TRUE(site.ready());
  // A stalled answer in flight does not keep the site from ending.
  QTcpSocket stalled;
  stalled.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(site.port()));
  ASSERT_TRUE(stalled.waitForConnected(5000));
  stalled.write(downloaderRequest("/index.htm?slast"));
  // Makes sure that the answer has begun before the signal is sent; otherwise the test might end a
  // site that has nothing in flight.
  ASSERT_TRUE(stalled.waitForReadyRead(10000));
  // The exit code must be 0 within the ten seconds that interrupt() waits, so the site has to drop
  // the stalled answer instead of finishing it.
  EXPECT_EQ(site.interrupt(), 0);
  QDeadlineTimer deadline(10000);
  while (stalled.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired())
    stalled.waitForReadyRead(200);
  EXPECT_NE(stalled.state(), QAbstractSocket::ConnectedState);
}

}  // namespace
