// Evaluation of bound expressions with the engine's semantics.
//
// Null propagates through arithmetic and comparisons; AND, OR and NOT follow three-valued logic;
// text compares in the General sort order (letter case ignored); numbers, Yes/No and dates
// compare as numbers (Yes is -1, a date is its day count); text against a number is a type
// mismatch (3464), as in Jet's criteria. LIKE takes Jet's wildcards: * any run, ? one character,
// # one digit, [abc] [a-z] [!abc] one character of (or not of) a list.
//
// Callable from any thread: expressions are read, never changed, by evaluation.
#pragma once

#include <string>
#include <vector>

#include "jet/field.h"
#include "sql/ast.h"

namespace jet::sql {

// The current row of each source of a statement: rows[source] points at that source's values,
// or is null for the missing side of an outer join (its columns read as Null).
struct RowContext {
  const jet::Value* const* rows = nullptr;
  const jet::Value* aggregates = nullptr;  // values of the statement's aggregates, by slot
};

jet::Value Evaluate(const Expr& e, const RowContext& ctx);

// True when the value counts as true in a WHERE or ON: not Null and not zero.
inline bool IsTrue(const jet::Value& v) { return !v.is_null() && v.AsBool(); }

// Jet's "=" and "<" for two non-null values: negative, zero or positive. Throws 3464 when the
// kinds cannot be compared (text against a number).
int CompareValues(const jet::Value& a, const jet::Value& b);

// Three-valued comparison: Null when either side is Null.
jet::Value CompareOp(Op op, const jet::Value& a, const jet::Value& b);

// LIKE of a text against a pattern, case ignored.
bool Like(std::string_view text, std::string_view pattern);

// The key under which "=" finds a value equal: equal keys exactly when CompareValues gives 0.
// Numbers (and Yes/No and dates) share one kind of key; texts another.
std::string EqualityKey(const jet::Value& v);

// The key by which ORDER BY sorts a value ascending: Null first, then numbers, then texts.
std::string OrderKey(const jet::Value& v);

// Converts a value for storing in a column of `type` (and `size` characters for text).
// Throws 3464 when the value does not convert, 3163 when a text is too long, 6 "Overflow" when a
// number does not fit.
jet::Value CoerceTo(const jet::Value& v, jet::Type type, int size, const std::string& column);

// True when the expression tree holds an aggregate function (Count, Sum, Min, Max, Avg, First, Last).
bool IsAggregateName(const std::string& upper_name);

[[noreturn]] void TypeMismatch();

}  // namespace jet::sql
