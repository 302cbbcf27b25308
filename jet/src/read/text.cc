#include "read/text.h"

#include <iconv.h>

#include <cstring>
#include <string>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace jet {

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

namespace {

// Writes the UTF-8 form of `cp` (a valid scalar value) at `p`; returns the byte after it.
inline char* PutUtf8(uint32_t cp, char* p) {
  if (cp < 0x80) {
    *p++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *p++ = static_cast<char>(0xC0 | cp >> 6);
    *p++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *p++ = static_cast<char>(0xE0 | cp >> 12);
    *p++ = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    *p++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *p++ = static_cast<char>(0xF0 | cp >> 18);
    *p++ = static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    *p++ = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    *p++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return p;
}

}  // namespace

namespace {

// Writes the UTF-8 form of a unit below U+0800 at `p` in one or two bytes without a branch; the
// second byte is written even when the first is all, so two bytes must be free at `p`.
inline char* PutBelow800(uint32_t u, char* p) {
  const bool two = u >= 0x80;
  p[0] = static_cast<char>(two ? 0xC0 | u >> 6 : u);
  p[1] = static_cast<char>(0x80 | (u & 0x3F));
  return p + 1 + two;
}

// Writes the low lane of `v` (its UTF-8 bytes, first byte lowest) at `p`, two bytes of it when the
// low bit of `two` is set, else one; two bytes must be free at `p`.
inline char* PutLane(uint64_t v, uint64_t two, char* p) {
  const auto lane = static_cast<uint16_t>(v);
  std::memcpy(p, &lane, 2);
  return p + 1 + (two & 1);
}

#if defined(__x86_64__)
// For each set of the eight lanes that take two bytes (bit k: lane k), the shuffle that packs the
// lanes' bytes (lane k's UTF-8 bytes at 2k and 2k + 1) into the text's order, and its length.
struct PackTable {
  uint8_t shuffle[256][16];
  uint8_t length[256];
};

constexpr PackTable MakePackTable() {
  PackTable t{};
  for (int mask = 0; mask < 256; ++mask) {
    int o = 0;
    for (int k = 0; k < 8; ++k) {
      t.shuffle[mask][o++] = static_cast<uint8_t>(2 * k);
      if (mask >> k & 1) t.shuffle[mask][o++] = static_cast<uint8_t>(2 * k + 1);
    }
    t.length[mask] = static_cast<uint8_t>(o);
    for (; o < 16; ++o) t.shuffle[mask][o] = 0x80;  // a zero byte, overwritten by what follows
  }
  return t;
}

constexpr PackTable kPack = MakePackTable();

// Decodes units below U+0800 eight at a time while they last (with SSSE3's byte shuffle): each
// lane's one- or two-byte form is made in place, then the lanes are packed together. Writes 16
// bytes at `p` for every eight units; returns how many units it took.
__attribute__((target("ssse3"))) size_t DecodeBelow800By8(const uint8_t* in, size_t n, char*& p) {
  const __m128i high = _mm_set1_epi16(static_cast<int16_t>(0xF800)), zero = _mm_setzero_si128();
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, high), zero)) != 0xFFFF) break;
    const __m128i two = _mm_cmpgt_epi16(v, _mm_set1_epi16(0x7F));
    const __m128i lead = _mm_or_si128(_mm_srli_epi16(v, 6), _mm_set1_epi16(0xC0));
    const __m128i trail = _mm_or_si128(_mm_and_si128(v, _mm_set1_epi16(0x3F)), _mm_set1_epi16(0x80));
    const __m128i pair = _mm_or_si128(lead, _mm_slli_epi16(trail, 8));
    const __m128i lanes = _mm_or_si128(_mm_and_si128(two, pair), _mm_andnot_si128(two, v));
    const int mask = _mm_movemask_epi8(_mm_packs_epi16(two, zero));
    const __m128i order = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kPack.shuffle[mask]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_shuffle_epi8(lanes, order));
    p += kPack.length[mask];
  }
  return i;
}

bool HasSsse3() {
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}
#endif

