// Syntax trees of the engine's SQL dialect, as the parser builds them and the binder annotates
// them. Owned by whoever holds the parsed Statement; no sharing between statements.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "jet/field.h"

namespace jet::sql {

enum class Op {
  kEq,
  kNe,
  kLt,
  kLe,
  kGt,
  kGe,  // comparisons
  kAnd,
  kOr,
  kXor,
  kNot,  // logic
  kNeg,
  kAdd,
  kSub,
  kMul,
  kDiv,
  kIntDiv,
  kMod,
  kPow,
  kConcat,
};

struct Expr;
using ExprPtr = std::unique_ptr<Expr>;

struct Expr {
  enum class Kind {
    kLiteral,   // value
    kColumn,    // qualifier (may be empty) and name
    kUnary,     // op, args[0]
    kBinary,    // op, args[0], args[1]
    kIsNull,    // args[0]; negated for IS NOT NULL
    kLike,      // args[0] LIKE args[1]; negated for NOT LIKE
    kIn,        // args[0] IN (args[1..]); negated for NOT IN
    kBetween,   // args[0] BETWEEN args[1] AND args[2]; negated for NOT BETWEEN
    kFunction,  // name (upper case), args; star for Count(*)
  };
  Kind kind = Kind::kLiteral;
  Op op = Op::kEq;
  bool negated = false;
  bool star = false;
  jet::Value value;
  std::string qualifier, name;
  std::vector<ExprPtr> args;
  size_t pos = 0;  // byte offset of the expression in the statement text

  // Filled by the binder: which source and which column a kColumn reads; for a kFunction that
  // is an aggregate, its slot among the statement's aggregates.
  int source = -1, column = -1, aggregate = -1;

  Expr() = default;
  Expr(Expr&&) = default;
  Expr& operator=(Expr&&) = default;
  // Takes the subtree apart without recursion, so a tree of any depth goes without exhausting
  // the stack (the parser refuses deep ones, but it builds them before it counts).
  ~Expr() {
    std::vector<ExprPtr> pending = std::move(args);
    while (!pending.empty()) {
      ExprPtr e = std::move(pending.back());
      pending.pop_back();
      for (ExprPtr& a : e->args) pending.push_back(std::move(a));
      e->args.clear();
    }
  }
};

// The deepest expression tree the engine takes (Jet refuses long chains of operators as "Query
// is too complex"); every walk over an expression may recurse this deep.
inline constexpr int kMaxExpressionDepth = 1000;
// The most tables one statement may read, as in Jet.
inline constexpr int kMaxQueryTables = 32;

struct SelectItem {
  ExprPtr expr;            // null for * and Table.*
  std::string star_table;  // "Table" of Table.*; empty for a plain *
  std::string alias;       // AS name; empty when none
  size_t pos = 0;
};

struct FromNode {
  enum class Kind { kTable, kJoin };
  enum class Join { kInner, kLeft, kRight };
  Kind kind = Kind::kTable;
  std::string table, alias;  // kTable
  Join join = Join::kInner;  // kJoin
  std::unique_ptr<FromNode> left, right;
  ExprPtr on;
  size_t pos = 0;
};

struct OrderItem {
  ExprPtr expr;
  bool descending = false;
};

struct Select {
  enum class Distinct { kAll, kDistinct, kDistinctRow };
  Distinct distinct = Distinct::kAll;
  long long top = -1;
  std::vector<SelectItem> items;
  std::unique_ptr<FromNode> from;
  ExprPtr where;
  std::vector<ExprPtr> group_by;
  ExprPtr having;
  std::vector<OrderItem> order_by;
};

struct Assignment {
  std::string qualifier, column;
  ExprPtr value;
};

struct ColumnDef {
  std::string name;
  jet::Type type = jet::Type::kText;
  int size = 0;  // characters for TEXT; 0 = the type's own size
  bool not_null = false;
  bool primary_key = false;
  bool unique = false;
  bool autonumber = false;
};

struct ConstraintDef {
  enum class Kind { kPrimaryKey, kUnique, kForeignKey };
  Kind kind = Kind::kPrimaryKey;
  std::string name;
  std::vector<std::string> columns;
  std::string ref_table;
  std::vector<std::string> ref_columns;
  bool cascade_update = false, cascade_delete = false;
};

struct IndexColumn {
  std::string name;
  bool descending = false;
};

struct Statement {
  enum class Kind {
    kSelect,
    kInsert,
    kUpdate,
    kDelete,
    kCreateTable,
    kCreateIndex,
    kAlterColumn,
    kDropTable,
    kDropIndex
  };
  Kind kind = Kind::kSelect;
  std::string text;  // the statement as given

  std::unique_ptr<Select> select;  // kSelect; kInsert from a SELECT

  std::string table;  // target of INSERT, UPDATE, DELETE, CREATE, ALTER, DROP; CREATE INDEX's table
  std::vector<std::string> columns;  // INSERT's column list
  std::vector<ExprPtr> values;       // INSERT ... VALUES
  std::vector<Assignment> sets;      // UPDATE
  ExprPtr where;                     // UPDATE, DELETE

  std::vector<ColumnDef> column_defs;      // CREATE TABLE; ALTER COLUMN holds one
  std::vector<ConstraintDef> constraints;  // CREATE TABLE
  std::string index;                       // CREATE/DROP INDEX's name
  std::vector<IndexColumn> index_columns;
  bool unique = false, primary = false, disallow_null = false, ignore_null = false;
};

}  // namespace jet::sql
