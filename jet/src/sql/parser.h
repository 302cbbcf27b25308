// Parser of the engine's SQL dialect.
//
// Turns the text of a statement (SELECT, INSERT, UPDATE, DELETE, CREATE TABLE, CREATE INDEX,
// ALTER TABLE ... ALTER COLUMN, DROP TABLE/INDEX) or of a criteria expression (the WHERE-part
// that FindFirst takes) into a syntax tree. Names are kept as written; the binder resolves them
// against the tables without regard to letter case. Keywords are matched without regard to case.
//
// Failures throw jet::Error: 3075 "Syntax error (missing operator) in query expression '…'." for
// a bad expression, the clause's own number for a bad clause (3131 FROM, 3141 SELECT, 3144
// UPDATE, 3134 INSERT, 3290–3295 data definition), 3129 for an unknown statement. The detail
// names the byte offset.
//
// Callable from any thread: no shared state.
#pragma once

#include <string_view>

#include "sql/ast.h"

namespace jet::sql {

Statement ParseStatement(std::string_view text);
ExprPtr ParseExpression(std::string_view text);

}  // namespace jet::sql
