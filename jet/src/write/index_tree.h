// The B-tree of one real index of a Jet 4 table, kept in step with the table's rows.
//
// Leaf pages (type 0x04) hold entries of key + row pointer (3-byte big-endian page, row number);
// node pages (type 0x03) hold, for each child, a copy of the child's last entry followed by the
// child's page number (big-endian). Pages of one level are chained by their previous/next
// fields. Entries sort by their bytes. A page keeps its entries from offset 0x1E0 on: the first
// one whole, the others without the prefix all of them share (its length at 24), with a bitmap
// at 27 marking where each later entry starts and where the last one ends. The root page never
// moves: when it splits, its entries go to two new pages and it becomes their node.
//
// Inside a pager transaction; one thread.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "write/pager.h"
#include "write/tabledef.h"
#include "write/usage_map.h"

namespace jet::write {

inline constexpr uint8_t kPageIndexNode = 0x03;
inline constexpr uint8_t kPageIndexLeaf = 0x04;
inline constexpr size_t kIndexEntriesStart = 0x1E0;

// An entry with its own key bytes.
struct IndexEntry {
  Bytes key;
  uint32_t row = 0;    // row pointer: page << 8 | row
  uint32_t child = 0;  // node entries only
};

// A decoded page. Entries are small plain records pointing into one buffer of key bytes, so
// inserting in the middle of a page moves bytes, not objects.
struct IndexPage {
  struct Slot {
    uint32_t key_at = 0, key_len = 0;
    uint32_t row = 0, child = 0;
  };
  uint8_t type = kPageIndexLeaf;
  uint32_t owner = 0;
  uint32_t prev = 0, next = 0, tail = 0;
  std::vector<Slot> entries;
  Bytes keys;  // key bytes of the entries, and garbage of replaced ones
  // The shared prefix and the summed entry sizes, kept up to date between changes
  // (valid == false: computed afresh when needed).
  mutable bool layout_valid = false;
  mutable size_t layout_prefix = 0, layout_sum = 0;

  std::span<const std::byte> Key(size_t i) const { return {keys.data() + entries[i].key_at, entries[i].key_len}; }
  Slot Make(std::span<const std::byte> key, uint32_t row, uint32_t child);
  IndexEntry Owned(size_t i) const { return {Bytes(Key(i).begin(), Key(i).end()), entries[i].row, entries[i].child}; }
  // Drops garbage key bytes when they outweigh the live ones.
  void Compact();
};

// Decodes an index page; throws 3049 when it is damaged.
IndexPage DecodeIndexPage(std::span<const std::byte> page, const std::string& file, uint32_t number);
// Encodes `p` onto `page`; returns false (page untouched) when the entries do not fit.
bool EncodeIndexPage(const IndexPage& p, std::span<std::byte> page);

// Entry order: key bytes, then the row pointer's stored (big-endian page, row) bytes.
int CompareEntries(std::span<const std::byte> a_key, uint32_t a_row, std::span<const std::byte> b_key, uint32_t b_row);

// Decoded index pages kept between changes, by page number. Changed pages are encoded onto their
// pager pages only by Flush(), once before the transaction commits. Whoever drops the pager's
// cache or rolls back drops this one too.
struct IndexPageCache {
  std::unordered_map<uint32_t, IndexPage> pages;
  std::vector<uint32_t> dirty;
  // Encodes every changed page onto the pager (inside its transaction).
  void Flush(Pager& pager);
  void Clear() {
    pages.clear();
    dirty.clear();
  }
};

class IndexTree {
 public:
  // `cache` may be null: pages are then decoded afresh on every use.
  IndexTree(Pager& pager, UsageMaps& maps, uint32_t table_page, const RealIndex& index, IndexPageCache* cache = nullptr)
      : pager_(pager), maps_(maps), table_page_(table_page), index_(index), cache_(cache ? cache : &own_cache_) {}

  // A new empty root leaf for an index of table `table_page`, recorded in `usage_map`.
  static uint32_t CreateRoot(Pager& pager, UsageMaps& maps, uint32_t table_page, uint32_t usage_map);

  void Insert(const Bytes& key, uint32_t row);
  // Returns false when the entry is not in the index.
  bool Remove(const Bytes& key, uint32_t row);
  // The rows whose key is exactly `key`, in index order.
  std::vector<uint32_t> Find(const Bytes& key);
  // Every leaf entry in order, following the leaf chain from the leftmost leaf.
  std::vector<IndexEntry> All();

 private:
  struct Change {
    bool found = true;
    bool emptied = false;
    bool max_changed = false;
    IndexEntry new_max;
    bool split = false;
    std::vector<IndexEntry> lefts;  // entries for the new pages left of this one (max, child), in order
  };
  // The decoded page, kept in the cache; changes to it reach the file through Store().
  IndexPage& Load(uint32_t page);
  void Store(uint32_t page, const IndexPage& p);
  bool Fits(const IndexPage& p) const;
  uint32_t NewPage();
  void FreePage(uint32_t page);
  void SetPrev(uint32_t page, uint32_t prev);
  void SetNext(uint32_t page, uint32_t next);
  Change InsertAt(uint32_t page, const IndexEntry& e, int depth);
  Change RemoveAt(uint32_t page, const IndexEntry& e, int depth);
  // Splits an overfull page: its left part moves to one new page, or to as many as it takes when
  // a key that shortens the shared prefix makes the entries much larger. Fills change.split/lefts.
  void Split(uint32_t page, IndexPage& p, Change& change);
  // Where to cut the entries of `p` so that every part fits a page: about half by bytes when both
  // halves fit, else parts filled in order. Returns the starts of the parts after the first.
  std::vector<size_t> Cuts(const IndexPage& p) const;

  Pager& pager_;
  UsageMaps& maps_;
  uint32_t table_page_;
  const RealIndex& index_;
  IndexPageCache* cache_;
  IndexPageCache own_cache_;
};

}  // namespace jet::write
