#include "read/index.h"

#include "bytes.h"
#include "format.h"

namespace jet {

using namespace format;

namespace {

uint32_t LoadBe24(const uint8_t* p) { return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]; }
uint32_t LoadBe32(const uint8_t* p) { return uint32_t{p[0]} << 24 | LoadBe24(p + 1); }

}  // namespace

IndexCursor::IndexCursor(Pager& pager, const TableDef& def, const RealIndex& index)
    : pager_(pager), def_(def), index_(index) {}

void IndexCursor::Damaged(uint32_t page, const std::string& why) const {
  pager_.Corrupt(page, "index " + std::to_string(index_.number) + " of table '" + def_.name + "': " + why);
}

// Reads the entry boundaries of index page `page` into bounds_: the first entry starts at the
// entries' start, and every set bit of the bitmap ends one entry.
void IndexCursor::LoadLeaf(uint32_t page) {
  const Layout& L = pager_.layout();
  if (!seen_.insert(page).second) Damaged(page, "the index walk comes back to this page");
  leaf_ = pager_.Get(page);
  const uint8_t* p = leaf_->data();
  if (LoadU32(p + kIndexOwner) != def_.page)
    Damaged(page, "the page belongs to definition page " + std::to_string(LoadU32(p + kIndexOwner)));
  bounds_.assign(1, L.ix_entries);
  const uint32_t bitmap_bytes = L.ix_entries - L.ix_entry_bitmap;
  for (uint32_t i = 0; i < bitmap_bytes; ++i) {
    uint8_t b = p[L.ix_entry_bitmap + i];
    while (b) {
      const int bit = __builtin_ctz(b);
      b = static_cast<uint8_t>(b & (b - 1));
      const uint32_t at = L.ix_entries + i * 8 + static_cast<uint32_t>(bit);
      if (at > L.page_size) Damaged(page, "an entry ends past the page");
      bounds_.push_back(at);
    }
  }
  const uint32_t prefix = LoadU16(p + L.ix_prefix_length);
  if (bounds_.size() > 1 && prefix > bounds_[1] - bounds_[0])
    Damaged(page, "shared prefix longer than the first entry");
  prefix_.assign(reinterpret_cast<const char*>(p + L.ix_entries), bounds_.size() > 1 ? prefix : 0);
  entry_ = 0;
}

std::string IndexCursor::EntryKey(size_t i, uint32_t trailer) const {
  const uint32_t start = bounds_[i], end = bounds_[i + 1];
  if (end <= start || end - start < trailer) Damaged(leaf_->number, "entry too short");
  std::string key = i == 0 ? std::string() : prefix_;
  key.append(reinterpret_cast<const char*>(leaf_->data() + start), end - start - trailer);
  return key;
}

void IndexCursor::Descend(uint32_t page, const std::string* key) {
  for (;;) {
    PageRef pg = pager_.Get(page);
    if (pg->type() == kPageIndexLeaf) break;
    if (pg->type() == kPageData) {  // an index that never held an entry
      leaf_.reset();
      bounds_.clear();
      return;
    }
    if (pg->type() != kPageIndexNode)
      Damaged(page, "expected an index page, found type " + std::to_string(pg->type()));
    LoadLeaf(page);  // a node's entries are laid out as a leaf's, with the child page after each
    const size_t n = bounds_.size() - 1;
    if (n == 0) Damaged(page, "index node without entries");
    size_t pick = 0;
    if (key) {
      pick = n - 1;
      for (size_t i = 0; i < n; ++i)
        if (EntryKey(i, kIndexPointerBytes + kIndexChildBytes) >= *key) {
          pick = i;
          break;
        }
    }
    if (bounds_[pick + 1] - bounds_[pick] < kIndexPointerBytes + kIndexChildBytes)
      Damaged(page, "node entry too short");
    page = LoadBe32(pg->data() + bounds_[pick + 1] - kIndexChildBytes);
  }
  LoadLeaf(page);
}

void IndexCursor::Seek(const std::string& key) {
  started_ = true;
  seen_.clear();
  Descend(index_.first_page, &key);
  // Skip the entries below `key`, over as many leaves as it takes.
  const Layout& L = pager_.layout();
  while (leaf_) {
    while (entry_ + 1 < bounds_.size()) {
      if (EntryKey(entry_, kIndexPointerBytes) >= key) return;
      ++entry_;
    }
    const uint32_t next = LoadU32(leaf_->data() + L.ix_next_page);
    if (next == 0) return;
    PageRef pg = pager_.Get(next);
    if (pg->type() != kPageIndexLeaf)
      Damaged(next, "next leaf is a page of type " + std::to_string(pg->type()));
    LoadLeaf(next);
  }
}

bool IndexCursor::Next() {
  const Layout& L = pager_.layout();
  if (!started_) {
    started_ = true;
    Descend(index_.first_page, nullptr);
  }
  if (!leaf_) return false;
  for (;;) {
    if (entry_ + 1 < bounds_.size()) {
      key_ = EntryKey(entry_, kIndexPointerBytes);
      const uint32_t end = bounds_[entry_ + 1];
      ++entry_;
      const uint8_t* p = leaf_->data();
      pointer_ = RowPointer(LoadBe24(p + end - 4), p[end - 1]);
      return true;
    }
    const uint32_t next = LoadU32(leaf_->data() + L.ix_next_page);
    if (next == 0) return false;
    PageRef pg = pager_.Get(next);
    if (pg->type() != kPageIndexLeaf)
      Damaged(next, "next leaf is a page of type " + std::to_string(pg->type()));
    LoadLeaf(next);
  }
}

}  // namespace jet
