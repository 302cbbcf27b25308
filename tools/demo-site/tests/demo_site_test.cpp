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

void EnsureApp() {
  static int argc = 1;
  static char name[] = "demo_site_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
  (void)app;
}

// ---- The site process ----

class Site {
 public:
  explicit Site(QStringList args) {
    EnsureApp();
    log_path_ = dir_.filePath(u"requests.log"_s);
    args << u"--log"_s << log_path_;
    process_.setProgram(QStringLiteral(SINGARA_BIN_DIR "/singara-demo-site"));
    process_.setArguments(args);
    process_.start();
    QDeadlineTimer deadline(15000);
    QByteArray out;
    while (!out.contains("ready\n") && !deadline.hasExpired() && process_.state() != QProcess::NotRunning) {
      process_.waitForReadyRead(200);
      out += process_.readAllStandardOutput();
    }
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
    if (process_.state() == QProcess::NotRunning) return;
    const int rc = terminate();
    if (rc != 0) {
      ADD_FAILURE() << "the site ended with " << rc << ": " << process_.readAllStandardError().toStdString();
      process_.kill();
      process_.waitForFinished(5000);
    }
  }
  bool ready() const { return ready_; }
  int port(int server = 1) const { return ports_.at(static_cast<size_t>(server - 1)); }
  QString root(int server = 1) const { return roots_.at(static_cast<size_t>(server - 1)); }
  size_t ServerCount() const { return ports_.size(); }
  bool running() const { return process_.state() == QProcess::Running; }

  // Sends SIGTERM and waits; the exit code, or -1 when the process did not end by itself.
  int terminate() {
    process_.terminate();
    if (!process_.waitForFinished(10000) || process_.exitStatus() != QProcess::NormalExit) return -1;
    return process_.exitCode();
  }

  // Sends SIGINT and waits, as terminate does.
  int interrupt() {
    ::kill(static_cast<pid_t>(process_.processId()), SIGINT);
    if (!process_.waitForFinished(10000) || process_.exitStatus() != QProcess::NormalExit) return -1;
    return process_.exitCode();
  }

  QStringList LogLines() const {
    QFile f(log_path_);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QStringList out;
    for (const QByteArray& l : f.readAll().split('\n')) {
      if (!l.isEmpty()) out.push_back(QString::fromLatin1(l));
    }
    return out;
  }

 private:
  QTemporaryDir dir_;
  QString log_path_;
  QProcess process_;
  std::vector<int> ports_;
  std::vector<QString> roots_;
  bool ready_ = false;
};

// ---- A small HTTP client over a plain socket ----

struct Answer {
  bool connected = false;
  QByteArray raw;           // everything the server sent
  QByteArray status_line;   // empty when nothing arrived
  QByteArray header_block;  // status line and headers, each line ended by CR LF
  std::vector<std::pair<QByteArray, QByteArray>> headers;
  QByteArray body;
  bool closed_by_server = false;

  std::optional<QByteArray> header(const QByteArray& name) const {
    for (const auto& [k, v] : headers) {
      if (k.compare(name, Qt::CaseInsensitive) == 0) return v;
    }
    return std::nullopt;
  }
  bool ok() const { return status_line.toLower().contains("200 ok"); }
};

// Sends raw bytes and reads until the server closes or the time runs out.
Answer exchange(int port, const QByteArray& request, int timeout_ms = 15000, bool close_after_write = false) {
  Answer a;
  QTcpSocket s;
  s.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
  if (!s.waitForConnected(5000)) return a;
  a.connected = true;
  s.write(request);
  s.waitForBytesWritten(5000);
  if (close_after_write) {
    s.disconnectFromHost();
    return a;
  }
  QDeadlineTimer deadline(timeout_ms);
  while (!deadline.hasExpired()) {
    if (s.waitForReadyRead(static_cast<int>(std::min<qint64>(deadline.remainingTime(), 500)))) {
      a.raw += s.readAll();
    } else if (s.state() != QAbstractSocket::ConnectedState) {
      break;
    }
  }
  a.raw += s.readAll();
  a.closed_by_server = s.state() != QAbstractSocket::ConnectedState;
  const qsizetype end = a.raw.indexOf("\r\n\r\n");
  if (end >= 0) {
    a.header_block = a.raw.left(end + 2);
    a.body = a.raw.mid(end + 4);
    const QList<QByteArray> lines = a.raw.left(end).split('\n');
    a.status_line = lines.value(0).trimmed();
    for (qsizetype i = 1; i < lines.size(); ++i) {
      const qsizetype colon = lines[i].indexOf(':');
      if (colon > 0)
        a.headers.emplace_back(lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed());
    }
  }
  return a;
}

// The request the downloader sends: GET with its four header lines.
QByteArray DownloaderRequest(const QByteArray& target) {
  const QByteArray agent =
      target.toLower().contains("index.htm?skins=p-all") || target.toLower().contains("index.htm?id_m")
          ? "Singara: Downloader"
          : "Mozilla/4.04 [en] (Win95; I ;Nav)";
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: " + agent +
         "\r\nReferer: http://karaoke.example\r\nAccept-Language: "
         "ru,x-demo0000000001;q=0.4,x-demo0000000002\r\n"
         "Accept: */*\r\n\r\n";
}

