// Windows-1251 through the C library's iconv.
#include "demo_data/cp1251.h"

#include <iconv.h>

#include <QList>
#include <cerrno>
#include <string>

namespace singara::demo {
namespace {

// Runs one iconv conversion over the whole input. An input sequence the target lacks is replaced
// by `replacement` (already in the target encoding) and skipped by `skipBytes` source bytes.
std::string convert(const char* to, const char* from, const std::string& input,
                    const std::string& replacement, size_t skipBytes) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  std::string out;
  out.resize(input.size() * 4 + 16);
  char* in = const_cast<char*>(input.data());
  size_t in_left = input.size();
  char* dst = out.data();
  size_t out_left = out.size();
  while (in_left > 0) {
    size_t rc = iconv(cd, &in, &in_left, &dst, &out_left);
    if (rc != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      size_t used = out.size() - out_left;
      out.resize(out.size() * 2);
      dst = out.data() + used;
      out_left = out.size() - used;
      continue;
    }
    // EILSEQ or EINVAL: replace the sequence and go on.
    if (out_left < replacement.size()) {
      size_t used = out.size() - out_left;
      out.resize(out.size() * 2 + replacement.size());
      dst = out.data() + used;
      out_left = out.size() - used;
    }
    for (char c : replacement) {
      *dst++ = c;
      --out_left;
    }
    size_t skip = std::min(skipBytes, in_left);
    in += skip;
    in_left -= skip;
  }
  out.resize(out.size() - out_left);
  iconv_close(cd);
  return out;
}

}  // namespace

QByteArray ToCp1251(const QString& text) {
  // UTF-32 input makes every character exactly four bytes, so a refused one is skipped exactly.
  QByteArray utf32;
  utf32.reserve(text.size() * 4);
  for (char32_t c : text.toUcs4()) {
    for (int shift = 0; shift < 32; shift += 8) utf32.append(static_cast<char>((c >> shift) & 0xFF));
  }
  std::string out = convert("WINDOWS-1251", "UTF-32LE", utf32.toStdString(), "?", 4);
  return QByteArray(out.data(), static_cast<qsizetype>(out.size()));
}

QString FromCp1251(const QByteArray& bytes) {
  std::string out = convert("UTF-8", "WINDOWS-1251", bytes.toStdString(), "\xEF\xBF\xBD", 1);
  return QString::fromUtf8(out.data(), static_cast<qsizetype>(out.size()));
}

bool FitsCp1251(const QString& text) { return FromCp1251(ToCp1251(text)) == text; }

}  // namespace singara::demo
