// Lexer and recursive-descent parser of the engine's SQL dialect.
#include "sql/parser.h"

#include <cmath>
#include <cstring>

#include "jet/status.h"
#include "read/text.h"
#include "sql/collate.h"

namespace jet::sql {

namespace {

// Turns SQL text into a Statement or a single expression tree. Lex cuts the whole text into tokens
// first and closes the list with an end token; Parser then walks that list with one cursor,
// looking at most two tokens beyond the current one. Each level of operators calls the next
// tighter one, and most clauses call ParseExpr and then check that the following token may stand
// there. The first problem raises an error and nothing is recovered, so the nesting counters need
// no clean-up on that path. Names are not looked up here.
struct Token {
  enum class Type { kEnd, kWord, kName, kString, kNumber, kDate, kSymbol };
  Type type = Type::kEnd;
  std::string text;  // word as written, bracketed name's inside, string's value, symbol
  jet::Value value;  // number or date
  size_t pos = 0, end = 0;
};

// Folds only a, and only its ASCII letters, so b has to be written in capitals: a keyword passed
// as "from" would never match.
bool EqualsNoCase(std::string_view a, const char* b) {
  const size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = a[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c != b[i]) return false;
  }
  return true;
}

// Bytes from 0x80 up count as word characters, so a name with accented or non-Latin letters needs
// no brackets; Lex has already made sure that they form valid UTF-8. Digits count too, but Lex
// tries numbers first, so 1abc splits into the number 1 and the word abc.
bool IsWordChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c >= 0x80;
}

// The message quotes the text from from up to, but not including, to, cut to the length of the
// text and without trailing spaces. at is only reported as a number and need not equal from.
[[noreturn]] void ExpressionError(std::string_view text, size_t from, size_t to, size_t at) {
  if (to > text.size()) to = text.size();
  if (from > to) from = to;
  std::string expr(text.substr(from, to - from));
  while (!expr.empty() && expr.back() == ' ') expr.pop_back();
  Raise(Dao::kSyntax, {"Syntax error (missing operator)", expr}, "at offset " + std::to_string(at));
}

// Reads the inside of a #...# literal: m/d/yyyy, yyyy-mm-dd or yyyy/mm/dd, with or without a
// time h:nn[:ss] [AM|PM]; or a time alone.
bool ParseDateLiteral(std::string_view s, double* out) {
  size_t i = 0;
  auto blanks = [&] {
    while (i < s.size() && s[i] == ' ') ++i;
  };
  // Reads at most five digits, so the value stays small; a sixth digit is left for whatever is
  // read next. Finding no digit at all is a failure.
  auto number = [&](int* v) {
    size_t start = i;
    long n = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 5) n = n * 10 + (s[i++] - '0');
    if (i == start) return false;
    *v = static_cast<int>(n);
    return true;
  };
  blanks();
  int a = 0, b = 0, c = 0;
  // A time alone falls on 1899-12-30, day zero of OLE Automation dates.
  int year = 1899, month = 12, day = 30, hour = 0, minute = 0, second = 0;
  bool have_date = false;
  const size_t save = i;
  if (number(&a) && i < s.size() && (s[i] == '/' || s[i] == '-')) {
    // A first number of three or more digits is a year, so 2024-05-01 reads as year, month, day
    // and 5/1/2024 as month, day, year.
    const bool year_first = i - save >= 3;
    const char sep = s[i++];
    if (!number(&b) || i >= s.size() || s[i] != sep) return false;
    ++i;
    const size_t c_start = i;
    if (!number(&c)) return false;
    if (year_first) {
      year = a, month = b, day = c;  // yyyy-mm-dd or yyyy/mm/dd
    } else {
      month = a, day = b, year = c;
      // The number of digits decides, not the value: 29 becomes 2029 and 30 becomes 1930, while
      // 0029 stays 29.
      if (i - c_start <= 2) year += year < 30 ? 2000 : 1900;
    }
    have_date = true;
    blanks();
  } else {
    // The number was not part of a date, like the 12 of 12:30, so it is read again as the hour.
    i = save;
  }
  if (i < s.size()) {
    if (!number(&hour) || i >= s.size() || s[i] != ':') return false;
    ++i;
    if (!number(&minute)) return false;
    if (i < s.size() && s[i] == ':') {
      ++i;
      if (!number(&second)) return false;
    }
    blanks();
    if (i + 2 <= s.size() && (EqualsNoCase(s.substr(i, 2), "AM") || EqualsNoCase(s.substr(i, 2), "PM"))) {
      const bool pm = EqualsNoCase(s.substr(i, 2), "PM");
      if (hour < 1 || hour > 12) return false;
      // 12 wraps to 0 before the half day is added: 12 AM gives 0, 12 PM gives 12 and 1 PM gives
      // 13.
      hour = hour % 12 + (pm ? 12 : 0);
      i += 2;
    }
    blanks();
    if (i != s.size()) return false;
  } else if (!have_date) {
    return false;
  }
  return MakeDate(year, month, day, hour, minute, second, out);
}

