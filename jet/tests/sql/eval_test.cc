// Evaluation, the order of text and LIKE.
#include "sql/eval.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "jet/status.h"
#include "sql/collate.h"
#include "sql/parser.h"

namespace jet::sql {
namespace {

// Evaluates a constant expression; "#err N" when it fails with DAO number N.
std::string Eval(const std::string& text) {
  try {
    ExprPtr e = ParseExpression(text);
    const jet::Value v = Evaluate(*e, RowContext{});
    if (v.is_null()) return "Null";
    return v.AsText();
  } catch (const Error& err) {
    return "#err " + std::to_string(err.number());
  }
}

struct Case {
  const char* expr;
  const char* want;
};

class Expressions : public testing::TestWithParam<Case> {};

TEST_P(Expressions, EvaluateAsJet) { EXPECT_EQ(Eval(GetParam().expr), GetParam().want) << GetParam().expr; }

INSTANTIATE_TEST_SUITE_P(
    Semantics, Expressions,
    testing::Values(
        // Null propagation and three-valued logic.
        Case{"Null + 1", "Null"}, Case{"Null = Null", "Null"}, Case{"Null AND False", "False"},
        Case{"Null AND True", "Null"}, Case{"Null OR True", "True"}, Case{"Null OR False", "Null"},
        Case{"NOT Null", "Null"}, Case{"Null IS NULL", "True"}, Case{"1 IS NOT NULL", "True"},
        Case{"Null & 'a'", "a"}, Case{"Null & Null", "Null"},
        // Text compares without regard to letter case; Ё is not Е.
        Case{"'Любовь' = 'ЛЮБОВЬ'", "True"}, Case{"'abc' < 'ABD'", "True"}, Case{"'ёлка' = 'елка'", "False"},
        Case{"'елка' < 'ёлка'", "True"}, Case{"'ёлка' < 'жук'", "True"}, Case{"'Z' < 'а'", "True"},
        Case{"'10' < '9'", "True"},
        // Numbers, Yes/No and dates compare as numbers; text against a number is a mismatch.
        Case{"True = -1", "True"}, Case{"Yes = True", "True"}, Case{"No = 0", "True"},
        Case{"3 = 3.0", "True"}, Case{"#5/8/1999# = 36288", "True"},
        Case{"#5/8/1999 12:00:00# > #5/8/1999#", "True"}, Case{"'5' = 5", "#err 3464"},
        Case{"#1/1/2000# = 'x'", "#err 3464"},
        // Arithmetic.
        Case{"7 Mod 3", "1"}, Case{"7 \\ 2", "3"}, Case{"7 / 2", "3.5"}, Case{"1 / 0", "#err 11"},
        Case{"2 ^ 10", "1024"}, Case{"-3 + 5 * 2", "7"}, Case{"'1' + 2", "3"}, Case{"'a' + 'b'", "ab"},
        Case{"'a' + 1", "#err 3464"}, Case{"1 & 2", "12"}, Case{"#5/8/1999# + 1", "5/9/1999"},
        Case{"#5/9/1999# - #5/8/1999#", "1"},
        // IN and BETWEEN.
        Case{"2 IN (1, 2, 3)", "True"}, Case{"4 NOT IN (1, 2)", "True"}, Case{"4 IN (1, Null)", "Null"},
        Case{"5 BETWEEN 1 AND 5", "True"}, Case{"'б' BETWEEN 'А' AND 'В'", "True"},
        // Functions.
        Case{"UCase('ёлка Tree')", "ЁЛКА TREE"}, Case{"LCase('ПРИВЕТ')", "привет"},
        Case{"Len('Привет')", "6"}, Case{"Left('Привет', 3)", "При"}, Case{"Right('Привет', 2)", "ет"},
        Case{"Mid('Привет', 2, 3)", "рив"}, Case{"Trim('  a  ')", "a"}, Case{"Year(#5/8/1999#)", "1999"},
        Case{"Nz(Null, 4)", "4"}, Case{"IIf(1 > 2, 'a', 'b')", "b"}, Case{"Frobnicate(1)", "#err 3085"},
        Case{"InStr('Абвгд', 'ВГ')", "3"},
        // Dates in both literal forms, with and without leading zeros.
        Case{"#05/08/1999# = #5/8/1999#", "True"}, Case{"#1999-05-08# = #5/8/1999#", "True"},
        Case{"#5/8/1999 1:02:03 PM#", "5/8/1999 13:02:03"}, Case{"#12/30/1899#", "12/30/1899"}));

struct LikeCase {
  const char* text;
  const char* pattern;
  bool match;
};

class LikePatterns : public testing::TestWithParam<LikeCase> {};

TEST_P(LikePatterns, MatchAsJet) {
  EXPECT_EQ(Like(GetParam().text, GetParam().pattern), GetParam().match)
      << GetParam().text << " LIKE " << GetParam().pattern;
}

INSTANTIATE_TEST_SUITE_P(
    Wildcards, LikePatterns,
    testing::Values(LikeCase{"Любовь моя", "*любовь*", true}, LikeCase{"ЛЮБОВЬ", "любовь", true},
                    LikeCase{"abc", "a?c", true}, LikeCase{"ac", "a?c", false}, LikeCase{"a1c", "a#c", true},
                    LikeCase{"abc", "a#c", false}, LikeCase{"b", "[a-c]", true},
                    LikeCase{"d", "[a-c]", false}, LikeCase{"d", "[!a-c]", true}, LikeCase{"*", "[*]", true},
                    LikeCase{"a*", "a[*]", true}, LikeCase{"ab", "a[*]", false}, LikeCase{"", "*", true},
                    LikeCase{"", "?", false}, LikeCase{"abc", "*c", true}, LikeCase{"abcab", "*ab", true},
                    LikeCase{"Ёж", "ё*", true}, LikeCase{"Еж", "ё*", false}, LikeCase{"x", "[]x", true},
                    LikeCase{"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*a*c", false}));

// Patterns of any length, with any number of stars, match without recursion or backtracking
// blow-up: a pattern of 100,000 characters, 50,000 stars against a text of 60,000.
TEST(LikePatterns, LongAndStarryPatterns) {
  auto repeat = [](const std::string& s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  const std::string text(60000, 'a');
  EXPECT_TRUE(Like(text, "*" + repeat("a*", 50000)));
  EXPECT_FALSE(Like(text, repeat("*a", 50000) + "b"));
  EXPECT_TRUE(Like(text + "b", repeat("*a", 50000) + "*b"));
  EXPECT_FALSE(Like(std::string(40, 'a'), repeat("*a", 20) + "*b"));
  EXPECT_FALSE(Like("x" + text, "[x-y]" + repeat("?", 59999) + "#*"));
  EXPECT_TRUE(Like(text, repeat("?", 60000)));
}

TEST(Collation, RussianAlphabetWithYoBesideYe) {
  std::vector<std::string> words = {"Яблоко", "ёж",   "Ель", "жук",     "Еж",      "бык",    "Zebra",
                                    "apple",  "Ёлка", "123", " пробел", "Абрикос", "абрикос"};
  std::stable_sort(words.begin(), words.end(),
                   [](const std::string& a, const std::string& b) { return SortKey(a) < SortKey(b); });
  const std::vector<std::string> want = {" пробел", "123", "apple", "Zebra", "Абрикос", "абрикос", "бык",
                                         "Еж",      "ёж",  "Ёлка",  "Ель",   "жук",     "Яблоко"};
  EXPECT_EQ(words, want);
}

TEST(Collation, KeysAgreeWithDirectComparison) {
  const std::vector<std::string> texts = {"",  "a", "A", "ab", "Ё", "е",   "ея", "ёа",       "é",   "e",
                                          "f", "Ж", "z", "10", "9", "a b", "ab", "\xff\xfe", "日本"};
  for (const std::string& a : texts)
    for (const std::string& b : texts) {
      const int direct = CompareText(a, b);
      const int keys = SortKey(a).compare(SortKey(b));
      EXPECT_EQ(direct < 0, keys < 0) << a << " / " << b;
      EXPECT_EQ(direct == 0, keys == 0) << a << " / " << b;
    }
}

TEST(Collation, MalformedUtf8IsOrderedNotRejected) {
  EXPECT_NE(SortKey("\xc3"), SortKey("\xc3\xa9"));
  EXPECT_EQ(LowerCase("\xe2\x82"), "\xe2\x82");
}

TEST(Conversion, CoercionIntoColumns) {
  EXPECT_EQ(CoerceTo(jet::Value::Text(" 125"), jet::Type::kLong, 0, "c").AsInt(), 125);
  EXPECT_THROW(CoerceTo(jet::Value::Int(32768), jet::Type::kInteger, 0, "c"), Error);
  EXPECT_THROW(CoerceTo(jet::Value::Text("abc"), jet::Type::kLong, 0, "c"), Error);
  EXPECT_THROW(CoerceTo(jet::Value::Text("Привет"), jet::Type::kText, 5, "c"), Error);
  EXPECT_EQ(CoerceTo(jet::Value::Text("Приве"), jet::Type::kText, 5, "c").text(), "Приве");
  EXPECT_EQ(CoerceTo(jet::Value::Int(5), jet::Type::kText, 5, "c").text(), "5");
  EXPECT_EQ(CoerceTo(jet::Value::Double(2.5), jet::Type::kInteger, 0, "c").AsInt(), 2);  // half to even
  EXPECT_TRUE(CoerceTo(jet::Value::Int(-1), jet::Type::kBoolean, 0, "c").AsBool());
}

}  // namespace
}  // namespace jet::sql
