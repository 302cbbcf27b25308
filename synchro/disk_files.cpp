#include "disk_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace singara {
namespace {

std::atomic<unsigned> g_counter{0};

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

bool WriteAll(int fd, const char* data, size_t size) {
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

// Copies what is left of `in` to `out`: in the kernel where it can, else (and to tell a failing
// source from a failing destination) through a buffer.
FileResult CopyData(int in, int out) {
  for (;;) {
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t{1} << 30, 0);
    if (n == 0) return {};
    if (n < 0) break;
  }
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return {errno, true};
    }
    if (n == 0) return {};
    if (!WriteAll(out, buffer, static_cast<size_t>(n))) return {errno, false};
  }
}

// Gives the unnamed file `fd` the name `target` in `folder` (errno, 0 when done): straight from its
// descriptor where the process may (the capability to search every folder), else through /proc.
int LinkUnnamed(int fd, int folder, const QByteArray& target) {
  static std::atomic<bool> from_descriptor{true};
  if (from_descriptor.load(std::memory_order_relaxed)) {
    if (::linkat(fd, "", folder, target.constData(), AT_EMPTY_PATH) == 0) return 0;
    if (errno == EEXIST) return errno;
    // A process without the capability is answered ENOENT: through /proc from now on.
    if (errno == ENOENT || errno == EPERM) from_descriptor.store(false, std::memory_order_relaxed);
  }
  char link[32];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  return ::linkat(AT_FDCWD, link, folder, target.constData(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

QByteArray TemporaryName() {
  // The process's own number, asked each time: a forked copier names its files as its own.
  return ".synchro-" + QByteArray::number(static_cast<qint64>(::getpid())) + '-' +
         QByteArray::number(g_counter++) + ".tmp";
}

}  // namespace

SourceFile::~SourceFile() {
  if (fd_ >= 0) ::close(fd_);
}

FileResult SourceFile::Open(const QString& path) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0) return {errno == ELOOP ? EINVAL : errno, true};
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return {errno, true};
  if (!S_ISREG(st.st_mode)) return {EINVAL, true};
  size_ = static_cast<int64_t>(st.st_size);
  device_ = st.st_dev;
  inode_ = st.st_ino;
  return {};
}

struct BackgroundFlush::State {
  std::mutex mutex;
  std::condition_variable wake;
  int fd = -1;        // the volume to flush next, owned
  bool busy = false;  // a flush under way
  bool ending = false;
  std::thread thread;
};

BackgroundFlush::BackgroundFlush() : state_(std::make_unique<State>()) {}

BackgroundFlush::~BackgroundFlush() {
  Stop();
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->ending = true;
  }
  state_->wake.notify_all();
  if (state_->thread.joinable()) state_->thread.join();
}

void BackgroundFlush::Start(int folder_fd) {
  State& s = *state_;
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.busy || s.fd >= 0) return;
  s.fd = ::fcntl(folder_fd, F_DUPFD_CLOEXEC, 0);
  if (s.fd < 0) return;
  if (!s.thread.joinable())
    s.thread = std::thread([&s] {
      std::unique_lock<std::mutex> held(s.mutex);
      for (;;) {
        s.wake.wait(held, [&s] { return s.fd >= 0 || s.ending; });
        if (s.fd < 0) return;
        const int fd = s.fd;
        s.busy = true;
        held.unlock();
        ::syncfs(fd);  // a failure shows at the flush the caller waits for
        ::close(fd);
        held.lock();
        s.fd = -1;
        s.busy = false;
        s.wake.notify_all();
      }
    });
  s.wake.notify_all();
}

void BackgroundFlush::Stop() {
  State& s = *state_;
  std::unique_lock<std::mutex> lock(s.mutex);
  if (!s.busy && s.fd >= 0) {
    ::close(s.fd);
    s.fd = -1;
  }
  s.wake.wait(lock, [&s] { return !s.busy && s.fd < 0; });
}

TargetFolder::TargetFolder(const QString& path) : path_(path), encoded_(QFile::encodeName(path)) {}

TargetFolder::~TargetFolder() { Close(); }

