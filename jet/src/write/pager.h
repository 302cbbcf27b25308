// The page cache of the write path, with transactions over the rollback journal.
//
// A Pager owns the open database file. Pages are read through a cache; inside a transaction a
// page is changed through Mutable(), which remembers the page's original bytes. Commit() saves
// those originals and hashes of the new pages in the journal, syncs it, writes the changed pages
// and syncs the file (the commit point), then blanks the journal (see journal.h); Rollback()
// forgets the changes. Nothing reaches the file before Commit(), so a failed Commit() (I/O error,
// full disk) leaves the file as it was: the pages that did reach it are written back from the
// journal at once, or by the next open if that fails too.
//
// Begin() takes the exclusive file lock and drops the cache (another process may have written
// since); Commit() and Rollback() release it. Pages of an encoded database (non-zero database key)
// are decoded on read and encoded on write. One thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "env.h"
#include "read/pager.h"
#include "write/bytes.h"

namespace jet::write {

class Pager {
 public:
  // Takes over `file` (opened read-write). Rolls back a hot journal first.
  Pager(Env* env, std::unique_ptr<File> file, uint32_t page_size);
  ~Pager();
  Pager(const Pager&) = delete;
  Pager& operator=(const Pager&) = delete;

  uint32_t page_size() const { return page_size_; }
  uint32_t page_count() const { return page_count_; }
  const std::string& path() const { return file_->path(); }
  Env* env() const { return env_; }
  // Pages >= 1 are RC4-encoded with this key when it is non-zero.
  void set_database_key(uint32_t key) { db_key_ = key; }

  // The page as decoded; valid until the next call that changes the cache. Throws 3049 past the
  // end of the file.
  std::span<const std::byte> Read(uint32_t page);
  // The page for changing; only inside a transaction.
  std::span<std::byte> Mutable(uint32_t page);
  // A new zero-filled page at the end of the file; only inside a transaction.
  uint32_t Append();

  // Takes the exclusive lock. Returns false when the file changed since this pager last looked
  // (the cache was dropped then), true when the cached pages are still current.
  bool Begin();
  void Commit();
  void Rollback();
  bool in_transaction() const { return in_txn_; }
  // Savepoints inside a transaction, innermost last: RollbackToSavepoint puts every page back as
  // it was when the innermost one was set and drops it; ReleaseSavepoint keeps the changes and
  // drops it. Commit and Rollback end them all.
  void Savepoint();
  void RollbackToSavepoint();
  void ReleaseSavepoint();
  size_t savepoints() const { return savepoints_.size(); }
  // A shared lock for reading a consistent state outside a transaction, with Refresh().
  void LockShared() { file_->Lock(false); }
  void UnlockShared() { file_->Unlock(); }
  // Outside a transaction, under a shared lock held by the caller: drops the cache when another
  // process committed since. Returns true when the cache was current.
  bool Refresh();

 private:
  Bytes& Load(uint32_t page);
  void EncodeForDisk(uint32_t page, Bytes& data) const;
  void RestoreFromJournal();

  Env* env_;
  std::unique_ptr<File> file_;
  std::unique_ptr<File> journal_;
  uint32_t page_size_;
  uint32_t page_count_ = 0;
  uint32_t db_key_ = 0;
  bool in_txn_ = false;
  uint32_t txn_start_pages_ = 0;
  uint32_t salt_ = 0;
  uint64_t seen_counter_ = ~uint64_t{0};
  std::unordered_map<uint32_t, Bytes> cache_;
  std::map<uint32_t, Bytes> originals_;  // decoded bytes before the transaction
  std::vector<uint32_t> dirty_;          // pages changed in the transaction, in the order of change
  std::vector<bool> is_dirty_;           // by page number
  struct SavedState {
    size_t dirty = 0;  // dirty_.size() then
    uint32_t page_count = 0;
    std::map<uint32_t, Bytes> pages;  // the pages dirty then, as they were
  };
  std::vector<SavedState> savepoints_;
  // Pages a sequential read takes at once, and where the last read from the file ended.
  static constexpr uint32_t kReadAhead = 16;
  uint32_t next_read_ = UINT32_MAX;
};

// The reader's view of a Pager's pages as they stand, an open transaction's changes included:
// the writer reads definitions, rows, usage maps and index pages through a jet::Pager over it.
class PagerSource : public jet::PageSource {
 public:
  explicit PagerSource(Pager& pager) : pager_(pager) {}
  const std::string& path() const override { return pager_.path(); }
  uint32_t page_count() const override { return pager_.page_count(); }
  std::span<const std::byte> Page(uint32_t number) override { return pager_.Read(number); }

 private:
  Pager& pager_;
};

}  // namespace jet::write
