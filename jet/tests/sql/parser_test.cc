// The parser: the statements the programs send, and the errors of bad ones.
#include "sql/parser.h"

#include <gtest/gtest.h>

#include "jet/status.h"

namespace jet::sql {
namespace {

// Returns the number of the parse error, or 0 when the text parses. The message is written only on
// an error, so a caller's string keeps its old content after a success.
int ErrorOf(const std::string& text, std::string* message = nullptr) {
  try {
    ParseStatement(text);
  } catch (const Error& e) {
    if (message) *message = e.description();
    return e.number();
  }
  return 0;
}

TEST(Parser, StandardJoinNestsAsAccessWritesIt) {
  Statement st = ParseStatement(
      "SELECT [Список песен].[Номер песни] FROM Композиторы INNER JOIN (Исполнитель INNER JOIN ([Авторы "
      "слов] "
      "INNER JOIN [Список песен] ON [Авторы слов].Поэт = [Список песен].Поэт) ON Исполнитель.Исполнитель = "
      "[Список "
      "песен].Исполнитель) ON Композиторы.Композитор = [Список песен].Композитор");
  const FromNode& top = *st.select->from;
  // The kind is asserted before the children are followed, so a wrongly shaped tree ends the test
  // rather than dereferencing a missing node.
  ASSERT_EQ(top.kind, FromNode::Kind::kJoin);
  EXPECT_EQ(top.left->table, "Композиторы");
  const FromNode& mid = *top.right;
  ASSERT_EQ(mid.kind, FromNode::Kind::kJoin);
  EXPECT_EQ(mid.left->table, "Исполнитель");
  // The parentheses put each further join on the right side, so the path right, right leads to the
  // innermost pair of tables.
  EXPECT_EQ(mid.right->left->table, "Авторы слов");
  EXPECT_EQ(mid.right->right->table, "Список песен");
  // The two arguments of the ON comparison stand in the order written, with the table and column
  // names kept apart.
  EXPECT_EQ(top.on->args[0]->qualifier, "Композиторы");
  EXPECT_EQ(top.on->args[1]->name, "Композитор");
}

TEST(Parser, KeywordsInAnyCaseAndLiterals) {
  Statement st = ParseStatement(
      "select distinctrow a AS [Первый], 'it''s' & \"say \"\"hi\"\"\" from t where d >= #5/8/1999# and "
      "d < #12/31/2004 23:59:59# or not x is not null order by a desc, b");
  EXPECT_EQ(st.select->distinct, Select::Distinct::kDistinctRow);
  EXPECT_EQ(st.select->items[0].alias, "Первый");
  const Expr& concat = *st.select->items[1].expr;
  // A doubled quote inside a literal stands for one quote, in single-quoted and double-quoted text
  // alike.
  EXPECT_EQ(concat.args[0]->value.text(), "it's");
  EXPECT_EQ(concat.args[1]->value.text(), "say \"hi\"");
  EXPECT_TRUE(st.select->order_by[0].descending);
  EXPECT_FALSE(st.select->order_by[1].descending);
  // OR binds looser than AND: the top of WHERE is the OR.
  EXPECT_EQ(st.select->where->op, Op::kOr);
}

TEST(Parser, DataDefinition) {
  Statement t = ParseStatement(
      "CREATE TABLE [Список песен] ([Номер песни] LONG NOT NULL PRIMARY KEY, [Название песни] TEXT(100), "
      "Оценка "
      "SHORT, Выбор YESNO, Код COUNTER, Сумма CURRENCY, CONSTRAINT fk FOREIGN KEY (Поэт) REFERENCES [Авторы "
      "слов] "
      "(Поэт))");
  ASSERT_EQ(t.kind, Statement::Kind::kCreateTable);
  // The foreign key is not counted among the six columns; it goes into the list of constraints.
  ASSERT_EQ(t.column_defs.size(), 6u);
  EXPECT_TRUE(t.column_defs[0].not_null);
  EXPECT_TRUE(t.column_defs[0].primary_key);
  EXPECT_EQ(t.column_defs[1].size, 100);
  // SHORT maps to kInteger, the 16-bit type. LONG is a type of its own.
  EXPECT_EQ(t.column_defs[2].type, jet::Type::kInteger);
  EXPECT_EQ(t.column_defs[3].type, jet::Type::kBoolean);
  EXPECT_TRUE(t.column_defs[4].autonumber);
  EXPECT_EQ(t.column_defs[5].type, jet::Type::kCurrency);
  ASSERT_EQ(t.constraints.size(), 1u);
  EXPECT_EQ(t.constraints[0].ref_table, "Авторы слов");

  Statement i = ParseStatement("CREATE UNIQUE INDEX ix ON t (a ASC, b DESC) WITH PRIMARY");
  // UNIQUE before INDEX and PRIMARY after WITH set separate flags.
  EXPECT_TRUE(i.unique);
  EXPECT_TRUE(i.primary);
  EXPECT_TRUE(i.index_columns[1].descending);

  Statement a = ParseStatement("ALTER TABLE t ALTER COLUMN c TEXT(200)");
  EXPECT_EQ(a.column_defs[0].size, 200);
  EXPECT_EQ(ParseStatement("DROP TABLE [Старая]").table, "Старая");
}

TEST(Parser, ActionStatementForms) {
  EXPECT_EQ(ParseStatement("DELETE * FROM Очередь").kind, Statement::Kind::kDelete);
  // The statement names the table twice, once before the star and once after FROM, and must still
  // yield the plain name.
  EXPECT_EQ(ParseStatement("DELETE [Очередь].* FROM [Очередь] WHERE Номер = 5").table, "Очередь");
  EXPECT_EQ(ParseStatement("DELETE FROM Очередь WHERE Номер = 5;").kind, Statement::Kind::kDelete);
  Statement ins = ParseStatement("INSERT INTO Очередь (Номер) VALUES (-12342)");
  ASSERT_EQ(ins.values.size(), 1u);
  // The minus becomes part of the literal: the parsed value is already -12342, with no negation
  // left to evaluate.
  EXPECT_EQ(ins.values[0]->value.AsInt(), -12342);
  EXPECT_TRUE(ParseStatement("INSERT INTO a SELECT * FROM b WHERE x = 1").select != nullptr);
  Statement up = ParseStatement(
      "UPDATE [Список песен] SET [Список песен].Выбор = False, Оценка = Оценка + 1 WHERE Сервер = 1");
  ASSERT_EQ(up.sets.size(), 2u);
  // A SET target keeps its table qualifier next to the column name.
  EXPECT_EQ(up.sets[0].qualifier, "Список песен");
}

struct BadCase {
  const char* text;
  int number;
};

class ParserErrors : public testing::TestWithParam<BadCase> {};

TEST_P(ParserErrors, NumberAsJetGivesIt) {
  EXPECT_EQ(ErrorOf(GetParam().text), GetParam().number) << GetParam().text;
}

// The number depends on the clause that breaks: 3075 inside an expression, 3131 in FROM, 3141 in
// the select list, 3138 in ORDER BY, 3134 in INSERT, 3144 in UPDATE, 3290 and 3291 in CREATE TABLE
// and CREATE INDEX, 3295 in DROP. A statement that starts with an unknown word, or an empty one,
// gives 3129.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParserErrors,
    testing::Values(BadCase{"SELECT * FROM t WHERE a = 1 2", 3075},
                    BadCase{"SELECT * FROM t WHERE a = ", 3075},
                    BadCase{"SELECT * FROM t WHERE (a = 1", 3075},
                    BadCase{"SELECT * FROM t WHERE a = 'open", 3075},
                    BadCase{"SELECT * FROM t WHERE d = #13/45/2000#", 3075},
                    BadCase{"SELECT * FROM t WHERE [a = 1", 3075}, BadCase{"SELECT a b FROM t", 3075},
                    BadCase{"SELECT * FROM t INNER JOIN u", 3131}, BadCase{"SELECT * FROM", 3131},
                    BadCase{"SELECT FROM t", 3141}, BadCase{"SELECT * FROM t ORDER a", 3138},
                    BadCase{"INSERT INTO t VALUES 1", 3134}, BadCase{"UPDATE t a = 1", 3144},
                    BadCase{"CREATE TABLE t (a WHATEVER)", 3290}, BadCase{"CREATE TABLE t (a TEXT(0))", 3290},
                    BadCase{"CREATE INDEX i t (a)", 3291}, BadCase{"DROP t", 3295},
                    BadCase{"FETCH * FROM t", 3129}, BadCase{"", 3129}));

TEST(Parser, ExpressionErrorQuotesTheExpression) {
  std::string message;
  EXPECT_EQ(ErrorOf("SELECT * FROM t WHERE [Номер песни] = 1 2 ORDER BY a", &message), 3075);
  // The quoted part is the WHERE expression alone, including the stray 2 and ending before ORDER
  // BY.
  EXPECT_EQ(message, "Syntax error (missing operator) in query expression '[Номер песни] = 1 2'.");
}

TEST(Parser, DeepNestingFailsCleanly) {
  std::string text = "SELECT * FROM t WHERE ";
  for (int i = 0; i < 100000; ++i) text += "(";
  // The parentheses are never closed, which by itself would be a 3075. The depth limit has to stop
  // the parser first, before the nesting exhausts the stack.
  EXPECT_EQ(ErrorOf(text), 3360);
  std::string nots = "SELECT * FROM t WHERE ";
  for (int i = 0; i < 100000; ++i) nots += "NOT ";
  EXPECT_EQ(ErrorOf(nots + "a"), 3360);
}

TEST(Parser, CriteriaAlone) {
  // Criteria are parsed without a surrounding SELECT, and a column may still carry its table name.
  ExprPtr e = ParseExpression("[Список песен].[Номер песни] = 125");
  EXPECT_EQ(e->args[0]->qualifier, "Список песен");
  EXPECT_EQ(e->args[1]->value.AsInt(), 125);
  EXPECT_THROW(ParseExpression("[Номер песни] = 1 OR"), Error);
  // The text must be used up completely: "a = 1" is valid by itself, but the parenthesis left over
  // makes it an error.
  EXPECT_THROW(ParseExpression("a = 1) "), Error);
}

}  // namespace
}  // namespace jet::sql
