// Text, number and date conversions of the reader, and RC4, against known values.
#include "read/text.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "rc4.h"
#include "read/cell.h"

namespace jet {
namespace {

std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(Rc4, KnownKeyStream) {
  // The classic vector: key "Key", plaintext "Plaintext".
  std::string data = "Plaintext";
  const std::string key = "Key";
  Rc4Apply(Bytes(key), std::span<uint8_t>(reinterpret_cast<uint8_t*>(data.data()), data.size()));
  const uint8_t want[] = {0xBB, 0xF3, 0x16, 0xE8, 0xD9, 0x40, 0xAF, 0x0A, 0xD3};
  EXPECT_EQ(0, std::memcmp(data.data(), want, sizeof want));
}

// The built-in tables of the two code pages our bases use agree with iconv byte for byte.
TEST(CodePage, BuiltInTablesAgreeWithIconv) {
  for (int page : {1251, 1252}) {
    SCOPED_TRACE(page);
    const std::string name = "CP" + std::to_string(page);
    iconv_t cd = iconv_open("UTF-32LE", name.c_str());
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    CodePage cp(page);
    for (int b = 0; b < 256; ++b) {
      char in = static_cast<char>(b), out[8];
      char *ip = &in, *op = out;
      size_t il = 1, ol = sizeof out;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      uint32_t want = 0xFFFD;
      if (iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1) && ol == 4) std::memcpy(&want, out, 4);
      EXPECT_EQ(cp.Decode(static_cast<uint8_t>(b)), want) << "byte " << b;
    }
    iconv_close(cd);
  }
}

TEST(CodePage, RoundTripsCyrillicAndFallsBackForUnknownPages) {
  CodePage cp(1251);
  const std::string text = "Фатальная ошибка Ёё №";
  const std::string encoded = cp.Encode(text);
  EXPECT_EQ(encoded.size(), 21u);  // one byte a character
  std::string back;
  cp.Append(Bytes(encoded), back);
  EXPECT_EQ(back, text);
  EXPECT_EQ(CodePage(1252).Encode("Мир"), "???");
  EXPECT_EQ(CodePage(65001 + 7).effective(), 1252);
}

TEST(Text, CaseFoldingCoversCyrillicAndLatin) {
  struct Case {
    const char *a, *b;
    bool same;
  } cases[] = {
      {"Список песен", "СПИСОК ПЕСЕН", true},
      {"Ёлка", "ёлка", true},
      {"ÄÖÜ Ça", "äöü ça", true},
      {"MSysObjects", "msysobjects", true},
      {"ΑΒΓ", "αβγ", true},
      {"Ї Є Ґ", "ї є ґ", true},
      {"Table1", "Table2", false},
      {"песни", "песня", false},
      {"e", "ё", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FoldCaseUtf8(c.a) == FoldCaseUtf8(c.b), c.same) << c.a << " / " << c.b;
}

// A folded text is its characters folded one by one, whatever their length in bytes; a byte that
// starts no character becomes U+FFFD, as the decoder reads it.
TEST(Text, FoldingATextFoldsEachCharacter) {
  for (uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string one, folded;
    AppendUtf8(cp, one);
    AppendUtf8(FoldCase(cp), folded);
    ASSERT_EQ(FoldCaseUtf8("x" + one + "Y"), "x" + folded + "y") << std::hex << cp;
  }
  for (const std::string& bad : {std::string("\xD0"), std::string("\xD0Я"), std::string("\xC1\x81"),
                                 std::string("\xE0\x80\x80"), std::string("\xD0\xD0\x9F")})
    EXPECT_EQ(FoldCaseUtf8(bad), [&] {
      std::string want;
      for (size_t pos = 0; pos < bad.size();) {
        uint32_t cp;
        pos += DecodeUtf8(bad, pos, cp);
        AppendUtf8(FoldCase(cp), want);
      }
      return want;
    }());
}

TEST(Text, Jet4TextDecoding) {
  struct Case {
    std::string bytes;
    std::string utf8;
  } cases[] = {
      {std::string("A\0B\0", 4), "AB"},  // plain UCS-2
      {std::string("\xFF\xFE"
                   "ab",
                   4),
       "ab"},  // compressed
      {std::string("\xFF\xFE"
                   "ab\0\x1F\x04\0c",
                   9),
       "abПc"},                                                  // a run of two-byte units
      {std::string("\x3D\xD8\x00\xDE", 4), "\xF0\x9F\x98\x80"},  // surrogate pair
      {std::string("\xFF\xFE"
                   "a\0\x3D\xD8\x01\xDE\0b",
                   10),
       "a\xF0\x9F\x98\x81"
       "b"},  // a pair in a two-byte run of compressed text
      {std::string("\x00\xD8"
                   "A\0",
                   4),
       "\xEF\xBF\xBD"
       "A"},                          // lone surrogate
      {std::string("A\0B", 3), "A"},  // odd byte dropped
      {std::string("\xFF\xFE", 2), ""},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendJet4Text(Bytes(c.bytes), out);
    EXPECT_EQ(out, c.utf8);
  }
}

// Well-formed UTF-8 only: the first bad byte is found wherever it is, and the UTF-16 length counts
// two units for a character past U+FFFF.
TEST(Text, Utf8ValidityAndUtf16Length) {
  const struct {
    std::string text;
    size_t bad;  // npos when well formed
    size_t units;
  } cases[] = {
      {"", std::string::npos, 0},
      {"abc", std::string::npos, 3},
      {"Ёлка", std::string::npos, 4},
      {"\xEF\xBF\xBD", std::string::npos, 1},  // U+FFFD itself
      {"a\xF0\x9F\x98\x80", std::string::npos, 3},
      {"\xF4\x8F\xBF\xBF", std::string::npos, 2},  // U+10FFFF
      {"C\xC3"
       "A",
       1, 0},
      {"\xC0\xAF", 0, 0},          // overlong
      {"\xE0\x80\xAF", 0, 0},      // overlong
      {"\xF0\x80\x80\xAF", 0, 0},  // overlong
      {"ab\xED\xA0\x80", 2, 0},    // a surrogate
      {"\xF4\x90\x80\x80", 0, 0},  // past U+10FFFF
      {"\xF5\x80\x80\x80", 0, 0},
      {"x\x80", 1, 0},
      {"\xE2\x82", 0, 0},  // cut short
      {"\xFF", 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindInvalidUtf8(c.text), c.bad) << c.text;
    if (c.bad == std::string::npos) {
      EXPECT_EQ(Utf16Length(c.text), c.units) << c.text;
      EXPECT_EQ(Utf8ToUtf16Le(c.text).size(), 2 * c.units) << c.text;
    }
  }
}

// UTF-16 decoding takes ASCII several characters at a time: texts of every length and mix come
// back whole.
TEST(Text, Utf16RoundTripsAtEveryLengthAndMix) {
  const std::string pieces[] = {"a", "Ж", "\xF0\x9F\x8E\xA4", "ё", "Z", " ", "€", "1"};
  uint64_t state = 7;
  for (int round = 0; round < 400; ++round) {
    std::string text;
    const int length = round % 23;
    for (int k = 0; k < length; ++k) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      // Mostly ASCII, as real texts are, with the others mixed in.
      text += (state >> 60) < 10 ? std::string(1, static_cast<char>('a' + (state >> 40) % 26))
                                 : pieces[(state >> 33) % 8];
    }
    const std::string utf16 = Utf8ToUtf16Le(text);
    std::string back = "prefix:";
    AppendUtf16Le(Bytes(utf16), back);
    EXPECT_EQ(back, "prefix:" + text);
  }
}

// Units are decoded eight or four at a time below U+0800 and in chunks of 256: every unit kind at every lane
// and chunk position, surrogate pairs split across a chunk's end, lone surrogates and an odd last
// byte decode as one unit at a time does (a pair to its character, a lone surrogate to U+FFFD).
TEST(Text, Utf16LanesChunksAndSurrogates) {
  auto reference = [](const std::vector<uint16_t>& units) {
    std::string out;
    for (size_t i = 0; i < units.size(); ++i) {
      const uint32_t u = units[i];
      if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
          units[i + 1] <= 0xDFFF) {
        AppendUtf8(0x10000 + ((u - 0xD800) << 10) + (units[++i] - 0xDC00u), out);
      } else {
        AppendUtf8(u, out);  // a lone surrogate becomes U+FFFD
      }
    }
    return out;
  };
  auto bytes = [](const std::vector<uint16_t>& units) {
    std::string b;
    for (uint16_t u : units) b += {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
    return b;
  };
  std::vector<std::vector<uint16_t>> cases;
  for (size_t before : {252u, 253u, 254u, 255u, 256u, 511u}) {
    const std::vector<uint16_t> a(before, 'a');
    for (std::vector<uint16_t> tail : {std::vector<uint16_t>{0xD83D, 0xDE00, 'b'},          // a pair
                                       std::vector<uint16_t>{0xD83D, 0xD83D, 0xDE00, 'b'},  // lone high, pair
                                       std::vector<uint16_t>{0xD83D, 'b', 0x0416},          // lone high
                                       std::vector<uint16_t>{0xDE00, 0xD83D}}) {            // lone low, high
      cases.push_back(a);
      cases.back().insert(cases.back().end(), tail.begin(), tail.end());
    }
  }
  const uint16_t kinds[] = {'a', ' ', 0x7F, 0x80, 0x0416, 0x07FF, 0x0800, 0x20AC, 0xFFFF, 0xD83D, 0xDE00};
  uint64_t state = 11;
  for (int round = 0; round < 600; ++round) {
    // Half the rounds below U+0800 but for one unit in 64 (eight lanes at a time take those: every
    // mix of one- and two-byte lanes); half any kind.
    const bool below = round % 2 == 1;
    std::vector<uint16_t> u;
    for (int k = 0; k < round % 601; ++k) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      const uint64_t r = state >> 33;
      u.push_back(below && r % 64 != 0 ? kinds[r / 64 % 6] : kinds[r % 11]);
    }
    cases.push_back(std::move(u));
  }
  for (const auto& units : cases) {
    const std::string expected = reference(units);
    std::string out = "prefix:";
    AppendUtf16Le(Bytes(bytes(units)), out);
    ASSERT_EQ(out, "prefix:" + expected) << units.size() << " units";
    out.clear();
    AppendUtf16Le(Bytes(bytes(units) + 'x'), out);  // an odd last byte is dropped
    ASSERT_EQ(out, expected) << units.size() << " units and a byte";
  }
  // A compressed run longer than a chunk.
  std::string latin;
  std::string stored = "\xFF\xFE";
  for (int k = 0; k < 600; ++k) {
    latin += k % 3 ? "\xC3\xA9" : "e";
    stored += k % 3 ? '\xE9' : 'e';
  }
  std::string out;
  AppendJet4Text(Bytes(stored), out);
  EXPECT_EQ(out, latin);
}

