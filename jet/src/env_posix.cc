// The real file system.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "env.h"
#include "jet/status.h"

namespace jet {
namespace {

// The error code is a parameter so that errno is read before building the message can change it.
[[noreturn]] void ThrowIo(const std::string& path, const char* what, int err) {
  if (err == ENOSPC || err == EDQUOT)
    Raise(Dao::kDiskFull, {}, path + ": " + what + ": " + std::strerror(err));
  Raise(Dao::kDiskIo, {}, path + ": " + what + ": " + std::strerror(err));
}

// Owns its descriptor. A flock lock belongs to the open handle, not to the process, so two handles
// on one path can block each other even within one process.
class PosixFile final : public File {
 public:
  PosixFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  ~PosixFile() override { ::close(fd_); }

  void Read(uint64_t offset, std::span<std::byte> out) override {
    size_t done = 0;
    while (done < out.size()) {
      // pread may return less than asked, so the loop goes on from there. In a 4096-byte file, 100
      // bytes at 4090 give 6, then 0, and the error names offset 4096.
      ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ThrowIo(path_, "read", errno);
      if (n == 0)
        Raise(Dao::kDiskIo, {},
              path_ + ": read past the end of the file at offset " + std::to_string(offset + done));
      done += static_cast<size_t>(n);
    }
  }

  void Write(uint64_t offset, std::span<const std::byte> data) override {
    size_t done = 0;
    while (done < data.size()) {
      // When a later part fails, earlier parts may already be in the file.
      ssize_t n = ::pwrite(fd_, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ThrowIo(path_, "write", errno);
      done += static_cast<size_t>(n);
    }
  }

  uint64_t Size() override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) ThrowIo(path_, "stat", errno);
    return static_cast<uint64_t>(st.st_size);
  }

  void Truncate(uint64_t size) override {
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) ThrowIo(path_, "truncate", errno);
  }

  void Sync() override {
    // fdatasync covers the data and the file size needed to read it back; a new or renamed
    // directory entry needs SyncDir.
    if (::fdatasync(fd_) != 0) ThrowIo(path_, "sync", errno);
  }

  void Lock(bool exclusive) override {
    // Locking a handle that already holds a lock converts it, and flock may let another holder in
    // between.
    while (::flock(fd_, exclusive ? LOCK_EX : LOCK_SH) != 0) {
      if (errno != EINTR) ThrowIo(path_, "lock", errno);
    }
  }

  void Unlock() override { ::flock(fd_, LOCK_UN); }

  const std::string& path() const override { return path_; }

 private:
  std::string path_;
  int fd_;
};

class PosixEnv final : public Env {
 public:
  std::unique_ptr<File> Open(const std::string& path, OpenMode mode) override {
    int flags = O_CLOEXEC;
    switch (mode) {
      case OpenMode::kRead:
        flags |= O_RDONLY;
        break;
      case OpenMode::kReadWrite:
        flags |= O_RDWR;
        break;
      // Without O_TRUNC an existing file keeps its contents.
      case OpenMode::kCreate:
        flags |= O_RDWR | O_CREAT;
        break;
    }
    int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) {
      if (errno == ENOENT) Raise(Dao::kFileNotFound, {path});
      if (errno == EACCES || errno == EPERM || errno == EROFS)
        Raise(Dao::kNoAccess, {path}, std::string("open: ") + std::strerror(errno));
      ThrowIo(path, "open", errno);
    }
    struct stat st {};
    // A folder can be opened for reading without an error, so it is turned away here. No PosixFile
    // owns fd yet, hence the close before the throw.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd);
      Raise(Dao::kFileNotFound, {path}, "it is a folder");
    }
    return std::make_unique<PosixFile>(path, fd);
  }

  bool Exists(const std::string& path) override { return ::access(path.c_str(), F_OK) == 0; }

  void Remove(const std::string& path) override {
    // A file already gone counts as removed.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) ThrowIo(path, "remove", errno);
  }

  void Rename(const std::string& from, const std::string& to) override {
    // Works only within one file system; across two, rename fails and this throws.
    if (::rename(from.c_str(), to.c_str()) != 0) ThrowIo(from, "rename", errno);
  }

  void SyncDir(const std::string& path) override {
    std::string dir = path;
    auto slash = dir.rfind('/');
    // "/a/b" gives "/a", "/b" gives "/", and a bare "b" gives ".".
    dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : dir.substr(0, slash));
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
  }
};

}  // namespace

Env* Env::Default() {
  // Built on the first call and shared from then on; callers must not delete it.
  static PosixEnv env;
  return &env;
}

}  // namespace jet
