/*
 * Converts text between UTF-8 and the stored forms: UTF-16LE, its compressed variant and
 * single-byte code pages; it also folds case. Decoders turn stored bytes into code points and hand
 * those beyond ASCII to AppendUtf8, while the other direction steps through UTF-8 with DecodeUtf8.
 * Malformed sequences are not reported: they become U+FFFD and the work goes on. A CodePage fills
 * its table once, when built, and both of its directions then read that table.
 */
#include "text.h"

#include <iconv.h>

#include <cstring>
#include <string>

namespace jet {

// Surrogate halves and values above 0x10FFFF have no UTF-8 form, so U+FFFD takes their place.
// U+20AC gives the three bytes E2 82 AC.
void AppendUtf8(uint32_t cp, std::string& out) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | cp >> 6));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | cp >> 12));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | cp >> 18));
    out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void AppendUtf16Le(std::span<const uint8_t> bytes, std::string& out) {
  // An odd last byte is left out.
  const size_t n = bytes.size() / 2;
  out.reserve(out.size() + n);
  for (size_t i = 0; i < n; ++i) {
    uint32_t u = static_cast<uint32_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    if (u < 0x80) {
      out.push_back(static_cast<char>(u));
      continue;
    }
    // A high half followed by a low half makes one character: D83D DE00 gives 0x10000 + 0xF400 +
    // 0x200 = 0x1F600. A half without its partner falls through to AppendUtf8 and becomes U+FFFD.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
      uint32_t lo = static_cast<uint32_t>(bytes[2 * i + 2] | bytes[2 * i + 3] << 8);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        AppendUtf8(0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00), out);
        ++i;
        continue;
      }
    }
    AppendUtf8(u, out);
  }
}

// Without the leading FF FE the bytes are plain UTF-16LE. With it, FF FE 41 00 14 04 00 42 gives
// 'A', then U+0414 after the first 00, then 'B' after the second.
void AppendJet4Text(std::span<const uint8_t> bytes, std::string& out) {
  if (bytes.size() < 2 || bytes[0] != 0xFF || bytes[1] != 0xFE) {
    AppendUtf16Le(bytes, out);
    return;
  }
  // Compressed: one byte a character until a 0x00 switches to two-byte units, and back.
  bool compressed = true;
  size_t i = 2;
  while (i < bytes.size()) {
    if (bytes[i] == 0x00) {
      compressed = !compressed;
      ++i;
      continue;
    }
    if (compressed) {
      AppendUtf8(bytes[i], out);
      ++i;
    } else {
      // One byte left over can't form a unit; without this exit the loop would stay at it forever.
      if (i + 1 >= bytes.size()) break;
      const size_t start = i;
      // A run of two-byte units up to the next toggle byte pair; surrogates handled by the UTF-16 path.
      while (i + 1 < bytes.size() && !(bytes[i] == 0x00)) i += 2;
      AppendUtf16Le(bytes.subspan(start, i - start), out);
    }
  }
}

namespace {

void FillFromIconv(int code_page, uint32_t* table, bool& ok) {
  const std::string name = "CP" + std::to_string(code_page);
  iconv_t cd = iconv_open("UTF-32LE", name.c_str());
  ok = cd != reinterpret_cast<iconv_t>(-1);
  if (!ok) return;
  for (int b = 0x80; b < 256; ++b) {
    char in = static_cast<char>(b);
    char outbuf[8];
    char* ip = &in;
    char* op = outbuf;
    size_t il = 1, ol = sizeof outbuf;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // One byte must give exactly one code point, using 4 of the 8 output bytes. A byte that is
    // undefined, or is only the first half of a two-byte character, gets U+FFFD.
    if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || ol != 4) {
      table[b] = 0xFFFD;
    } else {
      uint8_t u[4];
      std::memcpy(u, outbuf, 4);
      table[b] = static_cast<uint32_t>(u[0] | u[1] << 8 | u[2] << 16 | u[3] << 24);
    }
  }
  iconv_close(cd);
}

}  // namespace

// A page that iconv doesn't know falls back to 1252, and number_ changes with it, so it may differ
// from the number asked for.
CodePage::CodePage(int code_page) : number_(code_page) {
  for (uint32_t b = 0; b < 0x80; ++b) table_[b] = b;
  bool ok = false;
  FillFromIconv(code_page, table_, ok);
  if (!ok) {
    number_ = 1252;
    FillFromIconv(1252, table_, ok);
    if (!ok)
      for (uint32_t b = 0x80; b < 256; ++b) table_[b] = b;  // Latin-1 as the last resort
  }
}