// Runs over the whole text before any parsing, so an unclosed quote late in a statement is
// reported ahead of a syntax error near its start. The list returned always ends in a kEnd token,
// which Peek and Next rely on to stay within bounds.
std::vector<Token> Lex(std::string_view s) {
  // Statements are text: bytes that are not UTF-8 would reach names and values half-decoded.
  if (const size_t bad = FindInvalidUtf8(s); bad != std::string_view::npos)
    Raise(Dao::kConversion, {}, "the statement is not UTF-8 (byte " + std::to_string(bad) + ")");
  std::vector<Token> out;
  size_t i = 0;
  while (true) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
    Token t;
    t.pos = i;
    if (i >= s.size()) {
      t.end = i;
      out.push_back(std::move(t));
      return out;
    }
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '[') {
      const size_t close = s.find(']', i + 1);
      if (close == std::string_view::npos) ExpressionError(s, i, s.size(), i);
      t.type = Token::Type::kName;
      t.text = std::string(s.substr(i + 1, close - i - 1));
      i = close + 1;
    } else if (c == '\'' || c == '"') {
      t.type = Token::Type::kString;
      ++i;
      while (true) {
        if (i >= s.size()) ExpressionError(s, t.pos, s.size(), t.pos);
        if (static_cast<unsigned char>(s[i]) == c) {
          // A doubled quote of the kind that opened the string stands for one such character:
          // 'it''s' gives it's. The other kind needs no doubling.
          if (i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == c) {
            t.text.push_back(s[i]);
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        t.text.push_back(s[i++]);
      }
    } else if (c == '#') {
      const size_t close = s.find('#', i + 1);
      double d;
      if (close == std::string_view::npos || !ParseDateLiteral(s.substr(i + 1, close - i - 1), &d))
        ExpressionError(s, i, close == std::string_view::npos ? s.size() : close + 1, i);
      t.type = Token::Type::kDate;
      t.value = jet::Value::Date(d);
      i = close + 1;
    } else if ((c >= '0' && c <= '9') ||
               (c == '.' && i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '9')) {
      size_t j = i;
      bool real = false;
      while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
      if (j < s.size() && s[j] == '.') {
        real = true;
        ++j;
        while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
      }
      if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
        // The exponent is taken only if a digit follows. 1e5 becomes a real number, whereas in
        // 1east the number ends after the 1 and the letters become a word.
        size_t k = j + 1;
        if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
        if (k < s.size() && s[k] >= '0' && s[k] <= '9') {
          real = true;
          j = k;
          while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
        }
      }
      const std::string digits(s.substr(i, j - i));
      t.type = Token::Type::kNumber;
      const double d = std::strtod(digits.c_str(), nullptr);
      if (!std::isfinite(d)) Raise(Dao::kNumericOverflow, {}, "the number " + digits.substr(0, 40));
      // Whole numbers up to the largest signed 32-bit value stay integers. 2147483648 becomes a
      // Double, and so does a number written with a point or an exponent, such as 5. or 1e2.
      if (!real && d <= 2147483647.0)
        t.value = jet::Value::Int(static_cast<int64_t>(d));
      else
        t.value = jet::Value::Double(d);
      t.text = digits;
      i = j;
    } else if (IsWordChar(c)) {
      size_t j = i;
      while (j < s.size() && IsWordChar(static_cast<unsigned char>(s[j]))) ++j;
      t.type = Token::Type::kWord;
      t.text = std::string(s.substr(i, j - i));
      i = j;
    } else {
      t.type = Token::Type::kSymbol;
      // Two-character operators are joined here, so the parser compares them as one symbol. Other
      // bytes become symbols of their own without complaint; one that means nothing is turned down
      // by the parser where it stands.
      if (i + 1 < s.size() &&
          ((c == '<' && (s[i + 1] == '>' || s[i + 1] == '=')) || (c == '>' && s[i + 1] == '=')))
        t.text = std::string(s.substr(i, 2));
      else
        t.text = std::string(1, static_cast<char>(c));
      i += t.text.size();
    }
    t.end = i;
    out.push_back(std::move(t));
  }
}

// Words that need brackets to serve as a name. Others that the grammar knows, such as KEY or
// INDEX, are not listed and so may name a column. Adding a word here makes statements that use it
// bare as a name fail.
const char* const kReserved[] = {
    "SELECT", "FROM",   "WHERE", "ORDER", "GROUP",    "BY",          "HAVING", "AND", "OR",
    "XOR",    "NOT",    "IS",    "LIKE",  "IN",       "BETWEEN",     "AS",     "ON",  "INNER",
    "JOIN",   "LEFT",   "RIGHT", "OUTER", "DISTINCT", "DISTINCTROW", "TOP",    "MOD", "UNION",
    "INTO",   "VALUES", "SET",   "ASC",   "DESC",     "NULL",        "WITH",
};