// Decodes `n` UTF-16LE units at `in` into `p`, which has room for three bytes a unit and 16 bytes
// more; returns the byte after the last written. A high surrogate that ends the units is lone.
char* DecodeUnits(const uint8_t* in, size_t n, char* p) {
  size_t i = 0;
#if defined(__x86_64__)
  const bool by8 = HasSsse3();
#endif
  while (i < n) {
#if defined(__x86_64__)
    if (by8) i += DecodeBelow800By8(in + 2 * i, n - i, p);
#endif
    // Runs of units below U+0800 (ASCII, Latin, Greek, Cyrillic and what mixes with them), four
    // at a time while they last.
    for (uint64_t w; i + 4 <= n; i += 4) {
      std::memcpy(&w, in + 2 * i, 8);
      if (w & 0xF800F800F800F800ull) break;
      if ((w & 0xFF80FF80FF80FF80ull) == 0) {
        p[0] = static_cast<char>(w);
        p[1] = static_cast<char>(w >> 16);
        p[2] = static_cast<char>(w >> 32);
        p[3] = static_cast<char>(w >> 48);
        p += 4;
        continue;
      }
      // All four lanes at once: each lane's two-byte form (lead, trail), the lanes below U+0080
      // keep their unit; each lane then takes one or two bytes of the output.
      const uint64_t pair = ((w >> 6 & 0x001F001F001F001Full) | 0x00C000C000C000C0ull) |
                            ((w & 0x003F003F003F003Full) | 0x0080008000800080ull) << 8;
      const uint64_t two =
          ((w & 0x0780078007800780ull) + 0x7F807F807F807F80ull) >> 15 & 0x0001000100010001ull;
      const uint64_t mask = two * 0xFFFF;
      const uint64_t v = (pair & mask) | (w & ~mask);
      p = PutLane(v, two, p);
      p = PutLane(v >> 16, two >> 16, p);
      p = PutLane(v >> 32, two >> 32, p);
      p = PutLane(v >> 48, two >> 48, p);
    }
    if (i == n) break;
    const uint32_t u = static_cast<uint32_t>(in[2 * i] | in[2 * i + 1] << 8);
    ++i;
    if (u < 0x800) {
      p = PutBelow800(u, p);
    } else if (u < 0xD800 || u > 0xDFFF) {
      p = PutUtf8(u, p);
    } else {
      uint32_t lo = 0;
      if (u <= 0xDBFF && i < n) lo = static_cast<uint32_t>(in[2 * i] | in[2 * i + 1] << 8);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        p = PutUtf8(0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00), p);
        ++i;
      } else {
        p = PutUtf8(0xFFFD, p);  // a lone surrogate
      }
    }
  }
  return p;
}

// Units decoded at a time through a buffer on the stack: growing the string by the worst case
// first would clear bytes that are overwritten straight after. Text fields fit in one chunk.
constexpr size_t kChunkUnits = 256;

}  // namespace

void AppendUtf16Le(std::span<const uint8_t> bytes, std::string& out) {
  char buf[3 * (kChunkUnits + 1) + 16];
  const uint8_t* in = bytes.data();
  size_t n = bytes.size() / 2;
  while (n > 0) {
    size_t m = n < kChunkUnits ? n : kChunkUnits;
    // A surrogate pair stays in one chunk.
    if (m < n && (in[2 * m - 1] & 0xFC) == 0xD8 && (in[2 * m + 1] & 0xFC) == 0xDC) ++m;
    out.append(buf, static_cast<size_t>(DecodeUnits(in, m, buf) - buf));
    in += 2 * m;
    n -= m;
  }
}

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
    const size_t start = i;
    if (compressed) {
      // A run of one-byte characters (U+0001-U+00FF), two UTF-8 bytes at most each.
      while (i < bytes.size() && bytes[i] != 0x00) ++i;
      char buf[2 * kChunkUnits];
      for (size_t k = start; k < i;) {
        const size_t end = k + (i - k < kChunkUnits ? i - k : kChunkUnits);
        char* p = buf;
        for (; k < end; ++k) p = PutBelow800(bytes[k], p);
        out.append(buf, static_cast<size_t>(p - buf));
      }
    } else {
      // A run of two-byte units up to the next toggle byte.
      while (i + 1 < bytes.size() && bytes[i] != 0x00) i += 2;
      if (i == start) break;  // a lone byte at the end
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

namespace {

// Code points of bytes 0x80-0xBF of Windows-1251; 0xC0-0xFF are А-я in order. 0x98 is unassigned.
constexpr uint16_t kCp1251High[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0xFFFD, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457};

// Code points of bytes 0x80-0x9F of Windows-1252; 0xA0-0xFF are Latin-1. Unassigned: U+FFFD.
constexpr uint16_t kCp1252Low[32] = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                     0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
                                     0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                     0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

}  // namespace

int CodePage::effective() const {
  if (effective_ == 0) Build();
  return effective_;
}

void CodePage::Build() const {
  for (uint32_t b = 0; b < 0x80; ++b) table_[b] = b;
  int page = number_;
  bool ok = page == 1251 || page == 1252;
  if (!ok) FillFromIconv(page, table_, ok);
  if (!ok) page = 1252;
  if (page == 1251) {
    for (uint32_t b = 0x80; b < 0xC0; ++b) table_[b] = kCp1251High[b - 0x80];
    for (uint32_t b = 0xC0; b < 0x100; ++b) table_[b] = 0x0410 + (b - 0xC0);
  } else if (page == 1252) {
    for (uint32_t b = 0x80; b < 0xA0; ++b) table_[b] = kCp1252Low[b - 0x80];
    for (uint32_t b = 0xA0; b < 0x100; ++b) table_[b] = b;
  }
  for (int b = 0; b < 256; ++b) {
    std::string u;
    AppendUtf8(table_[b], u);
    std::memcpy(utf8_[b], u.data(), u.size());
    utf8_length_[b] = static_cast<uint8_t>(u.size());
  }
  effective_ = page;
}

uint32_t CodePage::Decode(uint8_t b) const {
  if (effective_ == 0) Build();
  return table_[b];
}

void CodePage::Append(std::span<const uint8_t> bytes, std::string& out) const {
  if (effective_ == 0) Build();
  const size_t old = out.size();
  out.resize(old + 3 * bytes.size() + 1);  // the last character copies four bytes
  char* p = out.data() + old;
  for (uint8_t b : bytes) {
    if (b < 0x80) {
      *p++ = static_cast<char>(b);
    } else {
      std::memcpy(p, utf8_[b], 4);
      p += utf8_length_[b];
    }
  }
  out.resize(static_cast<size_t>(p - out.data()));
}

std::string CodePage::Encode(std::string_view text) const {
  if (effective_ == 0) Build();
  std::string out;
  for (size_t pos = 0; pos < text.size();) {
    uint32_t cp;
    pos += DecodeUtf8(text, pos, cp);
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
      continue;
    }
    char c = '?';
    for (int b = 0x80; b < 256; ++b)
      if (table_[b] == cp) {
        c = static_cast<char>(b);
        break;
      }
    out.push_back(c);
  }
  return out;
}

