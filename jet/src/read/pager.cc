/*
 * Serves decoded pages from one of two places. Over a File, Get looks in index_, which maps page
 * numbers to nodes of the recency list lru_, and on a miss reads one page or a run, decodes each
 * and passes it to Insert, which evicts from the back. Over a PageSource, Get copies the page each
 * time and leaves the cache alone.
 */
#include "read/pager.h"

#include <algorithm>
#include <cstring>

#include "jet/status.h"
#include "rc4.h"

namespace jet {

Pager::Pager(File* file, const format::Layout& layout, uint32_t database_key, size_t cache_pages)
    : file_(file), layout_(layout), database_key_(database_key), capacity_(std::max<size_t>(cache_pages, 4)) {
  Refresh();
}

Pager::Pager(PageSource* source, const format::Layout& layout)
    : source_(source), layout_(layout), database_key_(0), capacity_(0) {}

void Pager::Refresh() {
  if (source_) return;
  // Integer division drops a partial last page: 10000 bytes at 4096 a page make 2 pages.
  const uint64_t pages = file_->Size() / layout_.page_size;
  page_count_ = pages > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(pages);
  // Cached pages past a new end would be stale.
  for (auto it = lru_.begin(); it != lru_.end();) {
    if ((*it)->number >= page_count_) {
      index_.erase((*it)->number);
      it = lru_.erase(it);
    } else {
      ++it;
    }
  }
}

void Pager::Corrupt(uint32_t number, std::string_view reason) const {
  ThrowCorrupt(path(), "page " + std::to_string(number) + ": " + std::string(reason));
}

PageRef Pager::Get(uint32_t number) {
  if (source_) {
    const uint32_t count = source_->page_count();
    if (number >= count) Corrupt(number, "past the end of the file (" + std::to_string(count) + " pages)");
    const std::span<const std::byte> from = source_->Page(number);
    if (from.size() != layout_.page_size) Corrupt(number, "is not one page long");
    auto page = std::make_shared<Page>();
    page->number = number;
    page->bytes.assign(reinterpret_cast<const uint8_t*>(from.data()),
                       reinterpret_cast<const uint8_t*>(from.data()) + from.size());
    ++reads_;
    if (trace_) trace_->push_back(page);
    return page;
  }
  auto it = index_.find(number);
  if (it != index_.end()) {
    // splice moves the list node without invalidating iterators, so index_ needs no update.
    if (it->second != lru_.begin()) lru_.splice(lru_.begin(), lru_, it->second);
    if (trace_) trace_->push_back(*it->second);
    return *it->second;
  }
  if (number >= page_count_)
    Corrupt(number, "past the end of the file (" + std::to_string(page_count_) + " pages)");
  // Reading on from where the last read from the file ended (a table scan): the pages that follow
  // come in the same read, as far as none of them is cached.
  uint32_t run = 1;
  // next_ moves only on file reads, not on cache hits. With the default cache and no page cached
  // ahead, a miss on 10 reads one page and sets next_ to 11; a miss on 11 then reads 11 to 26, and
  // the next run starts at 27.
  if (number == next_) {
    // Half the capacity at most, so a run cannot push out its own pages; the minimum capacity of 4
    // still allows 2.
    const uint32_t most = std::min<uint32_t>(kReadAhead, static_cast<uint32_t>(capacity_ / 2));
    while (run < most && number + run < page_count_ && !index_.contains(number + run)) ++run;
  }
  const uint32_t size = layout_.page_size;
  std::span<uint8_t> into;
  if (run > 1) {
    if (run_.size() < static_cast<size_t>(run) * size) run_.resize(static_cast<size_t>(kReadAhead) * size);
    into = std::span<uint8_t>(run_.data(), static_cast<size_t>(run) * size);
  }
  // A page the cache dropped and nobody holds any more serves again: no allocation, no clearing.
  auto fresh = [this, size](uint32_t n) {
    std::shared_ptr<Page> page = spare_ ? std::move(spare_) : std::make_shared<Page>();
    spare_.reset();
    page->number = n;
    page->bytes.resize(size);
    return page;
  };
  std::shared_ptr<Page> page = fresh(number);
  // A single page is read straight into its own buffer, without the copy out of run_.
  if (run == 1) into = page->bytes;
  // The read comes before any change to lru_, index_ or next_, so a throw here leaves the cache as
  // it was.
  file_->Read(static_cast<uint64_t>(number) * size, std::as_writable_bytes(into));
  reads_ += run;
  next_ = number + run;
  // The pages after the asked one go into the cache first, so the asked one is the newest.
  for (uint32_t k = 1; k < run; ++k) {
    std::shared_ptr<Page> ahead = fresh(number + k);
    std::memcpy(ahead->bytes.data(), into.data() + static_cast<size_t>(k) * size, size);
    // The encoding depends on the page number, so each page of a run is decoded separately under
    // its own.
    Encode(number + k, ahead->bytes);
    Insert(std::move(ahead));
  }
  if (run > 1) std::memcpy(page->bytes.data(), into.data(), size);
  Encode(number, page->bytes);
  Insert(page);
  if (trace_) trace_->push_back(page);
  return page;
}

// `page` must not be cached already: a second node for the same number would leave the older one
// in lru_, and evicting that would erase the newer one's index_ entry. Get ensures this by looking
// up the asked page and ending a run at the first cached one.
void Pager::Insert(PageRef page) {
  const uint32_t number = page->number;
  lru_.push_front(std::move(page));
  index_[number] = lru_.begin();
  while (lru_.size() > capacity_) {
    index_.erase(lru_.back()->number);
    // A count of 1 means only the list holds the page, so its buffer may be overwritten later. A
    // page still held through a PageRef or a trace is just released by the cache and keeps its
    // bytes.
    if (lru_.back().use_count() == 1) spare_ = std::const_pointer_cast<Page>(std::move(lru_.back()));
    lru_.pop_back();
  }
}

void Pager::InvalidateAll() {
  lru_.clear();
  index_.clear();
  // No page has this number in a file Get can read, so the next miss reads a single page instead
  // of continuing an old run.
  next_ = UINT32_MAX;
}

void Pager::Encode(uint32_t number, std::span<uint8_t> page) const {
  if (number == 0 || database_key_ == 0) return;
  Rc4ApplyPage(database_key_, number, page);
}

}  // namespace jet
