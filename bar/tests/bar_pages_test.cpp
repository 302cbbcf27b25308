// The readers of site pages, links and dates, over small pages that show each rule.
#include <gtest/gtest.h>

#include "bar_logic.h"
#include "navigation.h"
#include "proxy_rules.h"
#include "site_pages.h"
#include "text_1251.h"

namespace singara::bar {
namespace {

// Checks the text readers and small naming rules by feeding them literals and comparing the parsed
// results. Page text goes through Lines, which encodes a UTF-8 literal to Windows-1251 bytes and
// splits it with PageLines, so a page reader gets the decoded line list it expects. Dates, link
// numbers, titles, proxy values and navigation targets are passed as plain strings instead. The
// tests share no state and can run in any order.
QStringList Lines(const char* utf8) { return PageLines(Encode1251(QString::fromUtf8(utf8))); }

// A lone LF does not end a line, so "в\nг" stays one entry, and the closing CR LF adds no empty
// entry after it.
TEST(Pages, LinesEndAtCrLfOrALoneCrAndDecode1251) {
  EXPECT_EQ(PageLines(Encode1251(QStringLiteral("а\r\nб\rв\nг\r\n"))),
            (QStringList{QStringLiteral("а"), QStringLiteral("б"), QStringLiteral("в\nг")}));
  EXPECT_EQ(PageLines("x"), QStringList{QStringLiteral("x")});
  EXPECT_TRUE(PageLines("").isEmpty());
}

// Day and month are never swapped to rescue a date: 28 as a month gives no date. Two-digit years
// land in either century (24 is 2024, 99 is 1999), and a missing time becomes midnight.
TEST(Pages, DatesAreDayFirstInAnyForm) {
  const struct {
    const char* text;
    const char* want;  // dd.MM.yyyy hh:mm:ss, or nullptr for no date
  } cases[] = {
      {"28.11.2026 21:30:00", "28.11.2026 21:30:00"},
      {"1.1.1998 00:00:00", "01.01.1998 00:00:00"},
      {"5.3.24", "05.03.2024 00:00:00"},
      {"5.3.99 7:05", "05.03.1999 07:05:00"},
      {" 14/03/2024 10:00:00 ", "14.03.2024 10:00:00"},
      {"11.28.2026 21:30:00", nullptr},
      {"2026-11-28 21:30:00", nullptr},
      {"28 ноября 2026", nullptr},
      {"31.02.2024", nullptr},
      {"28.11.2026 25:00:00", nullptr},
      {"", nullptr},
      {"28.11.2026 21:30:00 x", nullptr},
  };
  for (const auto& c : cases) {
    const auto d = ParseDayFirstDate(QString::fromUtf8(c.text));
    if (c.want == nullptr) {
      EXPECT_FALSE(d) << c.text;
    } else {
      // Stops the test here, because the next line dereferences the result.
      ASSERT_TRUE(d) << c.text;
      EXPECT_EQ(Format_Date(*d).toStdString(), c.want);
    }
  }
}

TEST(Pages, SongInfoTakesTheLastWholeBlock) {
  // The second block wins although it has no closing tag. A block needs six lines after its
  // opening tag: title, performer, lyricist, composer and two dates. "11 x" reads as 11, a blank
  // line as 0, and -2 keeps its sign. The cut block further down has five lines and yields
  // nothing.
  const auto info =
      ReadSongInfo(Lines("<html>\r\n<PRE>\r\nСтарая\r\n1\r\n2\r\n3\r\n1.1.2000\r\n1.1.2000\r\n</pre>\r\n"
                         "<pre>\r\nКалинка\r\n11 x\r\n\r\n-2\r\n14.03.2024 10:00:00\r\n11.03.2024\r\n"));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->title, QStringLiteral("Калинка"));
  EXPECT_EQ(info->performer, 11);
  EXPECT_EQ(info->lyricist, 0);
  EXPECT_EQ(info->composer, -2);
  EXPECT_EQ(info->appeared, QStringLiteral("14.03.2024 10:00:00"));
  // A block cut short is not a block.
  EXPECT_FALSE(ReadSongInfo(Lines("<pre>\r\nКалинка\r\n11\r\n2\r\n2\r\n14.03.2024\r\n")));
  EXPECT_FALSE(ReadSongInfo(Lines("no block")));
}

TEST(Pages, KaraokePathIsTheLastMarkedHeaderLine) {
  // Both header lines carry a path under /Files/Kar/ and the later one is returned without its
  // header name. The lower-case path below does not match.
  EXPECT_EQ(KaraokeFilePath(
                Lines("HTTP/1.1 200 OK\r\nX-A: /Files/Kar/1.kar\r\nX-Karaoke-File: /Files/Kar/101.kar\r\n")),
            QStringLiteral("/Files/Kar/101.kar"));
  EXPECT_FALSE(KaraokeFilePath(Lines("HTTP/1.1 200 OK\r\nX: /files/kar/1.kar\r\n")));
}

TEST(Pages, LyricsRules) {
  // Lyrics end at a line that is exactly "</pre>". The one with a leading blank is kept as text,
  // as is the empty line between verses.
  Lyrics l = ReadLyrics(Lines("<html>\r\n<pre>\r\nРаз\r\n\r\nДва\r\n </pre>\r\n</pre>\r\nпосле\r\n"));
  EXPECT_EQ(l.kind, Lyrics::Kind::kLyrics);
  EXPECT_EQ(l.lines, (QStringList{QStringLiteral("Раз"), QString(), QStringLiteral("Два"),
                                  QStringLiteral(" </pre>")}));
  // A closing html tag ahead of the block makes the page unusable, which is a different answer
  // from having no lyrics.
  EXPECT_EQ(ReadLyrics(Lines("<html>\r\n</HTML>\r\n<pre>\r\nx\r\n")).kind, Lyrics::Kind::kUnusable);
  EXPECT_EQ(ReadLyrics(Lines("<html>\r\n<PRE>\r\nx\r\n")).kind,
            Lyrics::Kind::kNone);  // "<pre>" is case-sensitive
}

TEST(Pages, PerformerPageNamesSongsByTheFourCharactersAfterTheLastIdM) {
  const std::vector<int64_t> songs = PerformerPageSongs(
      Lines("<a href=\"/index.htm?id_m=103\">Коробейники</a><br>\r\n"
            "<A HREF=\"/INDEX.HTM?ID_M=12\">x</a>\r\n"         // no lower-case id_m= on the line
            "<a href=\"/index.htm?id_m=123456\">long</a>\r\n"  // four characters: 1234
            "<a href=\"/index.htm?id_m=x\">none</a>\r\n"
            "<a href=/index.htm?id_m=5>unquoted</a>\r\n"
            "<a href=\"/index.htm?id_m=7\">a</a><a href=\"/index.htm?id_m=8&y\">b</a>\r\n"));
  // The last line holds two links and gives 8, since the characters after its last id_m= are 8&y
  // and a quote. The unquoted link and the one without digits add nothing.
  EXPECT_EQ(songs, (std::vector<int64_t>{103, 1234, 8}));
}

TEST(Pages, NewestDataAndCookieAnswers) {
  EXPECT_TRUE(ReadNewestData(Lines("Client Cookie set\r\n")).cookie);
  // The date is read from the sixth line. In the page after this one the sixth line has 28 as its
  // month, and the last page is too short to have one.
  const NewestData d =
      ReadNewestData(Lines("<html>\r\n<head>\r\n<body>\r\n<!-- -->\r\n<p>\r\n28.11.2026 21:30:00\r\n"));
  ASSERT_TRUE(d.date);
  EXPECT_EQ(Format_Date(*d.date), QStringLiteral("28.11.2026 21:30:00"));
  EXPECT_FALSE(ReadNewestData(Lines("<html>\r\n\r\n\r\n\r\n\r\n11/28/2026\r\n")).date);
  EXPECT_FALSE(ReadNewestData(Lines("<html>\r\n")).date);
}

TEST(Pages, CatalogueRecordsAndMarkers) {
  const char* page =
      "<html>\r\n<head></head>\r\n<body>\r\n<!-- performers -->\r\n"
      "0,1,1,\"Хоры\"\r\n"
      "3, 31 ,0,\"Петров, Алексей\"\r\n"
      "3,32,0,\"Кавычки \"внутри\"\"\r\n"
      "1,2,\"мало полей\"\r\n"
      "1,x,0,\"буквы\"\r\n"
      "1,5,0,\"открытая\r\n"
      "1,6,0,\"хвост\" лишний\r\n"
      "<!-- composers -->\r\n1,\"Народная музыка\"\r\n"
      "<!-- poets --> \r\n2,\"Народные слова\"\r\n</body>\r\n</html>\r\n";
  const auto c = ReadCatalogue(Lines(page));
  ASSERT_TRUE(c);
  ASSERT_EQ(c->performers.size(), 3u);
  EXPECT_TRUE(c->performers[0].group);
  EXPECT_EQ(c->performers[1].number, 31);
  EXPECT_EQ(c->performers[1].name, QStringLiteral("Петров, Алексей"));
  // The name runs from the first quote to the last, so inner quotes and commas survive.
  EXPECT_EQ(c->performers[2].name, QStringLiteral("Кавычки \"внутри\""));
  // The four are a record with too few fields, letters for a number, an unclosed quote and text
  // after the closing quote. They are counted and skipped without rejecting the page.
  EXPECT_EQ(c->bad_records, 4);
  ASSERT_EQ(c->composers.size(), 1u);
  ASSERT_EQ(c->lyricists.size(), 1u);
  EXPECT_EQ(c->lyricists[0].number, 2);
  // The lyricists' marker has its trailing blank; without it the page is not whole.
  QString cut = QString::fromUtf8(page);
  cut.replace(QStringLiteral("<!-- poets --> \r\n"), QStringLiteral("<!-- poets -->\r\n"));
  EXPECT_FALSE(ReadCatalogue(PageLines(Encode1251(cut))));
  EXPECT_FALSE(ReadCatalogue(Lines("<html>\r\n<head>\r\n<body>\r\n<!-- -->\r\n0,1,1,\"Хоры\"\r\n")));
}

TEST(Pages, LinkNumbers) {
  EXPECT_EQ(LinkNumberAfter(QStringLiteral("http://h/index.htm?ID_M=1234&x"), QStringLiteral("id_m=")), 1234);
  // A key with no digits after it gives 0, while a number too large for 32 bits, as in the last
  // case, gives no value at all.
  EXPECT_EQ(LinkNumberAfter(QStringLiteral("http://h/index.htm?id_m=&x"), QStringLiteral("id_m=")), 0);
  EXPECT_EQ(LinkNumberAfter(QStringLiteral("http://h/index.htm?id_m=2147483647"), QStringLiteral("id_m=")),
            2147483647);
  EXPECT_FALSE(
      LinkNumberAfter(QStringLiteral("http://h/index.htm?id_m=99999999999"), QStringLiteral("id_m=")));
}

TEST(Names, SongWordByTheLastDigit) {
  // Tens play no part: 11 gets the same word as 1 and 21. Each word carries its own leading blank.
  const std::pair<int64_t, const char*> cases[] = {
      {1, " песня"},  {2, " песни"},  {4, " песни"},  {5, " песен"}, {11, " песня"},
      {12, " песни"}, {21, " песня"}, {25, " песен"}, {0, " песен"}, {110, " песен"}};
  for (const auto& [n, word] : cases) EXPECT_EQ(SongWord(n).toStdString(), word) << n;
}

TEST(Names, FileStemsStayInTheirFolder) {
  // Separators become underscores, so "../x" cannot climb out of its folder. Question and
  // exclamation marks are dropped, which can leave nothing; an empty stem means the title gives no
  // usable name.
  const std::pair<QString, QString> cases[] = {
      {QStringLiteral("Кто ты?!"), QStringLiteral("Кто ты")},
      {QStringLiteral("Да/Нет"), QStringLiteral("Да_Нет")},
      {QStringLiteral("Он сказал \"да\""), QStringLiteral("Он сказал 'да'")},
      {QStringLiteral("../x"), QStringLiteral(".._x")},
      {QStringLiteral("a<b>c:d|e*f"), QStringLiteral("a_b_c_d_e_f")},
      {QStringLiteral("nul") + QChar(0) + QStringLiteral("tab\t"), QStringLiteral("nul_tab_")},
      {QStringLiteral(".."), QString()},
      {QStringLiteral("?!"), QString()},
  };
  for (const auto& [title, stem] : cases) EXPECT_EQ(SongFileStem(title), stem) << title.toStdString();
  const QString stem = SongFileStem(QString(300, QChar(u'ж')));
  EXPECT_FALSE(stem.isEmpty());
  // The limit is in bytes, not letters. The suffix takes 9 of the 255, leaving 246 for the stem,
  // or 123 of these two-byte letters out of the 300 given.
  EXPECT_LE((stem + QStringLiteral(" 9999.kar")).toUtf8().size(), 255);
}

TEST(Proxy, SplitsHostAndPort) {
  const struct {
    const char* value;
    const char* name;
    const char* port;
  } cases[] = {{"proxy.local:8080", "proxy.local", "8080"},
               {"proxy.local", "proxy.local", ""},
               {"[::1]:3128", "[::1]", "3128"},
               {"::1", "::1", ""}};
  // A bare "::1" is kept whole, so an IPv6 host needs brackets before a port can be split off.
  for (const auto& c : cases) {
    QString name, port;
    SplitProxy(QString::fromLatin1(c.value), &name, &port);
    EXPECT_EQ(name.toStdString(), c.name);
    EXPECT_EQ(port.toStdString(), c.port);
  }
}

}  // namespace
}  // namespace singara::bar

