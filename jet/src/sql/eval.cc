// Expression evaluation, comparison and conversion with the engine's semantics.
#include "sql/eval.h"

#include <cmath>
#include <cstring>
#include <ctime>

#include "decimal.h"
#include "jet/status.h"
#include "read/text.h"
#include "sql/collate.h"

namespace jet::sql {

using jet::Value;
using Kind = jet::Value::Kind;

void TypeMismatch() { Raise(Dao::kDataType); }

namespace {

// Text, Binary and Null are left out; CompareValues compares the kinds listed here with one
// another.
bool IsNumberKind(Kind k) {
  return k == Kind::kBool || k == Kind::kInt || k == Kind::kDouble || k == Kind::kCurrency ||
         k == Kind::kDate || k == Kind::kDecimal;
}

// A text operand of arithmetic reads as a number when it is one; otherwise a type mismatch.
double NumberOf(const Value& v) {
  // ParseNumber may succeed with a value that is not finite, which is reported as overflow and not
  // as a type mismatch. Callers deal with Null before they come here.
  if (v.is_text()) {
    double d;
    if (!Value::ParseNumber(v.text(), &d)) TypeMismatch();
    if (!std::isfinite(d)) Raise(Dao::kNumericOverflow);
    return d;
  }
  if (v.kind() == Kind::kBinary) TypeMismatch();
  return v.AsDouble();
}

bool IntegralKind(const Value& v) { return v.kind() == Kind::kInt || v.kind() == Kind::kBool; }

// Decimal, whole numbers and Currency meet exactly, as a Decimal.
bool ExactDecimalOperands(const Value& a, const Value& b) {
  // Double and Date are not exact, so a Decimal beside one of them is computed as a double. At
  // least one side must be a Decimal, or whole numbers would never reach their own 64-bit path.
  auto exact = [](const Value& v) {
    return IntegralKind(v) || v.kind() == Kind::kCurrency || v.kind() == Kind::kDecimal;
  };
  return (a.kind() == Kind::kDecimal || b.kind() == Kind::kDecimal) && exact(a) && exact(b);
}

jet::Decimal AsExactDecimal(const Value& v) {
  if (v.kind() == Kind::kDecimal) return v.decimal();
  if (v.kind() == Kind::kCurrency) return decimal::FromCurrency(v.AsCurrency());
  return decimal::FromInt(v.AsInt());
}

// Takes only the three operators that Arithmetic sends here; division and powers of Decimals go
// through doubles.
Value DecimalArithmetic(Op op, const Value& a, const Value& b) {
  const jet::Decimal x = AsExactDecimal(a), y = AsExactDecimal(b);
  jet::Decimal r;
  bool ok = false;
  switch (op) {
    case Op::kAdd:
      ok = decimal::Add(x, y, &r);
      break;
    case Op::kSub:
      ok = decimal::Subtract(x, y, &r);
      break;
    case Op::kMul:
      ok = decimal::Multiply(x, y, &r);
      break;
    default:
      return Value();
  }
  if (!ok) Raise(Dao::kNumericOverflow);
  return Value::Decimal(r);
}

// A number a result may be: infinity and NaN are no value of Jet's, a result past a Double's range
// is an overflow.
double Finite(double d) {
  if (!std::isfinite(d)) Raise(Dao::kNumericOverflow);
  return d;
}

// A date result: past the dates Jet holds it overflows.
Value DateOf(double days) {
  // Checked before the Value is built, so date arithmetic cannot yield a date outside the range.
  if (!IsDateInRange(days)) Raise(Dao::kNumericOverflow);
  return Value::Date(days);
}

// A whole-number result of `op`; one past 64 bits overflows.
Value WholeNumber(Op op, int64_t x, int64_t y) {
  int64_t r = 0;
  const bool overflowed = op == Op::kAdd   ? __builtin_add_overflow(x, y, &r)
                          : op == Op::kSub ? __builtin_sub_overflow(x, y, &r)
                                           : __builtin_mul_overflow(x, y, &r);
  if (overflowed) Raise(Dao::kNumericOverflow);
  return Value::Int(r);
}

// The order of the tests matters: Null wins over everything, two texts under + are joined before
// either is read as a number, and exact Decimal work comes before the conversion to double. "1" +
// "2" is therefore "12", while "1" + 2 is 3.
Value Arithmetic(Op op, const Value& a, const Value& b) {
  if (a.is_null() || b.is_null()) return Value();
  if (op == Op::kAdd && a.is_text() && b.is_text()) return Value::Text(a.text() + b.text());
  if ((op == Op::kAdd || op == Op::kSub || op == Op::kMul) && ExactDecimalOperands(a, b))
    return DecimalArithmetic(op, a, b);
  const bool ints = IntegralKind(a) && IntegralKind(b);
  const bool dated = a.kind() == Kind::kDate || b.kind() == Kind::kDate;
  // Both operands are converted even when the whole-number path is taken below, since this is also
  // where a Binary or non-numeric text operand raises.
  const double x = NumberOf(a), y = NumberOf(b);
  switch (op) {
    case Op::kAdd:
      // Uses the 64-bit values and not x and y, because a double cannot hold every whole number
      // above 2^53.
      if (ints) return WholeNumber(op, a.AsInt(), b.AsInt());
      return dated ? DateOf(x + y) : Value::Double(Finite(x + y));
    case Op::kSub:
      if (ints) return WholeNumber(op, a.AsInt(), b.AsInt());
      // A date less a number is a date; a date less a date is a plain number of days.
      if (a.kind() == Kind::kDate && b.kind() != Kind::kDate) return DateOf(x - y);
      return Value::Double(Finite(x - y));
    case Op::kMul:
      if (ints) return WholeNumber(op, a.AsInt(), b.AsInt());
      return Value::Double(Finite(x * y));
    case Op::kDiv:
      // Tested before dividing, so that a zero divisor gives its own error and not the overflow
      // Finite would raise for infinity.
      if (y == 0.0) Raise(Dao::kDivisionByZero);
      return Value::Double(Finite(x / y));
    case Op::kIntDiv:
    case Op::kMod: {
      // Converting a double outside the 64-bit range to int64_t is undefined, so the bound is
      // tested first. Writing it as a negated test also catches NaN.
      if (!(std::fabs(x) < 9.2e18 && std::fabs(y) < 9.2e18)) Raise(Dao::kNumericOverflow);
      const int64_t p = static_cast<int64_t>(std::nearbyint(x)), q = static_cast<int64_t>(std::nearbyint(y));
      if (q == 0) Raise(Dao::kDivisionByZero);
      if (q == -1) return Value::Int(op == Op::kIntDiv ? -p : 0);  // INT64_MIN / -1 overflows
      return Value::Int(op == Op::kIntDiv ? p / q : p % q);
    }
    case Op::kPow:
      // Zero to a negative power and a negative number to a fractional one have no value: an
      // invalid call, as in Basic; a power too large to hold overflows.
      if ((x == 0.0 && y < 0.0) || (x < 0.0 && y != std::trunc(y))) Raise(Dao::kInvalidCall);
      return Value::Double(Finite(std::pow(x, y)));
    default:
      break;
  }
  return Value();
}

// Logic on Null, false, true as -1, 0, 1.
int Tri(const Value& v) {
  if (v.is_null()) return -1;
  if (v.is_text()) {
    double d;
    if (!Value::ParseNumber(v.text(), &d)) TypeMismatch();
    return d != 0.0;
  }
  return v.AsBool() ? 1 : 0;
}

// The inverse of Tri: any negative number gives Null.
Value FromTri(int t) { return t < 0 ? Value() : Value::Bool(t == 1); }

// One element per character, so that a LIKE token can be tested against one position. Both the
// pattern and the text pass through here, which is what makes LIKE ignore case.
std::u32string Folded(std::string_view s) {
  const std::string lower = LowerCase(s);
  std::u32string out;
  out.reserve(lower.size());
  for (size_t pos = 0; pos < lower.size();) {
    char32_t c = NextChar(lower, &pos);
    if (c == 0x451) c = 0x451;  // ё stays itself: LIKE "*е*" does not match "ё"
    out.push_back(c);
  }
  return out;
}

std::string Str(const Value& v) { return v.AsText(); }

// Local time as a date value: the days are the whole part and the time of day the fraction, which
// DATE and TIME rely on when they split it. The struct counts years from 1900 and months from 0,
// hence the two corrections. The clock is read at each call, so rows of one query can see
// different times.
double Now() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  double d = 0;
  MakeDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, &d);
  return d;
}

