/*
 * Keeps a file system in memory for testing how writers survive faults. Each FaultFile shares its
 * Node with the name map, so a handle keeps its bytes after a rename or removal. Calls that can be
 * made to fail ask BeforeOp or BeforeWrite before they alter anything. Sync makes one file's
 * contents durable and SyncDir the names, and Crash falls back to both.
 */
#include "write/fault_env.h"

#include <algorithm>
#include <cstring>

#include "jet/status.h"

namespace jet::write {

class FaultFile final : public File {
 public:
  FaultFile(FaultEnv* env, std::string path, std::shared_ptr<FaultEnv::Node> node, bool writable)
      : env_(env), path_(std::move(path)), node_(std::move(node)), writable_(writable) {}

  void Read(uint64_t offset, std::span<std::byte> out) override {
    const std::string& data = node_->visible;
    // The offset is compared first, so the unsigned subtraction cannot wrap; a read running past
    // the end throws rather than returning fewer bytes.
    if (offset > data.size() || data.size() - offset < out.size())
      Raise(Dao::kDiskIo, {}, path_ + ": read past the end of the file");
    std::memcpy(out.data(), data.data() + offset, out.size());
  }

  void Write(uint64_t offset, std::span<const std::byte> data) override {
    if (!writable_) Raise(Dao::kDiskIo, {}, path_ + ": opened read-only");
    std::string& s = node_->visible;
    uint64_t end = offset + data.size();
    uint64_t growth = end > s.size() ? end - s.size() : 0;
    size_t allowed = env_->BeforeWrite(path_, data.size(), growth);
    // Without this throw the resize below would stretch the file with zeros up to the offset
    // though no byte of the data fits.
    if (allowed == 0 && offset > s.size()) Raise(Dao::kDiskFull, {}, path_ + ": write");
    if (s.size() < offset + allowed) s.resize(offset + allowed, '\0');
    std::memcpy(s.data() + offset, data.data(), allowed);
    if (allowed < data.size()) Raise(Dao::kDiskFull, {}, path_ + ": write");
  }

  uint64_t Size() override { return node_->visible.size(); }
  void Truncate(uint64_t size) override {
    env_->BeforeOp(path_);
    node_->visible.resize(size, '\0');
  }
  void Sync() override {
    // Comes before the copy, so a sync at which the machine dies makes nothing durable.
    env_->BeforeOp(path_);
    node_->durable = node_->visible;
    ++env_->syncs_;
  }
  void Lock(bool) override {}
  void Unlock() override {}
  const std::string& path() const override { return path_; }

 private:
  FaultEnv* env_;
  std::string path_;
  std::shared_ptr<FaultEnv::Node> node_;
  bool writable_;
};

std::shared_ptr<FaultEnv::Node> FaultEnv::Lookup(const std::string& path) const {
  auto it = names_.find(path);
  return it == names_.end() ? nullptr : it->second;
}

std::unique_ptr<File> FaultEnv::Open(const std::string& path, OpenMode mode) {
  auto node = Lookup(path);
  if (!node) {
    if (mode != OpenMode::kCreate) Raise(Dao::kFileNotFound, {path});
    node = std::make_shared<Node>();
    // Only the visible names learn of the file: until SyncDir, Crash drops it even if its contents
    // were synced.
    names_[path] = node;
  }
  return std::make_unique<FaultFile>(this, path, node, mode != OpenMode::kRead);
}

bool FaultEnv::Exists(const std::string& path) { return names_.count(path) != 0; }

void FaultEnv::Remove(const std::string& path) {
  BeforeOp(path);
  names_.erase(path);
}

void FaultEnv::Rename(const std::string& from, const std::string& to) {
  BeforeOp(from);
  auto node = Lookup(from);
  if (!node) Raise(Dao::kFileNotFound, {from});
  // Erased before the target is set, so renaming a file to itself keeps it.
  names_.erase(from);
  names_[to] = node;
}

void FaultEnv::SyncDir(const std::string& path) {
  BeforeOp(path);
  durable_names_ = names_;
  ++syncs_;
}

void FaultEnv::Crash() {
  names_ = durable_names_;
  for (auto& [name, node] : names_) node->visible = node->durable;
  fail_countdown_ = 0;
  die_countdown_ = 0;
  dead_ = false;
  free_space_ = -1;
}

void FaultEnv::BeforeOp(const std::string& path) {
  if (die_countdown_ > 0 && --die_countdown_ == 0) dead_ = true;
  if (dead_) Raise(Dao::kDiskIo, {}, path + ": the machine is down");
}

size_t FaultEnv::BeforeWrite(const std::string& path, size_t size, uint64_t growth) {
  BeforeOp(path);
  ++writes_;
  if (fail_countdown_ > 0 && --fail_countdown_ == 0)
    Raise(Dao::kDiskIo, {}, path + ": injected write failure");
  if (free_space_ >= 0) {
    if (growth > static_cast<uint64_t>(free_space_)) {
      uint64_t short_by = growth - static_cast<uint64_t>(free_space_);
      // An append of 100 bytes with 30 free is short by 70, so 30 land. The free space is then 0,
      // where overwrites that add no length still pass.
      size_t fits = short_by >= size ? 0 : size - static_cast<size_t>(short_by);
      free_space_ = 0;
      return fits;
    }
    free_space_ -= static_cast<int64_t>(growth);
  }
  return size;
}

std::string FaultEnv::Contents(const std::string& path) const {
  auto node = Lookup(path);
  return node ? node->visible : std::string();
}

void FaultEnv::SetContents(const std::string& path, const std::string& data) {
  // A new node in both maps: the contents survive Crash, while handles opened earlier keep the old
  // node.
  auto node = std::make_shared<Node>();
  node->visible = node->durable = data;
  names_[path] = node;
  durable_names_[path] = node;
}

}  // namespace jet::write
