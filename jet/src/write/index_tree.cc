#include "write/index_tree.h"

#include <algorithm>

#include "jet/status.h"

namespace jet::write {
namespace {

constexpr size_t kBitmapStart = 27;
constexpr int kMaxDepth = 16;

void AddRowPointer(Bytes& out, uint32_t row) {
  uint32_t page = row >> 8;
  Add8(out, page >> 16);
  Add8(out, page >> 8);
  Add8(out, page);
  Add8(out, row & 0xFF);
}

uint32_t GetBig32(std::span<const std::byte> b, size_t o) {
  return static_cast<uint32_t>(Get8(b, o)) << 24 | static_cast<uint32_t>(Get8(b, o + 1)) << 16 |
         static_cast<uint32_t>(Get8(b, o + 2)) << 8 | Get8(b, o + 3);
}

Bytes EntryBytes(const IndexEntry& e, bool node) {
  Bytes b = e.key;
  AddRowPointer(b, e.row);
  if (node) {
    Add8(b, e.child >> 24);
    Add8(b, e.child >> 16);
    Add8(b, e.child >> 8);
    Add8(b, e.child);
  }
  return b;
}

}  // namespace

int CompareEntries(const Bytes& a_key, uint32_t a_row, const Bytes& b_key, uint32_t b_row) {
  Bytes a = a_key, b = b_key;
  AddRowPointer(a, a_row);
  AddRowPointer(b, b_row);
  size_t n = std::min(a.size(), b.size());
  int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
  if (c != 0) return c < 0 ? -1 : 1;
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

IndexPage DecodeIndexPage(std::span<const std::byte> page, const std::string& file, uint32_t number) {
  auto bad = [&](const char* what) { ThrowCorrupt(file, "index page " + std::to_string(number) + ": " + what); };
  IndexPage p;
  p.type = Get8(page, 0);
  if (p.type != kPageIndexNode && p.type != kPageIndexLeaf) bad("is not an index page");
  p.owner = Get32(page, 4);
  p.prev = Get32(page, 12);
  p.next = Get32(page, 16);
  p.tail = Get32(page, 20);
  size_t prefix = Get16(page, 24);
  std::vector<size_t> bounds{0};
  const size_t room = page.size() - kIndexEntriesStart;
  for (size_t i = 1; i <= room && kBitmapStart + i / 8 < kIndexEntriesStart; ++i)
    if ((Get8(page, kBitmapStart + i / 8) >> (i % 8)) & 1) bounds.push_back(i);
  if (bounds.size() == 1) return p;  // no entries
  const bool node = p.type == kPageIndexNode;
  const size_t tail_len = node ? 8 : 4;
  Bytes first;
  for (size_t k = 0; k + 1 < bounds.size(); ++k) {
    auto stored = page.subspan(kIndexEntriesStart + bounds[k], bounds[k + 1] - bounds[k]);
    Bytes full;
    if (k == 0) {
      full.assign(stored.begin(), stored.end());
      first = full;
      if (prefix > first.size()) bad("shares a prefix longer than its first entry");
    } else {
      full.assign(first.begin(), first.begin() + static_cast<long>(prefix));
      full.insert(full.end(), stored.begin(), stored.end());
    }
    if (full.size() < tail_len + 1) bad("has an entry too short for its pointers");
    IndexEntry e;
    size_t key_len = full.size() - tail_len;
    e.key.assign(full.begin(), full.begin() + static_cast<long>(key_len));
    uint32_t data_page = GetBig32(full, key_len) >> 8;
    e.row = data_page << 8 | Get8(full, key_len + 3);
    if (node) e.child = GetBig32(full, key_len + 4);
    p.entries.push_back(std::move(e));
  }
  return p;
}

bool EncodeIndexPage(const IndexPage& p, std::span<std::byte> page) {
  const bool node = p.type == kPageIndexNode;
  std::vector<Bytes> full;
  full.reserve(p.entries.size());
  for (const auto& e : p.entries) full.push_back(EntryBytes(e, node));
  size_t prefix = 0;
  if (full.size() > 1) {
    prefix = p.entries[0].key.size();
    for (const auto& e : p.entries) {
      size_t n = std::min(prefix, e.key.size());
      size_t k = 0;
      while (k < n && e.key[k] == p.entries[0].key[k]) ++k;
      prefix = k;
    }
  }
  size_t total = 0;
  for (size_t i = 0; i < full.size(); ++i) total += full[i].size() - (i ? prefix : 0);
  if (kIndexEntriesStart + total > page.size()) return false;
  std::fill(page.begin(), page.end(), std::byte{0});
  Put8(page, 0, p.type);
  Put8(page, 1, 0x01);
  Put16(page, 2, static_cast<uint32_t>(page.size() - kIndexEntriesStart - total));
  Put32(page, 4, p.owner);
  Put32(page, 12, p.prev);
  Put32(page, 16, p.next);
  Put32(page, 20, p.tail);
  Put16(page, 24, static_cast<uint32_t>(prefix));
  size_t pos = 0;
  for (size_t i = 0; i < full.size(); ++i) {
    size_t skip = i ? prefix : 0;
    if (i) Put8(page, kBitmapStart + pos / 8, Get8(page, kBitmapStart + pos / 8) | 1u << (pos % 8));
    std::copy(full[i].begin() + static_cast<long>(skip), full[i].end(), page.begin() + static_cast<long>(kIndexEntriesStart + pos));
    pos += full[i].size() - skip;
  }
  if (!full.empty()) Put8(page, kBitmapStart + pos / 8, Get8(page, kBitmapStart + pos / 8) | 1u << (pos % 8));
  return true;
}

uint32_t IndexTree::CreateRoot(Pager& pager, UsageMaps& maps, uint32_t table_page, uint32_t usage_map) {
  uint32_t page = maps.NewPage();
  IndexPage p;
  p.owner = table_page;
  EncodeIndexPage(p, pager.Mutable(page));
  maps.Set(usage_map, page, true);
  return page;
}

IndexPage IndexTree::Load(uint32_t page) {
  if (page == 0 || page >= pager_.page_count())
    ThrowCorrupt(pager_.path(), "index page " + std::to_string(page) + " lies outside the file");
  return DecodeIndexPage(pager_.Read(page), pager_.path(), page);
}

void IndexTree::Store(uint32_t page, const IndexPage& p) {
  if (!EncodeIndexPage(p, pager_.Mutable(page)))
    ThrowCorrupt(pager_.path(), "index page " + std::to_string(page) + " overflows");
}

bool IndexTree::Fits(const IndexPage& p) {
  Bytes scratch(pager_.page_size());
  return EncodeIndexPage(p, scratch);
}

uint32_t IndexTree::NewPage() {
  uint32_t page = maps_.NewPage();
  maps_.Set(index_.usage_map, page, true);
  return page;
}

void IndexTree::FreePage(uint32_t page) {
  maps_.Set(index_.usage_map, page, false);
  maps_.Set(kGlobalMap, page, true);
}

void IndexTree::SetPrev(uint32_t page, uint32_t prev) {
  if (page) Put32(pager_.Mutable(page), 12, prev);
}
void IndexTree::SetNext(uint32_t page, uint32_t next) {
  if (page) Put32(pager_.Mutable(page), 16, next);
}

void IndexTree::Split(uint32_t page, IndexPage& p, Change& change) {
  // Move the left part to a new page, by bytes about half.
  size_t total = 0;
  for (const auto& e : p.entries) total += e.key.size() + 8;
  size_t acc = 0, cut = 0;
  while (cut + 1 < p.entries.size() && acc < total / 2) acc += p.entries[cut++].key.size() + 8;
  if (cut == 0) cut = 1;
  IndexPage left;
  left.type = p.type;
  left.owner = p.owner;
  left.entries.assign(p.entries.begin(), p.entries.begin() + static_cast<long>(cut));
  p.entries.erase(p.entries.begin(), p.entries.begin() + static_cast<long>(cut));
  uint32_t lp = NewPage();
  left.prev = p.prev;
  left.next = page;
  SetNext(p.prev, lp);
  p.prev = lp;
  Store(lp, left);
  Store(page, p);
  change.split = true;
  change.left = left.entries.back();
  change.left.child = lp;
}

IndexTree::Change IndexTree::InsertAt(uint32_t page, const IndexEntry& e, int depth) {
  if (depth > kMaxDepth) ThrowCorrupt(pager_.path(), "index is deeper than any sound one");
  IndexPage p = Load(page);
  Change change;
  Bytes old_max_key = p.entries.empty() ? Bytes{} : p.entries.back().key;
  uint32_t old_max_row = p.entries.empty() ? 0 : p.entries.back().row;
  if (p.type == kPageIndexLeaf) {
    auto it = std::lower_bound(p.entries.begin(), p.entries.end(), e, [](const IndexEntry& a, const IndexEntry& b) {
      return CompareEntries(a.key, a.row, b.key, b.row) < 0;
    });
    p.entries.insert(it, e);
  } else {
    if (p.entries.empty()) ThrowCorrupt(pager_.path(), "index node " + std::to_string(page) + " is empty");
    size_t idx = 0;
    while (idx + 1 < p.entries.size() && CompareEntries(p.entries[idx].key, p.entries[idx].row, e.key, e.row) < 0) ++idx;
    Change sub = InsertAt(p.entries[idx].child, e, depth + 1);
    if (sub.max_changed) {
      p.entries[idx].key = sub.new_max.key;
      p.entries[idx].row = sub.new_max.row;
    }
    if (sub.split) p.entries.insert(p.entries.begin() + static_cast<long>(idx), sub.left);
  }
  const IndexEntry& last = p.entries.back();
  if (p.entries.size() == 1 || CompareEntries(last.key, last.row, old_max_key, old_max_row) != 0) {
    change.max_changed = true;
    change.new_max = last;
  }
  if (Fits(p)) {
    Store(page, p);
    return change;
  }
  if (page != index_.root) {
    Split(page, p, change);
    return change;
  }
  // The root splits in place: its entries go to two new pages below it.
  IndexPage left, right;
  left.type = right.type = p.type;
  left.owner = right.owner = p.owner;
  size_t cut = p.entries.size() / 2;
  left.entries.assign(p.entries.begin(), p.entries.begin() + static_cast<long>(cut));
  right.entries.assign(p.entries.begin() + static_cast<long>(cut), p.entries.end());
  uint32_t lp = NewPage(), rp = NewPage();
  left.next = rp;
  right.prev = lp;
  Store(lp, left);
  Store(rp, right);
  IndexPage root;
  root.type = kPageIndexNode;
  root.owner = p.owner;
  IndexEntry a = left.entries.back(), b = right.entries.back();
  a.child = lp;
  b.child = rp;
  root.entries = {a, b};
  Store(page, root);
  return change;
}

void IndexTree::Insert(const Bytes& key, uint32_t row) { InsertAt(index_.root, IndexEntry{key, row, 0}, 0); }

IndexTree::Change IndexTree::RemoveAt(uint32_t page, const IndexEntry& e, int depth) {
  if (depth > kMaxDepth) ThrowCorrupt(pager_.path(), "index is deeper than any sound one");
  IndexPage p = Load(page);
  Change change;
  if (p.entries.empty()) {
    change.found = false;
    return change;
  }
  const bool was_last_key = true;
  (void)was_last_key;
  IndexEntry old_max = p.entries.back();
  if (p.type == kPageIndexLeaf) {
    auto it = std::find_if(p.entries.begin(), p.entries.end(),
                           [&](const IndexEntry& a) { return a.row == e.row && a.key == e.key; });
    if (it == p.entries.end()) {
      change.found = false;
      return change;
    }
    p.entries.erase(it);
  } else {
    size_t idx = 0;
    while (idx < p.entries.size() && CompareEntries(p.entries[idx].key, p.entries[idx].row, e.key, e.row) < 0) ++idx;
    if (idx == p.entries.size()) {
      change.found = false;
      return change;
    }
    Change sub = RemoveAt(p.entries[idx].child, e, depth + 1);
    if (!sub.found) return sub;
    if (sub.emptied) {
      uint32_t child = p.entries[idx].child;
      IndexPage c = Load(child);
      SetNext(c.prev, c.next);
      SetPrev(c.next, c.prev);
      FreePage(child);
      p.entries.erase(p.entries.begin() + static_cast<long>(idx));
    } else if (sub.max_changed) {
      p.entries[idx].key = sub.new_max.key;
      p.entries[idx].row = sub.new_max.row;
    }
  }
  if (p.entries.empty() && page != index_.root) {
    change.emptied = true;
    Store(page, p);
    return change;
  }
  if (p.entries.empty()) p.type = kPageIndexLeaf;  // an empty root is an empty leaf
  if (!p.entries.empty() &&
      CompareEntries(p.entries.back().key, p.entries.back().row, old_max.key, old_max.row) != 0) {
    change.max_changed = true;
    change.new_max = p.entries.back();
  }
  Store(page, p);
  return change;
}

bool IndexTree::Remove(const Bytes& key, uint32_t row) { return RemoveAt(index_.root, IndexEntry{key, row, 0}, 0).found; }

std::vector<uint32_t> IndexTree::Find(const Bytes& key) {
  std::vector<uint32_t> rows;
  uint32_t page = index_.root;
  for (int depth = 0;; ++depth) {
    if (depth > kMaxDepth) ThrowCorrupt(pager_.path(), "index is deeper than any sound one");
    IndexPage p = Load(page);
    if (p.type == kPageIndexLeaf) break;
    size_t idx = 0;
    while (idx < p.entries.size() && CompareEntries(p.entries[idx].key, p.entries[idx].row, key, 0) < 0) ++idx;
    if (idx == p.entries.size()) return rows;
    page = p.entries[idx].child;
  }
  for (int hops = 0; page != 0 && hops < 1 << 20; ++hops) {
    IndexPage p = Load(page);
    for (const auto& e : p.entries) {
      int c = CompareEntries(e.key, e.row, key, 0);
      if (c < 0) continue;
      if (e.key != key) return rows;
      rows.push_back(e.row);
    }
    page = p.next;
  }
  return rows;
}

std::vector<IndexEntry> IndexTree::All() {
  std::vector<IndexEntry> out;
  uint32_t page = index_.root;
  for (int depth = 0;; ++depth) {
    if (depth > kMaxDepth) ThrowCorrupt(pager_.path(), "index is deeper than any sound one");
    IndexPage p = Load(page);
    if (p.type == kPageIndexLeaf) break;
    if (p.entries.empty()) ThrowCorrupt(pager_.path(), "index node " + std::to_string(page) + " is empty");
    page = p.entries.front().child;
  }
  std::vector<uint32_t> seen;
  while (page != 0) {
    if (seen.size() > pager_.page_count()) ThrowCorrupt(pager_.path(), "index leaf chain loops");
    seen.push_back(page);
    IndexPage p = Load(page);
    if (p.type != kPageIndexLeaf) ThrowCorrupt(pager_.path(), "index leaf chain reaches a node page");
    for (auto& e : p.entries) out.push_back(std::move(e));
    page = p.next;
  }
  return out;
}

}  // namespace jet::write
