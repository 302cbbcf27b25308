// Values and fields of the engine.
//
// A jet::Value is one cell: Null, or a Yes/No, a whole number, a floating number, a currency
// amount, a date (days since 30 December 1899, the fraction being the time of day), a decimal
// number exactly as stored, a text in UTF-8, or bytes. The SQL evaluator, the record sets, the
// reader and the writer all speak it.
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

// A Decimal as Jet stores it: the magnitude as an unsigned integer (hi:lo; Jet's 28 digits fit
// in its low 96 bits, a file's other bits are kept as found), a sign and the number of digits
// after the point (0-28 as Jet writes them). 1.50 is {false, 2, 0, 150}.
struct Decimal {
  bool negative = false;
  uint8_t scale = 0;
  uint64_t hi = 0, lo = 0;
  bool operator==(const Decimal&) const = default;
};

class Value {
 public:
  enum class Kind : uint8_t { kNull, kBool, kInt, kDouble, kCurrency, kDate, kDecimal, kText, kBinary };

  Value() = default;  // Null
  static Value Null() { return Value(); }
  static Value Bool(bool b) { return Value(Kind::kBool, b ? 1 : 0, 0.0); }
  static Value Int(int64_t i) { return Value(Kind::kInt, i, 0.0); }
  static Value Double(double d) { return Value(Kind::kDouble, 0, d); }
  // `scaled` is the amount × 10,000.
  static Value Currency(int64_t scaled) { return Value(Kind::kCurrency, scaled, 0.0); }
  static Value Date(double days) { return Value(Kind::kDate, 0, days); }
  // A zero magnitude is never negative.
  static Value Decimal(const jet::Decimal& d) {
    Value v(Kind::kDecimal, static_cast<int64_t>(d.lo), 0.0);
    v.hi_ = d.hi;
    v.scale_ = d.scale;
    v.negative_ = d.negative && (d.hi != 0 || d.lo != 0);
    return v;
  }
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
           kind_ == Kind::kCurrency || kind_ == Kind::kDate || kind_ == Kind::kDecimal;
  }
  bool is_text() const noexcept { return kind_ == Kind::kText; }

  // Conversions as Jet makes them. A Null gives false, 0, 0.0 or "". Yes is -1 as a number.
  // AsInt rounds half to even, as the engine's integer conversion does; a text that does not
  // read as a number gives 0 (callers that must refuse it test first with Value::ParseNumber).
  // A Decimal converts exactly to AsInt and AsCurrency (rounded half to even), to AsDouble to
  // the nearest double.
  bool AsBool() const noexcept;
  int64_t AsInt() const noexcept;
  double AsDouble() const noexcept;
  // The amount × 10,000: exact for Currency, Decimal and whole numbers; other kinds through
  // AsDouble, rounded to the nearest 1/10,000 (0 outside Currency's range).
  int64_t AsCurrency() const noexcept;
  // Text and bytes as stored; numbers and dates in the engine's own short forms
  // ("12", "1.5", "True", "5/8/1999 10:30:00"); a Decimal exactly, without trailing zeros of
  // its fraction ("-12.34" for -12.340).
  std::string AsText() const;
  // The text or bytes of a kText or kBinary value ("" for the other kinds).
  const std::string& text() const noexcept { return text_ ? *text_ : Empty(); }
  // The stored form of a kDecimal value (zero for the other kinds).
  jet::Decimal decimal() const noexcept {
    if (kind_ != Kind::kDecimal) return {};
    return jet::Decimal{negative_, scale_, hi_, static_cast<uint64_t>(i_)};
  }

  // Reads a decimal number as the engine reads one from a text: blanks around it are allowed.
  // Returns false when the text is not a number.
  static bool ParseNumber(const std::string& text, double* out);

  // Exact equality of kind and contents (not Jet's "=": that is sql::Compare). A Decimal equals
  // only one of the same scale (1.5 is not 1.50 here).
  bool operator==(const Value& other) const noexcept;

 private:
  Value(Kind kind, int64_t i, double d) : kind_(kind), i_(i), d_(d) {}

  static const std::string& Empty() noexcept {
    static const std::string kEmpty;
    return kEmpty;
  }

  Kind kind_ = Kind::kNull;
  bool negative_ = false;  // kDecimal
  uint8_t scale_ = 0;      // kDecimal
  int64_t i_ = 0;          // kDecimal: the magnitude's low 64 bits
  union {
    double d_ = 0.0;
    uint64_t hi_;  // kDecimal: the magnitude's high 64 bits
  };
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