// Counts characters as NextChar reads them, a malformed byte counting as one. LEN of "é" is 1
// though it takes two bytes.
size_t CharCount(std::string_view s) {
  size_t n = 0;
  for (size_t pos = 0; pos < s.size(); ++n) NextChar(s, &pos);
  return n;
}

// Byte offset of character `chars` (clamped to the end).
size_t ByteOffset(std::string_view s, size_t chars) {
  size_t pos = 0;
  while (chars > 0 && pos < s.size()) {
    NextChar(s, &pos);
    --chars;
  }
  return pos;
}

[[noreturn]] void Undefined(const std::string& name) { Raise(Dao::kUndefinedFunction, {name}); }

// Names are matched exactly in upper case. Functions that treat Null specially come before the
// loop that returns Null for any Null argument; a new function belongs on the side of that loop
// that fits its handling of Null.
Value CallFunction(const Expr& e, const RowContext& ctx) {
  const std::string& f = e.name;
  std::vector<Value> a;
  a.reserve(e.args.size());
  // All arguments are evaluated before the function is chosen, so IIF computes both branches:
  // IIF(x = 0, 0, 1 / x) raises a division by zero when x is 0.
  for (const ExprPtr& arg : e.args) a.push_back(Evaluate(*arg, ctx));
  auto want = [&](size_t lo, size_t hi) {
    if (a.size() < lo || a.size() > hi)
      Raise(Dao::kSyntax, {"Wrong number of arguments used with function", f});
  };
  if (f == "DATE" || f == "NOW" || f == "TIME") {
    want(0, 0);
    const double now = Now();
    if (f == "DATE") return Value::Date(std::trunc(now));
    if (f == "TIME") return Value::Date(now - std::trunc(now));
    return Value::Date(now);
  }
  if (f == "NZ") {
    want(1, 2);
    if (!a[0].is_null()) return a[0];
    // Without a second argument a Null becomes the whole number 0, whatever the type of the
    // expression.
    return a.size() > 1 ? a[1] : Value::Int(0);
  }
  if (f == "IIF") {
    want(3, 3);
    return IsTrue(a[0]) ? a[1] : a[2];
  }
  if (f == "ISNULL") {
    want(1, 1);
    return Value::Bool(a[0].is_null());
  }
  // The rest give Null for a Null argument.
  for (const Value& v : a)
    if (v.is_null()) return Value();
  if (f == "UCASE" || f == "LCASE") {
    want(1, 1);
    return Value::Text(f == "UCASE" ? UpperCase(Str(a[0])) : LowerCase(Str(a[0])));
  }
  if (f == "LEN") {
    want(1, 1);
    return Value::Int(static_cast<int64_t>(CharCount(Str(a[0]))));
  }
  if (f == "LEFT" || f == "RIGHT") {
    want(2, 2);
    const std::string s = Str(a[0]);
    const int64_t n = a[1].AsInt();
    if (n < 0) Raise(Dao::kInvalidCall);
    const size_t len = CharCount(s);
    // ByteOffset stops at the end of the text, so a count past its length gives the whole text.
    if (f == "LEFT") return Value::Text(s.substr(0, ByteOffset(s, static_cast<size_t>(n))));
    // Turns a count from the right into characters to skip from the left: RIGHT("привет", 2) has
    // length 6, skips 4 characters or 8 bytes, and leaves "ет". A count of the length or more
    // skips none, which also keeps the unsigned subtraction from wrapping.
    const size_t skip = static_cast<size_t>(n) >= len ? 0 : len - static_cast<size_t>(n);
    return Value::Text(s.substr(ByteOffset(s, skip)));
  }
  if (f == "MID") {
    want(2, 3);
    const std::string s = Str(a[0]);
    const int64_t start = a[1].AsInt();
    if (start < 1) Raise(Dao::kInvalidCall);
    // Positions count from 1. A start beyond the end gives the offset s.size(), from which substr
    // returns an empty text.
    const size_t b = ByteOffset(s, static_cast<size_t>(start - 1));
    if (a.size() == 2) return Value::Text(s.substr(b));
    const int64_t n = a[2].AsInt();
    if (n < 0) Raise(Dao::kInvalidCall);
    // The length is counted in characters from b on: MID("привет", 3, 2) has b = 4 and e2 = 4 + 4
    // = 8, giving "ив".
    const size_t e2 = b + ByteOffset(std::string_view(s).substr(b), static_cast<size_t>(n));
    return Value::Text(s.substr(b, e2 - b));
  }
  if (f == "TRIM" || f == "LTRIM" || f == "RTRIM") {
    want(1, 1);
    std::string s = Str(a[0]);
    if (f != "RTRIM")
      s.erase(0, s.find_first_not_of(' ') == std::string::npos ? s.size() : s.find_first_not_of(' '));
    if (f != "LTRIM")
      while (!s.empty() && s.back() == ' ') s.pop_back();
    return Value::Text(s);
  }
  if (f == "INSTR") {
    // INSTR([start,] text, sought[, compare]): where `sought` first begins in `text` at or after
    // character `start` (1 when not given), 0 when it does not; `sought` empty gives `start`
    // while that is within the text. Compare 0 is binary, 1 (the query's way) ignores case.
    want(2, 4);
    // With three or four arguments the first is the start, which shifts the two texts by one. The
    // compare argument can therefore be given only together with a start.
    const bool started = a.size() >= 3;
    int64_t start = 1;
    if (started) {
      const double d = NumberOf(a[0]);
      if (!(d >= 0.5 && d < 2147483648.0)) Raise(Dao::kInvalidCall);
      start = static_cast<int64_t>(std::nearbyint(d));
    }
    int64_t compare = 1;
    if (a.size() == 4) {
      compare = static_cast<int64_t>(std::nearbyint(NumberOf(a[3])));
      if (compare != 0 && compare != 1) Raise(Dao::kInvalidCall);
    }
    std::string hay = Str(a[started ? 1 : 0]), needle = Str(a[started ? 2 : 1]);
    if (compare == 1) {
      // Lowering keeps the number of characters, so a position found in the lowered text holds for
      // the original one.
      hay = LowerCase(hay);
      needle = LowerCase(needle);
    }
    if (static_cast<size_t>(start - 1) > CharCount(hay)) return Value::Int(0);
    if (needle.empty()) return Value::Int(start);
    const size_t at = hay.find(needle, ByteOffset(hay, static_cast<size_t>(start - 1)));
    // find gives a byte offset, which is turned back into a character position: "в" in "привет" is
    // at byte 6, after 3 characters, so the result is 4.
    return Value::Int(at == std::string::npos ? 0 : static_cast<int64_t>(CharCount(hay.substr(0, at))) + 1);
  }
  if (f == "YEAR" || f == "MONTH" || f == "DAY" || f == "HOUR" || f == "MINUTE" || f == "SECOND") {
    want(1, 1);
    int y, mo, d, h, mi, s;
    SplitDate(NumberOf(a[0]), &y, &mo, &d, &h, &mi, &s);
    const int r = f == "YEAR"     ? y
                  : f == "MONTH"  ? mo
                  : f == "DAY"    ? d
                  : f == "HOUR"   ? h
                  : f == "MINUTE" ? mi
                                  : s;
    return Value::Int(r);
  }
  if (f == "CSTR" || f == "STR") {
    want(1, 1);
    std::string s = Str(a[0]);
    // Zero and positive numbers get a leading blank where a minus sign would stand; this is the
    // only difference from CSTR.
    if (f == "STR" && a[0].is_numeric() && a[0].AsDouble() >= 0) s = " " + s;
    return Value::Text(s);
  }
  if (f == "CLNG" || f == "CINT") {
    want(1, 1);
    // Rounded first, halves to even, and then tested: CLNG(2.5) is 2 and CLNG(3.5) is 4.
    // CINT(32767.4) fits as 32767, while 32767.5 becomes 32768 and overflows. The negated range
    // test also stops NaN before the cast.
    const double d = std::nearbyint(NumberOf(a[0]));
    if (f == "CINT" ? !(d >= -32768 && d <= 32767) : !(d >= INT32_MIN && d <= INT32_MAX))
      Raise(Dao::kNumericOverflow);
    const auto n = static_cast<int64_t>(d);
    return Value::Int(n);
  }
  if (f == "CDBL") {
    want(1, 1);
    return Value::Double(NumberOf(a[0]));
  }
  if (f == "VAL") {
    want(1, 1);
    // The number the text begins with, blanks skipped; 0 when it begins with none.
    const std::string s = Str(a[0]);
    size_t b = s.find_first_not_of(" \t");
    std::string number;
    // strchr also finds the terminating zero of its list, so a zero byte in the text needs its own
    // test. Letters other than e and E end the number, which keeps strtod from reading forms such
    // as "inf" or hexadecimal.
    for (; b < s.size() && std::strchr("0123456789.+-eE", s[b]) && s[b] != '\0'; ++b) number += s[b];
    // strtod uses the longest valid start of what was collected and gives 0 for none: "12abc" is
    // 12, and "1-2" is 1. A number too large becomes infinity, which Finite reports.
    return Value::Double(Finite(std::strtod(number.c_str(), nullptr)));
  }
  if (f == "ABS") {
    want(1, 1);
    if (a[0].kind() == Kind::kDecimal) {
      jet::Decimal d = a[0].decimal();
      d.negative = false;
      return Value::Decimal(d);
    }
    // INT64_MIN has no positive counterpart in 64 bits, so it goes through a double instead of
    // llabs.
    return IntegralKind(a[0]) && a[0].AsInt() != INT64_MIN ? Value::Int(std::llabs(a[0].AsInt()))
                                                           : Value::Double(std::fabs(NumberOf(a[0])));
  }
  if (f == "INT" || f == "FIX") {
    want(1, 1);
    const double d = NumberOf(a[0]);
    // They differ only below zero: for -2.5 INT gives -3 and FIX gives -2.
    return Value::Double(f == "INT" ? std::floor(d) : std::trunc(d));
  }
  Undefined(e.name);
}

}  // namespace

