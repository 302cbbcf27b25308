// Values and fields of the engine.
//
// A jet::Value is one cell: Null, or a Yes/No, a whole number, a floating number, a currency
// amount, a date (days since 30 December 1899, the fraction being the time of day), a text in
// UTF-8, or bytes. The SQL evaluator, the record sets and the row codecs all speak it.
//
// A jet::Field is one column of a record set's current record, taken by name or by position
// from Recordset::Fields. It is a view: it must not outlive its record set, and its value
// follows the record set's current record.
//
// Thread and process safety: a Value is a plain value type; a Field belongs to the thread of
// its record set.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace jet {

// Column types, numbered as the table definitions store them.
enum class Type : uint8_t {
  kBoolean = 1,
  kByte = 2,
  kInteger = 3,   // 16-bit
  kLong = 4,      // 32-bit
  kCurrency = 5,  // 64-bit, scaled by 10,000
  kSingle = 6,
  kDouble = 7,
  kDate = 8,
  kBinary = 9,
  kText = 10,
  kOle = 11,
  kMemo = 12,
  kGuid = 15,
  kNumeric = 16,
};

// The name Jet's SQL gives a type ("LONG", "TEXT", ...).
const char* TypeName(Type type);

class Value {
 public:
  enum class Kind : uint8_t { kNull, kBool, kInt, kDouble, kCurrency, kDate, kText, kBinary };

  Value() = default;  // Null
  static Value Null() { return Value(); }
  static Value Bool(bool b) { return Value(Kind::kBool, b ? 1 : 0, 0.0); }
  static Value Int(int64_t i) { return Value(Kind::kInt, i, 0.0); }
  static Value Double(double d) { return Value(Kind::kDouble, 0, d); }
  // `scaled` is the amount × 10,000.
  static Value Currency(int64_t scaled) { return Value(Kind::kCurrency, scaled, 0.0); }
  static Value Date(double days) { return Value(Kind::kDate, 0, days); }
  static Value Text(std::string utf8) {
    Value v(Kind::kText, 0, 0.0);
    v.text_ = std::make_shared<const std::string>(std::move(utf8));
    return v;
  }
  static Value Binary(std::string bytes) {
    Value v(Kind::kBinary, 0, 0.0);
    v.text_ = std::make_shared<const std::string>(std::move(bytes));
    return v;
  }

  Kind kind() const noexcept { return kind_; }
  bool is_null() const noexcept { return kind_ == Kind::kNull; }
  bool is_numeric() const noexcept {
    return kind_ == Kind::kBool || kind_ == Kind::kInt || kind_ == Kind::kDouble ||
           kind_ == Kind::kCurrency || kind_ == Kind::kDate;
  }
  bool is_text() const noexcept { return kind_ == Kind::kText; }

  // Conversions as Jet makes them. A Null gives false, 0, 0.0 or "". Yes is -1 as a number.
  // AsInt rounds half to even, as the engine's integer conversion does; a text that does not
  // read as a number gives 0 (callers that must refuse it test first with Value::ParseNumber).
  bool AsBool() const noexcept;
  int64_t AsInt() const noexcept;
  double AsDouble() const noexcept;
  // The amount × 10,000: exact for Currency (and whole numbers); other kinds through AsDouble,
  // rounded to the nearest 1/10,000 (0 outside Currency's range).
  int64_t AsCurrency() const noexcept;
  // Text and bytes as stored; numbers and dates in the engine's own short forms
  // ("12", "1.5", "True", "5/8/1999 10:30:00").
  std::string AsText() const;
  // The text or bytes of a kText or kBinary value ("" for the other kinds).
  const std::string& text() const noexcept { return text_ ? *text_ : Empty(); }

  // Reads a decimal number as the engine reads one from a text: blanks around it are allowed.
  // Returns false when the text is not a number.
  static bool ParseNumber(const std::string& text, double* out);

  // Exact equality of kind and contents (not Jet's "=": that is sql::Compare).
  bool operator==(const Value& other) const noexcept {
    return kind_ == other.kind_ && i_ == other.i_ && (d_ == other.d_ || (d_ != d_ && other.d_ != other.d_)) &&
           text() == other.text();
  }

 private:
  Value(Kind kind, int64_t i, double d) : kind_(kind), i_(i), d_(d) {}

  static const std::string& Empty() noexcept {
    static const std::string kEmpty;
    return kEmpty;
  }

  Kind kind_ = Kind::kNull;
  int64_t i_ = 0;
  double d_ = 0.0;
  // Texts are shared between the copies of a value: a row copied from a table snapshot into a
  // result and on into a record set costs no copy of its texts. Values never change in place.
  std::shared_ptr<const std::string> text_;
};

// Formats a date value the way the engine's text conversion does: "m/d/yyyy", followed by
// " h:nn:ss" when the time of day is not midnight (a pure time prints "h:nn:ss" alone). A value
// outside the dates Jet holds (a damaged or foreign file) prints as its number.
std::string FormatDate(double days);

// Days since 30 December 1899 for a calendar date and time; false for an impossible date.
bool MakeDate(int year, int month, int day, int hour, int minute, int second, double* out);

// Whether `days` is a date Jet holds: from 1 January 100 to the end of 31 December 9999.
bool IsDateInRange(double days);

// Calendar parts of a date value. Throws Overflow (6) for a value outside IsDateInRange.
void SplitDate(double days, int* year, int* month, int* day, int* hour, int* minute, int* second);

class RecordsetImpl;

class Field {
 public:
  const std::string& Name() const;
  jet::Type Type() const;
  int Size() const;  // characters for text, bytes for the fixed types

  // The current record's value. Throws 3021 when the record set has no current record.
  const jet::Value& Value() const;
  // Sets the value in the edit buffer. Throws 3020 outside AddNew/Edit, 3027 on a read-only set.
  void SetValue(jet::Value v);

  Field(RecordsetImpl* owner, int index) : owner_(owner), index_(index) {}

 private:
  RecordsetImpl* owner_;
  int index_;
};

}  // namespace jet
