#include "read/pager.h"

#include <algorithm>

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
    if (it->second != lru_.begin()) lru_.splice(lru_.begin(), lru_, it->second);
    if (trace_) trace_->push_back(*it->second);
    return *it->second;
  }
  if (number >= page_count_)
    Corrupt(number, "past the end of the file (" + std::to_string(page_count_) + " pages)");
  auto page = std::make_shared<Page>();
  page->number = number;
  page->bytes.resize(layout_.page_size);
  file_->Read(static_cast<uint64_t>(number) * layout_.page_size,
              std::as_writable_bytes(std::span<uint8_t>(page->bytes)));
  ++reads_;
  Encode(number, page->bytes);
  Insert(page);
  if (trace_) trace_->push_back(page);
  return page;
}

void Pager::Insert(PageRef page) {
  const uint32_t number = page->number;
  lru_.push_front(std::move(page));
  index_[number] = lru_.begin();
  while (lru_.size() > capacity_) {
    index_.erase(lru_.back()->number);
    lru_.pop_back();
  }
}

void Pager::InvalidateAll() {
  lru_.clear();
  index_.clear();
}

void Pager::Encode(uint32_t number, std::span<uint8_t> page) const {
  if (number == 0 || database_key_ == 0) return;
  Rc4ApplyPage(database_key_, number, page);
}

}  // namespace jet
