// An in-memory file system for tests of the write path, able to fail on purpose.
//
// FaultEnv keeps every file twice: what the programs see and what would survive a power cut (the
// contents as of the last Sync, the folder as of the last SyncDir). Crash() throws away everything
// not yet durable, as a power cut would. Faults can be armed: fail the Nth write from now (an I/O
// error), or a disk that fills after so many more bytes (the write that crosses the limit lands in
// part, then fails with "Disk full."). Locks are granted at once: one FaultEnv models one process.
//
// Thread safety: none; one test thread uses it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "env.h"

namespace jet::write {

class FaultEnv final : public Env {
 public:
  FaultEnv() = default;

  std::unique_ptr<File> Open(const std::string& path, OpenMode mode) override;
  bool Exists(const std::string& path) override;
  void Remove(const std::string& path) override;
  void Rename(const std::string& from, const std::string& to) override;
  void SyncDir(const std::string& path) override;

  // Drops every unsynced write and every unsynced create, remove or rename. Files opened before
  // stay usable but see the durable state.
  void Crash();
  // The Nth write from now (1 = the next) throws 3043 "Disk or network error."; 0 disarms.
  void FailWriteAfter(int n) { fail_countdown_ = n; }
  // Writes may grow the total size of all files by at most `bytes` more; the write crossing the
  // limit lands in part and throws 3035. A negative value disarms.
  void SetFreeSpace(int64_t bytes) { free_space_ = bytes; }
  // The process "dies" at its Nth write, sync or truncate from now: that call and every later one
  // throws 3043 until Crash() brings the machine back. 0 disarms.
  void DieAfterOps(int n) { die_countdown_ = n; }
  bool dead() const { return dead_; }

  // Test access to the visible contents of a file (empty when missing).
  std::string Contents(const std::string& path) const;
  void SetContents(const std::string& path, const std::string& data);
  int writes() const { return writes_; }
  int syncs() const { return syncs_; }

 private:
  friend class FaultFile;
  struct Node {
    std::string visible;
    std::string durable;
  };
  std::shared_ptr<Node> Lookup(const std::string& path) const;
  // Called by files before a write of `size` bytes that grows the total by `growth`; throws on an
  // armed fault and returns how many bytes may land.
  size_t BeforeWrite(const std::string& path, size_t size, uint64_t growth);
  // Counts a write, sync or truncate against DieAfterOps; throws once dead.
  void BeforeOp(const std::string& path);

  std::map<std::string, std::shared_ptr<Node>> names_;          // what programs see
  std::map<std::string, std::shared_ptr<Node>> durable_names_;  // what survives a crash
  int fail_countdown_ = 0;
  int die_countdown_ = 0;
  bool dead_ = false;
  int64_t free_space_ = -1;
  int writes_ = 0;
  int syncs_ = 0;
};

}  // namespace jet::write