// Good for one use: the text is lexed in the constructor and the cursor never goes back. text_ is
// a view, so the characters it points to must outlive the parser.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text), toks_(Lex(text)) {}

  Statement ParseStatement();
  // For a bare condition with no statement around it. A closing semicolon is allowed; anything
  // else left over is an error that quotes the text from the start of the expression.
  ExprPtr ParseCriteria() {
    const size_t start = Peek().pos;
    ExprPtr e = ParseExpr();
    if (Peek().type == Token::Type::kSymbol && Peek().text == ";") Next();
    if (!AtEnd()) ExpressionError(text_, start, text_.size(), Peek().pos);
    return e;
  }

 private:
  // Looking past the last token yields the end token, so lookahead needs no bounds check.
  const Token& Peek(size_t k = 0) const { return toks_[std::min(at_ + k, toks_.size() - 1)]; }
  // Stays on the end token once it is reached. The reference returned remains good after further
  // calls, because toks_ does not change after construction.
  const Token& Next() {
    const Token& t = toks_[at_];
    if (at_ + 1 < toks_.size()) ++at_;
    return t;
  }
  bool AtEnd() const { return Peek().type == Token::Type::kEnd; }
  bool IsWord(const char* kw, size_t k = 0) const {
    return Peek(k).type == Token::Type::kWord && EqualsNoCase(Peek(k).text, kw);
  }
  bool AcceptWord(const char* kw) {
    if (!IsWord(kw)) return false;
    Next();
    return true;
  }
  bool IsSym(const char* s, size_t k = 0) const {
    return Peek(k).type == Token::Type::kSymbol && Peek(k).text == s;
  }
  bool AcceptSym(const char* s) {
    if (!IsSym(s)) return false;
    Next();
    return true;
  }
  [[noreturn]] void Clause(Dao number) const { Raise(number, {}, "at offset " + std::to_string(Peek().pos)); }
  void ExpectWord(const char* kw, Dao number) {
    if (!AcceptWord(kw)) Clause(number);
  }
  void ExpectSym(const char* s, Dao number) {
    if (!AcceptSym(s)) Clause(number);
  }
  static bool Reserved(const std::string& w) {
    for (const char* r : kReserved)
      if (EqualsNoCase(w, r)) return true;
    return false;
  }
  // Brackets make a reserved word usable: [Order] is a name, while a bare Order is not.
  bool IsNameToken(size_t k = 0) const {
    const Token& t = Peek(k);
    return t.type == Token::Type::kName || (t.type == Token::Type::kWord && !Reserved(t.text));
  }
  // A table, column, index or alias name: bracketed or a bare word that is not reserved.
  bool AcceptName(std::string* out) {
    if (!IsNameToken()) return false;
    *out = Next().text;
    return true;
  }
  std::string ExpectName(Dao number) {
    std::string n;
    if (!AcceptName(&n)) Clause(number);
    return n;
  }
  void EndOfStatement(Dao number) {
    AcceptSym(";");
    if (!AtEnd()) Clause(number);
  }

  // Expressions. `expr_start_` is where the outermost expression began, for the error text.
  ExprPtr ParseExpr() {
    // depth_ counts how far inside the outermost expression the parser is. Only the outermost call
    // sets expr_start_ and checks the finished tree, so in Sum(a + b) the argument neither moves
    // the start of the quoted text nor has its tree walked twice.
    const int saved_depth = depth_;
    if (depth_ == 0) expr_start_ = Peek().pos;
    ++depth_;
    if (++nest_ > kMaxNesting) TooComplex();
    ExprPtr e = ParseOr();
    --nest_;
    --depth_;
    depth_ = saved_depth;
    if (depth_ == 0) CheckDepth(*e);
    return e;
  }
  [[noreturn]] static void TooComplex() {
    Raise(Dao::kQueryTooComplex, {}, "the expression is nested too deeply");
  }
  // Long chains of operators are built without recursion; the walks over the tree recurse, so
  // its depth is bounded.
  static void CheckDepth(const Expr& root) {
    // Keeps its own stack, as recursion here would run into the very depth it is measuring. a + b
    // + c is a tree of depth 3: the outer sum, the inner sum and a.
    std::vector<std::pair<const Expr*, int>> pending{{&root, 1}};
    while (!pending.empty()) {
      auto [e, depth] = pending.back();
      pending.pop_back();
      if (depth > kMaxExpressionDepth) TooComplex();
      for (const ExprPtr& a : e->args) pending.emplace_back(a.get(), depth + 1);
    }
  }
  // Finds where to stop quoting. In SELECT a b FROM t the expression a is complete and b does not
  // fit; the scan goes on from b, stops at FROM, and the message quotes a b.
  [[noreturn]] void Bad() const {
    // The bad expression runs to the next clause keyword outside parentheses, or the end.
    size_t k = at_;
    int paren = 0;
    size_t end = text_.size();
    for (; k < toks_.size(); ++k) {
      const Token& t = toks_[k];
      if (t.type == Token::Type::kEnd) break;
      if (t.type == Token::Type::kSymbol && t.text == "(") ++paren;
      if (t.type == Token::Type::kSymbol && t.text == ")") {
        if (paren == 0 && k > at_) {
          end = t.pos;
          break;
        }
        --paren;
      }
      if (paren <= 0 && k > at_ && t.type == Token::Type::kWord &&
          (EqualsNoCase(t.text, "FROM") || EqualsNoCase(t.text, "WHERE") || EqualsNoCase(t.text, "ORDER") ||
           EqualsNoCase(t.text, "GROUP") || EqualsNoCase(t.text, "HAVING") || EqualsNoCase(t.text, "INNER") ||
           EqualsNoCase(t.text, "LEFT") || EqualsNoCase(t.text, "RIGHT") || EqualsNoCase(t.text, "ON"))) {
        end = t.pos;
        break;
      }
      // Outside calls and brackets a comma separates two expressions and ends the quote. Deeper
      // down it belongs to the expression, as in IIf(a =, 1, 2), and the scan goes past it.
      if (paren <= 0 && t.type == Token::Type::kSymbol && (t.text == ";" || (t.text == "," && depth_ <= 1))) {
        end = t.pos;
        break;
      }
    }
    ExpressionError(text_, expr_start_, end, Peek().pos);
  }
  // After a whole expression the next token must be one the clause allows.
  void CheckFollow(std::initializer_list<const char*> words, std::initializer_list<const char*> symbols) {
    // The end of the text is accepted in every case, so the lists passed in name only the other
    // ways to go on. Bad can quote the expression just parsed, since expr_start_ still points at
    // it.
    if (AtEnd()) return;
    for (const char* w : words)
      if (IsWord(w)) return;
    for (const char* s : symbols)
      if (IsSym(s)) return;
    Bad();
  }

  ExprPtr Make(Expr::Kind kind, size_t pos) {
    auto e = std::make_unique<Expr>();
    e->kind = kind;
    e->pos = pos;
    return e;
  }
  ExprPtr Binary(Op op, ExprPtr a, ExprPtr b) {
    // The node takes the position of its left operand, which must be read before a is moved away.
    auto e = Make(Expr::Kind::kBinary, a->pos);
    e->op = op;
    e->args.push_back(std::move(a));
    e->args.push_back(std::move(b));
    return e;
  }

  // OR binds loosest, then XOR, AND, NOT, the comparisons, &, + with -, MOD, \, * with /, signs,
  // and ^ tightest. The binary levels loop, which groups from the left: a - b - c is (a - b) - c.
  ExprPtr ParseOr() {
    ExprPtr e = ParseXor();
    while (AcceptWord("OR")) e = Binary(Op::kOr, std::move(e), ParseXor());
    return e;
  }
  ExprPtr ParseXor() {
    ExprPtr e = ParseAnd();
    while (AcceptWord("XOR")) e = Binary(Op::kXor, std::move(e), ParseAnd());
    return e;
  }
  ExprPtr ParseAnd() {
    ExprPtr e = ParseNot();
    while (AcceptWord("AND")) e = Binary(Op::kAnd, std::move(e), ParseNot());
    return e;
  }
  // NOT repeats by recursion, so it counts toward the nesting limit. Its operand is a whole
  // comparison, so NOT a = b means NOT (a = b).
  ExprPtr ParseNot() {
    if (IsWord("NOT")) {
      const size_t pos = Next().pos;
      auto e = Make(Expr::Kind::kUnary, pos);
      e->op = Op::kNot;
      if (++nest_ > kMaxNesting) TooComplex();
      e->args.push_back(ParseNot());
      --nest_;
      return e;
    }
    return ParseComparison();
  }
  ExprPtr ParseComparison() {
    ExprPtr e = ParseConcat();
    while (true) {
      const Token& t = Peek();
      if (t.type == Token::Type::kSymbol) {
        Op op;
        if (t.text == "=")
          op = Op::kEq;
        else if (t.text == "<>")
          op = Op::kNe;
        else if (t.text == "<")
          op = Op::kLt;
        else if (t.text == "<=")
          op = Op::kLe;
        else if (t.text == ">")
          op = Op::kGt;
        else if (t.text == ">=")
          op = Op::kGe;
        else
          return e;
        Next();
        e = Binary(op, std::move(e), ParseConcat());
        continue;
      }
      bool negated = false;
      // NOT is taken only when LIKE, IN or BETWEEN follows. Any other NOT after a value stays
      // unread and is left for the caller to judge.
      if (IsWord("NOT") && (IsWord("LIKE", 1) || IsWord("IN", 1) || IsWord("BETWEEN", 1))) {
        Next();
        negated = true;
      }
      if (AcceptWord("IS")) {
        auto n = Make(Expr::Kind::kIsNull, e->pos);
        n->negated = AcceptWord("NOT");
        if (!AcceptWord("NULL")) Bad();
        n->args.push_back(std::move(e));
        e = std::move(n);
      } else if (AcceptWord("LIKE")) {
        auto n = Make(Expr::Kind::kLike, e->pos);
        n->negated = negated;
        n->args.push_back(std::move(e));
        n->args.push_back(ParseConcat());
        e = std::move(n);
      } else if (AcceptWord("IN")) {
        auto n = Make(Expr::Kind::kIn, e->pos);
        n->negated = negated;
        n->args.push_back(std::move(e));
        if (!AcceptSym("(")) Bad();
        do {
          n->args.push_back(ParseExpr());
        } while (AcceptSym(","));
        if (!AcceptSym(")")) Bad();
        e = std::move(n);
      } else if (AcceptWord("BETWEEN")) {
        auto n = Make(Expr::Kind::kBetween, e->pos);
        n->negated = negated;
        n->args.push_back(std::move(e));
        // The bounds are parsed one level below the comparisons, which leaves AND alone. In a
        // BETWEEN 1 AND 5 AND b the first AND parts the bounds and the second goes back to
        // ParseAnd.
        n->args.push_back(ParseConcat());
        if (!AcceptWord("AND")) Bad();
        n->args.push_back(ParseConcat());
        e = std::move(n);
      } else {
        if (negated) Bad();
        return e;
      }
    }
  }
  ExprPtr ParseConcat() {
    ExprPtr e = ParseAdditive();
    while (AcceptSym("&")) e = Binary(Op::kConcat, std::move(e), ParseAdditive());
    return e;
  }
  ExprPtr ParseAdditive() {
    ExprPtr e = ParseMod();
    while (true) {
      if (AcceptSym("+"))
        e = Binary(Op::kAdd, std::move(e), ParseMod());
      else if (AcceptSym("-"))
        e = Binary(Op::kSub, std::move(e), ParseMod());
      else
        return e;
    }
  }
  ExprPtr ParseMod() {
    ExprPtr e = ParseIntDiv();
    while (AcceptWord("MOD")) e = Binary(Op::kMod, std::move(e), ParseIntDiv());
    return e;
  }
  ExprPtr ParseIntDiv() {
    ExprPtr e = ParseMul();
    while (AcceptSym("\\")) e = Binary(Op::kIntDiv, std::move(e), ParseMul());
    return e;
  }
  ExprPtr ParseMul() {
    ExprPtr e = ParseUnary();
    while (true) {
      if (AcceptSym("*"))
        e = Binary(Op::kMul, std::move(e), ParseUnary());
      else if (AcceptSym("/"))
        e = Binary(Op::kDiv, std::move(e), ParseUnary());
      else
        return e;
    }
  }
  ExprPtr ParseUnary() {
    if (IsSym("-")) {
      const size_t pos = Next().pos;
      if (++nest_ > kMaxNesting) TooComplex();
      ExprPtr operand = ParseUnary();
      --nest_;
      // A minus before a number is folded into the literal, so -5 is a constant and not an
      // operation on one. -2^2 is not folded, as its operand is already the power 2^2, and becomes
      // the negation of 4.
      if (operand->kind == Expr::Kind::kLiteral && operand->value.kind() == jet::Value::Kind::kInt) {
        operand->value = jet::Value::Int(-operand->value.AsInt());
        operand->pos = pos;
        return operand;
      }
      if (operand->kind == Expr::Kind::kLiteral && operand->value.kind() == jet::Value::Kind::kDouble) {
        operand->value = jet::Value::Double(-operand->value.AsDouble());
        operand->pos = pos;
        return operand;
      }
      auto e = Make(Expr::Kind::kUnary, pos);
      e->op = Op::kNeg;
      e->args.push_back(std::move(operand));
      return e;
    }
    if (AcceptSym("+")) {
      if (++nest_ > kMaxNesting) TooComplex();
      ExprPtr e = ParseUnary();
      --nest_;
      return e;
    }
    return ParsePow();
  }
  // ^ groups from the left like the other operators, so 2^3^2 is 64. A signed exponent goes
  // through ParseUnary and takes the powers after it along: 2^-1^2 is 2^(-(1^2)).
  ExprPtr ParsePow() {
    ExprPtr e = ParsePrimary();
    // The exponent may carry its own sign: 2^-1.
    while (AcceptSym("^"))
      e = Binary(Op::kPow, std::move(e), IsSym("-") || IsSym("+") ? ParseUnary() : ParsePrimary());
    return e;
  }
  ExprPtr ParsePrimary() {
    const Token& t = Peek();
    switch (t.type) {
      case Token::Type::kNumber:
      case Token::Type::kDate: {
        auto e = Make(Expr::Kind::kLiteral, t.pos);
        e->value = t.value;
        Next();
        return e;
      }
      case Token::Type::kString: {
        auto e = Make(Expr::Kind::kLiteral, t.pos);
        e->value = jet::Value::Text(t.text);
        Next();
        return e;
      }
      case Token::Type::kSymbol:
        if (t.text == "(") {
          Next();
          ++depth_;
          if (++nest_ > kMaxNesting) TooComplex();
          ExprPtr e = ParseOr();
          --nest_;
          --depth_;
          if (!AcceptSym(")")) Bad();
          return e;
        }
        Bad();
      case Token::Type::kWord:
        // These words are tested before names, so in an expression a column called Yes or No is
        // reached only through brackets or a table prefix.
        if (EqualsNoCase(t.text, "TRUE") || EqualsNoCase(t.text, "YES") || EqualsNoCase(t.text, "ON")) {
          if (!EqualsNoCase(t.text, "ON")) {
            auto e = Make(Expr::Kind::kLiteral, t.pos);
            e->value = jet::Value::Bool(true);
            Next();
            return e;
          }
          Bad();
        }
        if (EqualsNoCase(t.text, "FALSE") || EqualsNoCase(t.text, "NO")) {
          auto e = Make(Expr::Kind::kLiteral, t.pos);
          e->value = jet::Value::Bool(false);
          Next();
          return e;
        }
        if (EqualsNoCase(t.text, "NULL")) {
          auto e = Make(Expr::Kind::kLiteral, t.pos);
          Next();
          return e;
        }
        // Tested before the reserved words, because Left and Right are functions as well as kinds
        // of join: LEFT( inside an expression is a call.
        if (IsSym("(", 1) && t.type == Token::Type::kWord) {
          auto e = Make(Expr::Kind::kFunction, t.pos);
          e->name = UpperCase(t.text);
          Next();
          Next();
          // Only the star flag tells Count(*) from a call without arguments, as args is empty in
          // both.
          if (AcceptSym("*")) {
            e->star = true;
          } else if (!IsSym(")")) {
            do {
              e->args.push_back(ParseExpr());
            } while (AcceptSym(","));
          }
          if (!AcceptSym(")")) Bad();
          return e;
        }
        if (Reserved(t.text)) Bad();
        [[fallthrough]];
      case Token::Type::kName: {
        auto e = Make(Expr::Kind::kColumn, t.pos);
        e->name = Next().text;
        // After the dot a reserved word is accepted too, so t.Order needs no brackets. Only one
        // prefix is read; in a.b.c the second dot is left for the caller, which does not expect
        // it.
        if (IsSym(".") && (Peek(1).type == Token::Type::kName || Peek(1).type == Token::Type::kWord)) {
          Next();
          e->qualifier = std::move(e->name);
          e->name = Next().text;
        }
        return e;
      }
      case Token::Type::kEnd:
        Bad();
    }
    Bad();
  }

  // Statements.
  std::unique_ptr<Select> ParseSelect();
  std::unique_ptr<FromNode> ParseFrom();
  std::unique_ptr<FromNode> ParseFromItem();
  std::unique_ptr<FromNode> ParseFromPrimary();
  void ParseColumnType(ColumnDef* def, Dao number);
  void ParseCreateTable(Statement* st);

  std::string_view text_;
  std::vector<Token> toks_;
  size_t at_ = 0;
  size_t expr_start_ = 0;
  int depth_ = 0;
  int nest_ = 0;    // parentheses, NOT and signs in a row: bounded so no text can exhaust the stack
  int tables_ = 0;  // tables named in FROM clauses
  static constexpr int kMaxNesting = 200;
};

