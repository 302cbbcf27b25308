// Tests of the request head reader of the demo site: where a head ends and which heads it takes.
#include "http_head.h"

#include <gtest/gtest.h>

using namespace singara::demo;

namespace {

TEST(HttpHead, EndOfHead) {
  const std::vector<std::pair<QByteArray, qsizetype>> cases = {
      {"", 0},
      {"GET / HTTP/1.1\r\n", 0},
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", 27},
      {"GET / HTTP/1.1\r\n\r\nGET /next HTTP/1.1\r\n\r\n", 18},  // a pipelined second request stays out
      {"GET / HTTP/1.0\n\n", 16},
      {"GET / HTTP/1.0\nA: b\n\nbody\r\n\r\n", 21},  // the first blank line ends it
      {"\r\n\r\n", 4},
  };
  for (const auto& [received, length] : cases)
    EXPECT_EQ(HeadLength(received), length) << received.constData();
}

TEST(HttpHead, WellFormedHeads) {
  const RequestHead r = ParseRequestHead(
      "GET /index.htm?id_m=101 HTTP/1.1\r\nUser-Agent:  Singara: Downloader \r\nACCEPT: */*\r\n"
      "Accept: text/html\r\nX-Empty:\r\n\r\n");
  ASSERT_TRUE(r.wellFormed);
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.target, "/index.htm?id_m=101");
  ASSERT_NE(r.header("user-agent"), nullptr);
  EXPECT_EQ(*r.header("user-agent"), "Singara: Downloader");  // a colon inside the value stays
  EXPECT_EQ(*r.header("accept"), "*/*");                      // the first of two wins
  EXPECT_EQ(*r.header("x-empty"), "");
  EXPECT_EQ(r.header("referer"), nullptr);
  EXPECT_TRUE(ParseRequestHead("HEAD http://127.0.0.1:8080/a?b HTTP/1.0\n\n").wellFormed);
}

TEST(HttpHead, MalformedHeadsAreRefused) {
  const std::vector<QByteArray> cases = {
      "",
      "\r\n\r\n",
      "GET /\r\n\r\n",
      "GET  / HTTP/1.1\r\n\r\n",
      "GET / HTTP/1.1 extra\r\n\r\n",
      "get / HTTP/1.1\r\n\r\n",
      "G3T / HTTP/1.1\r\n\r\n",
      "GETGETGETGETGETGE / HTTP/1.1\r\n\r\n",
      "GET / HTTP/2.0\r\n\r\n",
      "GET / HTTP/1.\r\n\r\n",
      "GET / HTTP/1.11\r\n\r\n",
      "GET /\x7F HTTP/1.1\r\n\r\n",
      "GET /\xC3\xA9 HTTP/1.1\r\n\r\n",
      "GET / HTTP/1.1\r\nno colon here\r\n\r\n",
      "GET / HTTP/1.1\r\n: no name\r\n\r\n",
      "GET / HTTP/1.1\r\nHost : x\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: x\r\n folded\r\n\r\n",
      "GET / HTTP/1.1\r\nBad\x01Name: x\r\n\r\n",
      "GET /" + QByteArray(kMaxTargetBytes, 'a') + " HTTP/1.1\r\n\r\n",
      QByteArray("GET / HTTP/1.1\0\r\n\r\n", 19),
  };
  for (const QByteArray& head : cases) {
    EXPECT_FALSE(ParseRequestHead(head).wellFormed) << head.left(60).toPercentEncoding().constData();
  }
  // The request line is still reported for the log when only a header is bad.
  const RequestHead r = ParseRequestHead("GET /x HTTP/1.1\r\nbad\r\n\r\n");
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.target, "/x");
}

}  // namespace
