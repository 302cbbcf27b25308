#include "disk_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <atomic>
#include <cerrno>
#include <functional>

namespace singara {
namespace {

std::atomic<unsigned> g_counter{0};

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

bool Write_All(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

int Sync_Folder_Of(const QByteArray& folder) {
  Fd dir;
  dir.fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir.fd < 0) return errno;
  if (::fsync(dir.fd) != 0 && errno != EINVAL) return errno;
  return 0;
}

int Make_Folder(const QByteArray& folder) {
  struct stat st {};
  if (::stat(folder.constData(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  if (errno != ENOENT) return errno;
  if (::mkdir(folder.constData(), 0755) != 0 && errno != EEXIST) return errno;
  return 0;
}

// Writes through `fill` into a temporary file of `folder`, then renames it to `name` (an empty
// `name`: leaves it under its temporary name, in `staged`). `durable`: flushed before the rename,
// the folder after it.
File_Result Place(const QString& folder, const QString& name, const std::function<File_Result(int)>& fill,
                  bool durable = true, QString* staged = nullptr) {
  const QByteArray dir = QFile::encodeName(folder);
  if (const int e = Make_Folder(dir)) return {e, false};
  const QByteArray target = QFile::encodeName(folder + u'/' + name);
  QByteArray temp;
  Fd out;
  for (int attempt = 0; attempt < 100 && out.fd < 0; ++attempt) {
    temp = dir + "/.synchro-" + QByteArray::number(static_cast<qint64>(::getpid())) + '-' +
           QByteArray::number(g_counter++) + ".tmp";
    out.fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (out.fd < 0 && errno != EEXIST) return {errno, false};
  }
  if (out.fd < 0) return {EEXIST, false};
  File_Result r = fill(out.fd);
  if (r.ok() && durable && ::fsync(out.fd) != 0) r = {errno, false};
  if (r.ok()) {
    const int fd = out.fd;
    out.fd = -1;
    if (::close(fd) != 0) r = {errno, false};
  }
  if (r.ok() && staged) {
    *staged = QFile::decodeName(temp);
    return r;
  }
  if (r.ok() && ::rename(temp.constData(), target.constData()) != 0) r = {errno, false};
  if (!r.ok()) {
    ::unlink(temp.constData());
    return r;
  }
  if (durable)
    if (const int e = Sync_Folder_Of(dir)) return {e, false};
  return {};
}

}  // namespace

File_Result Write_File(const QString& folder, const QString& name, const QByteArray& bytes) {
  return Place(folder, name, [&](int fd) -> File_Result {
    if (!Write_All(fd, bytes.constData(), static_cast<size_t>(bytes.size()))) return {errno, false};
    return {};
  });
}

namespace {

File_Result Copy_Into(const QString& source, const QString& folder, const QString& name, bool durable,
                      QString* staged) {
  Fd in;
  in.fd = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (in.fd < 0) return {errno == ELOOP ? EINVAL : errno, true};
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) return {errno, true};
  if (!S_ISREG(st.st_mode)) return {EINVAL, true};
  struct stat existing {};
  if (!staged && ::stat(QFile::encodeName(folder + u'/' + name).constData(), &existing) == 0 &&
      existing.st_dev == st.st_dev && existing.st_ino == st.st_ino)
    return {};  // the file onto itself
  return Place(
      folder, name,
      [&](int fd) -> File_Result {
        char buffer[1 << 16];
        for (;;) {
          const ssize_t n = ::read(in.fd, buffer, sizeof buffer);
          if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return {errno, true};
          }
          if (n == 0) return {};
          if (!Write_All(fd, buffer, static_cast<size_t>(n))) return {errno, false};
        }
      },
      durable, staged);
}

}  // namespace

File_Result Copy_File(const QString& source, const QString& folder, const QString& name, bool durable) {
  return Copy_Into(source, folder, name, durable, nullptr);
}

File_Result Stage_Copy(const QString& source, const QString& folder, QString* temporary) {
  return Copy_Into(source, folder, QString(), false, temporary);
}

int Publish(const QString& temporary, const QString& folder, const QString& name) {
  if (::rename(QFile::encodeName(temporary).constData(),
               QFile::encodeName(folder + u'/' + name).constData()) != 0)
    return errno;
  return 0;
}

int Sync_Volume(const QString& folder) {
  Fd dir;
  dir.fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir.fd < 0) return errno;
  if (::syncfs(dir.fd) != 0) return errno;
  return 0;
}

int Sync_Folder(const QString& folder) { return Sync_Folder_Of(QFile::encodeName(folder)); }

bool Same_Volume(const QString& a, const QString& b) {
  struct stat sa {
  }, sb{};
  return ::stat(QFile::encodeName(a).constData(), &sa) == 0 &&
         ::stat(QFile::encodeName(b).constData(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

int64_t Regular_File_Size(const QString& path) {
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

}  // namespace singara

#include <signal.h>

#include <QDir>
#include <QFileInfo>

namespace singara {

void Remove_Stale_Temporaries(const QString& folder) {
  const QDir dir(folder);
  for (const QString& name : dir.entryList({QStringLiteral(".synchro-*.tmp")}, QDir::Files | QDir::Hidden)) {
    const QStringList parts = name.mid(9).split(u'-');
    bool ok = false;
    const long pid = parts.value(0).toLong(&ok);
    if (!ok || pid <= 0) continue;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) QFile::remove(dir.filePath(name));
  }
}

}  // namespace singara

#include "file_names.h"

namespace singara {

Folder_Names::Folder_Names(const QString& folder, bool reread_on_miss)
    : folder_(folder), reread_on_miss_(reread_on_miss) {}

void Folder_Names::Load() {
  names_.clear();
  QStringList entries =
      QDir(folder_).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  entries.sort();
  // Backwards: of names equal but for letter case, the first in name order stays.
  for (auto it = entries.crbegin(); it != entries.crend(); ++it) names_[it->toCaseFolded()] = *it;
  loaded_ = true;
}

std::optional<QString> Folder_Names::Find(const QString& name) {
  if (!Is_Plain_File_Name(name)) return std::nullopt;
  bool reread = false;
  if (!loaded_) {
    Load();
    reread = true;
  }
  for (;;) {
    const QString path = folder_ + u'/' + name;
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) return path;
    const auto it = names_.constFind(name.toCaseFolded());
    if (it != names_.constEnd() &&
        (QFileInfo::exists(folder_ + u'/' + *it) || QFileInfo(folder_ + u'/' + *it).isSymLink()))
      return folder_ + u'/' + *it;
    if (reread || !reread_on_miss_) return std::nullopt;
    Load();
    reread = true;
  }
}

void Folder_Names::Add(const QString& name) {
  if (!loaded_) Load();
  if (!names_.contains(name.toCaseFolded())) names_.insert(name.toCaseFolded(), name);
}

}  // namespace singara