Answer get(int port, const QByteArray& target) { return exchange(port, DownloaderRequest(target)); }

// ---- The downloader's reading rules ----

// A page's lines: a line ends at CR LF or at a lone CR (a lone LF stays in the line).
QStringList PageLines(const QByteArray& body) {
  const QString text = FromCp1251(body);
  QStringList out;
  QString line;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == u'\r') {
      out.push_back(line);
      line.clear();
      if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    } else {
      line += text[i];
    }
  }
  if (!line.isEmpty()) out.push_back(line);
  return out;
}

std::optional<QDateTime> DayFirstDate(const QString& text) {
  QDateTime d = QDateTime::fromString(text.trimmed(), u"d.M.yyyy h:m:s"_s);
  if (!d.isValid()) return std::nullopt;
  d.setTimeSpec(Qt::UTC);
  return d;
}

// The leading numeric value of a line, 0 when it has none.
long LeadingNumber(const QString& line) {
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
std::optional<std::vector<QString>> RecordFields(const QString& line) {
  std::vector<QString> fields(1);
  bool in_quotes = false;
  for (QChar c : line) {
    if (c == u'"') {
      in_quotes = !in_quotes;
    } else if (c == u',' && !in_quotes) {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  if (in_quotes) return std::nullopt;
  return fields;
}

bool IsNumber16(const QString& s) {
  bool ok = false;
  const int v = s.toInt(&ok);
  return ok && v >= -32768 && v <= 32767;
}

struct ParsedCatalogue {
  std::vector<Performer> performers;
  std::vector<Author> composers, lyricists;
  QStringList bad_lines;  // record lines that break the record rules
  bool complete = false;  // both markers and "</body>" were found
};

ParsedCatalogue ParseCataloguePage(const QStringList& lines) {
  ParsedCatalogue p;
  int section = 0;  // 0 performers, 1 composers, 2 lyricists
  for (qsizetype i = 4; i < lines.size(); ++i) {
    const QString& l = lines[i];
    if (section == 0 && l == u"<!-- composers -->"_s) {
      section = 1;
      continue;
    }
    if (section == 1 && l == u"<!-- poets --> "_s) {
      section = 2;
      continue;
    }
    if (section == 2 && l == u"</body>"_s) {
      p.complete = true;
      break;
    }
    const auto fields = RecordFields(l);
    const size_t want = section == 0 ? 4 : 2;
    bool good = fields && fields->size() == want;
    for (size_t f = 0; good && f + 1 < want; ++f) good = IsNumber16((*fields)[f]);
    if (!good) {
      p.bad_lines.push_back(l);
      continue;
    }
    if (section == 0) {
      p.performers.push_back(
          {(*fields)[1].toInt(), (*fields)[0].toInt(), (*fields)[2].toInt() != 0, (*fields)[3]});
    } else {
      (section == 1 ? p.composers : p.lyricists).push_back({(*fields)[0].toInt(), (*fields)[1]});
    }
  }
  return p;
}

struct SongInfo {
  QString title;
  long performer = 0, lyricist = 0, composer = 0;
  QString appeared, file_date;
};

// The six lines after the last line that contains "<pre>" (any case).
std::optional<SongInfo> ParseSongInfo(const QStringList& lines) {
  std::optional<SongInfo> info;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    if (!lines[i].contains(u"<pre>"_s, Qt::CaseInsensitive) || i + 6 >= lines.size()) continue;
    info = SongInfo{lines[i + 1],
                    LeadingNumber(lines[i + 2]),
                    LeadingNumber(lines[i + 3]),
                    LeadingNumber(lines[i + 4]),
                    lines[i + 5],
                    lines[i + 6]};
  }
  return info;
}

// Of the last header line that contains "/Files/Kar/", the text from the marker to the line's end.
std::optional<QByteArray> KaraokePathFromHeaders(const QByteArray& header_block) {
  std::optional<QByteArray> path;
  for (QByteArray line : header_block.split('\n')) {
    if (line.endsWith('\r')) line.chop(1);
    const qsizetype at = line.indexOf("/Files/Kar/");
    if (at >= 0) path = line.mid(at);
  }
  return path;
}

// The lines after the first line with "<pre>" (case-sensitive) up to a line that is exactly "</pre>".
std::optional<QStringList> ParseLyrics(const QStringList& lines) {
  for (qsizetype i = 0; i < lines.size(); ++i) {
    if (lines[i].contains(u"</html>"_s, Qt::CaseInsensitive)) return std::nullopt;
    if (!lines[i].contains(u"<pre>"_s)) continue;
    QStringList out;
    for (qsizetype j = i + 1; j < lines.size() && lines[j] != u"</pre>"_s; ++j) out.push_back(lines[j]);
    return out;
  }
  return std::nullopt;
}

// Song site numbers of a performer catalogue page: the four characters after the last "id_m=" of
// every line with href="/index.htm?id_m=, trailing non-digits dropped.
std::vector<int> ParsePerformerPage(const QStringList& lines) {
  std::vector<int> out;
  for (const QString& l : lines) {
    if (!l.contains(u"href=\"/index.htm?id_m="_s, Qt::CaseInsensitive)) continue;
    QString four = l.mid(l.lastIndexOf(u"id_m="_s) + 5, 4);
    while (!four.isEmpty() && !four.back().isDigit()) four.chop(1);
    if (four.isEmpty()) continue;
    out.push_back(static_cast<int>(LeadingNumber(four)));
  }
  return out;
}

QString SiteNumberText(int n) { return QString::number(n); }

// ---- Pages ----

class DemoSitePages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { site_ = new Site({u"--port"_s, u"0"_s, u"--servers"_s, u"2"_s}); }
  static void TearDownTestSuite() {
    delete site_;
    site_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(site_->ready()); }
  static Site* site_;
};
Site* DemoSitePages::site_ = nullptr;

TEST_F(DemoSitePages, ServersListenOnConsecutiveLoopbackPorts) {
  ASSERT_EQ(site_->ServerCount(), 2u);
  EXPECT_EQ(site_->port(2), site_->port(1) + 1);
  // An installation set up with the library's server rows finds these servers.
  const std::vector<ServerRow> rows = DemoServers(site_->port(1), 2);
  ASSERT_EQ(rows.size(), 2u);
  for (int k = 1; k <= 2; ++k) {
    EXPECT_EQ(rows[k - 1].digit, k);
    EXPECT_EQ(rows[k - 1].address, site_->root(k));
    EXPECT_EQ(rows[k - 1].description, SampleCatalogue(k).description);
  }
}

TEST_F(DemoSitePages, NewestDataPageHasTheDateOnItsSixthLine) {
  for (int server : {1, 2}) {
    const Answer a = get(site_->port(server), "/index.htm?slast");
    ASSERT_TRUE(a.ok()) << a.status_line.constData();
    EXPECT_TRUE(a.header("Content-Type")->contains("text"));
    EXPECT_TRUE(a.body.endsWith("\r\n"));
    const QStringList lines = PageLines(a.body);
    ASSERT_GE(lines.size(), 6);
    EXPECT_FALSE(lines[0].contains(u"Client Cookie"_s));
    const auto date = DayFirstDate(lines[5]);
    ASSERT_TRUE(date.has_value()) << lines[5].toStdString();
    EXPECT_EQ(*date, SampleCatalogue(server).newest);
  }
}

TEST_F(DemoSitePages, CataloguePageCarriesTheWholeTreeAndBothAuthorLists) {
  for (int server : {1, 2}) {
    const Catalogue expected = SampleCatalogue(server);
    const Answer a = get(site_->port(server), "/index.htm?skins=p-all");
    ASSERT_TRUE(a.ok());
    const QStringList lines = PageLines(a.body);
    const ParsedCatalogue p = ParseCataloguePage(lines);
    EXPECT_TRUE(p.complete);
    EXPECT_TRUE(p.bad_lines.isEmpty()) << p.bad_lines.join(u" | "_s).toStdString();
    ASSERT_EQ(p.performers.size(), expected.performers.size());
    for (size_t i = 0; i < p.performers.size(); ++i) {
      EXPECT_EQ(p.performers[i].site_number, expected.performers[i].site_number);
      EXPECT_EQ(p.performers[i].parent_site_number, expected.performers[i].parent_site_number);
      EXPECT_EQ(p.performers[i].group, expected.performers[i].group);
      EXPECT_EQ(p.performers[i].name, expected.performers[i].name);
      EXPECT_LE(SiteKey(p.performers[i].site_number, server), 32767);
    }
    ASSERT_EQ(p.composers.size(), expected.composers.size());
    ASSERT_EQ(p.lyricists.size(), expected.lyricists.size());
    for (size_t i = 0; i < p.lyricists.size(); ++i)
      EXPECT_EQ(p.lyricists[i].name, expected.lyricists[i].name);
    // The lyricists' marker is written with its one trailing blank, and "</body>" follows the records.
    EXPECT_TRUE(lines.contains(u"<!-- poets --> "_s));
    EXPECT_FALSE(lines.contains(u"<!-- poets -->"_s));
  }
}

TEST_F(DemoSitePages, EverySongHasItsInformationKaraokeFileAndLyrics) {
  const Catalogue c = SampleCatalogue(1);
  const int port = site_->port(1);
  for (const Song& song : c.songs) {
    SCOPED_TRACE(song.title.toStdString());
    const QByteArray number = SiteNumberText(song.site_number).toLatin1();
    const Answer info = get(port, "/index.htm?id_m=" + number);
    ASSERT_TRUE(info.ok());
    const auto parsed = ParseSongInfo(PageLines(info.body));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->title, song.title);
    EXPECT_EQ(parsed->performer, song.performer);
    EXPECT_EQ(parsed->lyricist, song.lyricist);
    EXPECT_EQ(parsed->composer, song.composer);
    EXPECT_EQ(DayFirstDate(parsed->appeared), song.appeared);
    EXPECT_EQ(DayFirstDate(parsed->file_date), song.file_date);
    const Performer* performer = c.performer(static_cast<int>(parsed->performer));
    ASSERT_NE(performer, nullptr);
    EXPECT_FALSE(performer->group);

    const auto path = KaraokePathFromHeaders(info.header_block);
    ASSERT_TRUE(path.has_value());
    // The file's address: the root address without its final "/", then the path.
    const QString address = site_->root(1).chopped(1) + QString::fromLatin1(*path);
    EXPECT_TRUE(address.startsWith(site_->root(1) + u"Files/Kar/"_s));
    const Answer kar = get(port, *path);
    ASSERT_TRUE(kar.ok());
    EXPECT_FALSE(kar.header("Content-Type")->contains("text")) << "karaoke files travel byte for byte";
    EXPECT_EQ(kar.header("Content-Length"), QByteArray::number(kar.body.size()));
    EXPECT_TRUE(kar.body.startsWith("MThd"));
    EXPECT_EQ(kar.body, KarFile(song, performer->name));

    const Answer text = get(port, "/index.htm?get_text=" + number + "&skins=p-text");
    ASSERT_TRUE(text.ok());
    const auto lyrics = ParseLyrics(PageLines(text.body));
    ASSERT_TRUE(lyrics.has_value());
    EXPECT_EQ(*lyrics, song.lyrics);
  }
}