std::unique_ptr<FromNode> Parser::ParseFromPrimary() {
  if (IsSym("(")) {
    Next();
    if (++nest_ > kMaxNesting) TooComplex();
    auto node = ParseFromItem();
    --nest_;
    ExpectSym(")", Dao::kFromSyntax);
    return node;
  }
  // Counted over the whole statement, not for each FROM list or bracket level.
  if (++tables_ > kMaxQueryTables) Raise(Dao::kQueryTooComplex, {}, "more than 32 tables in one statement");
  auto node = std::make_unique<FromNode>();
  node->pos = Peek().pos;
  node->table = ExpectName(Dao::kFromSyntax);
  // An alias may come without AS. That works because the clause words are reserved: if WHERE were
  // not, FROM t WHERE would read it as the alias of t.
  if (AcceptWord("AS")) {
    node->alias = ExpectName(Dao::kFromSyntax);
  } else if (IsNameToken() && !IsWord("INNER") && !IsWord("LEFT") && !IsWord("RIGHT")) {
    node->alias = Next().text;
  }
  return node;
}

// Joins group from the left: a INNER JOIN b ON x LEFT JOIN c ON y puts the first join on the left
// side of the second. The right side is a single table unless brackets enclose a join, and each
// join read here needs its ON condition.
std::unique_ptr<FromNode> Parser::ParseFromItem() {
  auto left = ParseFromPrimary();
  while (true) {
    FromNode::Join kind;
    if (IsWord("INNER") && IsWord("JOIN", 1)) {
      kind = FromNode::Join::kInner;
      Next();
    } else if (IsWord("LEFT") || IsWord("RIGHT")) {
      kind = IsWord("LEFT") ? FromNode::Join::kLeft : FromNode::Join::kRight;
      Next();
      AcceptWord("OUTER");
    } else if (IsWord("JOIN")) {
      Clause(Dao::kFromSyntax);  // Jet wants the kind of join
    } else {
      return left;
    }
    ExpectWord("JOIN", Dao::kFromSyntax);
    auto node = std::make_unique<FromNode>();
    node->kind = FromNode::Kind::kJoin;
    node->join = kind;
    node->pos = left->pos;
    node->left = std::move(left);
    node->right = ParseFromPrimary();
    ExpectWord("ON", Dao::kFromSyntax);
    node->on = ParseExpr();
    CheckFollow({"INNER", "LEFT", "RIGHT", "WHERE", "ORDER", "GROUP", "HAVING"}, {")", ",", ";"});
    left = std::move(node);
  }
}

