// The page cache: every page of a database is read through a Pager.
//
// A Pager owns no file; it reads whole pages through jet::File, decodes the RC4 page encoding of
// encoded databases, and keeps the most recently used pages in a bounded cache, so large files are
// never loaded whole. Reading on where the last read from the file ended (a scan) takes the next
// pages in the same read. Pages are handed out as shared, immutable buffers (PageRef): a reader may hold
// one while the cache drops or replaces it. Every page number is checked against the file's size.
//
// InvalidateAll drops every cached page after the file changed; Refresh re-reads the file size
// after the file grew or shrank.
//
// The writer reads through a Pager too: over a PageSource, which hands out the writer's pages as
// they stand in its open transaction. Such a Pager keeps no cache of its own (the writer's pages
// change under it); every Get copies the page, so a PageRef stays as it was when taken.
//
// One thread at a time; the Pager must not outlive its File.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "env.h"
#include "format.h"

namespace jet {

// One decoded page. `bytes.size()` is the page size.
struct Page {
  uint32_t number = 0;
  std::vector<uint8_t> bytes;

  const uint8_t* data() const { return bytes.data(); }
  uint32_t size() const { return static_cast<uint32_t>(bytes.size()); }
  uint8_t type() const { return bytes[0]; }
};
using PageRef = std::shared_ptr<const Page>;

// Decoded pages from somewhere else than a file of their own: the writer's pages.
class PageSource {
 public:
  virtual ~PageSource() = default;
  virtual const std::string& path() const = 0;
  virtual uint32_t page_count() const = 0;
  // The decoded bytes of page `number` (< page_count()), one page long.
  virtual std::span<const std::byte> Page(uint32_t number) = 0;
};

class Pager {
 public:
  // `layout` gives the page size; a non-zero `database_key` means pages >= 1 are RC4-encoded.
  // `cache_pages` bounds the cache (at least 4).
  Pager(File* file, const format::Layout& layout, uint32_t database_key, size_t cache_pages = 2048);

  // Reads the pages `source` gives, as they are at each Get.
  Pager(PageSource* source, const format::Layout& layout);
  Pager(const Pager&) = delete;
  Pager& operator=(const Pager&) = delete;

  // Returns page `number`, decoded. Throws jet::Error 3049 (corrupt) when the page lies past the
  // end of the file, 3043 on an I/O error.
  PageRef Get(uint32_t number);

  // Drops every page from the cache; the next Get reads from the file.
  void InvalidateAll();

  // Re-reads the file's size (after the writer grew or shrank the file).
  void Refresh();

  // Turns a decoded page into its on-disk form in place (and back: the encoding is symmetric).
  // Does nothing for page 0 or a database without a key.
  void Encode(uint32_t number, std::span<uint8_t> page) const;

  // Throws jet::Error 3049 naming page `number` and `reason`.
  [[noreturn]] void Corrupt(uint32_t number, std::string_view reason) const;

  const format::Layout& layout() const { return layout_; }
  uint32_t page_size() const { return layout_.page_size; }
  // Whole pages in the file; a partial page at the end does not count.
  uint32_t page_count() const { return source_ ? source_->page_count() : page_count_; }
  uint32_t database_key() const { return database_key_; }
  File* file() const { return file_; }
  const std::string& path() const { return source_ ? source_->path() : file_->path(); }

  // Pages read from the file since the Pager was made (for tests and diagnostics).
  uint64_t reads() const { return reads_; }

  // While `trace` is set, every page Get hands out is also appended to it: for callers that keep
  // what a result was made from, to tell later whether it still holds. Null stops the trace.
  void set_trace(std::vector<PageRef>* trace) { trace_ = trace; }

 private:
  void Insert(PageRef page);

  File* file_ = nullptr;
  PageSource* source_ = nullptr;
  const format::Layout& layout_;
  uint32_t database_key_;
  size_t capacity_;
  uint32_t page_count_ = 0;
  uint64_t reads_ = 0;
  std::vector<PageRef>* trace_ = nullptr;
  // Most recently used at the front.
  std::list<PageRef> lru_;
  std::unordered_map<uint32_t, std::list<PageRef>::iterator> index_;
  std::shared_ptr<Page> spare_;  // a dropped page no one holds, for the next read
  // Pages a sequential read takes at once, and where the last read from the file ended.
  static constexpr uint32_t kReadAhead = 16;
  uint32_t next_ = UINT32_MAX;
  std::vector<uint8_t> run_;
};

}  // namespace jet