TEST_F(DemoSitePages, PerformerPagesNameTheirSongsByTheFourCharacterRule) {
  const Catalogue c = SampleCatalogue(1);
  for (const Performer& p : c.performers) {
    SCOPED_TRACE(p.name.toStdString());
    const Answer a =
        get(site_->port(1), "/index.htm?get_id_r=" + QByteArray::number(p.site_number) + "&skins=catalog");
    ASSERT_TRUE(a.ok());
    std::set<int> expected;
    for (const Song& s : c.songs) {
      const Performer* singer = c.performer(s.performer);
      if (s.performer == p.site_number || (p.group && singer->parent_site_number == p.site_number)) {
        expected.insert(s.site_number);
      }
    }
    const std::vector<int> named = ParsePerformerPage(PageLines(a.body));
    EXPECT_EQ(std::set<int>(named.begin(), named.end()), expected);
    EXPECT_EQ(named.size(), expected.size());
  }
}

TEST_F(DemoSitePages, BarPageLinksSongsOfItsServerAndTheBannerService) {
  const Answer a = get(site_->port(2), "/index.htm?skins=index2.htm");
  ASSERT_TRUE(a.ok());
  const QString page = PageLines(a.body).join(u'\n');
  const QString banner = site_->root(2).chopped(1) + u"/cgi-bin/bg.cgi"_s;
  EXPECT_TRUE(page.contains(banner));
  // Song links carry the server's root address, so a dropped link finds its server.
  static const QRegularExpression kSongLink(u"href=\"([^\"]*index\\.htm\\?id_m=(\\d+))\""_s);
  int links = 0;
  for (auto it = kSongLink.globalMatch(page); it.hasNext(); ++links) {
    auto m = it.next();
    EXPECT_TRUE(m.captured(1).startsWith(site_->root(2)));
    EXPECT_NE(SampleCatalogue(2).song(m.captured(2).toInt()), nullptr);
  }
  EXPECT_GT(links, 0);
  EXPECT_TRUE(page.contains(u"index.htm?get_id_o="_s));
  const Answer click = get(site_->port(2), "/cgi-bin/bg.cgi?banner=1");
  EXPECT_TRUE(click.ok());
  const Answer image = get(site_->port(2), "/banner.svg");
  EXPECT_TRUE(image.ok());
  EXPECT_EQ(image.header("Content-Type"), QByteArray("image/svg+xml"));
}

