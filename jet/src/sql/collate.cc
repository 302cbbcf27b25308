// General sort order: weights of characters and sort keys.
#include "sql/collate.h"

#include <cstdint>

namespace jet::sql {

namespace {

// First-level weights by class. Each weight is written as three bytes, so 0 stays free for
// the separator between the levels.
constexpr uint32_t kControl = 0x000002;
constexpr uint32_t kBlank = 0x000010;
constexpr uint32_t kPunct = 0x000020;  // + ASCII code
constexpr uint32_t kDigit = 0x000100;  // + digit
constexpr uint32_t kLatin = 0x000200;  // + letter index
constexpr uint32_t kCyril = 0x000300;  // + letter index
// Code points end at 0x10FFFF, so the largest weight is 0x110FFF and still fits three bytes, while
// the smallest lies above the last Cyrillic weight, 0x38F.
constexpr uint32_t kOther = 0x001000;  // + code point

// Russian alphabet in order, Ё left out (it sorts as Е at the first level).
constexpr char16_t kRussian[] = u"абвгдежзийклмнопрстуфхцчшщъыьэюя";

// Latin-1 letters U+00C0..U+00FF: base letter and accent class (0 marks a non-letter).
struct Fold {
  char base;
  uint8_t accent;
};
// Indexed by code point minus 0xC0. Weigh lowers the character first, so of the first four rows
// only 0xD7 and 0xDF are ever read.
constexpr Fold kLatin1[64] = {
    {'a', 1},  {'a', 2}, {'a', 3}, {'a', 4}, {'a', 5}, {'a', 6}, {'a', 7},  {'c', 8},   // C0-C7
    {'e', 1},  {'e', 2}, {'e', 3}, {'e', 5}, {'i', 1}, {'i', 2}, {'i', 3},  {'i', 5},   // C8-CF
    {'d', 9},  {'n', 4}, {'o', 1}, {'o', 2}, {'o', 3}, {'o', 4}, {'o', 5},  {0, 0},     // D0-D7
    {'o', 10}, {'u', 1}, {'u', 2}, {'u', 3}, {'u', 5}, {'y', 2}, {'t', 11}, {'s', 12},  // D8-DF
    {'a', 1},  {'a', 2}, {'a', 3}, {'a', 4}, {'a', 5}, {'a', 6}, {'a', 7},  {'c', 8},   // E0-E7
    {'e', 1},  {'e', 2}, {'e', 3}, {'e', 5}, {'i', 1}, {'i', 2}, {'i', 3},  {'i', 5},   // E8-EF
    {'d', 9},  {'n', 4}, {'o', 1}, {'o', 2}, {'o', 3}, {'o', 4}, {'o', 5},  {0, 0},     // F0-F7
    {'o', 10}, {'u', 1}, {'u', 2}, {'u', 3}, {'u', 5}, {'y', 2}, {'t', 11}, {'y', 5},   // F8-FF
};

// Each case pair has the same UTF-8 length, so MapCase keeps the byte length of the text. ß (0xDF)
// is left alone, having no capital in Latin-1.
char32_t Lower(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  return c;
}

// Stops at 0xFE because the capital of ÿ (0xFF) lies outside Latin-1.
char32_t Upper(char32_t c) {
  if (c >= 'a' && c <= 'z') return c - 32;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
  if (c >= 0x430 && c <= 0x44F) return c - 32;
  if (c >= 0x450 && c <= 0x45F) return c - 80;
  return c;
}

// First- and second-level weight of one character.
void Weigh(char32_t c, uint32_t* primary, uint8_t* secondary) {
  *secondary = 0;
  // Lowering here removes case from both levels: 'A' and 'a' both weigh 0x200 with accent 0.
  c = Lower(c);
  if (c < 0x20 || c == 0x7F) {
    *primary = kControl;
  } else if (c == ' ') {
    *primary = kBlank;
  } else if (c >= '0' && c <= '9') {
    *primary = kDigit + (c - '0');
  } else if (c >= 'a' && c <= 'z') {
    *primary = kLatin + (c - 'a') * 2;
  } else if (c < 0x80) {
    *primary = kPunct + c;
  } else if (c >= 0xC0 && c <= 0xFF && kLatin1[c - 0xC0].base) {
    *primary = kLatin + (kLatin1[c - 0xC0].base - 'a') * 2;
    *secondary = kLatin1[c - 0xC0].accent;
  } else if (c == 0x451) {  // ё
    *primary = kCyril + 5 * 2;
    *secondary = 1;
  } else if (c >= 0x430 && c <= 0x44F) {
    // The index in kRussian is doubled: е is at 5 and weighs 0x30A, the same as ё above, which
    // differs only at the second level.
    uint32_t i = 0;
    while (kRussian[i] && kRussian[i] != c) ++i;
    *primary = kCyril + i * 2;
  } else if (c >= 0x450 && c <= 0x45F) {  // other Cyrillic letters after the Russian ones
    *primary = kCyril + 0x80 + (c - 0x450);
  } else {
    *primary = kOther + c;
  }
}

}  // namespace

// Needs `*pos` below s.size(). At least one byte is always consumed, so loops over a text end
// whatever it holds.
char32_t NextChar(std::string_view s, size_t* pos) {
  const auto b = static_cast<unsigned char>(s[*pos]);
  // Gives the six payload bits of the byte at offset k, or -1 when the text ends first or the byte
  // is no continuation byte.
  auto cont = [&](size_t k) -> int {
    if (*pos + k >= s.size()) return -1;
    const auto x = static_cast<unsigned char>(s[*pos + k]);
    return (x & 0xC0) == 0x80 ? (x & 0x3F) : -1;
  };
  if (b < 0x80) {
    ++*pos;
    return b;
  }
  if ((b & 0xE0) == 0xC0) {
    const int c1 = cont(1);
    // Lead bytes 0xC0 and 0xC1 could only spell ASCII in two bytes, an overlong form that UTF-8
    // forbids.
    if (c1 >= 0 && b >= 0xC2) {
      *pos += 2;
      return (static_cast<char32_t>(b & 0x1F) << 6) | c1;
    }
  } else if ((b & 0xF0) == 0xE0) {
    const int c1 = cont(1), c2 = c1 >= 0 ? cont(2) : -1;
    if (c2 >= 0) {
      // E2 82 AC gives 0x2000 | 0x80 | 0x2C = 0x20AC. A result below 0x800 is overlong and is
      // treated as malformed.
      const char32_t c = (static_cast<char32_t>(b & 0x0F) << 12) | (c1 << 6) | c2;
      if (c >= 0x800) {
        *pos += 3;
        return c;
      }
    }
  } else if ((b & 0xF8) == 0xF0) {
    const int c1 = cont(1), c2 = c1 >= 0 ? cont(2) : -1, c3 = c2 >= 0 ? cont(3) : -1;
    if (c3 >= 0) {
      const char32_t c = (static_cast<char32_t>(b & 0x07) << 18) | (c1 << 12) | (c2 << 6) | c3;
      if (c >= 0x10000 && c <= 0x10FFFF) {
        *pos += 4;
        return c;
      }
    }
  }
  // Only the one byte is skipped, so a valid character right after a broken lead byte is still
  // read. Here b is at least 0x80, which puts the result in 0xDC80..0xDCFF, the range MapCase
  // tests for.
  ++*pos;
  return 0xDC00 + b;
}

void AppendUtf8(std::string* out, char32_t c) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// "e" gives 00 02 08 and "é" gives 00 02 08 00 00 00 02, so the plain letter is a prefix of the
// accented one and sorts first.
std::string SortKey(std::string_view s) {
  std::string key;
  // An upper bound: a character takes at least one byte of input and gives three bytes of first
  // level and one of second.
  key.reserve(s.size() * 4 + 3);
  std::string second;
  bool any_second = false;
  for (size_t pos = 0; pos < s.size();) {
    uint32_t p;
    uint8_t sec;
    Weigh(NextChar(s, &pos), &p, &sec);
    key.push_back(static_cast<char>(p >> 16));
    key.push_back(static_cast<char>(p >> 8));
    key.push_back(static_cast<char>(p));
    second.push_back(static_cast<char>(sec));
    any_second |= sec != 0;
  }
  if (any_second) {
    // The zero weight is below any real one, so a longer text still sorts after its prefix: "é"
    // stays before "ea". A key without accents omits this part, which orders the same.
    key.append(3, '\0');
    key += second;
  }
  return key;
}

// Must agree with SortKey on every pair, as the two are used for the same order.
int CompareText(std::string_view a, std::string_view b) {
  // First level character by character; the second level only on a tie.
  size_t i = 0, j = 0;
  int second = 0;
  while (i < a.size() && j < b.size()) {
    const auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[j]);
    if (ca < 0x80 && cb < 0x80) {  // the common case: two ASCII characters
      ++i;
      ++j;
      if (ca == cb) continue;
      uint32_t pa, pb;
      uint8_t sa, sb;
      Weigh(ca, &pa, &sa);
      Weigh(cb, &pb, &sb);
      if (pa != pb) return pa < pb ? -1 : 1;
      // Different ASCII characters of equal weight, such as 'A' and 'a', have no accent, so there
      // is no second-level difference to note.
      continue;
    }
    uint32_t pa, pb;
    uint8_t sa, sb;
    Weigh(NextChar(a, &i), &pa, &sa);
    Weigh(NextChar(b, &j), &pb, &sb);
    if (pa != pb) return pa < pb ? -1 : 1;
    // Only the first accent difference counts, as in a bytewise comparison of the keys' second
    // parts.
    if (second == 0 && sa != sb) second = sa < sb ? -1 : 1;
  }
  // Length is part of the first level, so it decides before any accent difference.
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return second;
}

namespace {

// Maps every character of `s` through `map`; bytes that are not UTF-8 pass through as they are.
template <typename Map>
std::string MapCase(std::string_view s, Map map) {
  std::string out;
  out.reserve(s.size());
  for (size_t pos = 0; pos < s.size();) {
    // Remembered so that a malformed byte can be copied from the input; AppendUtf8 would turn its
    // 0xDCxx code into three bytes.
    const size_t start = pos;
    const char32_t c = NextChar(s, &pos);
    if (c >= 0xDC80 && c <= 0xDCFF)
      out.append(s.substr(start, pos - start));
    else
      AppendUtf8(&out, map(c));
  }
  return out;
}

}  // namespace

std::string LowerCase(std::string_view s) {
  return MapCase(s, [](char32_t c) { return Lower(c); });
}

std::string UpperCase(std::string_view s) {
  return MapCase(s, [](char32_t c) { return Upper(c); });
}

}  // namespace jet::sql