std::unique_ptr<FromNode> Parser::ParseFrom() {
  auto node = ParseFromItem();
  while (AcceptSym(",")) {  // a list of tables: every pairing, narrowed by WHERE
    auto join = std::make_unique<FromNode>();
    join->kind = FromNode::Kind::kJoin;
    join->pos = node->pos;
    join->left = std::move(node);
    join->right = ParseFromItem();
    node = std::move(join);
  }
  return node;
}

// The clauses are read in one fixed order and are optional after the select list, so WHERE after
// ORDER BY is an error. FROM may be missing too, as in SELECT 1.
std::unique_ptr<Select> Parser::ParseSelect() {
  auto sel = std::make_unique<Select>();
  if (AcceptWord("DISTINCT"))
    sel->distinct = Select::Distinct::kDistinct;
  else if (AcceptWord("DISTINCTROW"))
    sel->distinct = Select::Distinct::kDistinctRow;
  else
    AcceptWord("ALL");
  if (AcceptWord("TOP")) {
    if (Peek().type != Token::Type::kNumber) Clause(Dao::kSelectSyntax);
    sel->top = Next().value.AsInt();
  }
  do {
    SelectItem item;
    item.pos = Peek().pos;
    if (AcceptSym("*")) {
      sel->items.push_back(std::move(item));
      // In a do-while loop continue goes to the condition, so a comma after the star is still
      // consumed.
      continue;
    }
    if (IsNameToken() && IsSym(".", 1) && IsSym("*", 2)) {
      item.star_table = Next().text;
      Next();
      Next();
      sel->items.push_back(std::move(item));
      continue;
    }
    // Catches an empty list and a trailing comma, as in SELECT a, FROM t, with an error about the
    // SELECT statement and not about an expression.
    if (IsWord("FROM")) Clause(Dao::kSelectSyntax);
    item.expr = ParseExpr();
    if (AcceptWord("AS")) item.alias = ExpectName(Dao::kSelectSyntax);
    CheckFollow({"FROM"}, {",", ";"});
    sel->items.push_back(std::move(item));
  } while (AcceptSym(","));
  if (AcceptWord("FROM")) {
    sel->from = ParseFrom();
  } else if (!AtEnd() && !IsSym(";")) {
    // Reached after a star, which has no CheckFollow of its own, as in SELECT * x.
    Clause(Dao::kSelectSyntax);
  }
  if (AcceptWord("WHERE")) {
    sel->where = ParseExpr();
    CheckFollow({"ORDER", "GROUP", "HAVING"}, {";"});
  }
  if (IsWord("GROUP")) {
    Next();
    ExpectWord("BY", Dao::kSelectSyntax);
    do {
      sel->group_by.push_back(ParseExpr());
    } while (AcceptSym(","));
    CheckFollow({"ORDER", "HAVING"}, {";"});
  }
  if (AcceptWord("HAVING")) {
    sel->having = ParseExpr();
    CheckFollow({"ORDER"}, {";"});
  }
  if (IsWord("ORDER")) {
    Next();
    ExpectWord("BY", Dao::kOrderBySyntax);
    do {
      OrderItem o;
      o.expr = ParseExpr();
      if (AcceptWord("DESC"))
        o.descending = true;
      else
        AcceptWord("ASC");
      CheckFollow({}, {",", ";"});
      sel->order_by.push_back(std::move(o));
    } while (AcceptSym(","));
  }
  return sel;
}