TEST_F(DemoSitePages, MirrorOnlyServesItsOwnSongs) {
  const Catalogue mirror = SampleCatalogue(2);
  const Catalogue main = SampleCatalogue(1);
  for (const Song& s : main.songs) {
    const bool carried = mirror.song(s.site_number) != nullptr;
    const Answer a = get(site_->port(2), "/index.htm?id_m=" + QByteArray::number(s.site_number));
    EXPECT_EQ(a.ok(), carried) << s.site_number;
    if (!carried) {
      EXPECT_TRUE(a.status_line.contains("404"));
    }
  }
}

TEST_F(DemoSitePages, QtHttpClientReadsPagesAndFiles) {
  QNetworkAccessManager manager;
  auto fetch = [&](const QString& url) {
    QNetworkRequest request{QUrl(url)};
    QNetworkReply* reply = manager.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(15000, &loop, &QEventLoop::quit);
    loop.exec();
    std::unique_ptr<QNetworkReply> owned(reply);
    return std::make_tuple(reply->error(), reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(),
                           reply->rawHeader("X-Karaoke-File"), reply->readAll());
  };
  const auto [error, length, karPath, body] = fetch(site_->root(1) + u"index.htm?id_m=101"_s);
  EXPECT_EQ(error, QNetworkReply::NoError);
  EXPECT_EQ(length, body.size());
  EXPECT_EQ(karPath, QByteArray("/Files/Kar/101.kar"));
  const auto [karError, karLength, unused, kar] =
      fetch(site_->root(1).chopped(1) + QString::fromLatin1(karPath));
  EXPECT_EQ(karError, QNetworkReply::NoError);
  EXPECT_EQ(karLength, kar.size());
  EXPECT_TRUE(kar.startsWith("MThd"));
}

