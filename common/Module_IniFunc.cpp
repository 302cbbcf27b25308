#include "Module_IniFunc.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "installation.h"
#include "text_1251.h"

namespace singara {
namespace {

// The buffer of the Windows call holds 255 characters with its closing zero.
constexpr size_t kReadLimit = 254;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// An open descriptor, closed on every way out.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

// The whole regular file at `path`, or nullopt when it is missing, not a regular file or
// unreadable.
std::optional<std::string> ReadFile(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return std::nullopt;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string data;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  return data;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// One line of the file as the private-profile format sees it.
struct Line {
  enum class Kind { kOther, kSection, kKey };
  Kind kind = Kind::kOther;
  size_t begin = 0;        // first byte of the line
  size_t content_end = 0;  // end of the line without its CR LF or LF
  size_t end = 0;          // end of the line with its line break
  std::string_view name;   // section or key name, trimmed
  std::string_view value;  // key value, trimmed
};

std::vector<Line> Parse(std::string_view data) {
  std::vector<Line> lines;
  size_t pos = 0;
  while (pos < data.size()) {
    Line line;
    line.begin = pos;
    const size_t lf = data.find('\n', pos);
    line.end = lf == std::string_view::npos ? data.size() : lf + 1;
    line.content_end = lf == std::string_view::npos ? data.size() : lf;
    if (line.content_end > line.begin && data[line.content_end - 1] == '\r') --line.content_end;
    pos = line.end;

    const std::string_view text = Trim(data.substr(line.begin, line.content_end - line.begin));
    if (!text.empty() && text.front() == '[') {
      const size_t close = text.find(']');
      if (close != std::string_view::npos) {
        line.kind = Line::Kind::kSection;
        line.name = Trim(text.substr(1, close - 1));
      }
    } else if (!text.empty() && text.front() != ';') {
      const size_t equals = text.find('=');
      if (equals != std::string_view::npos && equals > 0) {
        line.kind = Line::Kind::kKey;
        line.name = Trim(text.substr(0, equals));
        line.value = Trim(text.substr(equals + 1));
      }
    }
    lines.push_back(line);
  }
  return lines;
}

// A name as the file holds it, compared with a caller's name without regard to letter case.
bool SameName(std::string_view stored, const QString& wanted) {
  return !stored.empty() && Decode1251(QByteArrayView(stored.data(), static_cast<qsizetype>(stored.size())))
                                    .compare(wanted, Qt::CaseInsensitive) == 0;
}

// Where [section] key lies in the parsed file.
struct Location {
  std::optional<size_t> section;  // index of the section's header line
  std::optional<size_t> key;      // index of the key's line
  size_t last_key = 0;            // index of the section's last key line, or of its header
};

Location Locate(const std::vector<Line>& lines, const QString& section, const QString& key) {
  Location where;
  size_t i = 0;
  for (; i < lines.size(); ++i) {
    if (lines[i].kind == Line::Kind::kSection && SameName(lines[i].name, section)) break;
  }
  if (i == lines.size()) return where;
  where.section = i;
  where.last_key = i;
  for (++i; i < lines.size() && lines[i].kind != Line::Kind::kSection; ++i) {
    if (lines[i].kind != Line::Kind::kKey) continue;
    where.last_key = i;
    if (!where.key && SameName(lines[i].name, key)) where.key = i;
  }
  return where;
}

// A name goes through the code page as Windows' ANSI functions pass it.
QString ThroughCodePage(const QString& text) { return Decode1251(Encode1251(text)); }

QString LimitRead(std::string_view bytes) {
  bytes = bytes.substr(0, kReadLimit);
  return Decode1251(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

std::string LocalPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

bool StorableName(std::string_view name) {
  return !name.empty() && name.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// The file after storing key=value in it.
std::string Updated(const std::string& data, const QString& section, const QString& key,
                    std::string_view section_bytes, std::string_view key_bytes,
                    std::string_view value_bytes) {
  const std::vector<Line> lines = Parse(data);
  // New lines follow the file's own line breaks; a new file gets those of Windows.
  const size_t first_lf = data.find('\n');
  const std::string_view newline =
      first_lf != std::string::npos && (first_lf == 0 || data[first_lf - 1] != '\r') ? "\n" : "\r\n";

  const Location where = Locate(lines, section, key);
  std::string out;
  out.reserve(data.size() + section_bytes.size() + key_bytes.size() + value_bytes.size() + 8);
  if (where.key) {
    const Line& line = lines[*where.key];
    out.append(data, 0, line.begin);
    out.append(line.name).append("=").append(value_bytes);
    out.append(data, line.content_end, std::string::npos);
    return out;
  }
  if (where.section) {
    const Line& after = lines[where.last_key];
    out.append(data, 0, after.end);
    if (after.end == after.content_end) out.append(newline);  // the last line had no line break
    out.append(key_bytes).append("=").append(value_bytes).append(newline);
    out.append(data, after.end, std::string::npos);
    return out;
  }
  out = data;
  if (!out.empty() && out.back() != '\n') out.append(newline);
  out.append("[").append(section_bytes).append("]").append(newline);
  out.append(key_bytes).append("=").append(value_bytes).append(newline);
  return out;
}

// Writes `data` into a new file beside `target` and renames it over `target`. `mode` is the
// old file's permission bits, or nullopt for a new file (then the umask decides).
bool ReplaceFile(const std::string& target, const std::string& data, std::optional<mode_t> mode) {
  static std::atomic<unsigned> counter{0};
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash == 0 ? 1 : slash);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string temp;
  int raw = -1;
  for (int attempt = 0; attempt < 100 && raw < 0; ++attempt) {
    temp = folder + "/." + base + "." + std::to_string(::getpid()) + "." + std::to_string(counter++) + ".tmp";
    raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (raw < 0 && errno != EEXIST) return false;
  }
  if (raw < 0) return false;
  bool ok;
  {
    Fd fd(raw);
    ok = (!mode || ::fchmod(fd.get(), *mode) == 0) && WriteAll(fd.get(), data) && ::fsync(fd.get()) == 0;
  }
  if (ok) ok = ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.ok()) ::fsync(dir.get());
  return true;
}

}  // namespace

QString Read_Setting(const QString& path, const QString& section, const QString& key,
                     const QString& default_value) {
  const std::optional<std::string> data = ReadFile(LocalPath(path));
  if (data) {
    const std::vector<Line> lines = Parse(*data);
    const Location where = Locate(lines, ThroughCodePage(section.trimmed()), ThroughCodePage(key.trimmed()));
    if (where.key) {
      std::string_view value = lines[*where.key].value;
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
          value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
      }
      return LimitRead(value);
    }
  }
  return LimitRead(Encode1251(default_value).toStdString());
}

void Write_Setting(const QString& path, const QString& section, const QString& key, const QString& value) {
  const QString section_name = section.trimmed();
  const QString key_name = key.trimmed();
  const std::string section_bytes = Encode1251(section_name).toStdString();
  const std::string key_bytes = Encode1251(key_name).toStdString();
  if (!StorableName(section_bytes) || section_bytes.find(']') != std::string::npos) return;
  if (!StorableName(key_bytes) || key_bytes.find('=') != std::string::npos || key_bytes.front() == '[' ||
      key_bytes.front() == ';') {
    return;
  }
  std::string value_bytes = Encode1251(value).toStdString();
  value_bytes = value_bytes.substr(0, value_bytes.find('\0'));
  for (char& c : value_bytes) {
    if (c == '\r' || c == '\n') c = ' ';
  }

  // A link is followed, so the file it names is the one replaced.
  std::string target = LocalPath(path);
  const QFileInfo info(path);
  if (info.isSymLink()) {
    const QString resolved = info.canonicalFilePath();
    if (resolved.isEmpty()) return;
    target = LocalPath(resolved);
  }

  // The lock file is made by the first writer; one made by another user may be ours to read only,
  // which is all that flock needs.
  const std::string lock_path = target + ".lock";
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (lock_fd < 0) lock_fd = ::open(lock_path.c_str(), O_RDONLY | O_CLOEXEC);
  Fd lock(lock_fd);
  if (!lock.ok()) return;
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return;
  }

  std::string data;
  std::optional<mode_t> mode;
  struct stat st;
  if (::stat(target.c_str(), &st) == 0) {
    // A file without write permission keeps its content, even for a process that could override
    // the permission: the read-only attribute binds every program on Windows.
    if (!S_ISREG(st.st_mode) || (st.st_mode & 0222) == 0 || ::access(target.c_str(), W_OK) != 0) return;
    std::optional<std::string> old = ReadFile(target);
    if (!old) return;
    data = std::move(*old);
    mode = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    return;
  }

  const std::string updated = Updated(data, ThroughCodePage(section_name), ThroughCodePage(key_name),
                                      section_bytes, key_bytes, value_bytes);
  if (mode && updated == data) return;  // already stored
  ReplaceFile(target, updated, mode);
}

QString VersionText() { return QStringLiteral(SINGARA_VERSION_TEXT); }

void Register_Version(const QString& key) {
  Write_Setting(SettingsFilePath(), QStringLiteral("Versions"), key, VersionText());
}

}  // namespace singara