void Parser::ParseColumnType(ColumnDef* def, Dao number) {
  std::string word;
  if (Peek().type != Token::Type::kWord) Clause(number);
  word = UpperCase(Next().text);
  struct Name {
    const char* word;
    jet::Type type;
  };
  static const Name kTypes[] = {
      {"TEXT", jet::Type::kText},
      {"VARCHAR", jet::Type::kText},
      {"CHAR", jet::Type::kText},
      {"ALPHANUMERIC", jet::Type::kText},
      {"STRING", jet::Type::kText},
      {"LONG", jet::Type::kLong},
      {"INTEGER", jet::Type::kLong},
      {"INT", jet::Type::kLong},
      {"INTEGER4", jet::Type::kLong},
      {"SHORT", jet::Type::kInteger},
      {"SMALLINT", jet::Type::kInteger},
      {"INTEGER2", jet::Type::kInteger},
      {"BYTE", jet::Type::kByte},
      {"TINYINT", jet::Type::kByte},
      {"INTEGER1", jet::Type::kByte},
      {"BIT", jet::Type::kBoolean},
      {"YESNO", jet::Type::kBoolean},
      {"LOGICAL", jet::Type::kBoolean},
      {"BOOLEAN", jet::Type::kBoolean},
      {"DOUBLE", jet::Type::kDouble},
      {"FLOAT", jet::Type::kDouble},
      {"FLOAT8", jet::Type::kDouble},
      {"NUMBER", jet::Type::kDouble},
      {"SINGLE", jet::Type::kSingle},
      {"REAL", jet::Type::kSingle},
      {"FLOAT4", jet::Type::kSingle},
      {"CURRENCY", jet::Type::kCurrency},
      {"MONEY", jet::Type::kCurrency},
      {"DATETIME", jet::Type::kDate},
      {"DATE", jet::Type::kDate},
      {"TIME", jet::Type::kDate},
      {"TIMESTAMP", jet::Type::kDate},
      {"MEMO", jet::Type::kMemo},
      {"LONGTEXT", jet::Type::kMemo},
      {"NOTE", jet::Type::kMemo},
      {"LONGCHAR", jet::Type::kMemo},
      {"COUNTER", jet::Type::kLong},
      {"AUTOINCREMENT", jet::Type::kLong},
      {"LONGBINARY", jet::Type::kOle},
      {"OLEOBJECT", jet::Type::kOle},
      {"GENERAL", jet::Type::kOle},
      {"BINARY", jet::Type::kBinary},
      {"VARBINARY", jet::Type::kBinary},
      {"GUID", jet::Type::kGuid},
      {"UNIQUEIDENTIFIER", jet::Type::kGuid},
  };
  bool found = false;
  for (const Name& n : kTypes)
    if (word == n.word) {
      def->type = n.type;
      found = true;
    }
  if (!found) Clause(number);
  // COUNTER and AUTOINCREMENT share the Long type with plain LONG, so the word itself has to be
  // checked to tell them apart.
  def->autonumber = word == "COUNTER" || word == "AUTOINCREMENT";
  // Text without a length gets the widest one allowed; TEXT(50) replaces it below.
  if (def->type == jet::Type::kText) def->size = 255;
  if (AcceptSym("(")) {
    if (Peek().type != Token::Type::kNumber) Clause(number);
    const int64_t n = Next().value.AsInt();
    if (AcceptSym(",")) {  // AUTOINCREMENT(seed, step) or a precision and scale
      if (Peek().type != Token::Type::kNumber) Clause(number);
      Next();
    } else if (def->type == jet::Type::kText || def->type == jet::Type::kBinary) {
      // Lengths run from 1 to 255 and count only for text and binary types. On others, as in
      // LONG(4), the number is read and dropped.
      if (n < 1 || n > 255) Clause(number);
      def->size = static_cast<int>(n);
    }
    ExpectSym(")", number);
  }
}

