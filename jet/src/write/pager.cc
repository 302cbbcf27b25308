#include "write/pager.h"

#include <algorithm>
#include <chrono>

#include "jet/status.h"
#include "write/journal.h"
#include "write/rc4.h"

namespace jet::write {

Pager::Pager(Env* env, std::unique_ptr<File> file, uint32_t page_size)
    : env_(env), file_(std::move(file)), page_size_(page_size) {
  RecoverHotJournal(*env_, file_->path());
  page_count_ = static_cast<uint32_t>(file_->Size() / page_size_);
  salt_ = static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

Pager::~Pager() {
  if (in_txn_) {
    try {
      Rollback();
    } catch (...) {
    }
  }
}

void Pager::EncodeForDisk(uint32_t page, Bytes& data) const {
  if (db_key_ != 0 && page != 0) Rc4ApplyPage(db_key_, page, data);
}

Bytes& Pager::Load(uint32_t page) {
  auto it = cache_.find(page);
  if (it != cache_.end()) return it->second;
  if (page >= page_count_) ThrowCorrupt(file_->path(), "page " + std::to_string(page) + " is past the end");
  if (cache_.size() > 4096 && !in_txn_) cache_.clear();
  // Reading on where the last read from the file ended (a scan): the pages that follow, as far as
  // the file had them and none is cached, come in the same read.
  const uint32_t in_file = in_txn_ ? txn_start_pages_ : page_count_;
  uint32_t run = 1;
  if (page == next_read_)
    while (run < kReadAhead && page + run < in_file && !cache_.contains(page + run)) ++run;
  Bytes data(static_cast<size_t>(run) * page_size_);
  file_->Read(static_cast<uint64_t>(page) * page_size_, data);
  next_read_ = page + run;
  for (uint32_t k = run; k-- > 0;) {
    Bytes one = k == 0 ? std::move(data)
                       : Bytes(data.begin() + static_cast<ptrdiff_t>(k) * page_size_,
                               data.begin() + static_cast<ptrdiff_t>(k + 1) * page_size_);
    if (k == 0) one.resize(page_size_);
    EncodeForDisk(page + k, one);  // RC4 is its own inverse
    cache_.emplace(page + k, std::move(one));
  }
  return cache_.find(page)->second;
}

std::span<const std::byte> Pager::Read(uint32_t page) { return Load(page); }

std::span<std::byte> Pager::Mutable(uint32_t page) {
  if (!in_txn_) Raise(Dao::kReadOnly, {}, "no transaction");
  Bytes& data = Load(page);
  if (page >= is_dirty_.size()) is_dirty_.resize(std::max<size_t>(page + 1, is_dirty_.size() * 2), false);
  if (!is_dirty_[page]) {
    if (page < txn_start_pages_) originals_.emplace(page, data);
    is_dirty_[page] = true;
    dirty_.push_back(page);
  }
  return data;
}

uint32_t Pager::Append() {
  if (!in_txn_) Raise(Dao::kReadOnly, {}, "no transaction");
  uint32_t page = page_count_++;
  cache_[page] = Bytes(page_size_);
  if (page >= is_dirty_.size()) is_dirty_.resize(std::max<size_t>(page + 1, is_dirty_.size() * 2), false);
  is_dirty_[page] = true;
  dirty_.push_back(page);
  return page;
}

bool Pager::Begin() {
  if (in_txn_) Raise(Dao::kNotSupported, {}, "nested transaction");
  file_->Lock(true);
  uint64_t counter = 0;
  try {
    std::string jpath = JournalPath(file_->path());
    if (!journal_) {
      bool existed = env_->Exists(jpath);
      journal_ = env_->Open(jpath, OpenMode::kCreate);
      if (!existed) env_->SyncDir(jpath);
    }
    // A writer of another process may have died mid-commit since we last looked.
    PlayBackJournal(*file_, *journal_);
    counter = ReadChangeCounter(*journal_);
  } catch (...) {
    file_->Unlock();
    throw;
  }
  bool current = counter == seen_counter_;
  if (!current) {
    cache_.clear();
    seen_counter_ = counter;
  }
  page_count_ = static_cast<uint32_t>(file_->Size() / page_size_);
  txn_start_pages_ = page_count_;
  in_txn_ = true;
  return current;
}

bool Pager::Refresh() {
  if (in_txn_) return true;
  std::string jpath = JournalPath(file_->path());
  uint64_t counter = 0;
  if (journal_) {
    counter = ReadChangeCounter(*journal_);
  } else if (env_->Exists(jpath)) {
    counter = ReadChangeCounter(*env_->Open(jpath, OpenMode::kRead));
  }
  page_count_ = static_cast<uint32_t>(file_->Size() / page_size_);
  if (counter == seen_counter_) return true;
  cache_.clear();
  seen_counter_ = counter;
  return false;
}

void Pager::Savepoint() {
  if (!in_txn_) Raise(Dao::kNoTransaction);
  SavedState s;
  s.dirty = dirty_.size();
  s.page_count = page_count_;
  for (uint32_t page : dirty_) s.pages.emplace(page, cache_.at(page));
  savepoints_.push_back(std::move(s));
}

void Pager::RollbackToSavepoint() {
  if (!in_txn_ || savepoints_.empty()) Raise(Dao::kNoTransaction);
  SavedState s = std::move(savepoints_.back());
  savepoints_.pop_back();
  for (size_t i = s.dirty; i < dirty_.size(); ++i) {
    const uint32_t page = dirty_[i];
    is_dirty_[page] = false;
    auto original = originals_.find(page);
    if (original != originals_.end()) {
      cache_[page] = std::move(original->second);
      originals_.erase(original);
    } else {
      cache_.erase(page);  // appended since the savepoint
    }
  }
  dirty_.resize(s.dirty);
  for (auto& [page, data] : s.pages) cache_[page] = std::move(data);
  page_count_ = s.page_count;
}

void Pager::ReleaseSavepoint() {
  if (!in_txn_ || savepoints_.empty()) Raise(Dao::kNoTransaction);
  savepoints_.pop_back();
}

void Pager::Rollback() {
  savepoints_.clear();
  if (!in_txn_) return;
  for (auto& [page, data] : originals_) cache_[page] = std::move(data);
  for (uint32_t page : dirty_) {
    if (page >= txn_start_pages_) cache_.erase(page);
    is_dirty_[page] = false;
  }
  originals_.clear();
  dirty_.clear();
  page_count_ = txn_start_pages_;
  in_txn_ = false;
  file_->Unlock();
}

void Pager::RestoreFromJournal() {
  // Best effort: put the file back now; if this fails the journal stays hot for the next open.
  try {
    PlayBackJournal(*file_, *journal_);
    seen_counter_ = ReadChangeCounter(*journal_);
  } catch (...) {
  }
}

void Pager::Commit() {
  savepoints_.clear();
  if (!in_txn_) return;
  if (dirty_.empty()) {
    in_txn_ = false;
    file_->Unlock();
    return;
  }
  // The pages as they will be stored, and what the journal must know of them.
  std::map<uint32_t, JournalPage> journal;
  std::vector<std::pair<uint32_t, Bytes>> out;
  out.reserve(dirty_.size());
  std::sort(dirty_.begin(), dirty_.end());
  for (uint32_t page : dirty_) {
    Bytes buf = cache_.at(page);
    EncodeForDisk(page, buf);
    JournalPage& j = journal[page];
    j.new_hash = PageHash(buf);
    if (auto it = originals_.find(page); it != originals_.end()) {
      j.original = it->second;
      EncodeForDisk(page, j.original);
    }
    out.emplace_back(page, std::move(buf));
  }
  // 1. The journal, synced before any page of the file changes.
  bool journaled = false;
  try {
    std::string image =
        BuildJournal(page_size_, static_cast<uint64_t>(txn_start_pages_) * page_size_, ++salt_, journal);
    journaled = true;
    journal_->Write(kJournalCounterSize, std::as_bytes(std::span<const char>(image.data(), image.size())));
    journal_->Sync();
  } catch (...) {
    if (journaled) {
      try {
        EndJournal(*journal_, seen_counter_, true);
      } catch (...) {
      }
    }
    Rollback();
    throw;
  }
  // 2. The pages; the sync of the file is the commit point.
  try {
    for (const auto& [page, buf] : out) file_->Write(static_cast<uint64_t>(page) * page_size_, buf);
    file_->Sync();
  } catch (...) {
    RestoreFromJournal();
    Rollback();
    throw;
  }
  // 3. Blank the journal. Not waited for: a journal found hot later names pages that all hold
  // their new bytes, so it is settled as a whole commit.
  try {
    EndJournal(*journal_, seen_counter_ + 1, false);
    ++seen_counter_;
  } catch (...) {
  }
  for (uint32_t page : dirty_) is_dirty_[page] = false;
  originals_.clear();
  dirty_.clear();
  in_txn_ = false;
  file_->Unlock();
}

}  // namespace jet::write