TEST_F(DemoSitePages, LogRecordsWhatTheDownloaderAskedFor) {
  const Answer a = get(site_->port(2), "/index.htm?skins=p-all");
  ASSERT_TRUE(a.ok());
  const QStringList log = site_->LogLines();
  ASSERT_FALSE(log.isEmpty());
  EXPECT_EQ(
      log.back(),
      u"request server=2 method=GET target=\"/index.htm?skins=p-all\" page=catalogue status=200 fault=- "
      u"user-agent=\"Singara: Downloader\" referer=\"http://karaoke.example\" "
      u"accept-language=\"ru,x-demo0000000001;q=0.4,x-demo0000000002\" accept=\"*/*\""_s);
}

// What a downloader does with the site from its front page on: merges the catalogue under the key
// rule, expands every performer page it finds into songs, and stores each song, which the base
// accepts only when its performer, lyricist and composer rows were merged before.
void WalkSiteLikeTheDownloader(int port, const QString& root, int digit, size_t expected_songs) {
  const ParsedCatalogue catalogue = ParseCataloguePage(PageLines(get(port, "/index.htm?skins=p-all").body));
  ASSERT_TRUE(catalogue.complete);
  std::set<int> performers, lyricists, composers;
  for (const Performer& p : catalogue.performers) performers.insert(SiteKey(p.site_number, digit));
  for (const Author& a : catalogue.lyricists) lyricists.insert(SiteKey(a.site_number, digit));
  for (const Author& a : catalogue.composers) composers.insert(SiteKey(a.site_number, digit));

  const QString home = PageLines(get(port, "/").body).join(u'\n');
  static const QRegularExpression kPerformerLink(u"href=\"([^\"]*index\\.htm\\?get_id_[or]=(\\d+))\""_s);
  std::set<int> song_ids;
  for (auto it = kPerformerLink.globalMatch(home); it.hasNext();) {
    const auto m = it.next();
    ASSERT_TRUE(m.captured(1).startsWith(root));  // the link belongs to this server
    const QByteArray target = "/index.htm?get_id_r=" + m.captured(2).toLatin1() + "&skins=catalog";
    const Answer page = get(port, target);
    ASSERT_TRUE(page.ok()) << target.constData();
    for (int n : ParsePerformerPage(PageLines(page.body))) song_ids.insert(SiteKey(n, digit));
  }
  EXPECT_EQ(song_ids.size(), expected_songs);
  for (int id : song_ids) {
    EXPECT_LE(id, 32767) << "song numbers stay 16-bit for the search program";
    const int site_number = id / 10;
    ASSERT_EQ(id % 10, digit);
    const Answer info = get(port, "/index.htm?id_m=" + QByteArray::number(site_number));
    ASSERT_TRUE(info.ok()) << id;
    const auto song = ParseSongInfo(PageLines(info.body));
    ASSERT_TRUE(song.has_value());
    EXPECT_EQ(performers.count(SiteKey(static_cast<int>(song->performer), digit)), 1u) << id;
    EXPECT_EQ(lyricists.count(SiteKey(static_cast<int>(song->lyricist), digit)), 1u) << id;
    EXPECT_EQ(composers.count(SiteKey(static_cast<int>(song->composer), digit)), 1u) << id;
    EXPECT_TRUE(KaraokePathFromHeaders(info.header_block).has_value());
  }
}

TEST_F(DemoSitePages, EverySongReachableFromTheFrontPageCanBeStored) {
  for (int server : {1, 2}) {
    SCOPED_TRACE(server);
    WalkSiteLikeTheDownloader(site_->port(server), site_->root(server), server,
                              SampleCatalogue(server).songs.size());
  }
}

TEST(DemoSiteSynthetic, EverySongReachableFromTheFrontPageCanBeStored) {
  Site site({u"--port"_s, u"0"_s, u"--servers"_s, u"3"_s, u"--songs"_s, u"400"_s, u"--seed"_s, u"5"_s});
  ASSERT_TRUE(site.ready());
  WalkSiteLikeTheDownloader(site.port(3), site.root(3), 3, 400);
}

// ---- Failure switches ----

struct FaultCase {
  const char* name;
  QStringList faults;
  // Requests in order and what each must meet.
  std::vector<std::pair<QByteArray, std::function<void(const Answer&)>>> steps;
};

void ExpectNormal(const Answer& a) {
  EXPECT_TRUE(a.ok()) << a.status_line.constData();
  if (auto length = a.header("Content-Length")) {
    EXPECT_EQ(length->toLongLong(), a.body.size());
  }
}

void ExpectDropped(const Answer& a) {
  EXPECT_TRUE(a.connected);
  EXPECT_TRUE(a.raw.isEmpty());
  EXPECT_TRUE(a.closed_by_server);
}

void ExpectNotFound(const Answer& a) {
  EXPECT_TRUE(a.status_line.startsWith("HTTP/1.1 404")) << a.status_line.constData();
}

