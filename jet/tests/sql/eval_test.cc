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
    // Parsing sits inside the try as well, so a syntax error comes back as "#err N" just like a
    // failure during evaluation.
    ExprPtr e = ParseExpression(text);
    // The row context is empty, so the expressions given to this helper are built from literals
    // and functions and name no columns.
    const jet::Value v = Evaluate(*e, RowContext{});
    // Null is tested before the conversion to text, which lets a case tell a Null result from an
    // empty text.
    if (v.is_null()) return "Null";
    return v.AsText();
  } catch (const Error& err) {
    return "#err " + std::to_string(err.number());
  }
}

// One expression and the text Eval must return for it. Only the text is compared, so "3" does not
// show whether the result was a number or a string.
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

// A text, a pattern and whether they match. These go straight to Like without the parser, so no
// SQL quoting applies to the pattern.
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

// The cases fix each wildcard: "*" takes a run of characters, even an empty one, "?" exactly one,
// "#" one digit, and [a-c] or [!a-c] one character inside or outside the range. Brackets make a
// star literal, so "a[*]" matches "a*" but not "ab", and an empty "[]" takes up no character. The
// last case has many ways to share out the a's among its stars and must still come out false.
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
  // Builds the long patterns: repeat("a*", 3) gives "a*a*a*".
  auto repeat = [](const std::string& s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  const std::string text(60000, 'a');
  // The 50,000 literal a's fit into 60,000, and the stars absorb the remaining 10,000.
  EXPECT_TRUE(Like(text, "*" + repeat("a*", 50000)));
  // The text holds no "b", so the match fails at the very last pattern character, after all the
  // stars have been tried. With one "b" appended to the text, the next check succeeds.
  EXPECT_FALSE(Like(text, repeat("*a", 50000) + "b"));
  EXPECT_TRUE(Like(text + "b", repeat("*a", 50000) + "*b"));
  // A short pair with the same shape: 20 stars over 40 characters already allow a huge number of
  // splits, so a matcher that tried them all would hang here too.
  EXPECT_FALSE(Like(std::string(40, 'a'), repeat("*a", 20) + "*b"));
  // The text is 60,001 characters long. The class takes "x", the question marks take 59,999 a's,
  // and the one "a" left over is not a digit, so "#" fails.
  EXPECT_FALSE(Like("x" + text, "[x-y]" + repeat("?", 59999) + "#*"));
  EXPECT_TRUE(Like(text, repeat("?", 60000)));
}

TEST(Collation, RussianAlphabetWithYoBesideYe) {
  std::vector<std::string> words = {"Яблоко", "ёж",   "Ель", "жук",     "Еж",      "бык",    "Zebra",
                                    "apple",  "Ёлка", "123", " пробел", "Абрикос", "абрикос"};
  // The sort is stable, so words with equal keys keep their input order and the expected list is
  // definite even for words that differ only in letter case.
  std::stable_sort(words.begin(), words.end(),
                   [](const std::string& a, const std::string& b) { return SortKey(a) < SortKey(b); });
  // Ё ranks with Е until the rest of the word is equal: "Ёлка" comes before "Ель" because к
  // precedes ь, while "Еж" comes before "ёж" because the two letters then decide the tie. Blank,
  // digits, Latin and Cyrillic follow in that order.
  const std::vector<std::string> want = {" пробел", "123", "apple", "Zebra", "Абрикос", "абрикос", "бык",
                                         "Еж",      "ёж",  "Ёлка",  "Ель",   "жук",     "Яблоко"};
  EXPECT_EQ(words, want);
}

TEST(Collation, KeysAgreeWithDirectComparison) {
  // The list mixes empty text, case pairs, accented letters, a prefix pair, a duplicate "ab" and
  // bytes that are not valid UTF-8. The loops below compare each text with all of them, itself
  // included, in both directions.
  const std::vector<std::string> texts = {"",  "a", "A", "ab", "Ё", "е",   "ея", "ёа",       "é",   "e",
                                          "f", "Ж", "z", "10", "9", "a b", "ab", "\xff\xfe", "日本"};
  for (const std::string& a : texts)
    for (const std::string& b : texts) {
      const int direct = CompareText(a, b);
      // std::string compares bytes as unsigned values, so this checks that plain byte order of the
      // keys gives the same order as CompareText. Only the signs are compared, as the size of
      // either result carries no meaning.
      const int keys = SortKey(a).compare(SortKey(b));
      EXPECT_EQ(direct < 0, keys < 0) << a << " / " << b;
      EXPECT_EQ(direct == 0, keys == 0) << a << " / " << b;
    }
}

TEST(Collation, MalformedUtf8IsOrderedNotRejected) {
  // A lone lead byte must not share a key with the complete letter "é" that starts with the same
  // byte.
  EXPECT_NE(SortKey("\xc3"), SortKey("\xc3\xa9"));
  // These are the first two bytes of a three-byte sequence. They must come back unchanged, neither
  // dropped nor replaced.
  EXPECT_EQ(LowerCase("\xe2\x82"), "\xe2\x82");
}

