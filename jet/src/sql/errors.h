// The SQL layer's errors, each with the DAO number and text the engine gives.
#pragma once

#include <string>

#include "jet/status.h"

namespace jet::sql {

// DAO numbers beyond those every layer shares (jet/status.h).
enum : int {
  kInvalidStatement =
      3129,  // "Invalid SQL statement; expected 'DELETE', 'INSERT', 'PROCEDURE', 'SELECT', or 'UPDATE'."
  kFromSyntax = 3131,     // "Syntax error in FROM clause."
  kInsertSyntax = 3134,   // "Syntax error in INSERT INTO statement."
  kOrderBySyntax = 3138,  // "Syntax error in ORDER BY clause."
  kSelectSyntax = 3141,   // "The SELECT statement includes a reserved word ..."
  kUpdateSyntax = 3144,   // "Syntax error in UPDATE statement."
  kUnknownField = 3070,   // "The Microsoft Jet database engine does not recognize '<name>' as a valid field
                          // name or expression."
  kTableSyntax = 3290,    // "Syntax error in CREATE TABLE statement."
  kIndexSyntax = 3291,    // "Syntax error in CREATE INDEX statement."
  kAlterSyntax = 3293,    // "Syntax error in ALTER TABLE statement."
  kDropSyntax = 3295,     // "Syntax error in DROP TABLE or DROP INDEX."
  kTableExists = 3010,    // "Table '<name>' already exists."
  kIndexExists = 3284,    // "Index already exists."
  kFieldExists = 3191,    // "Cannot define field more than once."
  kNoEdit = 3020,         // "Update or CancelUpdate without AddNew or Edit."
  kNullRequired = 3314,  // "The field '<name>' cannot contain a Null value because the Required property ..."
  kDivisionByZero = 11,  // "Division by zero"
  kInvalidUseOfNull = 94,  // "Invalid use of Null"
  kAmbiguous = 3079,   // "The specified field '<name>' could refer to more than one table listed in the FROM
                       // clause of your SQL statement."
  kCantUpdate = 3164,  // "Field cannot be updated."
  kWrongArgs = 3085,   // "Undefined function '<name>' in expression."
  kNotInAggregate = 3122,  // "You tried to execute a query that does not include the specified expression
                           // '<e>' as part of an aggregate function."
};

[[noreturn]] inline void Fail(int number, std::string description, std::string detail = {}) {
  throw Error(static_cast<Dao>(number), std::move(description), std::move(detail));
}

}  // namespace jet::sql