bool IsAggregateName(const std::string& f) {
  return f == "COUNT" || f == "SUM" || f == "MIN" || f == "MAX" || f == "AVG" || f == "FIRST" || f == "LAST";
}

// Gives -1, 0 or 1 for two values of comparable kinds. Unlike arithmetic it does not read text as
// a number, so text against a number is a type mismatch. Callers such as CompareOp and IN take out
// Null first.
int CompareValues(const Value& a, const Value& b) {
  const Kind ka = a.kind(), kb = b.kind();
  if (ka == Kind::kText && kb == Kind::kText) return CompareText(a.text(), b.text());
  if (IsNumberKind(ka) && IsNumberKind(kb)) {
    // Compared as 64-bit integers because doubles would merge neighbours above 2^53, such as
    // 9007199254740992 and 9007199254740993.
    if (ka == Kind::kInt && kb == Kind::kInt) {
      const int64_t x = a.AsInt(), y = b.AsInt();
      return x < y ? -1 : x > y ? 1 : 0;
    }
    if (ExactDecimalOperands(a, b)) return decimal::Compare(AsExactDecimal(a), AsExactDecimal(b));
    const double x = a.AsDouble(), y = b.AsDouble();
    return x < y ? -1 : x > y ? 1 : 0;
  }
  if (ka == Kind::kBinary && kb == Kind::kBinary) {
    // The bytes compare as unsigned values, and of two values with the same start the shorter
    // comes first.
    const int c = a.text().compare(b.text());
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  TypeMismatch();
}

Value CompareOp(Op op, const Value& a, const Value& b) {
  // A comparison with Null is neither true nor false, so even Null = Null gives Null.
  if (a.is_null() || b.is_null()) return Value();
  const int c = CompareValues(a, b);
  switch (op) {
    case Op::kEq:
      return Value::Bool(c == 0);
    case Op::kNe:
      return Value::Bool(c != 0);
    case Op::kLt:
      return Value::Bool(c < 0);
    case Op::kLe:
      return Value::Bool(c <= 0);
    case Op::kGt:
      return Value::Bool(c > 0);
    case Op::kGe:
      return Value::Bool(c >= 0);
    default:
      return Value();
  }
}

// A LIKE pattern taken apart once: each token stands for one character of the text, or for any
// run of them (*). Matching walks text and pattern together and, on a mismatch, lets the last *
// take one character more: no recursion, at most text length times pattern length steps.
struct LikePattern {
  // Inside this struct Kind means the kind of a token and hides the Value::Kind alias used in the
  // rest of the code.
  enum class Kind { kChar, kAny, kDigit, kClass, kStar };
  struct Token {
    Kind kind = Kind::kChar;
    char32_t c = 0;
    size_t from = 0, to = 0;  // kClass: its members in `members`, pairs of (low, high)
    bool negate = false;
  };
  std::vector<Token> tokens;
  // One list shared by all the classes of the pattern; each kClass token holds its own half-open
  // range of it.
  std::vector<std::pair<char32_t, char32_t>> members;

  explicit LikePattern(std::string_view pattern) {
    const std::u32string p = Folded(pattern);
    for (size_t pi = 0; pi < p.size();) {
      Token t;
      const char32_t c = p[pi];
      if (c == '*') {
        while (pi < p.size() && p[pi] == '*') ++pi;
        t.kind = Kind::kStar;
      } else if (c == '?' || c == '#') {
        // Only these characters are special outside brackets. Inside them they are ordinary
        // members, so "[*]" matches a star itself.
        t.kind = c == '?' ? Kind::kAny : Kind::kDigit;
        ++pi;
      } else if (c == '[') {
        size_t close = pi + 1;
        if (close < p.size() && p[close] == '!') ++close;
        while (close < p.size() && p[close] != ']') ++close;
        if (close >= p.size()) Raise(Dao::kInvalidPattern, {}, "'[' without ']'");
        {
          size_t k = pi + 1;
          // Moved past the bracket before the test for "[]", since that case leaves the loop body
          // early and adds no token.
          pi = close + 1;
          if (k == close) continue;  // "[]" matches the empty string
          t.kind = Kind::kClass;
          // A '!' negates only when a member follows it, so "[!]" is a class whose one member is
          // '!'.
          t.negate = p[k] == '!' && close > k + 1;
          if (t.negate) ++k;
          t.from = members.size();
          for (; k < close; ++k) {
            // A '-' makes a range only with a member on both sides: "[a-c]" stores (a, c), while
            // "[a-]" stores a and '-' separately. Ranges go by code point, so "[а-я]" leaves out
            // ё, which comes after я there.
            if (k + 2 < close && p[k + 1] == '-') {
              members.emplace_back(p[k], p[k + 2]);
              k += 2;
            } else {
              members.emplace_back(p[k], p[k]);
            }
          }
          t.to = members.size();
        }
      } else {
        t.c = c;
        ++pi;
      }
      tokens.push_back(t);
    }
  }

  // Tests one character against one token. Matches handles stars before it calls this, so kStar
  // has no match here.
  bool One(const Token& t, char32_t c) const {
    switch (t.kind) {
      case Kind::kChar:
        return c == t.c;
      case Kind::kAny:
        return true;
      case Kind::kDigit:
        return c >= '0' && c <= '9';
      case Kind::kClass: {
        bool hit = false;
        for (size_t m = t.from; m < t.to && !hit; ++m) hit = c >= members[m].first && c <= members[m].second;
        // A negated class turns the result round but still takes exactly one character; it does
        // not match the end of the text.
        return hit != t.negate;
      }
      case Kind::kStar:
        break;
    }
    return false;
  }

  bool Matches(std::string_view text) const {
    const std::u32string t = Folded(text);
    // star is the index of the last star passed, with SIZE_MAX for none yet; mark is the text
    // position up to which that star has taken characters.
    size_t ti = 0, pi = 0, star = SIZE_MAX, mark = 0;
    while (ti < t.size()) {
      if (pi < tokens.size() && tokens[pi].kind == Kind::kStar) {
        star = pi++;
        mark = ti;
      } else if (pi < tokens.size() && One(tokens[pi], t[ti])) {
        ++pi, ++ti;
      } else if (star != SIZE_MAX) {
        pi = star + 1;
        // For "aab" against "*ab", 'a' fits at 0 but 'b' fails at 1, so mark becomes 1 and the
        // match restarts there with the token after the star, this time reaching the end. Going
        // back to earlier stars is not needed: a longer run for the last star covers whatever they
        // could gain.
        ti = ++mark;
      } else {
        return false;
      }
    }
    while (pi < tokens.size() && tokens[pi].kind == Kind::kStar) ++pi;
    // Once the text is used up, only stars may remain, as they can match nothing.
    return pi == tokens.size();
  }
};

bool Like(std::string_view text, std::string_view pattern) { return LikePattern(pattern).Matches(text); }

// Walks the tree recursively and computes the value for the row in `ctx`. Errors are thrown from
// wherever they arise, so whether a subexpression is evaluated at all can decide whether the query
// fails.
Value Evaluate(const Expr& e, const RowContext& ctx) {
  switch (e.kind) {
    case Expr::Kind::kLiteral:
      return e.value;
    case Expr::Kind::kColumn: {
      const Value* row = ctx.rows[e.source];
      // A null row pointer makes every column of that source read as Null.
      return row ? row[e.column] : Value();
    }
    case Expr::Kind::kUnary: {
      const Value v = Evaluate(*e.args[0], ctx);
      if (e.op == Op::kNot) {
        const int t = Tri(v);
        return t < 0 ? Value() : Value::Bool(t == 0);
      }
      if (v.is_null()) return v;
      // Negating INT64_MIN would overflow, so it falls through to the double below, as do
      // Currency, dates and numeric text.
      if (IntegralKind(v) && v.AsInt() != INT64_MIN) return Value::Int(-v.AsInt());
      if (v.kind() == Kind::kDecimal) {
        jet::Decimal d = v.decimal();
        d.negative = !d.negative;
        return Value::Decimal(d);
      }
      return Value::Double(-NumberOf(v));
    }
    case Expr::Kind::kBinary: {
      switch (e.op) {
        case Op::kAnd: {
          const int x = Tri(Evaluate(*e.args[0], ctx));
          // False settles AND whatever the other side is, even Null, so the right side is not
          // evaluated and cannot raise. A Null on the left does not settle it: Null AND False is
          // still False.
          if (x == 0) return Value::Bool(false);
          const int y = Tri(Evaluate(*e.args[1], ctx));
          if (y == 0) return Value::Bool(false);
          return FromTri(x < 0 || y < 0 ? -1 : 1);
        }
        case Op::kOr: {
          const int x = Tri(Evaluate(*e.args[0], ctx));
          // The mirror of AND: True settles it, and Null OR True is True while Null OR False is
          // Null.
          if (x == 1) return Value::Bool(true);
          const int y = Tri(Evaluate(*e.args[1], ctx));
          if (y == 1) return Value::Bool(true);
          return FromTri(x < 0 || y < 0 ? -1 : 0);
        }
        case Op::kXor: {
          // Neither side alone settles XOR, so both are evaluated and a Null on either gives Null.
          const int x = Tri(Evaluate(*e.args[0], ctx)), y = Tri(Evaluate(*e.args[1], ctx));
          return FromTri(x < 0 || y < 0 ? -1 : x != y);
        }
        case Op::kEq:
        case Op::kNe:
        case Op::kLt:
        case Op::kLe:
        case Op::kGt:
        case Op::kGe:
          return CompareOp(e.op, Evaluate(*e.args[0], ctx), Evaluate(*e.args[1], ctx));
        case Op::kConcat: {
          const Value a = Evaluate(*e.args[0], ctx), b = Evaluate(*e.args[1], ctx);
          // Differs from +, which gives Null when either side is Null: here only two Nulls do.
          if (a.is_null() && b.is_null()) return Value();
          return Value::Text(a.AsText() + b.AsText());
        }
        default:
          return Arithmetic(e.op, Evaluate(*e.args[0], ctx), Evaluate(*e.args[1], ctx));
      }
    }
    case Expr::Kind::kIsNull: {
      const bool null = Evaluate(*e.args[0], ctx).is_null();
      // Gives True or False and never Null; the inequality flips the answer for IS NOT NULL.
      return Value::Bool(null != e.negated);
    }
    case Expr::Kind::kLike: {
      const Value a = Evaluate(*e.args[0], ctx);
      if (e.args[1]->kind == Expr::Kind::kLiteral) {  // a constant pattern is taken apart once
        if (a.is_null() || e.args[1]->value.is_null()) return Value();
        // The parsed pattern is kept in the expression itself, though `e` is const, so one tree
        // must not be evaluated by two threads at once. Parsing waits for the first text that is
        // not Null, and an unclosed '[' raises only then.
        if (!e.like) e.like = std::make_shared<const LikePattern>(e.args[1]->value.AsText());
        return Value::Bool(e.like->Matches(a.AsText()) != e.negated);
      }
      const Value p = Evaluate(*e.args[1], ctx);
      if (a.is_null() || p.is_null()) return Value();
      return Value::Bool(Like(a.AsText(), p.AsText()) != e.negated);
    }
    // Stops at the first equal item, leaving the later ones unevaluated. A Null in the list
    // matters only if nothing matches: 1 IN (1, Null) is True, but 3 IN (1, Null) is Null, and so
    // is 3 NOT IN (1, Null).
    case Expr::Kind::kIn: {
      const Value a = Evaluate(*e.args[0], ctx);
      if (a.is_null()) return Value();
      bool saw_null = false;
      for (size_t i = 1; i < e.args.size(); ++i) {
        const Value b = Evaluate(*e.args[i], ctx);
        if (b.is_null()) {
          saw_null = true;
          continue;
        }
        if (CompareValues(a, b) == 0) return Value::Bool(!e.negated);
      }
      return saw_null ? Value() : Value::Bool(e.negated);
    }
    case Expr::Kind::kBetween: {
      const Value a = Evaluate(*e.args[0], ctx), lo = Evaluate(*e.args[1], ctx),
                  hi = Evaluate(*e.args[2], ctx);
      const int x = Tri(CompareOp(Op::kGe, a, lo)), y = Tri(CompareOp(Op::kLe, a, hi));
      // One failed bound is enough for False even if the other is Null: 5 BETWEEN 10 AND Null is
      // False, while 15 BETWEEN 10 AND Null is Null. Negation then flips only a known result.
      int r = x == 0 || y == 0 ? 0 : (x < 0 || y < 0 ? -1 : 1);
      if (e.negated && r >= 0) r = 1 - r;
      return FromTri(r);
    }
    case Expr::Kind::kFunction:
      // Aggregates are computed elsewhere and looked up by index; their arguments are not
      // evaluated here. Without a table of results they read as Null.
      if (e.aggregate >= 0) return ctx.aggregates ? ctx.aggregates[e.aggregate] : Value();
      return CallFunction(e, ctx);
  }
  return Value();
}

// Null gives the empty key, which no other value can give because the rest start with a letter for
// their class. That letter also keeps a text apart from a Binary with the same bytes.
std::string EqualityKey(const Value& v) {
  std::string key;
  if (v.is_null()) return key;
  if (v.is_text()) {
    key.push_back('T');
    key += SortKey(v.text());
    return key;
  }
  if (v.kind() == Kind::kBinary) {
    key.push_back('B');
    key += v.text();
    return key;
  }
  double d = v.AsDouble();
  if (d == 0.0) d = 0.0;  // -0 and +0 are equal
  key.push_back('N');
  char bytes[sizeof d];
  // The bytes are in the machine's own order, so this key serves equality only; OrderKey is the
  // one that sorts.
  std::memcpy(bytes, &d, sizeof d);
  key.append(bytes, sizeof d);
  return key;
}

// The first byte ranks the classes: Null, then numbers, text and Binary. Values that CompareValues
// would refuse to compare thus still get a fixed order.
std::string OrderKey(const Value& v) {
  std::string key;
  if (v.is_null()) {
    key.push_back('\0');
    return key;
  }
  if (v.is_text()) {
    key.push_back('\2');
    key += SortKey(v.text());
    return key;
  }
  if (v.kind() == Kind::kBinary) {
    key.push_back('\3');
    key += v.text();
    return key;
  }
  // Numbers: the bytes of the double, big-endian, with the sign handled so memcmp orders them.
  double d = v.AsDouble();
  // Negative zero would otherwise become 7FFF... and sort just below the 8000... of positive zero,
  // splitting two equal values.
  if (d == 0.0) d = 0.0;
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  // Setting the top bit puts positive numbers above negative ones, and inverting a negative makes
  // the larger magnitude sort first. The leading bytes are 3FFF for -2.0, 400F for -1.0 and BFF0
  // for 1.0, which rise as the numbers do.
  bits = (bits >> 63) ? ~bits : bits | (uint64_t{1} << 63);
  key.push_back('\1');
  for (int i = 7; i >= 0; --i) key.push_back(static_cast<char>(bits >> (i * 8)));
  return key;
}

// Converts a value to what a column of `type` can hold or throws. Null passes for every type, so a
// rule that forbids Null has to be applied by the caller.
Value CoerceTo(const Value& v, jet::Type type, int size, const std::string& column) {
  if (v.is_null()) return v;
  auto overflow = [&] { Raise(Dao::kNumericOverflow, {}, "column " + column); };
  // Like NumberOf, but it lets a value that is not finite through, so that each case below can
  // report the overflow with the column's name.
  auto number = [&]() -> double {
    if (v.is_text()) {
      double d;
      if (!Value::ParseNumber(v.text(), &d)) TypeMismatch();
      return d;
    }
    if (v.kind() == Kind::kBinary) TypeMismatch();
    return v.AsDouble();
  };
  switch (type) {
    case jet::Type::kBoolean:
      if (v.is_text()) {
        // The words are compared without regard to case. Other text must read as a number, and any
        // number but zero is true.
        if (CompareText(v.text(), "true") == 0 || CompareText(v.text(), "yes") == 0) return Value::Bool(true);
        if (CompareText(v.text(), "false") == 0 || CompareText(v.text(), "no") == 0)
          return Value::Bool(false);
      }
      return Value::Bool(number() != 0.0);
    case jet::Type::kByte:
    case jet::Type::kInteger:
    case jet::Type::kLong: {
      const double d = number();
      if (!(d > -9.3e18 && d < 9.3e18)) overflow();
      // Halves round to even before the limits are tested: for a Byte 255.4 is stored as 255,
      // while 255.5 becomes 256 and overflows.
      const int64_t n = static_cast<int64_t>(std::nearbyint(d));
      const int64_t lo = type == jet::Type::kByte ? 0 : type == jet::Type::kInteger ? -32768 : INT32_MIN;
      const int64_t hi = type == jet::Type::kByte ? 255 : type == jet::Type::kInteger ? 32767 : INT32_MAX;
      if (n < lo || n > hi) overflow();
      return Value::Int(n);
    }
    case jet::Type::kCurrency: {
      // Exact from Currency and whole numbers; through a double only from what is one already.
      if (v.kind() == Kind::kCurrency) return v;
      if (v.kind() == Kind::kInt || v.kind() == Kind::kBool) {
        const int64_t i = v.kind() == Kind::kBool ? (v.AsBool() ? -1 : 0) : v.AsInt();
        // Currency is held in ten-thousandths, so 5 becomes 50000. The limit is divided here
        // because testing after the multiplication would be too late.
        if (i > INT64_MAX / 10000 || i < INT64_MIN / 10000) overflow();
        return Value::Currency(i * 10000);
      }
      const double d = number();
      // Keeps d * 10000 below 9.2e18, inside 64 bits, and refuses NaN as well. llround takes
      // halves away from zero, unlike the rounding for whole-number columns.
      if (!(std::fabs(d) < 9.2e14)) overflow();
      return Value::Currency(static_cast<int64_t>(std::llround(d * 10000.0)));
    }
    case jet::Type::kSingle: {
      // What rounds to a float's range fits; from FLT_MAX and half its last place on it overflows.
      const double d = number();
      if (!(std::fabs(d) < 0x1.ffffffp127)) overflow();
      // The trip through float drops the digits the column cannot keep, so the value has the same
      // precision as when read back from a Single.
      return Value::Double(static_cast<double>(static_cast<float>(d)));
    }
    case jet::Type::kNumeric:
      // Exact from Decimal, Currency and whole numbers; the writer fits it to the column.
      if (ExactDecimalOperands(v, Value::Decimal({}))) return Value::Decimal(AsExactDecimal(v));
      // Doubles, dates and text are not exact, so they continue as a Double.
      [[fallthrough]];
    case jet::Type::kDouble: {
      const double d = number();
      if (!std::isfinite(d)) overflow();
      return Value::Double(d);
    }
    case jet::Type::kDate: {
      const double d = number();
      if (!IsDateInRange(d)) overflow();
      return Value::Date(d);
    }
    case jet::Type::kText:
    case jet::Type::kMemo: {
      std::string s = v.AsText();
      // Checked before the length, which can only be counted sensibly on valid UTF-8.
      if (const size_t bad = FindInvalidUtf8(s); bad != std::string::npos)
        Raise(Dao::kConversion, {},
              "column " + column + ": the text is not UTF-8 (byte " + std::to_string(bad) + ")");
      if (type == jet::Type::kText && size > 0 && Utf16Length(s) > static_cast<size_t>(size))
        Raise(Dao::kFieldTooSmall, {}, "column " + column);
      return Value::Text(std::move(s));
    }
    case jet::Type::kBinary:
    case jet::Type::kOle:
    case jet::Type::kGuid:
      // The bytes of a text are taken over unchanged; numbers and dates have no binary form here
      // and are refused.
      if (v.is_text() || v.kind() == Kind::kBinary) return Value::Binary(v.text());
      TypeMismatch();
  }
  return v;
}

}  // namespace jet::sql