void ExpectCookie(const Answer& a) {
  ASSERT_TRUE(a.ok());
  EXPECT_TRUE(PageLines(a.body).value(0).contains(u"Client Cookie"_s));
}

void ExpectBadDateOnSixthLine(const Answer& a) {
  ASSERT_TRUE(a.ok());
  const QStringList lines = PageLines(a.body);
  ASSERT_GE(lines.size(), 6);
  EXPECT_FALSE(lines[0].contains(u"Client Cookie"_s));
  EXPECT_FALSE(DayFirstDate(lines[5]).has_value()) << lines[5].toStdString();
}

void ExpectBadSongDates(const Answer& a) {
  ASSERT_TRUE(a.ok());
  const auto info = ParseSongInfo(PageLines(a.body));
  ASSERT_TRUE(info.has_value());
  EXPECT_FALSE(DayFirstDate(info->appeared).has_value()) << info->appeared.toStdString();
  EXPECT_FALSE(DayFirstDate(info->file_date).has_value());
}

std::function<void(const Answer&)> ExpectOneBadRecord(bool out_of_range) {
  return [out_of_range](const Answer& a) {
    ASSERT_TRUE(a.ok());
    const ParsedCatalogue p = ParseCataloguePage(PageLines(a.body));
    EXPECT_TRUE(p.complete);
    const Catalogue c = SampleCatalogue(1);
    if (out_of_range) {
      // Well-formed, but its key does not fit the 16-bit field.
      EXPECT_TRUE(p.bad_lines.isEmpty());
      ASSERT_EQ(p.performers.size(), c.performers.size() + 1);
      int over = 0;
      for (const Performer& x : p.performers) over += SiteKey(x.site_number, 1) > 32767;
      EXPECT_EQ(over, 1);
    } else {
      EXPECT_EQ(p.bad_lines.size(), 1);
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
  for (const auto& [target, check] : fc.steps) {
    SCOPED_TRACE("step " + std::to_string(++step) + ": " + target.toStdString());
    check(get(site.port(), target));
  }
  EXPECT_TRUE(site.running());
}

const Song& FirstSong() {
  static const Catalogue c = SampleCatalogue(1);
  return c.songs.front();
}

INSTANTIATE_TEST_SUITE_P(
    Switches, DemoSiteFaults,
    ::testing::Values(
        FaultCase{"DropTwoKaraokeFiles",
                  {u"drop@kar:2"_s},
                  {{"/index.htm?slast", ExpectNormal},
                   {"/Files/Kar/101.kar", ExpectDropped},
                   {"/Files/Kar/101.kar", ExpectDropped},
                   {"/Files/Kar/101.kar", ExpectNormal}}},
        FaultCase{"DropEveryRequest",
                  {u"drop:all"_s},
                  {{"/index.htm?slast", ExpectDropped}, {"/index.htm?skins=p-all", ExpectDropped}}},
        FaultCase{"NotFoundOnce",
                  {u"404@song"_s},
                  {{"/index.htm?slast", ExpectNormal},
                   {"/index.htm?id_m=101", ExpectNotFound},
                   {"/index.htm?id_m=101", ExpectNormal}}},
        FaultCase{"ShortBody",
                  {u"short@kar"_s},
                  {{"/Files/Kar/101.kar",
                    [](const Answer& a) {
                      ASSERT_TRUE(a.ok());
                      const QByteArray full = KarFile(FirstSong(), u"Хор «Рябинушка»"_s);
                      EXPECT_EQ(a.header("Content-Length"), QByteArray::number(full.size()));
                      EXPECT_LT(a.body.size(), full.size());
                      EXPECT_TRUE(full.startsWith(a.body));
                      EXPECT_TRUE(a.closed_by_server);
                    }},
                   {"/Files/Kar/101.kar", ExpectNormal}}},
        FaultCase{"NoContentLength",
                  {u"nolength@kar:all"_s},
                  {{"/Files/Kar/101.kar",
                    [](const Answer& a) {
                      ASSERT_TRUE(a.ok());
                      EXPECT_FALSE(a.header("Content-Length").has_value());
                      EXPECT_EQ(a.body, KarFile(FirstSong(), u"Хор «Рябинушка»"_s));
                    }},
                   {"/index.htm?slast", ExpectNormal}}},
        FaultCase{"ClientCookieTwice",
                  {u"cookie:2"_s},
                  {{"/index.htm?slast", ExpectCookie},
                   {"/index.htm?skins=p-all", ExpectCookie},
                   {"/index.htm?slast", ExpectNormal}}},
        FaultCase{"ClientCookieOnNewestDataOnly",
                  {u"cookie@slast:all"_s},
                  {{"/index.htm?skins=p-all", ExpectNormal},
                   {"/index.htm?slast", ExpectCookie},
                   {"/index.htm?slast", ExpectCookie}}},
        FaultCase{
            "BadDateMonthFirst",
            {u"baddate"_s},
            {{"/index.htm?slast", ExpectBadDateOnSixthLine}, {"/index.htm?id_m=3275", ExpectBadSongDates}}},
        FaultCase{"BadDateIsoOnNewestOnly",
                  {u"baddate@slast:iso"_s},
                  {{"/index.htm?slast", ExpectBadDateOnSixthLine}, {"/index.htm?id_m=101", ExpectNormal}}},
        FaultCase{"BadDateWords", {u"baddate:words"_s}, {{"/index.htm?slast", ExpectBadDateOnSixthLine}}},
        FaultCase{
            "BadRecordMissingFields",
            {u"badrecord"_s},
            {{"/index.htm?skins=p-all", ExpectOneBadRecord(false)}, {"/index.htm?slast", ExpectNormal}}},
        FaultCase{"BadRecordOpenQuote",
                  {u"badrecord:quote"_s},
                  {{"/index.htm?skins=p-all", ExpectOneBadRecord(false)}}},
        FaultCase{"BadRecordLetters",
                  {u"badrecord:number"_s},
                  {{"/index.htm?skins=p-all", ExpectOneBadRecord(false)}}},
        FaultCase{"BadRecordOutOfRange",
                  {u"badrecord:range"_s},
                  {{"/index.htm?skins=p-all", ExpectOneBadRecord(true)}}},
        FaultCase{"StaleCatalogueOnce",
                  {u"stale"_s},
                  {{"/index.htm?skins=p-all",
                    [](const Answer& a) {
                      ASSERT_TRUE(a.ok());
                      const ParsedCatalogue p = ParseCataloguePage(PageLines(a.body));
                      const Catalogue c = SampleCatalogue(1);
                      EXPECT_TRUE(p.complete && p.bad_lines.isEmpty());
                      ASSERT_EQ(p.performers.size(), c.performers.size() - 1);
                      EXPECT_EQ(p.performers.back().site_number,
                                c.performers[c.performers.size() - 2].site_number);
                    }},
                   // The left-out performer's songs are still there.
                   {"/index.htm?id_m=116", ExpectNormal},
                   {"/index.htm?skins=p-all",
                    [](const Answer& a) {
                      EXPECT_EQ(ParseCataloguePage(PageLines(a.body)).performers.size(),
                                SampleCatalogue(1).performers.size());
                    }}}},
        FaultCase{"TrickleArrivesWhole",
                  {u"trickle@kar:5"_s},
                  {{"/Files/Kar/101.kar",
                    [](const Answer& a) {
                      ExpectNormal(a);
                      EXPECT_EQ(a.body, KarFile(FirstSong(), u"Хор «Рябинушка»"_s));
                    }},
                   {"/Files/Kar/101.kar", ExpectNormal}}},
        FaultCase{"SwitchesInOrder",
                  {u"404@slast"_s, u"drop@slast"_s},
                  {{"/index.htm?slast", ExpectNotFound},
                   {"/index.htm?slast", ExpectDropped},
                   {"/index.htm?slast", ExpectNormal}}}),
    [](const ::testing::TestParamInfo<FaultCase>& param) { return std::string(param.param.name); });

TEST(DemoSiteStall, StalledAnswerEndsAndDoesNotBlockOthers) {
  Site site({u"--port"_s, u"0"_s, u"--fault"_s, u"stall@kar:3"_s});
  ASSERT_TRUE(site.ready());
  QTcpSocket stalled;
  stalled.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(site.port()));
  ASSERT_TRUE(stalled.waitForConnected(5000));
  stalled.write(DownloaderRequest("/Files/Kar/101.kar"));
  QByteArray received;
  QDeadlineTimer head_wait(10000);
  while (!received.contains("\r\n\r\n") && !head_wait.hasExpired()) {
    stalled.waitForReadyRead(200);
    received += stalled.readAll();
  }
  ASSERT_TRUE(received.contains("\r\n\r\n"));
  // While one answer stalls, the single-threaded site still answers everyone else.
  ExpectNormal(get(site.port(), "/index.htm?slast"));
  QDeadlineTimer end(30000);
  while (stalled.state() == QAbstractSocket::ConnectedState && !end.hasExpired()) {
    if (stalled.waitForReadyRead(500)) received += stalled.readAll();
  }
  EXPECT_NE(stalled.state(), QAbstractSocket::ConnectedState) << "the stall is bounded";
  const qsizetype end4 = received.indexOf("\r\n\r\n");
  const QByteArray body = received.mid(end4 + 4);
  const QByteArray full = KarFile(FirstSong(), u"Хор «Рябинушка»"_s);
  EXPECT_GT(body.size(), 0);
  EXPECT_LT(body.size(), full.size());
  EXPECT_TRUE(received.contains("Content-Length: " + QByteArray::number(full.size())));
}

TEST(DemoSiteOptions, BadSwitchesAndBusyPortsAreRefused) {
  EnsureApp();
  struct Case {
    QStringList args;
    int exitCode;
  };
  Site holder({u"--port"_s, u"0"_s});
  ASSERT_TRUE(holder.ready());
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
    ASSERT_TRUE(p.waitForFinished(10000)) << c.args.join(u' ').toStdString();
    EXPECT_EQ(p.exitCode(), c.exitCode) << c.args.join(u' ').toStdString();
  }
}

