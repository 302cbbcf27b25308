/*
 * Decodes index pages and walks their entries in key order. ReadIndexPage turns a page's bitmap
 * into entry offsets, and Entry rebuilds whole entries from the one layout that Descend, Seek and
 * Next share. Seek and a first Next both go down from the root through Descend, then follow
 * next-page links from leaf to leaf. seen_ covers the nodes and leaves of one walk, so a page met
 * twice ends in an error instead of an endless loop.
 */
#include "read/index.h"

#include "bytes.h"
#include "format.h"

namespace jet {

using namespace format;

namespace {

uint32_t LoadBe24(const uint8_t* p) { return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]; }
uint32_t LoadBe32(const uint8_t* p) { return uint32_t{p[0]} << 24 | LoadBe24(p + 1); }

}  // namespace

// Trailer bytes 00 01 02 05 give page 0x000102 (258) and row 5.
uint32_t IndexEntryRow(const uint8_t* trailer) { return RowPointer(LoadBe24(trailer), trailer[3]); }
uint32_t IndexEntryChild(const uint8_t* trailer) { return LoadBe32(trailer + kIndexPointerBytes); }

// The first entry starts at the entries' start, and every set bit of the bitmap ends one entry.
const char* ReadIndexPage(const Layout& L, const uint8_t* p, uint32_t size, IndexPageLayout& out) {
  out.type = p[0];
  if (out.type != kPageIndexNode && out.type != kPageIndexLeaf) return "not an index page";
  out.owner = LoadU32(p + kIndexOwner);
  out.prev = LoadU32(p + L.ix_prev_page);
  out.next = LoadU32(p + L.ix_next_page);
  out.tail = LoadU32(p + L.ix_tail_page);
  // With no bit set this stays the only bound, so count() is 0 for an empty page.
  out.bounds.assign(1, L.ix_entries);
  const uint32_t bitmap_bytes = L.ix_entries - L.ix_entry_bitmap;
  for (uint32_t i = 0; i < bitmap_bytes; ++i) {
    uint8_t b = p[L.ix_entry_bitmap + i];
    while (b) {
      const int bit = __builtin_ctz(b);
      b = static_cast<uint8_t>(b & (b - 1));
      // Bit `bit` of byte `i` stands for that many bytes past the entries' start: byte 2, bit 3
      // ends an entry 2 * 8 + 3 = 19 bytes in. Bits are taken lowest first, so the bounds ascend.
      const uint32_t at = L.ix_entries + i * 8 + static_cast<uint32_t>(bit);
      if (at > size) return "an entry ends past the page";
      out.bounds.push_back(at);
    }
  }
  // An empty page has no bounds[1] to check the prefix against, so its stored prefix is ignored.
  out.prefix = out.count() > 0 ? LoadU16(p + L.ix_prefix_length) : 0;
  if (out.count() > 0 && out.prefix > out.bounds[1] - out.bounds[0])
    return "shared prefix longer than the first entry";
  return nullptr;
}

IndexCursor::IndexCursor(Pager& pager, const TableDef& def, const RealIndex& index)
    : pager_(pager), def_(def), index_(index) {}

void IndexCursor::Damaged(uint32_t page, const std::string& why) const {
  pager_.Corrupt(page, "index " + std::to_string(index_.number) + " of table '" + def_.name + "': " + why);
}

void IndexCursor::LoadLeaf(uint32_t page) {
  if (!seen_.insert(page).second) Damaged(page, "the index walk comes back to this page");
  leaf_ = pager_.Get(page);
  if (const char* why = ReadIndexPage(pager_.layout(), leaf_->data(), leaf_->size(), layout_))
    Damaged(page, why);
  if (layout_.owner != def_.page)
    Damaged(page, "the page belongs to definition page " + std::to_string(layout_.owner));
  entry_ = 0;
}

size_t IndexCursor::Entry(size_t i, std::string& out) const {
  // Only entry 0 can be empty, when the bitmap's very first bit is set; later bounds strictly
  // ascend.
  if (layout_.bounds[i + 1] <= layout_.bounds[i]) Damaged(leaf_->number, "entry too short");
  out.clear();
  layout_.AppendEntry(leaf_->data(), i, out);
  // Checked before the subtraction, which is unsigned and would wrap for an entry shorter than its
  // trailer.
  if (out.size() < layout_.trailer()) Damaged(leaf_->number, "entry too short");
  return out.size() - layout_.trailer();
}

std::string IndexCursor::EntryKey(size_t i) const {
  std::string key;
  key.resize(Entry(i, key));
  return key;
}

void IndexCursor::Descend(uint32_t page, const std::string* key) {
  for (;;) {
    PageRef pg = pager_.Get(page);
    if (pg->type() == kPageIndexLeaf) break;
    // Without a loaded leaf, Seek's loop is skipped and Next returns false.
    if (pg->type() == kPageData) {  // an index that never held an entry
      leaf_.reset();
      layout_.bounds.clear();
      return;
    }
    if (pg->type() != kPageIndexNode)
      Damaged(page, "expected an index page, found type " + std::to_string(pg->type()));
    // Nodes go through LoadLeaf too, so they get the same owner and loop checks as leaves.
    LoadLeaf(page);
    const size_t n = layout_.count();
    if (n == 0) Damaged(page, "index node without entries");
    size_t pick = 0;
    if (key) {
      // A node entry equals the last entry of its child, so the first one not below `key` leads to
      // the right child. With node keys 10, 20, 30, a search for 15 takes 20, and one for 35 falls
      // back to 30.
      pick = n - 1;
      for (size_t i = 0; i < n; ++i)
        if (EntryKey(i) >= *key) {
          pick = i;
          break;
        }
    }
    std::string entry;
    const size_t trailer = Entry(pick, entry);
    page = IndexEntryChild(reinterpret_cast<const uint8_t*>(entry.data()) + trailer);
  }
  LoadLeaf(page);
}

void IndexCursor::Seek(const std::string& key) {
  started_ = true;
  // A new search starts at the root again, which an earlier walk has already put in seen_.
  seen_.clear();
  Descend(index_.first_page, &key);
  // Skip the entries below `key`, over as many leaves as it takes.
  while (leaf_) {
    while (entry_ < layout_.count()) {
      // entry_ stays on the match, so the following Next returns it; key() and pointer() do not
      // change until then.
      if (EntryKey(entry_) >= key) return;
      ++entry_;
    }
    const uint32_t next = layout_.next;
    if (next == 0) return;
    PageRef pg = pager_.Get(next);
    if (pg->type() != kPageIndexLeaf)
      Damaged(next, "next leaf is a page of type " + std::to_string(pg->type()));
    LoadLeaf(next);
  }
}

bool IndexCursor::Next() {
  if (!started_) {
    started_ = true;
    Descend(index_.first_page, nullptr);
  }
  if (!leaf_) return false;
  for (;;) {
    if (entry_ < layout_.count()) {
      const size_t trailer = Entry(entry_++, key_);
      // The pointer is read before key_ is cut down to the key, since the trailer sits in the same
      // buffer.
      pointer_ = IndexEntryRow(reinterpret_cast<const uint8_t*>(key_.data()) + trailer);
      key_.resize(trailer);
      return true;
    }
    const uint32_t next = layout_.next;
    if (next == 0) return false;
    PageRef pg = pager_.Get(next);
    if (pg->type() != kPageIndexLeaf)
      Damaged(next, "next leaf is a page of type " + std::to_string(pg->type()));
    LoadLeaf(next);
  }
}

}  // namespace jet
