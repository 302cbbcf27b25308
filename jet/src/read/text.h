// Text conversions of the engine: UCS-2 and compressed Unicode (Jet 4), single-byte code pages
// (Jet 3, names and text in the database's code page) to UTF-8, and Unicode case folding for
// matching names without regard to case.
//
// Pure functions; callable from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace jet {

// Appends the UTF-8 form of code point `cp` (lone surrogates and values past U+10FFFF become
// U+FFFD).
void AppendUtf8(uint32_t cp, std::string& out);

// Appends little-endian UCS-2 / UTF-16 `bytes` (an odd last byte is dropped) as UTF-8.
void AppendUtf16Le(std::span<const uint8_t> bytes, std::string& out);

// Appends a Jet 4 text value: compressed Unicode when it starts with FF FE, else UTF-16LE.
void AppendJet4Text(std::span<const uint8_t> bytes, std::string& out);

// A single-byte code page as a table of 256 code points, built on first use: 1251 and 1252 are
// built in, other pages come from iconv; a page iconv does not know falls back to 1252.
class CodePage {
 public:
  explicit CodePage(int code_page = 1252) : number_(code_page) {}
  // The page asked for (number()) and the one in use after a fallback (effective()).
  int number() const { return number_; }
  int effective() const;
  void Append(std::span<const uint8_t> bytes, std::string& out) const;
  // Encodes UTF-8 `text` into the code page; characters it cannot hold become '?'.
  std::string Encode(std::string_view text) const;
  // The code point of byte `b`.
  uint32_t Decode(uint8_t b) const;

 private:
  void Build() const;

  int number_;
  mutable int effective_ = 0;  // 0 until the table is built
  mutable uint32_t table_[256] = {};
  mutable char utf8_[256][4] = {};         // each byte's UTF-8 form...
  mutable uint8_t utf8_length_[256] = {};  // ...and its length
};

// Decodes the UTF-8 character at `pos` (which is before the end) into a code point; a byte that
// does not start a well-formed character (a stray continuation byte, a truncated, overlong or
// surrogate form, a value past U+10FFFF) becomes U+FFFD and uses one byte. Returns the number of
// bytes used.
size_t DecodeUtf8(std::string_view text, size_t pos, uint32_t& cp);
// The forms of three and four bytes and the malformed ones (DecodeUtf8 takes one and two bytes
// itself).
size_t DecodeLongUtf8(std::string_view text, size_t pos, uint32_t& cp);

inline size_t DecodeUtf8(std::string_view text, size_t pos, uint32_t& cp) {
  const auto b0 = static_cast<uint8_t>(text[pos]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  // A lead byte C2-DF and a continuation byte: U+0080-U+07FF, never overlong.
  if (b0 >= 0xC2 && b0 <= 0xDF && pos + 1 < text.size()) {
    const auto b1 = static_cast<uint8_t>(text[pos + 1]);
    if ((b1 & 0xC0) == 0x80) {
      cp = static_cast<uint32_t>(b0 & 0x1F) << 6 | (b1 & 0x3F);
      return 2;
    }
  }
  return DecodeLongUtf8(text, pos, cp);
}

// The offset of the first byte of `text` that is not well-formed UTF-8, or npos when all is.
size_t FindInvalidUtf8(std::string_view text);

// The number of UTF-16 units of well-formed UTF-8 `text` (a character past U+FFFF takes two):
// the length Jet gives text, and the one its column sizes count.
size_t Utf16Length(std::string_view text);

// Encodes UTF-8 `text` as UTF-16LE (characters past U+FFFF as surrogate pairs).
std::string Utf8ToUtf16Le(std::string_view text);

// Simple case folding of one code point (Latin, Latin-1, Latin Extended-A, Greek, Cyrillic).
uint32_t FoldCase(uint32_t cp);

// `text` with every character case-folded, as UTF-8: two names are the same name when their
// folded forms are equal.
std::string FoldCaseUtf8(std::string_view text);

// Whether `a` and `b` name the same table, column, index or account: equal once case-folded, as
// FoldCaseUtf8 folds them (without allocating).
bool SameName(std::string_view a, std::string_view b);

}  // namespace jet