TEST(Conversion, CoercionIntoColumns) {
  // Text converts to a number with its leading blank ignored.
  EXPECT_EQ(CoerceTo(jet::Value::Text(" 125"), jet::Type::kLong, 0, "c").AsInt(), 125);
  // 32768 is one more than a 16-bit column can hold, and it must raise an error rather than wrap
  // around.
  EXPECT_THROW(CoerceTo(jet::Value::Int(32768), jet::Type::kInteger, 0, "c"), Error);
  EXPECT_THROW(CoerceTo(jet::Value::Text("abc"), jet::Type::kLong, 0, "c"), Error);
  // The limit of 5 counts characters, not bytes: "Привет" has six letters and fails, while "Приве"
  // in the next check fits although it takes ten bytes in UTF-8.
  EXPECT_THROW(CoerceTo(jet::Value::Text("Привет"), jet::Type::kText, 5, "c"), Error);
  EXPECT_EQ(CoerceTo(jet::Value::Text("Приве"), jet::Type::kText, 5, "c").text(), "Приве");
  EXPECT_EQ(CoerceTo(jet::Value::Int(5), jet::Type::kText, 5, "c").text(), "5");
  EXPECT_EQ(CoerceTo(jet::Value::Double(2.5), jet::Type::kInteger, 0, "c").AsInt(), 2);  // half to even
  EXPECT_TRUE(CoerceTo(jet::Value::Int(-1), jet::Type::kBoolean, 0, "c").AsBool());
}

// A Decimal from its text: "-12.340" is the magnitude 12340 at scale 3.
jet::Value Dec(std::string text) {
  // The text must be an optional minus, digits and at most one point, because nothing here checks
  // it. Trailing zeros are kept, so "1.50" becomes 150 at scale 2 and differs in stored form from
  // "1.5".
  jet::Decimal d;
  if (text[0] == '-') {
    d.negative = true;
    text.erase(0, 1);
  }
  const size_t point = text.find('.');
  if (point != std::string::npos) {
    // The scale is taken before the point is erased. After the sign is gone, "12.340" has length 6
    // with the point at 2, which gives 6 - 2 - 1 = 3.
    d.scale = static_cast<uint8_t>(text.size() - point - 1);
    text.erase(point, 1);
  }
  // The magnitude can need 96 bits, more than uint64_t holds, so it is gathered in 128 bits and
  // then split into halves. __extension__ keeps pedantic builds quiet about the non-standard type.
  __extension__ unsigned __int128 m = 0;
  for (char c : text) m = m * 10 + static_cast<unsigned>(c - '0');
  d.hi = static_cast<uint64_t>(m >> 64);
  d.lo = static_cast<uint64_t>(m);
  return jet::Value::Decimal(d);
}

// Evaluates `text` with the columns a and b holding `a` and `b`: the kind's name, then the text.
std::string EvalWith(const std::string& text, const jet::Value& a, const jet::Value& b) {
  try {
    ExprPtr e = ParseExpression(text);
    // The parsed tree knows columns by name only, so this walk binds them by hand. An explicit
    // stack visits each node and its arguments without recursion.
    std::vector<Expr*> todo{e.get()};
    while (!todo.empty()) {
      Expr* x = todo.back();
      todo.pop_back();
      if (x->kind == Expr::Kind::kColumn) {
        x->source = 0;
        // Any name other than "a" is bound to the second column, so test expressions should use
        // just a and b.
        x->column = x->name == "a" ? 0 : 1;
      }
      for (ExprPtr& arg : x->args) todo.push_back(arg.get());
    }
    const jet::Value row[] = {a, b};
    // One row pointer per source: source 0 selects rows[0], and the column number then picks a or
    // b within it. Both arrays are locals that must live until Evaluate returns.
    const jet::Value* rows[] = {row};
    const jet::Value v = Evaluate(*e, RowContext{rows, nullptr});
    // The prefix makes a case fail when the value is right but its kind is not, for example a
    // Double where a Decimal is expected. Yes/No results get no prefix, and any other kind gets "?
    // ".
    const char* kind = v.kind() == jet::Value::Kind::kDecimal  ? "Decimal "
                       : v.kind() == jet::Value::Kind::kDouble ? "Double "
                       : v.kind() == jet::Value::Kind::kBool   ? ""
                                                               : "? ";
    return kind + v.AsText();
  } catch (const Error& err) {
    return "#err " + std::to_string(err.number());
  }
}