namespace singara::bar {
namespace {

TEST(Navigation, BannerClicksLeaveTheBarOnlyAsWebAddresses) {
  const QString banner = QStringLiteral("http://main.example:8080");
  const struct {
    const char* target;
    bool user_click, program;
    Navigation want;
  } cases[] = {
      {"http://main.example:8080/cgi-bin/bg.cgi?id=3", true, false, Navigation::kOpenOutside},
      {"https://ads.example/r?u=http://main.example:8080/cgi-bin/bg.cgi", true, false,
       Navigation::kOpenOutside},
      {"http://main.example:8080/cgi-bin/bg.cgi?id=3", true, true,
       Navigation::kStay},  // the program reloading
      {"http://main.example:8080/cgi-bin/bg.cgi?id=3", false, false, Navigation::kStay},  // not a click
      {"http://main.example:8080/CGI-BIN/bg.cgi", true, false, Navigation::kStay},        // case-sensitive
      {"http://main.example:8080/index.htm?id_m=5", true, false, Navigation::kStay},      // other links stay
      {"file:///tmp/http://main.example:8080/cgi-bin/bg.cgi", true, false, Navigation::kRefuse},
      {"javascript:alert('http://main.example:8080/cgi-bin/bg.cgi')", true, false, Navigation::kRefuse},
  };
  // The banner address may sit anywhere inside a web target, as in the https redirect, but a file
  // or javascript target holding the same text is refused. A load started by the program stays in
  // the bar even when the click flag is set.
  for (const auto& c : cases)
    EXPECT_EQ(DecideNavigation(QString::fromLatin1(c.target), c.user_click, c.program, banner), c.want)
        << c.target;
}

}  // namespace
}  // namespace singara::bar