void TargetFolder::Close() {
  if (behind_) behind_->Stop();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Every so many files or bytes written, a flush of the volume begins behind them.
void TargetFolder::FlushBehind(int64_t bytes) {
  constexpr int64_t kFiles = 512, kBytes = int64_t{8} << 20;
  bytes_behind_ += bytes;
  if (++files_behind_ < kFiles && bytes_behind_ < kBytes) return;
  files_behind_ = bytes_behind_ = 0;
  if (!behind_) behind_ = std::make_unique<BackgroundFlush>();
  behind_->Start(fd_);
}

int TargetFolder::Ready() {
  struct stat st {};
  if (fd_ >= 0) {
    if (::stat(encoded_.constData(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_) return 0;
    Close();
  }
  if (::stat(encoded_.constData(), &st) != 0) {
    if (errno != ENOENT) return errno;
    if (::mkdir(encoded_.constData(), 0755) != 0 && errno != EEXIST) return errno;
  }
  fd_ = ::open(encoded_.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) return errno;
  if (::fstat(fd_, &st) != 0) {
    const int e = errno;
    Close();
    return e;
  }
  if (st.st_dev != device_) unnamed_ = -1;
  device_ = st.st_dev;
  inode_ = st.st_ino;
  return 0;
}

// Writes through `fill` into a new file of the folder and names it `name` (into `staged`, when
// given, under a temporary name instead). `durable`: flushed before it is named, the folder's
// entries after. `name_free`: nothing has the name, so an unnamed file can be given it. The
// caller has made sure the folder is open (Ready).
FileResult TargetFolder::Place(const QString& name, bool durable, bool name_free,
                               const std::function<FileResult(int)>& fill, QByteArray* staged) {
  const QByteArray target = QFile::encodeName(name);
  Fd out;
  if (!staged && name_free && unnamed_ != 0) {
    // An unnamed file, linked under its name when whole: a failure or a kill leaves nothing.
    out.fd = ::openat(fd_, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0644);
    if (out.fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return {errno, false};
    if (out.fd >= 0) {
      FileResult r = fill(out.fd);
      if (r.ok() && durable && ::fsync(out.fd) != 0) r = {errno, false};
      if (!r.ok()) return r;
      const int linked = LinkUnnamed(out.fd, fd_, target);
      if (linked == 0) {
        unnamed_ = 1;
        const int fd = out.fd;
        out.fd = -1;
        if (::close(fd) != 0) return {errno, false};
        if (durable && ::fsync(fd_) != 0 && errno != EINVAL) return {errno, false};
        return {};
      }
      // Taken meanwhile (renamed over below), or no way to name an unnamed file here.
      if (linked != EEXIST && unnamed_ == 1) return {linked, false};
      if (linked != EEXIST) unnamed_ = 0;
      if (::lseek(out.fd, 0, SEEK_SET) != 0) return {errno, false};
      Fd again;
      again.fd = out.fd;
      out.fd = -1;
      return Place(
          name, durable, false, [&](int to) { return CopyData(again.fd, to); }, nullptr);
    }
    unnamed_ = 0;
  }
  QByteArray temp;
  for (int attempt = 0; attempt < 100 && out.fd < 0; ++attempt) {
    temp = TemporaryName();
    out.fd = ::openat(fd_, temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (out.fd < 0 && errno != EEXIST) return {errno, false};
  }
  if (out.fd < 0) return {EEXIST, false};
  FileResult r = fill(out.fd);
  if (r.ok() && durable && ::fsync(out.fd) != 0) r = {errno, false};
  if (r.ok()) {
    const int fd = out.fd;
    out.fd = -1;
    if (::close(fd) != 0) r = {errno, false};
  }
  if (r.ok() && staged) {
    *staged = temp;
    return r;
  }
  if (r.ok() && ::renameat(fd_, temp.constData(), fd_, target.constData()) != 0) r = {errno, false};
  if (!r.ok()) {
    ::unlinkat(fd_, temp.constData(), 0);
    return r;
  }
  if (durable && ::fsync(fd_) != 0 && errno != EINVAL) return {errno, false};
  return {};
}

FileResult TargetFolder::Write(const QString& name, const QByteArray& bytes) {
  if (const int e = Ready()) return {e, false};
  return Place(
      name, true, false,
      [&](int fd) -> FileResult {
        if (!WriteAll(fd, bytes.constData(), static_cast<size_t>(bytes.size()))) return {errno, false};
        return {};
      },
      nullptr);
}

FileResult TargetFolder::Copy(SourceFile& source, const QString& name, bool durable) {
  if (source.fd_ < 0) return {EBADF, true};
  if (const int e = Ready()) return {e, false};
  bool name_free = false;
  struct stat existing {};
  if (::fstatat(fd_, QFile::encodeName(name).constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    if (existing.st_dev == source.device_ && existing.st_ino == source.inode_) return {};  // onto itself
  } else {
    name_free = errno == ENOENT;
  }
  if (::lseek(source.fd_, 0, SEEK_SET) != 0) return {errno, true};
  const FileResult r = Place(
      name, durable, name_free, [&](int fd) { return CopyData(source.fd_, fd); }, nullptr);
  if (r.ok() && !durable) FlushBehind(source.size_);
  return r;
}

FileResult TargetFolder::Stage(SourceFile& source, QByteArray* temporary) {
  if (source.fd_ < 0) return {EBADF, true};
  if (::lseek(source.fd_, 0, SEEK_SET) != 0) return {errno, true};
  if (const int e = Ready()) return {e, false};
  const FileResult r = Place(
      QString(), false, false, [&](int fd) { return CopyData(source.fd_, fd); }, temporary);
  if (r.ok()) FlushBehind(source.size_);
  return r;
}

int TargetFolder::Publish(const QByteArray& temporary, const QString& name) {
  if (const int e = Ready()) return e;
  // Never over a file another program made under the name since it was found free; a file system
  // that cannot refuse to replace gets a plain rename.
  const QByteArray target = QFile::encodeName(name);
  if (::renameat2(fd_, temporary.constData(), fd_, target.constData(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL) return errno;
  if (::renameat(fd_, temporary.constData(), fd_, target.constData()) != 0) return errno;
  return 0;
}

void TargetFolder::Discard(const QByteArray& temporary) {
  if (temporary.isEmpty()) return;
  if (Ready() == 0) ::unlinkat(fd_, temporary.constData(), 0);
}

int TargetFolder::SyncVolume() {
  if (behind_) behind_->Stop();
  files_behind_ = bytes_behind_ = 0;
  if (fd_ < 0) {
    Fd dir;
    dir.fd = ::open(encoded_.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir.fd < 0) return errno;
    return ::syncfs(dir.fd) == 0 ? 0 : errno;
  }
  return ::syncfs(fd_) == 0 ? 0 : errno;
}

int TargetFolder::SyncEntries() {
  if (const int e = Ready()) return e;
  if (::fsync(fd_) != 0 && errno != EINVAL) return errno;
  return 0;
}

bool TargetFolder::SameVolume(const TargetFolder& other) const {
  return fd_ >= 0 && other.fd_ >= 0 && device_ == other.device_;
}

FileResult WriteFile(const QString& folder, const QString& name, const QByteArray& bytes) {
  return TargetFolder(folder).Write(name, bytes);
}

FileResult CopyFile(const QString& source, const QString& folder, const QString& name) {
  SourceFile in;
  if (const FileResult r = in.Open(source); !r.ok()) return r;
  return TargetFolder(folder).Copy(in, name, true);
}

int64_t RegularFileSize(const QString& path) {
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

}  // namespace singara

#include <signal.h>

#include <QDir>
#include <QFileInfo>

namespace singara {

void RemoveStaleTemporaries(const QString& folder) {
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

#include <dirent.h>

#include <cstring>

#include "file_names.h"

namespace singara {

namespace {

// Anything of the name, a dangling link too.
bool EntryExists(const QString& path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

}  // namespace

FolderNames::FolderNames(const QString& folder, bool reread_on_miss)
    : folder_(folder), reread_on_miss_(reread_on_miss) {}

void FolderNames::Load() {
  names_.clear();
  // Every entry but "." and "..", hidden ones and dangling links too; nothing is looked at but
  // the names.
  QStringList entries;
  if (DIR* dir = ::opendir(QFile::encodeName(folder_).constData())) {
    while (const dirent* e = ::readdir(dir)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      entries.push_back(QFile::decodeName(e->d_name));
    }
    ::closedir(dir);
  }
  entries.sort();
  // Backwards: of names equal but for letter case, the first in name order stays.
  names_.reserve(entries.size());
  for (auto it = entries.crbegin(); it != entries.crend(); ++it) names_[it->toCaseFolded()] = *it;
  loaded_ = true;
}

std::optional<QString> FolderNames::Find(const QString& name) {
  if (!Is_Plain_File_Name(name)) return std::nullopt;
  bool reread = false;
  if (!loaded_) {
    Load();
    reread = true;
  }
  // A folder read once holds what it held then: a name it listed is taken as there (whoever
  // opens it learns otherwise); anything else is looked for, as it may be new.
  const bool listed_is_there = !reread_on_miss_;
  for (;;) {
    const QString path = folder_ + u'/' + name;
    const auto it = names_.constFind(name.toCaseFolded());
    const bool listed = it != names_.constEnd();
    if ((listed_is_there && listed && *it == name) || EntryExists(path)) return path;
    if (listed && (listed_is_there || EntryExists(folder_ + u'/' + *it))) return folder_ + u'/' + *it;
    if (reread || !reread_on_miss_) return std::nullopt;
    Load();
    reread = true;
  }
}

void FolderNames::Add(const QString& name) {
  if (!loaded_) Load();
  const QString folded = name.toCaseFolded();
  if (!names_.contains(folded)) names_.insert(folded, name);
}

}  // namespace singara
