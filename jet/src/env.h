// File access of the engine, behind an interface.
//
// Pages are read and written through File, and files are opened, renamed and removed through Env,
// so tests can run in memory, fail the Nth write or drop what was not synced (a simulated crash).
// PosixEnv is the real one. A File is used by one thread at a time; several processes may have the
// same file open, coordinating through Lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace jet {

class File {
 public:
  virtual ~File() = default;
  // Reads exactly out.size() bytes at `offset`; throws jet::Error (3043) on a short read or an
  // I/O error.
  virtual void Read(uint64_t offset, std::span<std::byte> out) = 0;
  virtual void Write(uint64_t offset, std::span<const std::byte> data) = 0;
  virtual uint64_t Size() = 0;
  virtual void Truncate(uint64_t size) = 0;
  // Makes everything written so far durable.
  virtual void Sync() = 0;
  // Advisory byte-range lock over the whole file (fcntl/flock semantics: released by the kernel
  // when the process dies). Shared for readers, exclusive for writers; blocks until granted.
  virtual void Lock(bool exclusive) = 0;
  virtual void Unlock() = 0;
  virtual const std::string& path() const = 0;
};

enum class OpenMode { kRead, kReadWrite, kCreate };

class Env {
 public:
  virtual ~Env() = default;
  // Opens `path`; kCreate creates it empty if missing. Throws jet::Error 3024 when a file opened
  // for reading is missing, 3051 when access is refused (permissions, a read-only file system),
  // 3043 on other failures.
  virtual std::unique_ptr<File> Open(const std::string& path, OpenMode mode) = 0;
  virtual bool Exists(const std::string& path) = 0;
  virtual void Remove(const std::string& path) = 0;
  // Atomically replaces `to` by `from`.
  virtual void Rename(const std::string& from, const std::string& to) = 0;
  // Makes a rename or a create in the folder of `path` durable.
  virtual void SyncDir(const std::string& path) = 0;

  // The process-wide real file system.
  static Env* Default();
};

}  // namespace jet