void CodePage::Append(std::span<const uint8_t> bytes, std::string& out) const {
  out.reserve(out.size() + bytes.size());
  for (uint8_t b : bytes) {
    if (b < 0x80)
      out.push_back(static_cast<char>(b));
    else
      AppendUtf8(table_[b], out);
  }
}

std::string CodePage::Encode(std::string_view text) const {
  std::string out;
  for (size_t pos = 0; pos < text.size();) {
    uint32_t cp;
    pos += DecodeUtf8(text, pos, cp);
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
      continue;
    }
    char c = '?';
    // Reads the table backwards: the lowest byte that maps to the character wins, and a character
    // not found stays '?'. With 1252, U+20AC gives 0x80.
    for (int b = 0x80; b < 256; ++b)
      if (table_[b] == cp) {
        c = static_cast<char>(b);
        break;
      }
    out.push_back(c);
  }
  return out;
}

// pos must lie inside s. The result is the number of bytes used, at least 1, so the callers' loops
// advance; a bad sequence uses up only its first byte.
size_t DecodeUtf8(std::string_view s, size_t pos, uint32_t& cp) {
  const auto b0 = static_cast<uint8_t>(s[pos]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  int len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
  if (len == 0 || b0 > 0xF4 || pos + static_cast<size_t>(len) > s.size()) {
    cp = 0xFFFD;
    return 1;
  }
  // Keeps the 5, 4 or 3 value bits of the first byte for lengths 2, 3 and 4.
  uint32_t v = b0 & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<uint8_t>(s[pos + static_cast<size_t>(k)]);
    if ((b & 0xC0) != 0x80) {
      cp = 0xFFFD;
      return 1;
    }
    v = v << 6 | (b & 0x3F);
  }
  cp = v;
  return static_cast<size_t>(len);
}

std::string Utf8ToUtf16Le(std::string_view text) {
  std::string out;
  for (size_t pos = 0; pos < text.size();) {
    uint32_t cp;
    pos += DecodeUtf8(text, pos, cp);
    auto put = [&out](uint32_t u) {
      out.push_back(static_cast<char>(u & 0xFF));
      out.push_back(static_cast<char>(u >> 8));
    };
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600: its upper bits give D83D and its lower ten DE00.
      cp -= 0x10000;
      put(0xD800 + (cp >> 10));
      put(0xDC00 + (cp & 0x3FF));
    } else {
      put(cp);
    }
  }
  return out;
}

uint32_t FoldCase(uint32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) return cp + 32;  // Latin-1
  if (cp >= 0x100 && cp <= 0x17F) {                            // Latin Extended-A: pairs
    if (cp == 0x130 || cp == 0x131 || cp == 0x138 || cp == 0x149 || cp == 0x17F) return cp;
    // In these two stretches the capital is the odd number, so 0x139 goes to 0x13A; in the rest it
    // is the even one, so 0x100 goes to 0x101.
    const bool odd_upper = (cp >= 0x139 && cp <= 0x148) || (cp >= 0x179 && cp <= 0x17E);
    if (cp == 0x178) return 0xFF;
    if (odd_upper) return (cp % 2 == 1) ? cp + 1 : cp;
    return (cp % 2 == 0) ? cp + 1 : cp;
  }
  if (cp >= 0x391 && cp <= 0x3AB && cp != 0x3A2) return cp + 32;  // Greek
  if (cp >= 0x410 && cp <= 0x42F) return cp + 32;                 // Cyrillic А-Я
  if (cp >= 0x400 && cp <= 0x40F) return cp + 80;                 // Ѐ-Џ (Ё among them)
  if (cp >= 0x460 && cp <= 0x4FF && cp % 2 == 0 && !(cp >= 0x482 && cp <= 0x489) && cp != 0x4C0)
    return cp + 1;  // Cyrillic supplement pairs
  return cp;
}

std::string FoldCaseUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    uint32_t cp;
    pos += DecodeUtf8(text, pos, cp);
    AppendUtf8(FoldCase(cp), out);
  }
  return out;
}

}  // namespace jet
