#include "text_1251.h"

#include <iconv.h>

#include <cerrno>
#include <stdexcept>

namespace singara {
namespace {

// One iconv descriptor per direction and thread, opened on first use and kept for the
// thread's life.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv lacks Windows-1251");
  }
  ~Converter() { iconv_close(cd_); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Converts [*in, *in + *in_left) until done or an unconvertible sequence; returns false on
  // such a sequence (then *in points at it). Output goes to the end of `out`.
  bool Run(const char** in, size_t* in_left, std::string* out) {
    char buffer[1024];
    while (*in_left > 0) {
      char* dst = buffer;
      size_t dst_left = sizeof buffer;
      char* src = const_cast<char*>(*in);
      size_t rc = iconv(cd_, &src, in_left, &dst, &dst_left);
      *in = src;
      out->append(buffer, sizeof buffer - dst_left);
      if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        return false;
      }
    }
    return true;
  }

 private:
  iconv_t cd_;
};

Converter& From1251() {
  thread_local Converter converter("UTF-8", "CP1251");
  return converter;
}

Converter& To1251() {
  thread_local Converter converter("CP1251", "UTF-8");
  return converter;
}

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0 when it is malformed.
size_t Utf8SequenceLength(std::string_view s) {
  const auto lead = static_cast<unsigned char>(s[0]);
  size_t length;
  uint32_t code;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07;
  } else {
    return 0;
  }
  if (s.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if ((c & 0xC0) != 0x80) return 0;
    code = (code << 6) | (c & 0x3F);
  }
  const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  if (overlong || surrogate || code > 0x10FFFF) return 0;
  return length;
}

}  // namespace

std::string Cp1251ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  const char* in = bytes.data();
  size_t left = bytes.size();
  while (!From1251().Run(&in, &left, &out)) {
    out += "\xEF\xBF\xBD";  // U+FFFD
    ++in, --left;
  }
  return out;
}

std::string Utf8ToCp1251(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  const char* in = utf8.data();
  size_t left = utf8.size();
  while (!To1251().Run(&in, &left, &out)) {
    // Either a character the code page lacks (skip all of it) or a malformed byte (skip one).
    const size_t length = Utf8SequenceLength(std::string_view(in, left));
    const size_t skip = length == 0 ? 1 : length;
    out += '?';
    in += skip, left -= skip;
  }
  return out;
}

QString Decode1251(QByteArrayView bytes) {
  return QString::fromStdString(Cp1251ToUtf8(std::string_view(bytes.data(), bytes.size())));
}

QByteArray Encode1251(const QString& text) {
  const std::string bytes = Utf8ToCp1251(text.toStdString());
  return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

}  // namespace singara