// Constraints come back in two places. The plain column options PRIMARY KEY and UNIQUE set flags
// on the ColumnDef, whereas table constraints, and column options that begin with CONSTRAINT or
// REFERENCES, go to st->constraints. Code that uses the Statement has to look at both.
void Parser::ParseCreateTable(Statement* st) {
  st->kind = Statement::Kind::kCreateTable;
  st->table = ExpectName(Dao::kTableSyntax);
  ExpectSym("(", Dao::kTableSyntax);
  auto name_list = [&](std::vector<std::string>* out) {
    ExpectSym("(", Dao::kTableSyntax);
    do {
      out->push_back(ExpectName(Dao::kTableSyntax));
    } while (AcceptSym(","));
    ExpectSym(")", Dao::kTableSyntax);
  };
  auto references = [&](ConstraintDef* c) {
    c->ref_table = ExpectName(Dao::kTableSyntax);
    if (IsSym("(")) name_list(&c->ref_columns);
    while (IsWord("ON")) {
      Next();
      const bool update = AcceptWord("UPDATE");
      if (!update) ExpectWord("DELETE", Dao::kTableSyntax);
      if (AcceptWord("CASCADE")) {
        (update ? c->cascade_update : c->cascade_delete) = true;
      } else if (AcceptWord("SET")) {
        ExpectWord("NULL", Dao::kTableSyntax);
      } else {
        ExpectWord("NO", Dao::kTableSyntax);
        ExpectWord("ACTION", Dao::kTableSyntax);
      }
    }
  };
  do {
    // UNIQUE begins a table constraint only before a bracket, which leaves a column called Unique
    // possible. CONSTRAINT, PRIMARY and FOREIGN at the start of an entry always do, so columns
    // with those names need brackets.
    if (IsWord("CONSTRAINT") || IsWord("PRIMARY") || IsWord("FOREIGN") ||
        (IsWord("UNIQUE") && IsSym("(", 1))) {
      ConstraintDef c;
      if (AcceptWord("CONSTRAINT")) c.name = ExpectName(Dao::kTableSyntax);
      if (AcceptWord("PRIMARY")) {
        ExpectWord("KEY", Dao::kTableSyntax);
        c.kind = ConstraintDef::Kind::kPrimaryKey;
        name_list(&c.columns);
      } else if (AcceptWord("UNIQUE")) {
        c.kind = ConstraintDef::Kind::kUnique;
        name_list(&c.columns);
      } else {
        ExpectWord("FOREIGN", Dao::kTableSyntax);
        ExpectWord("KEY", Dao::kTableSyntax);
        c.kind = ConstraintDef::Kind::kForeignKey;
        name_list(&c.columns);
        ExpectWord("REFERENCES", Dao::kTableSyntax);
        references(&c);
      }
      st->constraints.push_back(std::move(c));
      continue;
    }
    ColumnDef def;
    def.name = ExpectName(Dao::kTableSyntax);
    ParseColumnType(&def, Dao::kTableSyntax);
    // Column options may come in any order and may repeat; the first token that is none of them
    // ends the column.
    while (true) {
      if (IsWord("NOT") && IsWord("NULL", 1)) {
        Next();
        Next();
        def.not_null = true;
      } else if (AcceptWord("NULL")) {
      } else if (IsWord("PRIMARY")) {
        Next();
        ExpectWord("KEY", Dao::kTableSyntax);
        def.primary_key = true;
      } else if (AcceptWord("UNIQUE")) {
        def.unique = true;
      } else if (IsWord("CONSTRAINT") || IsWord("REFERENCES")) {
        ConstraintDef c;
        if (AcceptWord("CONSTRAINT")) c.name = ExpectName(Dao::kTableSyntax);
        // The column's own name stands in for the bracketed list, so the result has the same form
        // as a constraint written at table level.
        c.columns.push_back(def.name);
        if (AcceptWord("PRIMARY")) {
          ExpectWord("KEY", Dao::kTableSyntax);
          c.kind = ConstraintDef::Kind::kPrimaryKey;
        } else if (AcceptWord("UNIQUE")) {
          c.kind = ConstraintDef::Kind::kUnique;
        } else {
          ExpectWord("REFERENCES", Dao::kTableSyntax);
          c.kind = ConstraintDef::Kind::kForeignKey;
          references(&c);
        }
        st->constraints.push_back(std::move(c));
      } else {
        break;
      }
    }
    st->column_defs.push_back(std::move(def));
  } while (AcceptSym(","));
  ExpectSym(")", Dao::kTableSyntax);
  EndOfStatement(Dao::kTableSyntax);
}