TEST(Cells, DatesRoundToTheSecondOnBothSidesOfDayZero) {
  struct Case {
    double days;
    const char* text;
  } cases[] = {
      {0, "1899-12-30 00:00:00"},
      {1.5, "1899-12-31 12:00:00"},
      {-1.25, "1899-12-29 06:00:00"},
      {-0.5, "1899-12-30 12:00:00"},
      {36526, "2000-01-01 00:00:00"},
      {36526.99999999, "2000-01-02 00:00:00"},
      {-1.99999999, "1899-12-30 00:00:00"},
      {27293, "1974-09-21 00:00:00"},
      {-657434, "0100-01-01 00:00:00"},
      {2958465.5, "9999-12-31 12:00:00"},
      {1e12, ""},
      {std::numeric_limits<double>::quiet_NaN(), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDateTime(c.days), c.text) << c.days;
}

TEST(Cells, CurrencyAndDecimalAreExact) {
  struct Money {
    int64_t scaled;
    const char* text;
  } money[] = {{35000, "3.5"},
               {0, "0"},
               {10000, "1"},
               {-5, "-0.0005"},
               {123456789, "12345.6789"},
               {std::numeric_limits<int64_t>::min(), "-922337203685477.5808"}};
  for (const Money& m : money) {
    std::string s;
    AppendCurrency(m.scaled, s);
    EXPECT_EQ(s, m.text);
  }
  struct Dec {
    uint64_t hi, lo;
    uint8_t scale;
    bool negative;
    const char* text;
  } decs[] = {
      {0, 12340, 3, false, "12.340"},
      {0, 1, 0, true, "-1"},
      {0, 5, 5, false, "0.00005"},
      {0, 0, 2, true, "0.00"},
      {0xFFFFFFFF, ~0ull, 0, false, "79228162514264337593543950335"},
      {0xFFFFFFFF, ~0ull, 28, true, "-7.9228162514264337593543950335"},
  };
  for (const Dec& d : decs) {
    Cell v;
    v.kind = CellKind::kDecimal;
    v.hi = d.hi;
    v.lo = d.lo;
    v.scale = d.scale;
    v.negative = d.negative;
    std::string s;
    AppendDecimal(v, s);
    EXPECT_EQ(s, d.text);
  }
}

TEST(Cells, GuidGroupsFollowTheirByteOrder) {
  const std::string raw("\xE6\x13\x05\x5E\xE9\x96\xA9\x43\xA4\x2F\x58\xB4\x95\x0C\xC0\x5C", 16);
  EXPECT_EQ(FormatGuid(raw), "{5E0513E6-96E9-43A9-A42F-58B4950CC05C}");
  EXPECT_EQ(FormatGuid("short"), "");
}

}  // namespace
}  // namespace jet
