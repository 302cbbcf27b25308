// The table of DAO numbers and texts, and the one way to raise them.
#include "jet/status.h"

#include <algorithm>

namespace jet {

namespace {

// ErrorText searches these rows by halving, so they must stand in ascending order of their Dao
// value, with no value twice. A row put in at the wrong place still compiles, but the search may
// then miss it or its neighbours. The places '{1}', '{2}' stand for the arguments of Raise in the
// order the callers pass them, so changing a text's places means checking its callers. Quotes
// around a name belong to the text; callers pass the bare name.
constexpr ErrorEntry kTable[] = {
    {Dao::kInvalidCall, "Invalid procedure call or argument"},
    {Dao::kNumericOverflow, "Overflow"},
    {Dao::kDivisionByZero, "Division by zero"},
    {Dao::kInvalidPattern, "Invalid pattern string"},
    {Dao::kInvalidUseOfNull, "Invalid use of Null"},
    {Dao::kInvalidArgument, "Invalid argument."},
    {Dao::kTableExists, "Table '{1}' already exists."},
    {Dao::kNoEdit, "Update or CancelUpdate without AddNew or Edit."},
    {Dao::kNoCurrentRecord, "No current record."},
    {Dao::kDuplicateKey,
     "The changes you requested to the table were not successful because they would create "
     "duplicate values in the index, primary key, or relationship. Change the data in the "
     "field or fields that contain duplicate data, remove the index, or redefine the index to "
     "permit duplicate entries and try again."},
    {Dao::kFileNotFound, "Couldn't find file '{1}'."},
    {Dao::kReadOnly, "Cannot update. Database or object is read-only."},
    {Dao::kNoWorkgroup,
     "Can't start your application. The workgroup information file is missing or opened "
     "exclusively by another user."},
    {Dao::kBadAccount, "Not a valid account name or password."},
    {Dao::kBadPassword, "Not a valid password."},
    {Dao::kNoPermission,
     "You do not have the necessary permissions to use the '{1}' object. Have your system "
     "administrator or the person who created this object establish the appropriate "
     "permissions for you."},
    {Dao::kNoTransaction,
     "You tried to commit or rollback a transaction without first beginning a transaction."},
    {Dao::kDiskFull, "System resource exceeded."},
    {Dao::kDiskIo, "Disk or network error."},
    {Dao::kRecordTooLarge, "Record is too large."},
    {Dao::kCorrupt,
     "Cannot open database '{1}'. It may not be a database that your application recognizes, "
     "or the file may be corrupt."},
    {Dao::kNoAccess,
     "The Microsoft Jet database engine cannot open the file '{1}'. It is already opened "
     "exclusively by another user, or you need permission to view its data."},
    {Dao::kNullInIndex, "Index or primary key cannot contain a Null value."},
    {Dao::kTooFewParameters, "Too few parameters. Expected {1}."},
    {Dao::kSelectNotExecutable, "Cannot execute a select query."},
    {Dao::kNoInputTable, "Query input must contain at least one table or query."},
    {Dao::kUnknownField,
     "The Microsoft Jet database engine does not recognize '{1}' as a valid field name or "
     "expression."},
    {Dao::kSyntax, "{1} in query expression '{2}'."},
    {Dao::kExpressionSyntax, "Syntax error (missing operator) in expression."},
    {Dao::kNoSuchTable,
     "The Microsoft Jet database engine cannot find the input table or query '{1}'. Make sure "
     "it exists and that its name is spelled correctly."},
    {Dao::kAmbiguous,
     "The specified field '{1}' could refer to more than one table listed in the FROM clause "
     "of your SQL statement."},
    {Dao::kUndefinedFunction, "Undefined function '{1}' in expression."},
    {Dao::kAggregateNotAllowed, "Cannot have aggregate function in {1} ({2})."},
    {Dao::kNotInAggregate,
     "You tried to execute a query that does not include the specified expression '{1}' as "
     "part of an aggregate function."},
    {Dao::kInvalidName,
     "'{1}' isn't a valid name. Make sure that it doesn't include invalid characters or "
     "punctuation and that it isn't too long."},
    {Dao::kInsertUnknownField,
     "The INSERT INTO statement contains the following unknown field name: '{1}'. Make sure "
     "you have typed the name correctly, and try the operation again."},
    {Dao::kInvalidStatement,
     "Invalid SQL statement; expected 'DELETE', 'INSERT', 'PROCEDURE', 'SELECT', or 'UPDATE'."},
    {Dao::kFromSyntax, "Syntax error in FROM clause."},
    {Dao::kInsertSyntax, "Syntax error in INSERT INTO statement."},
    {Dao::kOrderBySyntax, "Syntax error in ORDER BY clause."},
    {Dao::kSelectSyntax,
     "The SELECT statement includes a reserved word or an argument name that is misspelled or "
     "missing, or the punctuation is incorrect."},
    {Dao::kUpdateSyntax, "Syntax error in UPDATE statement."},
    {Dao::kFieldTooSmall,
     "The field is too small to accept the amount of data you attempted to add. Try inserting "
     "or pasting less data."},
    {Dao::kCantUpdate, "Field cannot be updated."},
    {Dao::kRecordDeleted, "Record is deleted."},
    {Dao::kNoUniqueIndex, "No unique index found for the referenced field of the primary table."},
    {Dao::kFieldExists, "Field '{1}' already exists in table '{2}'."},
    {Dao::kRelatedRecords,
     "The record cannot be deleted or changed because table '{1}' includes related records."},
    {Dao::kRelatedRequired,
     "You cannot add or change a record because a related record is required in table '{1}'."},
    {Dao::kDatabaseExists, "Database already exists."},
    {Dao::kInvalidOperation, "Invalid operation."},
    {Dao::kNotSupported, "Operation is not supported for this type of object."},
    {Dao::kBadFieldType, "Invalid field data type."},
    {Dao::kLocked, "Couldn't update; currently locked by user '{1}' on machine '{2}'."},
    {Dao::kItemNotFound, "Item not found in this collection."},
    {Dao::kPrimaryKeyExists, "Primary key already exists."},
    {Dao::kIndexExists, "Index already exists."},
    {Dao::kConstraintSyntax, "Syntax error in CONSTRAINT clause."},
    {Dao::kTableSyntax, "Syntax error in CREATE TABLE statement."},
    {Dao::kIndexSyntax, "Syntax error in CREATE INDEX statement."},
    {Dao::kAlterSyntax, "Syntax error in ALTER TABLE statement."},
    {Dao::kDropSyntax, "Syntax error in DROP TABLE or DROP INDEX."},
    {Dao::kFieldInRelationship, "Cannot delete this field. It is part of one or more relationships."},
    {Dao::kNullRequired,
     "The field '{1}' cannot contain a Null value because the Required property for this "
     "field is set to True. Enter a value in this field."},
    {Dao::kZeroLength, "Field '{1}' cannot be a zero-length string."},
    {Dao::kUnrecognizedFormat, "Unrecognized database format '{1}'."},
    {Dao::kValueCountMismatch, "Number of query values and destination fields are not the same."},
    {Dao::kFieldOverflow, "Numeric field overflow."},
    {Dao::kQueryTooComplex, "Query is too complex."},
    {Dao::kRelationNoFields, "Cannot append a relation with no fields defined."},
    {Dao::kNameExists, "Cannot append. An object with that name already exists in the collection."},
    {Dao::kRelationMismatch, "Relationship must be on the same number of fields with the same data types."},
    {Dao::kObjectInvalid, "Object invalid or no longer set."},
    {Dao::kConversion, "Data type conversion error."},
    {Dao::kCancelled, "This action was cancelled by an associated object."},
    {Dao::kDataType, "Data type mismatch in criteria expression."},
    {Dao::kTableTwice, "The table '{1}' appears twice in the FROM clause; give one of them another name."},
    {Dao::kTypeMismatch, "Type mismatch in expression."},
};

}  // namespace

// Lends the rows themselves, not a copy. The array is static, so the span stays valid for the
// whole run, and the places in the texts are still unfilled.
std::span<const ErrorEntry> ErrorTable() { return kTable; }

// Copies the row's text one character at a time and puts an argument in where a place stands:
// kTooFewParameters with the argument "2" gives "Too few parameters. Expected 2." An unknown
// number or a wrong count of arguments raises no error here, so the error being reported is not
// replaced by another.
std::string ErrorText(Dao number, std::initializer_list<std::string_view> args) {
  const auto* e = std::lower_bound(std::begin(kTable), std::end(kTable), number,
                                   [](const ErrorEntry& a, Dao n) { return a.number < n; });
  // lower_bound stops at the first row not below the number, which is a different row when the
  // number is absent and the end when it is above them all. The end must be tested first, as there
  // is no row to read there. A number without a row gives the word Error and its integer value,
  // and the arguments are dropped.
  if (e == std::end(kTable) || e->number != number)
    return "Error " + std::to_string(static_cast<int>(number));
  std::string out;
  // Only the table's text is scanned, not what is put into it: an argument that itself holds "{2}"
  // comes out unchanged.
  for (const char* p = e->text; *p; ++p) {
    // A place is a brace, one digit from 1 to 9 and a closing brace; "{0}" or "{10}" is copied as
    // plain text. The tests stop at the first that fails, so a brace near the end of the text does
    // not lead to a read past its closing zero.
    if (p[0] == '{' && p[1] >= '1' && p[1] <= '9' && p[2] == '}') {
      const size_t i = static_cast<size_t>(p[1] - '1');
      // Places count from 1 and arguments from 0, so "{2}" takes the argument at offset 1. A place
      // without an argument is left empty.
      if (i < args.size()) out += *(args.begin() + i);
      // Two steps here and one from the loop pass the three characters of the place.
      p += 2;
      continue;
    }
    out += *p;
  }
  return out;
}

// Does not return: it leaves by throwing. The arguments are views and need to live only until
// ErrorText has copied them. The detail travels beside the text, not in it, so a caller can name a
// table or index there when the row has no place for one, as with kDuplicateKey and kIndexExists.
void Raise(Dao number, std::initializer_list<std::string_view> args, std::string detail) {
  throw Error(number, ErrorText(number, args), std::move(detail));
}

}  // namespace jet