TEST(DemoSiteOptions, NewestDateAndSyntheticCatalogue) {
  Site site({u"--port"_s, u"0"_s, u"--songs"_s, u"500"_s, u"--seed"_s, u"9"_s, u"--newest"_s,
             u"05.01.2027 07:08:09"_s});
  ASSERT_TRUE(site.ready());
  const Answer newest = get(site.port(), "/index.htm?slast");
  EXPECT_EQ(PageLines(newest.body).value(5), u"05.01.2027 07:08:09"_s);
  const Catalogue expected = SyntheticCatalogue(500, 9, 1);
  const ParsedCatalogue p = ParseCataloguePage(PageLines(get(site.port(), "/index.htm?skins=p-all").body));
  EXPECT_TRUE(p.bad_lines.isEmpty());
  EXPECT_EQ(p.performers.size(), expected.performers.size());
  const auto info = ParseSongInfo(PageLines(get(site.port(), "/index.htm?id_m=500").body));
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->title, expected.songs.back().title);
  EXPECT_EQ(site.terminate(), 0);
}

// ---- Robustness ----

TEST(DemoSiteRobustness, GarbageNeverTakesTheSiteDown) {
  Site site({u"--port"_s, u"0"_s, u"--head-timeout"_s, u"1"_s});
  ASSERT_TRUE(site.ready());
  const int port = site.port();
  struct Case {
    const char* name;
    QByteArray request;
    const char* status;  // expected start of the status line; nullptr: any answer or none
    bool close_after_write = false;
  };
  QByteArray binary;
  for (int i = 0; i < 3000; ++i) binary.append(static_cast<char>((i * 7919) & 0xFF));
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
    const Answer a = exchange(port, c.request, 15000, c.close_after_write);
    EXPECT_TRUE(a.connected);
    if (c.status) {
      EXPECT_TRUE(a.status_line.startsWith(c.status)) << a.status_line.constData();
      EXPECT_TRUE(a.closed_by_server);
    }
    ASSERT_TRUE(site.running());
  }
  // The log stays one line per request, whatever bytes came in.
  for (const QString& line : site.LogLines()) {
    EXPECT_TRUE(line.startsWith(u"request server=1 "_s)) << line.toStdString();
    for (QChar ch : line) EXPECT_TRUE(ch.unicode() >= 0x20 && ch.unicode() < 0x7F);
  }
  ExpectNormal(get(port, "/index.htm?slast"));
  EXPECT_EQ(site.terminate(), 0);
}

