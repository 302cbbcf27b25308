// The one error type of the engine.
//
// Every failure of the engine is thrown as a jet::Error. It carries the DAO error number and the
// description the programs show ("Фатальная ошибка " + number + ": " + description), and a detail
// for diagnostics (which file, page, table or column). Descriptions are English, as DAO's are.
//
// Thread and process safety: plain value type.
#pragma once

#include <stdexcept>
#include <string>

namespace jet {

// DAO error numbers the engine raises.
enum class Dao : int {
  kNoCurrentRecord = 3021,     // "No current record."
  kDuplicateKey = 3022,        // duplicate value in a unique index
  kFileNotFound = 3024,        // "Couldn't find file '<name>'."
  kReadOnly = 3027,            // "Cannot update. Database or object is read-only."
  kBadAccount = 3029,          // "Not a valid account name or password."
  kBadPassword = 3031,         // "Not a valid password."
  kNoPermission = 3033,        // "You do not have the necessary permissions to use the '<name>' object."
  kUnrecognizedFormat = 3343,  // "Unrecognized database format '<name>'."
  kCorrupt = 3049,             // "Cannot open database '<name>'. It may not be a database ... or it may be corrupt."
  kDiskIo = 3043,              // "Disk or network error."
  kDiskFull = 3035,            // system resource exceeded
  kNoSuchTable = 3078,         // "The Microsoft Jet database engine cannot find the input table or query '<name>'."
  kSyntax = 3075,              // "Syntax error ... in query expression '<expr>'."
  kTooFewParameters = 3061,    // "Too few parameters. Expected <n>."
  kItemNotFound = 3265,        // "Item not found in this collection."
  kRelatedRequired = 3201,     // "You cannot add or change a record because a related record is required in table '<name>'."
  kNotSupported = 3251,        // "Operation is not supported for this type of object."
  kLocked = 3260,              // "Couldn't update; currently locked by user ..."
  kDataType = 3464,            // "Data type mismatch in criteria expression."
  kFieldTooSmall = 3163,       // "The field is too small to accept the amount of data you attempted to add."
  kNumericOverflow = 6,        // "Overflow"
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

// A file that is not a sound Jet database, naming the damaged place ("page 17: row 3 ends past
// the page"). Raised by every decode check of the reader.
[[noreturn]] inline void ThrowCorrupt(const std::string& file, const std::string& where) {
  throw Error(Dao::kCorrupt,
              "Cannot open database '" + file +
                  "'. It may not be a database that your application recognizes, or the file may be corrupt.",
              where);
}

}  // namespace jet