TEST(Decimals, ArithmeticAndComparisonAreExact) {
  const std::string kMax96 = "79228162514264337593543950335";  // 2^96 - 1, the largest magnitude
  // Operands are written as text and pass through Dec, so no double touches them. An expression
  // that does not use b still supplies one. Rounding example: 3 units in the 28th place times 0.5
  // is 1.5 units and goes to the even 2, while 1 unit times 0.5 is half a unit and goes to 0.
  // Adding 1 to kMax96, or multiplying it by 10, gives error 6.
  struct {
    const char* expr;
    std::string a, b;
    std::string want;
  } cases[] = {
      {"a + 1", "1.5", "0", "Decimal 2.5"},
      {"a + b", "0.1", "0.2", "Decimal 0.3"},  // 0.30000000000000004 through doubles
      {"a * b", "1.25", "1.25", "Decimal 1.5625"},
      {"a - b", "1", "1.000", "Decimal 0"},
      {"-a", "-12.340", "0", "Decimal 12.34"},
      {"Abs(a)", "-0.5", "0", "Decimal 0.5"},
      {"a + 1", "12345678901234567890.12", "0", "Decimal 12345678901234567891.12"},
      {"a + b", "9999999999999999999999999999", "1", "Decimal 10000000000000000000000000000"},
      {"a + 1", kMax96, "0", "#err 6"},
      {"a * b", kMax96, "10", "#err 6"},
      // A product beyond 28 digits after the point loses digits, rounded half to even.
      {"a * b", "0.0000000000000000000000000001", "0.5", "Decimal 0"},
      {"a * b", "0.0000000000000000000000000003", "0.5", "Decimal 0.0000000000000000000000000002"},
      {"a * b", "1.0000000000000000000000000001", "3", "Decimal 3.0000000000000000000000000003"},
      {"a = b", "1.5", "1.50", "True"},
      {"a < b", "0.1", "0.1000000000000000000000000001", "True"},  // equal as doubles
      {"a > b", "-2", "-2.5", "True"},
      {"a = 3", "3.000", "0", "True"},
      // Beside a Double the result is a Double, as in Jet.
      {"a + 0.25", "1.5", "0", "Double 1.75"},
      {"a / b", "1", "4", "Double 0.25"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(EvalWith(c.expr, Dec(c.a), Dec(c.b)), c.want)
        << c.expr << " with a = " << c.a << ", b = " << c.b;
}

TEST(Decimals, ConversionsAreExact) {
  // Trailing zeros disappear in the text form although the value stores scale 3.
  EXPECT_EQ(Dec("-12.340").AsText(), "-12.34");
  EXPECT_EQ(Dec("-0.000").AsText(), "0");
  EXPECT_EQ(Dec("79228162514264337593543950335").AsText(), "79228162514264337593543950335");
  EXPECT_EQ(Dec("0.0000000000000000000000000001").AsText(), "0.0000000000000000000000000001");
  EXPECT_EQ(Dec("-0.000"), Dec("0.000")) << "a zero is never negative";
  EXPECT_FALSE(Dec("1.5") == Dec("1.50")) << "equality of the stored forms";
  // Whole numbers and Currency round half to even.
  EXPECT_EQ(Dec("2.5").AsInt(), 2);
  EXPECT_EQ(Dec("3.5").AsInt(), 4);
  EXPECT_EQ(Dec("-2.5").AsInt(), -2);
  // The number has 18 digits before the point, more than a double can hold exactly, so a route
  // through double would change the last ones.
  EXPECT_EQ(Dec("123456789012345678.4").AsInt(), 123456789012345678);
  // Currency counts ten-thousandths: 1.23455 is 12345.5 of them and rounds to the even 12346,
  // while 1.23445 is 12344.5 and rounds to 12344.
  EXPECT_EQ(Dec("1.23455").AsCurrency(), 12346);
  EXPECT_EQ(Dec("1.23445").AsCurrency(), 12344);
  // This is the largest Currency amount, where the scaled value just fits into 64 bits.
  EXPECT_EQ(Dec("922337203685477.5807").AsCurrency(), INT64_MAX);
  EXPECT_EQ(Dec("1.25").AsDouble(), 1.25);
  // Truth is decided by the exact value, not by a rounded one: 0.001 would round to the whole
  // number 0 but is still True.
  EXPECT_TRUE(Dec("0.001").AsBool());
  EXPECT_FALSE(Dec("0.000").AsBool());
  // Into columns: exact from Decimal, whole numbers and Currency.
  EXPECT_EQ(CoerceTo(Dec("1.5"), jet::Type::kNumeric, 0, "c"), Dec("1.5"));
  // The -15 counts ten-thousandths, hence -0.0015 as a Decimal.
  EXPECT_EQ(CoerceTo(jet::Value::Currency(-15), jet::Type::kNumeric, 0, "c"), Dec("-0.0015"));
  EXPECT_EQ(CoerceTo(Dec("7.5"), jet::Type::kLong, 0, "c").AsInt(), 8);
}

}  // namespace
}  // namespace jet::sql
