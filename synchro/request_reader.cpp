// The request's bytes and its streamed reader (update_request.h); apart from the request window's
// logic so that the fuzzer and its replay build the reader alone.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "disk_errors.h"
#include "leading_number.h"
#include "number_text.h"
#include "update_request.h"

namespace singara {
namespace {

// Bytes kept of one line; the rest of a longer line is read and dropped.
constexpr qsizetype kMaxLine = 4096;
constexpr qsizetype kChunk = 1 << 16;

void AppendNumber(QByteArray* out, int64_t n) {
  out->append(NumberText(n).toLatin1());
  out->append(" \r\n");
}

RequestError FileError(int error) {
  const int number = BasicFileError(error);
  return {number, BasicFileErrorText(number)};
}

// A whole number of the line, blanks around it allowed.
std::optional<int64_t> WholeNumber(const QByteArray& line) {
  const QByteArray t = line.trimmed();
  // At most 18 characters, sign included, so the value stays below 10^18 and toLongLong cannot
  // overflow.
  if (t.isEmpty() || t.size() > 18) return std::nullopt;
  qsizetype i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
  if (i == t.size()) return std::nullopt;
  for (qsizetype j = i; j < t.size(); ++j)
    if (t[j] < '0' || t[j] > '9') return std::nullopt;
  return t.toLongLong();
}

}  // namespace

QByteArray RequestBytes(const std::vector<int64_t>& servers, const std::vector<int64_t>& songs) {
  QByteArray out;
  out.reserve(static_cast<qsizetype>((servers.size() + songs.size() + 1) * 10));
  AppendNumber(&out, static_cast<int64_t>(servers.size()));
  for (int64_t s : servers) AppendNumber(&out, s);
  for (int64_t s : songs) AppendNumber(&out, s);
  return out;
}

std::optional<RequestReader> RequestReader::Open(const QString& path, RequestError* error) {
  // O_NONBLOCK keeps the open from waiting on a pipe without a writer, and O_NOFOLLOW makes a link
  // fail with ELOOP, which is reported like any other file that is not regular.
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *error = FileError(errno == ELOOP ? EINVAL : errno);
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    *error = FileError(EINVAL);
    return std::nullopt;
  }
  RequestReader reader;
  reader.file_ = std::make_unique<QFile>();
  if (!reader.file_->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    *error = FileError(EIO);
    return std::nullopt;
  }
  return reader;
}

// Gives the next line without its ending, which may be CR, LF or CR LF; a last line without an
// ending counts too. False with the error untouched means the end of the file, false with it set a
// failed read, so callers clear the error first.
bool RequestReader::NextLine(QByteArray* line, RequestError* error) {
  line->clear();
  bool any = false;
  for (;;) {
    if (pos_ >= buffer_.size()) {
      if (eof_) return any;
      buffer_ = file_->read(kChunk);
      pos_ = 0;
      if (buffer_.isEmpty()) {
        if (file_->error() != QFileDevice::NoError) {
          *error = FileError(EIO);
          eof_ = true;
          return false;
        }
        eof_ = true;
        return any;
      }
    }
    // The CR that ended the previous line may have been the last byte of its chunk, so its LF is
    // looked for only now, when there are bytes to look at.
    if (skip_lf_) {
      skip_lf_ = false;
      if (buffer_[pos_] == '\n') {
        ++pos_;
        continue;
      }
    }
    const char* data = buffer_.constData();
    qsizetype end = pos_;
    while (end < buffer_.size() && data[end] != '\r' && data[end] != '\n') ++end;
    const qsizetype room = kMaxLine - line->size();
    if (room > 0) line->append(data + pos_, std::min(room, end - pos_));
    any = true;
    if (end < buffer_.size()) {
      skip_lf_ = data[end] == '\r';
      pos_ = end + 1;
      return true;
    }
    pos_ = end;
  }
}

std::optional<std::vector<int>> RequestReader::ReadServers(RequestError* error) {
  *error = {0, {}};
  QByteArray line;
  const RequestError mismatch{13, QStringLiteral("Type mismatch")};
  const RequestError past_end{62, QStringLiteral("Input past end of file")};
  if (!NextLine(&line, error)) {
    if (error->number == 0) *error = past_end;
    return std::nullopt;
  }
  const std::optional<int64_t> count = WholeNumber(line);
  if (!count || *count < 1) {
    *error = mismatch;
    return std::nullopt;
  }
  // Nothing is reserved from the count, which is only what the file claims: 1000000 followed by
  // three valid lines ends in error 62 after three steps.
  std::vector<int> servers;
  for (int64_t i = 0; i < *count; ++i) {
    if (!NextLine(&line, error)) {
      if (error->number == 0) *error = past_end;
      return std::nullopt;
    }
    const std::optional<int64_t> id = WholeNumber(line);
    if (!id || *id < 0 || *id > 9) {
      *error = mismatch;
      return std::nullopt;
    }
    servers.push_back(static_cast<int>(*id));
  }
  return servers;
}

// A line is not refused for its form or range here: a value outside 32 bits still returns true,
// with in_range false and the number 0, so the caller can go on to the next line.
bool RequestReader::NextSong(int64_t* number, bool* in_range, RequestError* error) {
  *error = {0, {}};
  QByteArray line;
  if (!NextLine(&line, error)) return false;
  const double value = ReadLeadingNumber(QString::fromLatin1(line));
  *in_range = RoundInto(value, INT32_MIN, INT32_MAX, number);
  if (!*in_range) *number = 0;
  return true;
}

}  // namespace singara
