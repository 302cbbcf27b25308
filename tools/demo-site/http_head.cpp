// Request head parsing of the demo site.
#include "http_head.h"

#include <QList>

namespace singara::demo {
namespace {

// Finds the end of a request head in the bytes received so far and splits a complete head into
// request line and headers. HeadLength() comes first, on the growing buffer; ParseRequestHead()
// expects the head it measured. A rejected head still returns the parts read before the fault,
// with wellFormed left false.
bool IsTokenChar(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  for (char t : QByteArrayView("!#$%&'*+-.^_`|~")) {
    if (c == t) return true;
  }
  return false;
}

}  // namespace

const QByteArray* RequestHead::header(const char* name) const {
  for (const auto& [k, v] : headers) {
    if (k == name) return &v;
  }
  return nullptr;
}

qsizetype HeadLength(const QByteArray& received) {
  const qsizetype crlf = received.indexOf("\r\n\r\n");
  const qsizetype lf = received.indexOf("\n\n");
  // The earlier blank line ends the head: with LF LF at 1 and CR LF CR LF at 4, 4 + 2 > 1, so the
  // length is 3.
  if (crlf >= 0 && (lf < 0 || crlf + 2 <= lf)) return crlf + 4;
  if (lf >= 0) return lf + 2;
  return 0;
}

RequestHead ParseRequestHead(const QByteArray& head) {
  RequestHead r;
  QList<QByteArray> lines = head.split('\n');
  for (QByteArray& l : lines) {
    if (l.endsWith('\r')) l.chop(1);
  }
  const QList<QByteArray> parts = lines.value(0).split(' ');
  if (parts.size() != 3) return r;
  r.method = parts[0];
  r.target = parts[1];
  const QByteArray& version = parts[2];

  bool ok = !r.method.isEmpty() && r.method.size() <= kMaxMethodBytes;
  for (char c : r.method) ok = ok && c >= 'A' && c <= 'Z';
  ok = ok && !r.target.isEmpty() && r.target.size() <= kMaxTargetBytes;
  for (char c : r.target) ok = ok && c > 0x20 && c < 0x7F;
  ok = ok && version.size() == 8 && version.startsWith("HTTP/1.") && version[7] >= '0' && version[7] <= '9';
  // Method and target stay set here, so the caller can still log them.
  if (!ok) return r;

  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray& l = lines[i];
    // The closing blank line splits into empty entries, which are no headers.
    if (l.isEmpty()) continue;
    const qsizetype colon = l.indexOf(':');
    if (colon <= 0) return r;
    const QByteArray name = l.left(colon);
    for (char c : name) {
      if (!IsTokenChar(c)) return r;  // also refuses folded lines and blanks before the colon
    }
    r.headers.emplace_back(name.toLower(), l.mid(colon + 1).trimmed());
  }
  r.wellFormed = true;
  return r;
}

}  // namespace singara::demo