TEST(DemoSiteRobustness, SlowHeadsTimeOutAndNeverStarveCompleteRequests) {
  Site site({u"--port"_s, u"0"_s, u"--head-timeout"_s, u"3"_s, u"--max-connections"_s, u"4"_s});
  ASSERT_TRUE(site.ready());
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
  ExpectNormal(get(site.port(), "/index.htm?slast"));
  for (int i = 0; i < 12; ++i) slow.push_back(open_slow());
  ExpectNormal(get(site.port(), "/index.htm?slast"));
  // Each slow one gets "408", when its time is up or when it made room, and is closed.
  for (auto& s : slow) {
    QByteArray got;
    QDeadlineTimer deadline(15000);
    while (s->state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
      if (s->waitForReadyRead(500)) got += s->readAll();
    }
    got += s->readAll();
    EXPECT_TRUE(got.isEmpty() || got.startsWith("HTTP/1.1 408")) << got.left(40).constData();
    EXPECT_NE(s->state(), QAbstractSocket::ConnectedState);
  }
  slow.clear();
  ExpectNormal(get(site.port(), "/index.htm?slast"));
  EXPECT_EQ(site.terminate(), 0);
}

// When every place is taken by an answer under way (here: stalled answers), a new connection is
// turned away at once with "503".
TEST(DemoSiteRobustness, ConnectionsAnsweringAreCapped) {
  Site site({u"--port"_s, u"0"_s, u"--max-connections"_s, u"2"_s, u"--fault"_s, u"stall@slast:60"_s,
             u"--fault"_s, u"stall@slast:60"_s});
  ASSERT_TRUE(site.ready());
  std::vector<std::unique_ptr<QTcpSocket>> stalled;
  for (int i = 0; i < 2; ++i) {
    auto s = std::make_unique<QTcpSocket>();
    s->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(site.port()));
    ASSERT_TRUE(s->waitForConnected(5000));
    s->write(DownloaderRequest("/index.htm?slast"));
    ASSERT_TRUE(s->waitForReadyRead(10000));  // its answer has begun
    stalled.push_back(std::move(s));
  }
  const Answer refused = get(site.port(), "/index.htm?slast");
  EXPECT_TRUE(refused.status_line.startsWith("HTTP/1.1 503")) << refused.status_line.constData();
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
    const QList<QByteArray> f = line.simplified().split(' ');
    if (f.size() < 4 || f[3] != "0A") continue;  // 0A: listening
    const QList<QByteArray> local = f[1].split(':');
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
  stalled.write(DownloaderRequest("/index.htm?slast"));
  ASSERT_TRUE(stalled.waitForReadyRead(10000));
  EXPECT_EQ(site.interrupt(), 0);
  QDeadlineTimer deadline(10000);
  while (stalled.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired())
    stalled.waitForReadyRead(200);
  EXPECT_NE(stalled.state(), QAbstractSocket::ConnectedState);
}

}  // namespace
