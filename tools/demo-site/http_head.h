// Reading the head of one HTTP request, as the demo site accepts it.
//
// The site reads the request line and the header lines, nothing more: it answers every request
// from its head alone and closes the connection. What arrives is untrusted, so these functions
// take any bytes and never read outside them. Pure functions; any thread.
#pragma once

#include <QByteArray>
#include <utility>
#include <vector>

namespace singara::demo {

inline constexpr int kMaxMethodBytes = 16;
inline constexpr int kMaxTargetBytes = 4096;

struct RequestHead {
  bool wellFormed = false;
  QByteArray method;  // as sent; set whenever the request line has three parts
  QByteArray target;
  std::vector<std::pair<QByteArray, QByteArray>> headers;  // names lower-cased, values trimmed

  // The first value of a header (name in lower case), or nullptr.
  const QByteArray* header(const char* name) const;
};

// The length of the head in `received`, through its blank line (CR LF CR LF, or LF LF from
// sloppy clients); 0 while the blank line has not arrived.
qsizetype HeadLength(const QByteArray& received);

// Parses a complete head. It is well formed when the request line is three parts split by single
// blanks (a method of 1 to 16 capital letters, a target of printable ASCII up to 4096 bytes,
// "HTTP/1." and a digit) and every header line is a name of token characters, a colon and a value.
RequestHead ParseRequestHead(const QByteArray& head);

}  // namespace singara::demo