// The first word picks the statement, and each branch ends by checking that at most a semicolon is
// left; for CREATE TABLE that check is in ParseCreateTable.
Statement Parser::ParseStatement() {
  Statement st;
  st.text = std::string(text_);
  while (AcceptSym("(")) {
  }
  if (AcceptWord("SELECT")) {
    st.kind = Statement::Kind::kSelect;
    st.select = ParseSelect();
    while (AcceptSym(")")) {
    }
    EndOfStatement(Dao::kSelectSyntax);
    return st;
  }
  if (AcceptWord("INSERT")) {
    st.kind = Statement::Kind::kInsert;
    ExpectWord("INTO", Dao::kInsertSyntax);
    st.table = ExpectName(Dao::kInsertSyntax);
    // Without a column list, columns stays empty. The number of values is not compared with the
    // number of columns here.
    if (AcceptSym("(")) {
      do {
        std::string col = ExpectName(Dao::kInsertSyntax);
        if (AcceptSym(".")) col = ExpectName(Dao::kInsertSyntax);  // Table.Field
        st.columns.push_back(std::move(col));
      } while (AcceptSym(","));
      ExpectSym(")", Dao::kInsertSyntax);
    }
    if (AcceptWord("VALUES")) {
      ExpectSym("(", Dao::kInsertSyntax);
      do {
        st.values.push_back(ParseExpr());
        CheckFollow({}, {",", ")"});
      } while (AcceptSym(","));
      ExpectSym(")", Dao::kInsertSyntax);
      EndOfStatement(Dao::kInsertSyntax);
    } else {
      ExpectWord("SELECT", Dao::kInsertSyntax);
      st.select = ParseSelect();
      EndOfStatement(Dao::kSelectSyntax);
    }
    return st;
  }
  if (AcceptWord("UPDATE")) {
    st.kind = Statement::Kind::kUpdate;
    st.table = ExpectName(Dao::kUpdateSyntax);
    ExpectWord("SET", Dao::kUpdateSyntax);
    do {
      Assignment a;
      a.column = ExpectName(Dao::kUpdateSyntax);
      if (AcceptSym(".")) {
        a.qualifier = std::move(a.column);
        a.column = ExpectName(Dao::kUpdateSyntax);
      }
      ExpectSym("=", Dao::kUpdateSyntax);
      a.value = ParseExpr();
      CheckFollow({"WHERE"}, {",", ";"});
      st.sets.push_back(std::move(a));
    } while (AcceptSym(","));
    if (AcceptWord("WHERE")) {
      st.where = ParseExpr();
      CheckFollow({}, {";"});
    }
    EndOfStatement(Dao::kUpdateSyntax);
    return st;
  }
  if (AcceptWord("DELETE")) {
    st.kind = Statement::Kind::kDelete;
    // The star or t.* before FROM is optional and leaves no trace in the statement; the table
    // comes from FROM alone.
    if (AcceptSym("*")) {
    } else if (IsNameToken() && IsSym(".", 1) && IsSym("*", 2)) {
      Next();
      Next();
      Next();
    }
    ExpectWord("FROM", Dao::kInvalidStatement);
    st.table = ExpectName(Dao::kFromSyntax);
    if (AcceptWord("WHERE")) {
      st.where = ParseExpr();
      CheckFollow({}, {";"});
    }
    EndOfStatement(Dao::kFromSyntax);
    return st;
  }
  if (AcceptWord("CREATE")) {
    if (AcceptWord("TABLE")) {
      ParseCreateTable(&st);
      return st;
    }
    st.kind = Statement::Kind::kCreateIndex;
    st.unique = AcceptWord("UNIQUE");
    ExpectWord("INDEX", Dao::kIndexSyntax);
    st.index = ExpectName(Dao::kIndexSyntax);
    ExpectWord("ON", Dao::kIndexSyntax);
    st.table = ExpectName(Dao::kIndexSyntax);
    ExpectSym("(", Dao::kIndexSyntax);
    do {
      IndexColumn c;
      c.name = ExpectName(Dao::kIndexSyntax);
      if (AcceptWord("DESC"))
        c.descending = true;
      else
        AcceptWord("ASC");
      st.index_columns.push_back(std::move(c));
    } while (AcceptSym(","));
    ExpectSym(")", Dao::kIndexSyntax);
    // Options follow each other without commas, as in WITH PRIMARY DISALLOW NULL, up to a
    // semicolon or the end. Any other word raises the index error.
    if (AcceptWord("WITH")) {
      do {
        if (AcceptWord("PRIMARY")) {
          st.primary = true;
        } else if (AcceptWord("DISALLOW")) {
          ExpectWord("NULL", Dao::kIndexSyntax);
          st.disallow_null = true;
        } else {
          ExpectWord("IGNORE", Dao::kIndexSyntax);
          ExpectWord("NULL", Dao::kIndexSyntax);
          st.ignore_null = true;
        }
      } while (!AtEnd() && !IsSym(";"));
    }
    EndOfStatement(Dao::kIndexSyntax);
    return st;
  }
  if (AcceptWord("ALTER")) {
    st.kind = Statement::Kind::kAlterColumn;
    ExpectWord("TABLE", Dao::kAlterSyntax);
    st.table = ExpectName(Dao::kAlterSyntax);
    ExpectWord("ALTER", Dao::kAlterSyntax);
    // COLUMN is optional. The new definition travels in column_defs, which here holds exactly one
    // entry.
    AcceptWord("COLUMN");
    ColumnDef def;
    def.name = ExpectName(Dao::kAlterSyntax);
    ParseColumnType(&def, Dao::kAlterSyntax);
    if (IsWord("NOT") && IsWord("NULL", 1)) {
      Next();
      Next();
      def.not_null = true;
    }
    st.column_defs.push_back(std::move(def));
    EndOfStatement(Dao::kAlterSyntax);
    return st;
  }
  if (AcceptWord("DROP")) {
    if (AcceptWord("TABLE")) {
      st.kind = Statement::Kind::kDropTable;
      st.table = ExpectName(Dao::kDropSyntax);
    } else {
      ExpectWord("INDEX", Dao::kDropSyntax);
      st.kind = Statement::Kind::kDropIndex;
      st.index = ExpectName(Dao::kDropSyntax);
      ExpectWord("ON", Dao::kDropSyntax);
      st.table = ExpectName(Dao::kDropSyntax);
    }
    EndOfStatement(Dao::kDropSyntax);
    return st;
  }
  // Empty text ends up here too, as its only token is the end token.
  Raise(Dao::kInvalidStatement);
}

}  // namespace

Statement ParseStatement(std::string_view text) { return Parser(text).ParseStatement(); }

// Empty text raises an error here and does not give a null pointer, since an expression needs at
// least one operand.
ExprPtr ParseExpression(std::string_view text) { return Parser(text).ParseCriteria(); }

}  // namespace jet::sql