size_t DecodeLongUtf8(std::string_view s, size_t pos, uint32_t& cp) {
  const auto b0 = static_cast<uint8_t>(s[pos]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  cp = 0xFFFD;
  const int len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 ? 2 : 0;  // C0, C1: overlong
  if (len == 0 || b0 > 0xF4 || pos + static_cast<size_t>(len) > s.size()) return 1;
  uint32_t v = b0 & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<uint8_t>(s[pos + static_cast<size_t>(k)]);
    if ((b & 0xC0) != 0x80) return 1;
    v = v << 6 | (b & 0x3F);
  }
  // The shortest form only, no surrogates, nothing past U+10FFFF.
  constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (v < kLeast[len] || (v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF) return 1;
  cp = v;
  return static_cast<size_t>(len);
}

size_t FindInvalidUtf8(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    if (static_cast<uint8_t>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    uint32_t cp;
    const size_t n = DecodeUtf8(text, pos, cp);
    if (cp == 0xFFFD && n == 1) return pos;  // U+FFFD itself takes three bytes
    pos += n;
  }
  return std::string_view::npos;
}

size_t Utf16Length(std::string_view text) {
  size_t units = 0;
  for (size_t pos = 0; pos < text.size();) {
    uint32_t cp;
    pos += DecodeUtf8(text, pos, cp);
    units += cp >= 0x10000 ? 2 : 1;
  }
  return units;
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
  // A well-formed character folds to one of the same length in bytes: the result is written in
  // place; from a malformed byte on (U+FFFD, longer than the byte) it is appended.
  std::string out(text.size(), '\0');
  char* w = out.data();
  for (size_t pos = 0; pos < text.size();) {
    const auto b0 = static_cast<uint8_t>(text[pos]);
    if (b0 < 0x80) {
      *w++ = static_cast<char>(b0 >= 'A' && b0 <= 'Z' ? b0 + 32 : b0);
      ++pos;
      continue;
    }
    uint32_t cp;
    const size_t n = DecodeUtf8(text, pos, cp);
    const uint32_t f = FoldCase(cp);
    const size_t length = f < 0x80 ? 1 : f < 0x800 ? 2 : f < 0x10000 ? 3 : 4;
    if (length != n) {
      out.resize(static_cast<size_t>(w - out.data()));
      while (pos < text.size()) {
        pos += DecodeUtf8(text, pos, cp);
        AppendUtf8(FoldCase(cp), out);
      }
      return out;
    }
    w = PutUtf8(f, w);
    pos += n;
  }
  return out;
}

bool SameName(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    uint32_t ca, cb;
    i += DecodeUtf8(a, i, ca);
    j += DecodeUtf8(b, j, cb);
    if (ca != cb && FoldCase(ca) != FoldCase(cb)) return false;
  }
  return i == a.size() && j == b.size();
}

}  // namespace jet
