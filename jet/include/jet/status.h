// The one error type of the engine, and the one table of its DAO numbers and texts.
//
// Every failure of the engine is thrown as a jet::Error. It carries the DAO error number and the
// description the programs show ("Фатальная ошибка " + number + ": " + description), and a detail
// for diagnostics (which file, page, table or column). Descriptions are English, as DAO's are.
// Each number has one text, kept in ErrorTable(); "{1}", "{2}"... in a text are filled from
// the arguments given to Raise or ErrorText. Code raises errors with Raise, never with a number
// or a text of its own.
//
// Thread and process safety: plain value types and a constant table.
#pragma once

#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace jet {

// The DAO error numbers the engine raises.
enum class Dao : int {
  kInvalidCall = 5,
  kNumericOverflow = 6,
  kDivisionByZero = 11,
  kInvalidPattern = 93,
  kInvalidUseOfNull = 94,
  kInvalidArgument = 3001,
  kTableExists = 3010,
  kNoEdit = 3020,
  kNoCurrentRecord = 3021,
  kDuplicateKey = 3022,
  kFileNotFound = 3024,
  kReadOnly = 3027,
  kNoWorkgroup = 3028,
  kBadAccount = 3029,
  kBadPassword = 3031,
  kNoPermission = 3033,
  kNoTransaction = 3034,
  kDiskFull = 3035,
  kDiskIo = 3043,
  kRecordTooLarge = 3047,
  kCorrupt = 3049,
  kNoAccess = 3051,
  kNullInIndex = 3058,
  kTooFewParameters = 3061,
  kSelectNotExecutable = 3065,
  kNoInputTable = 3067,
  kUnknownField = 3070,
  kSyntax = 3075,
  kExpressionSyntax = 3077,
  kNoSuchTable = 3078,
  kAmbiguous = 3079,
  kUndefinedFunction = 3085,
  kAggregateNotAllowed = 3096,
  kNotInAggregate = 3122,
  kInvalidName = 3125,
  kInsertUnknownField = 3127,
  kInvalidStatement = 3129,
  kFromSyntax = 3131,
  kInsertSyntax = 3134,
  kOrderBySyntax = 3138,
  kSelectSyntax = 3141,
  kUpdateSyntax = 3144,
  kFieldTooSmall = 3163,
  kCantUpdate = 3164,
  kRecordDeleted = 3167,
  kNoUniqueIndex = 3173,
  kFieldExists = 3191,
  kRelatedRecords = 3200,
  kRelatedRequired = 3201,
  kDatabaseExists = 3204,
  kInvalidOperation = 3219,
  kNotSupported = 3251,
  kBadFieldType = 3259,
  kLocked = 3260,
  kItemNotFound = 3265,
  kPrimaryKeyExists = 3283,
  kIndexExists = 3284,
  kConstraintSyntax = 3289,
  kTableSyntax = 3290,
  kIndexSyntax = 3291,
  kAlterSyntax = 3293,
  kDropSyntax = 3295,
  kFieldInRelationship = 3303,
  kNullRequired = 3314,
  kZeroLength = 3315,
  kUnrecognizedFormat = 3343,
  kValueCountMismatch = 3346,
  kFieldOverflow = 3349,
  kQueryTooComplex = 3360,
  kRelationNoFields = 3366,
  kNameExists = 3367,
  kRelationMismatch = 3368,
  kObjectInvalid = 3420,
  kConversion = 3421,
  kCancelled = 3426,
  kDataType = 3464,
  kTableTwice = 3506,
  kTypeMismatch = 3615,
};

class Error : public std::runtime_error {
 public:
  // `description` is the text shown to the user; `detail` says where (may be empty).
  Error(Dao number, std::string description, std::string detail = {})
      : std::runtime_error(detail.empty() ? description : description + " [" + detail + "]"),
        number_(static_cast<int>(number)),
        description_(std::move(description)),
        detail_(std::move(detail)) {}

  int number() const noexcept { return number_; }
  const std::string& description() const noexcept { return description_; }
  const std::string& detail() const noexcept { return detail_; }

 private:
  int number_;
  std::string description_;
  std::string detail_;
};

struct ErrorEntry {
  Dao number;
  const char* text;  // with "{1}", "{2}"... where the arguments go
};

// Every number the engine raises with its text, in number order.
std::span<const ErrorEntry> ErrorTable();

// The text of `number` with its arguments filled in. A number missing from the table gives
// "Error <number>".
std::string ErrorText(Dao number, std::initializer_list<std::string_view> args = {});

// Throws the Error of `number` with its text (arguments filled in) and `detail`.
[[noreturn]] void Raise(Dao number, std::initializer_list<std::string_view> args = {},
                        std::string detail = {});

// A file that is not a sound Jet database, naming the damaged place ("page 17: row 3 ends past
// the page"). Raised by every decode check of the reader and the writer.
[[noreturn]] inline void ThrowCorrupt(const std::string& file, const std::string& where) {
  Raise(Dao::kCorrupt, {file}, where);
}

}  // namespace jet
