/*
 * Inserts, removes and looks up entries in a B-tree stored in Jet index pages, working on decoded
 * copies that are encoded back later. InsertAt and RemoveAt descend from the root and return a
 * Change, from which the parent repairs its own entries on the way up: a new last entry, new pages
 * to the left, or a child that ran empty. Pages are read through Load and handed back through
 * Store, which share one cache. When the caller supplies that cache, changes reach the pager only
 * through its Flush, so Flush must run before the commit; with the tree's own cache each Store
 * flushes at once. Code that alters a page's entries must also update or invalidate its cached
 * layout, because the fit checks and the encoder rely on it.
 */
#include "write/index_tree.h"

#include <algorithm>
#include <cstring>

#include "jet/status.h"
#include "read/index.h"

namespace jet::write {
namespace {

constexpr const format::Layout& L = format::kJet4;
// Stops a descent whose child pointers form a cycle. The root is depth 0, so 17 levels are
// accepted.
constexpr int kMaxDepth = 16;

std::span<const std::byte> Span(const Bytes& b) { return {b.data(), b.size()}; }

size_t CommonPrefix(std::span<const std::byte> a, std::span<const std::byte> b) {
  size_t n = std::min(a.size(), b.size()), k = 0;
  while (k < n && a[k] == b[k]) ++k;
  return k;
}

// The first entry of `p` not below (key, row).
size_t FirstNotBelow(const IndexPage& p, std::span<const std::byte> key, uint32_t row) {
  // Binary search, so the entries must already be in CompareEntries order. Returns entries.size()
  // when every entry is below the key, and each caller has to handle that.
  size_t lo = 0, hi = p.entries.size();
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (CompareEntries(p.Key(mid), p.entries[mid].row, key, row) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// Fills the page's layout fields; returns the encoded size of its entries.
size_t Layout(const IndexPage& p) {
  // Bytes stored after each key: the 4-byte row pointer, plus a 4-byte child page number in nodes.
  // The cached sum depends on this, so a change of page type must clear layout_valid.
  const size_t tail = p.type == kPageIndexNode ? 8 : 4;
  if (!p.layout_valid) {
    size_t prefix = 0, sum = 0;
    // A lone entry is stored whole, so its prefix stays 0. With more, the shortest match against
    // the first key is the prefix common to them all.
    if (p.entries.size() > 1) {
      prefix = p.entries[0].key_len;
      for (size_t i = 1; i < p.entries.size(); ++i)
        prefix = std::min(prefix, CommonPrefix(p.Key(i), p.Key(0)));
    }
    for (const auto& e : p.entries) sum += e.key_len + tail;
    p.layout_prefix = prefix;
    p.layout_sum = sum;
    p.layout_valid = true;
  }
  // The prefix is saved on every entry but the first. Two leaf entries with 5-byte keys sharing 3
  // bytes sum to 9 + 9 = 18 and encode to 18 - 3 * 1 = 15 bytes.
  return p.entries.empty() ? 0 : p.layout_sum - p.layout_prefix * (p.entries.size() - 1);
}

}  // namespace

// Appends the key bytes and returns a slot that the caller still has to place in `entries`. The
// key must not point into this page's own `keys`, since growing that buffer can move it; spans
// from Key() are invalidated for the same reason.
IndexPage::Slot IndexPage::Make(std::span<const std::byte> key, uint32_t row, uint32_t child) {
  Slot s;
  s.key_at = static_cast<uint32_t>(keys.size());
  s.key_len = static_cast<uint32_t>(key.size());
  s.row = row;
  s.child = child;
  keys.insert(keys.end(), key.begin(), key.end());
  return s;
}

void IndexPage::Compact() {
  size_t live = 0;
  for (const auto& e : entries) live += e.key_len;
  // Small buffers are left alone, and larger ones are rewritten only once at least half is
  // garbage, so the copying cost stays spread over many changes.
  if (keys.size() < 4096 || keys.size() < 2 * live) return;
  Bytes fresh;
  fresh.reserve(live);
  for (auto& e : entries) {
    uint32_t at = static_cast<uint32_t>(fresh.size());
    fresh.insert(fresh.end(), keys.begin() + e.key_at, keys.begin() + e.key_at + e.key_len);
    // Offsets change here, so spans obtained from Key() before the call no longer hold.
    e.key_at = at;
  }
  keys = std::move(fresh);
}

int CompareEntries(std::span<const std::byte> a_key, uint32_t a_row, std::span<const std::byte> b_key,
                   uint32_t b_row) {
  // As if each key were followed by its pointer's stored bytes.
  size_t n = std::min(a_key.size(), b_key.size());
  const std::byte* a = a_key.data();
  const std::byte* b = b_key.data();
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  // Keys of one length: the pointers' bytes (page big-endian, then row) compare as the numbers.
  if (a_key.size() == b_key.size()) return a_row < b_row ? -1 : a_row > b_row ? 1 : 0;
  // Byte i of the key followed by its pointer. This matters when one key is a prefix of the other:
  // key 41 with page 5, row 2 reads 41 00 00 05 02, while key 41 00 with page 3, row 1 reads 41 00
  // 00 00 03 01. They differ at the fourth byte, 05 against 00, so the longer key sorts first.
  auto at = [](std::span<const std::byte> key, uint32_t row, size_t i) -> int {
    if (i < key.size()) return static_cast<uint8_t>(key[i]);
    size_t k = i - key.size();
    uint32_t page = row >> 8;
    return k == 0 ? (page >> 16) & 0xFF : k == 1 ? (page >> 8) & 0xFF : k == 2 ? page & 0xFF : row & 0xFF;
  };
  size_t total_a = a_key.size() + 4, total_b = b_key.size() + 4;
  for (size_t i = n; i < std::min(total_a, total_b); ++i) {
    int x = at(a_key, a_row, i), y = at(b_key, b_row, i);
    if (x != y) return x < y ? -1 : 1;
  }
  // One sequence is a prefix of the other, and the shorter comes first. Zero is reached only by
  // equal keys with equal pointers, through the equal-length return above.
  return total_a < total_b ? -1 : total_a > total_b ? 1 : 0;
}

IndexPage DecodeIndexPage(std::span<const std::byte> page, const std::string& file, uint32_t number) {
  auto bad = [&](const char* what) {
    ThrowCorrupt(file, "index page " + std::to_string(number) + ": " + what);
  };
  const auto* data = reinterpret_cast<const uint8_t*>(page.data());
  jet::IndexPageLayout at;
  if (const char* why = jet::ReadIndexPage(L, data, static_cast<uint32_t>(page.size()), at)) bad(why);
  IndexPage p;
  p.type = at.type;
  p.owner = at.owner;
  p.prev = at.prev;
  p.next = at.next;
  p.tail = at.tail;
  const size_t trailer = at.trailer();
  Bytes full;
  for (size_t k = 0; k < at.count(); ++k) {
    // Entries are appended to `full`, so it is emptied for each one while its capacity is reused.
    full.clear();
    at.AppendEntry(data, k, full);
    // At least one key byte must remain before the pointers; this also keeps the subtraction below
    // from wrapping.
    if (full.size() < trailer + 1) bad("has an entry too short for its pointers");
    const size_t key_len = full.size() - trailer;
    const auto* end = reinterpret_cast<const uint8_t*>(full.data()) + key_len;
    const uint32_t child = p.type == kPageIndexNode ? jet::IndexEntryChild(end) : 0;
    p.entries.push_back(
        p.Make(std::span<const std::byte>(full).first(key_len), jet::IndexEntryRow(end), child));
  }
  // layout_valid is still false, so the first size check computes the shared prefix from the keys
  // and does not take over the length stored in the page.
  return p;
}

bool EncodeIndexPage(const IndexPage& p, std::span<std::byte> page) {
  const bool node = p.type == kPageIndexNode;
  size_t total = Layout(p);
  size_t prefix = p.entries.size() > 1 ? p.layout_prefix : 0;
  // Checked before the first write, which is what leaves the page untouched on failure.
  if (kIndexEntriesStart + total > page.size()) return false;
  // The entry bitmap lies in this range and mark() only sets bits, so stale bits have to be
  // cleared first.
  std::fill(page.begin(), page.begin() + static_cast<long>(kIndexEntriesStart), std::byte{0});
  Put8(page, 0, p.type);
  Put8(page, 1, 0x01);
  Put16(page, kDataFreeSpace, static_cast<uint32_t>(page.size() - kIndexEntriesStart - total));
  Put32(page, kIndexOwner, p.owner);
  Put32(page, L.ix_prev_page, p.prev);
  Put32(page, L.ix_next_page, p.next);
  Put32(page, L.ix_tail_page, p.tail);
  Put16(page, L.ix_prefix_length, static_cast<uint32_t>(prefix));
  std::byte* out = page.data() + kIndexEntriesStart;
  size_t pos = 0;
  // One bit per byte offset from the start of the entries. For two entries of 9 and 6 encoded
  // bytes, bits 9 and 15 are set: the start of the second and the end of the last. The first start
  // is implied.
  auto mark = [&](size_t at) {
    Put8(page, L.ix_entry_bitmap + at / 8, Get8(page, L.ix_entry_bitmap + at / 8) | 1u << (at % 8));
  };
  for (size_t i = 0; i < p.entries.size(); ++i) {
    const auto& e = p.entries[i];
    size_t skip = i ? prefix : 0;
    if (i) mark(pos);
    std::memcpy(out + pos, p.keys.data() + e.key_at + skip, e.key_len - skip);
    pos += e.key_len - skip;
    uint32_t data_page = e.row >> 8;
    out[pos++] = static_cast<std::byte>(data_page >> 16);
    out[pos++] = static_cast<std::byte>(data_page >> 8);
    out[pos++] = static_cast<std::byte>(data_page);
    out[pos++] = static_cast<std::byte>(e.row);
    if (node) {
      out[pos++] = static_cast<std::byte>(e.child >> 24);
      out[pos++] = static_cast<std::byte>(e.child >> 16);
      out[pos++] = static_cast<std::byte>(e.child >> 8);
      out[pos++] = static_cast<std::byte>(e.child);
    }
  }
  if (!p.entries.empty()) mark(pos);
  // Clears what a longer earlier content may have left behind the last entry.
  std::fill(page.begin() + static_cast<long>(kIndexEntriesStart + pos), page.end(), std::byte{0});
  return true;
}

void IndexPageCache::Flush(Pager& pager) {
  // Store() appends a page number on each call, so a page changed several times appears several
  // times; after this it is encoded once.
  std::sort(dirty.begin(), dirty.end());
  dirty.erase(std::unique(dirty.begin(), dirty.end()), dirty.end());
  for (uint32_t page : dirty) {
    auto it = pages.find(page);
    if (it == pages.end()) continue;  // freed
    if (!EncodeIndexPage(it->second, pager.Mutable(page)))
      ThrowCorrupt(pager.path(), "index page " + std::to_string(page) + " overflows");
    // Done after encoding, when no change is in progress on a shared cache. With a tree's own
    // cache it runs inside Store(), so key spans must not be kept across a Store() of the same
    // page.
    it->second.Compact();
  }
  dirty.clear();
}

uint32_t IndexTree::CreateRoot(Pager& pager, UsageMaps& maps, uint32_t table_page, uint32_t usage_map) {
  // Written at once: no cache knows this page yet.
  uint32_t page = maps.NewPage();
  IndexPage p;
  p.owner = table_page;
  // The result can be ignored: a page without entries needs no room past the header.
  EncodeIndexPage(p, pager.Mutable(page));
  maps.Set(usage_map, page, true);
  return page;
}

IndexPage& IndexTree::Load(uint32_t page) {
  // Page 0 means "none" in the chain fields, so it is rejected here together with numbers past the
  // end of the file.
  if (page == 0 || page >= pager_.page_count())
    ThrowCorrupt(pager_.path(), "index page " + std::to_string(page) + " lies outside the file");
  auto it = cache_->pages.find(page);
  if (it != cache_->pages.end()) return it->second;
  // The returned reference survives later loads, because an unordered_map does not move its
  // elements when it grows. It ends when the page is erased from the cache or the cache is
  // cleared.
  return cache_->pages.emplace(page, DecodeIndexPage(pager_.Read(page), pager_.path(), page)).first->second;
}

void IndexTree::Store(uint32_t page, const IndexPage& p) {
  // Fails before the pager or the cache is touched.
  if (!Fits(p)) ThrowCorrupt(pager_.path(), "index page " + std::to_string(page) + " overflows");
  pager_.Mutable(page);  // joins the transaction now; encoded at Flush()
  auto it = cache_->pages.find(page);
  if (it == cache_->pages.end())
    cache_->pages.emplace(page, p);
  else if (&it->second != &p)
    it->second = p;
  cache_->dirty.push_back(page);
  // Nobody else flushes the tree's own cache, so the change has to be encoded right away.
  if (cache_ == &own_cache_) cache_->Flush(pager_);
}

bool IndexTree::Fits(const IndexPage& p) const {
  return kIndexEntriesStart + Layout(p) <= pager_.page_size();
}

uint32_t IndexTree::NewPage() {
  uint32_t page = maps_.NewPage();
  // A page belongs to the index only once its usage map says so; FreePage() undoes this and hands
  // the page back to the global map.
  maps_.Set(index_.usage_map, page, true);
  return page;
}

void IndexTree::FreePage(uint32_t page) {
  maps_.Set(index_.usage_map, page, false);
  maps_.Set(kGlobalMap, page, true);
}

void IndexTree::SetPrev(uint32_t page, uint32_t prev) {
  // 0 marks the end of a chain, so callers can pass a neighbour's number without checking it.
  if (!page) return;
  IndexPage& p = Load(page);
  p.prev = prev;
  Store(page, p);
}
void IndexTree::SetNext(uint32_t page, uint32_t next) {
  if (!page) return;
  IndexPage& p = Load(page);
  p.next = next;
  Store(page, p);
}

namespace {

// A page of the same kind holding entries [from, to) of `p`.
IndexPage Part(const IndexPage& p, size_t from, size_t to) {
  // The chain fields stay 0 for the caller to fill in. Keys are copied into the new page's own
  // buffer, so `p` may be cut down or overwritten afterwards.
  IndexPage out;
  out.type = p.type;
  out.owner = p.owner;
  for (size_t i = from; i < to; ++i)
    out.entries.push_back(out.Make(p.Key(i), p.entries[i].row, p.entries[i].child));
  return out;
}

}  // namespace

std::vector<size_t> IndexTree::Cuts(const IndexPage& p) const {
  const size_t tail = p.type == kPageIndexNode ? 8 : 4;
  const size_t room = pager_.page_size() - kIndexEntriesStart;
  // The encoded size of entries [from, to): the first whole, the rest without their shared prefix.
  auto size_of = [&](size_t from, size_t to) {
    size_t prefix = to - from > 1 ? p.entries[from].key_len : 0, sum = 0;
    for (size_t i = from; i < to; ++i) {
      if (i > from) prefix = std::min(prefix, CommonPrefix(p.Key(i), p.Key(from)));
      sum += p.entries[i].key_len + tail;
    }
    return sum - prefix * (to - from - 1);
  };
  size_t total = 0;
  for (const auto& e : p.entries) total += e.key_len + tail;
  size_t acc = 0, cut = 0;
  while (cut + 1 < p.entries.size() && acc < total / 2) acc += p.entries[cut++].key_len + tail;
  if (cut == 0) cut = 1;
  // Halving can fail when a new key shortens the shared prefix. Take 4096-byte pages with 3616
  // bytes of room and 240 leaf entries with 40-byte keys sharing 30: they need 240 * 44 - 30 * 239
  // = 3390 bytes. A last key that shares nothing makes its half of 120 entries take 120 * 44 =
  // 5280. The loop below then returns {240}, leaving the odd key alone.
  if (size_of(0, cut) <= room && size_of(cut, p.entries.size()) <= room) return {cut};
  // Parts filled in order, each as far as it fits (a single entry always does).
  std::vector<size_t> cuts;
  size_t from = 0;
  while (from < p.entries.size()) {
    size_t prefix = p.entries[from].key_len, sum = p.entries[from].key_len + tail, to = from + 1;
    for (; to < p.entries.size(); ++to) {
      // The prefix and sum are tried with the next entry included and kept only if the part still
      // fits, since one more key can enlarge all the entries already taken.
      const size_t pre = std::min(prefix, CommonPrefix(p.Key(to), p.Key(from)));
      const size_t s = sum + p.entries[to].key_len + tail;
      if (s - pre * (to - from) > room) break;
      prefix = pre;
      sum = s;
    }
    if (to < p.entries.size()) cuts.push_back(to);
    from = to;
  }
  return cuts;
}

void IndexTree::Split(uint32_t page, IndexPage& p, Change& change) {
  // The left parts move to new pages, chained in order before this one, which keeps the last.
  const std::vector<size_t> cuts = Cuts(p);
  std::vector<IndexPage> parts;
  size_t from = 0;
  for (size_t cut : cuts) {
    // Copied before the erase below, which removes these entries from `p`.
    parts.push_back(Part(p, from, cut));
    from = cut;
  }
  p.entries.erase(p.entries.begin(), p.entries.begin() + static_cast<long>(from));
  p.layout_valid = false;
  std::vector<uint32_t> numbers;
  for (size_t i = 0; i < parts.size(); ++i) numbers.push_back(NewPage());
  // Needs the old p.prev, so it comes before that field is overwritten. If page 9 follows page 4
  // and two parts go to pages 20 and 21, the chain becomes 4, 20, 21, 9.
  SetNext(p.prev, numbers.front());
  for (size_t i = 0; i < parts.size(); ++i) {
    parts[i].prev = i == 0 ? p.prev : numbers[i - 1];
    parts[i].next = i + 1 < parts.size() ? numbers[i + 1] : page;
  }
  p.prev = numbers.back();
  for (size_t i = 0; i < parts.size(); ++i) {
    Store(numbers[i], parts[i]);
    // The parent needs each new page's last entry with its number. This page keeps the highest
    // part, so its own entry in the parent stays right and the new ones go before it.
    IndexEntry left = parts[i].Owned(parts[i].entries.size() - 1);
    left.child = numbers[i];
    change.lefts.push_back(std::move(left));
  }
  Store(page, p);
  change.split = true;
}

IndexTree::Change IndexTree::InsertAt(uint32_t page, const IndexEntry& e, int depth) {
  if (depth > kMaxDepth) ThrowCorrupt(pager_.path(), "index is deeper than any sound one");
  IndexPage& p = Load(page);
  Change change;
  const auto key = Span(e.key);
  if (p.type == kPageIndexLeaf) {
    // The position keeps the order; an equal entry already present does not stop the insert.
    size_t at = FirstNotBelow(p, key, e.row);
    if (p.layout_valid && !p.entries.empty()) {
      size_t shared = CommonPrefix(key, p.Key(0));
      // A single entry has a cached prefix of 0, which min() would keep for good, so the match
      // with the new key is taken directly. Key(0) is still the old first entry here, as the new
      // one is not yet placed.
      p.layout_prefix = p.entries.size() == 1 ? shared : std::min(p.layout_prefix, shared);
      p.layout_sum += e.key.size() + 4;
    } else {
      p.layout_valid = false;
    }
    IndexPage::Slot slot = p.Make(key, e.row, 0);
    p.entries.insert(p.entries.begin() + static_cast<long>(at), slot);
    change.max_changed = at + 1 == p.entries.size();
  } else {
    if (p.entries.empty()) ThrowCorrupt(pager_.path(), "index node " + std::to_string(page) + " is empty");
    size_t idx = FirstNotBelow(p, key, e.row);
    // A key above every child's maximum goes to the last child, whose maximum then rises and is
    // reported back up.
    if (idx == p.entries.size()) idx = p.entries.size() - 1;
    Change sub = InsertAt(p.entries[idx].child, e, depth + 1);
    // (p stays valid: cache entries never move.)
    // A node's layout follows its entries; a prefix shorter than the longest shared one still
    // encodes right, so replacing or adding an entry only ever narrows it.
    auto narrow = [&](std::span<const std::byte> entry_key, size_t old_len, bool added) {
      if (!p.layout_valid || p.entries.size() < 2) {
        p.layout_valid = false;
        return;
      }
      p.layout_prefix = std::min(p.layout_prefix, CommonPrefix(entry_key, p.Key(idx == 0 ? 1 : 0)));
      p.layout_sum = p.layout_sum - old_len + entry_key.size() + (added ? 8 : 0);
    };
    if (sub.max_changed) {
      uint32_t child = p.entries[idx].child;
      size_t old_len = p.entries[idx].key_len;
      // A node entry must equal its child's last entry, or later searches would pick the wrong
      // child. This precedes the split handling below, while idx still names the child.
      p.entries[idx] = p.Make(Span(sub.new_max.key), sub.new_max.row, child);
      narrow(p.Key(idx), old_len, false);
      change.max_changed = idx + 1 == p.entries.size();
    }
    if (sub.split) {
      for (size_t k = 0; k < sub.lefts.size(); ++k) {
        const IndexEntry& left = sub.lefts[k];
        IndexPage::Slot slot = p.Make(Span(left.key), left.row, left.child);
        // New pages go before the child's own entry: with idx 2 and two new pages they land at 2
        // and 3, and the child moves to 4.
        p.entries.insert(p.entries.begin() + static_cast<long>(idx + k), slot);
        narrow(p.Key(idx + k), 0, true);
      }
    }
    if (!sub.max_changed && !sub.split) return change;  // this page is as it was
  }
  // Taken before any split, which leaves the last entry where it is, so the value holds for the
  // parent either way.
  if (change.max_changed) change.new_max = p.Owned(p.entries.size() - 1);
  if (Fits(p)) {
    Store(page, p);
    return change;
  }
  if (page != index_.root) {
    Split(page, p, change);
    return change;
  }
  // The root splits in place: its entries go to new pages below it (two, or as many as it takes).
  std::vector<size_t> cuts = Cuts(p);
  // With the end added, the last part moves to a new page as well, unlike in Split(), where it
  // stays behind.
  cuts.push_back(p.entries.size());
  std::vector<IndexPage> parts;
  std::vector<uint32_t> numbers;
  size_t from = 0;
  for (size_t cut : cuts) {
    parts.push_back(Part(p, from, cut));
    numbers.push_back(NewPage());
    from = cut;
  }
  IndexPage root;
  root.type = kPageIndexNode;
  root.owner = p.owner;
  for (size_t i = 0; i < parts.size(); ++i) {
    // These pages are the whole level below the root, so the chain ends at both sides.
    parts[i].prev = i == 0 ? 0 : numbers[i - 1];
    parts[i].next = i + 1 < parts.size() ? numbers[i + 1] : 0;
    Store(numbers[i], parts[i]);
    root.entries.push_back(
        root.Make(parts[i].Key(parts[i].entries.size() - 1), parts[i].entries.back().row, numbers[i]));
  }
  if (Fits(root)) {
    // Overwrites the cached page that `p` refers to, turning a former leaf root into a node.
    Store(page, root);
    return change;
  }
  // So many parts that their node overflows too: it splits the same way, one level down.
  Change below;
  // The tree grows by two levels here: the parts, a row of nodes over them, and the root over
  // those. `node` takes the overfull list and keeps its last piece when split.
  const uint32_t node = NewPage();
  pager_.Mutable(node);
  IndexPage& held = cache_->pages[node] = std::move(root);  // stored by the split below
  IndexPage top;
  top.type = kPageIndexNode;
  top.owner = p.owner;
  Split(node, held, below);
  for (const IndexEntry& left : below.lefts)
    top.entries.push_back(top.Make(Span(left.key), left.row, left.child));
  // Split() reports only the pages to the left, so the entry for `node` itself is added last.
  const IndexPage& last = Load(node);
  top.entries.push_back(top.Make(last.Key(last.entries.size() - 1), last.entries.back().row, node));
  Store(page, top);
  return change;
}

void IndexTree::Insert(const Bytes& key, uint32_t row) { InsertAt(index_.root, IndexEntry{key, row, 0}, 0); }

IndexTree::Change IndexTree::RemoveAt(uint32_t page, const IndexEntry& e, int depth) {
  if (depth > kMaxDepth) ThrowCorrupt(pager_.path(), "index is deeper than any sound one");
  IndexPage& p = Load(page);
  Change change;
  if (p.entries.empty()) {
    change.found = false;
    return change;
  }
  const auto key = Span(e.key);
  // An owned copy, because the comparison at the end needs it after entries have been erased or
  // replaced.
  const IndexEntry old_max = p.Owned(p.entries.size() - 1);
  if (p.type == kPageIndexLeaf) {
    size_t at = FirstNotBelow(p, key, e.row);
    // The search gives the first entry not below the wanted one, which may be a different entry;
    // only an exact match of key and row pointer is removed.
    if (at == p.entries.size() || p.entries[at].row != e.row ||
        CompareEntries(p.Key(at), p.entries[at].row, key, e.row) != 0) {
      change.found = false;
      return change;
    }
    p.entries.erase(p.entries.begin() + static_cast<long>(at));
    p.layout_valid = false;
  } else {
    size_t idx = FirstNotBelow(p, key, e.row);
    // Above the last child's maximum, so no leaf can hold it.
    if (idx == p.entries.size()) {
      change.found = false;
      return change;
    }
    Change sub = RemoveAt(p.entries[idx].child, e, depth + 1);
    if (!sub.found) return sub;
    p.layout_valid = false;
    // A child is dropped only when it has no entries left; sparse pages are not merged with their
    // neighbours.
    if (sub.emptied) {
      uint32_t child = p.entries[idx].child;
      // A copy, since the cached page is erased a few lines on. The neighbours are joined first,
      // and Flush() later skips the freed number still in the dirty list.
      IndexPage c = Load(child);
      SetNext(c.prev, c.next);
      SetPrev(c.next, c.prev);
      FreePage(child);
      cache_->pages.erase(child);
      p.entries.erase(p.entries.begin() + static_cast<long>(idx));
    } else if (sub.max_changed) {
      uint32_t child = p.entries[idx].child;
      p.entries[idx] = p.Make(Span(sub.new_max.key), sub.new_max.row, child);
    }
  }
  // The parent unlinks and frees this page, so no new maximum is reported.
  if (p.entries.empty() && page != index_.root) {
    change.emptied = true;
    Store(page, p);
    return change;
  }
  if (p.entries.empty()) {
    p.type = kPageIndexLeaf;  // an empty root is an empty leaf
    p.layout_valid = false;
  }
  // Catches both ways the maximum can drop: the last entry was removed, or the last child went
  // away or shrank its own maximum.
  if (!p.entries.empty() && CompareEntries(p.Key(p.entries.size() - 1), p.entries.back().row,
                                           Span(old_max.key), old_max.row) != 0) {
    change.max_changed = true;
    change.new_max = p.Owned(p.entries.size() - 1);
  }
  Store(page, p);
  return change;
}

bool IndexTree::Remove(const Bytes& key, uint32_t row) {
  return RemoveAt(index_.root, IndexEntry{key, row, 0}, 0).found;
}

std::vector<uint32_t> IndexTree::Find(const Bytes& key_bytes) {
  std::vector<uint32_t> rows;
  const auto key = Span(key_bytes);
  uint32_t page = index_.root;
  for (int depth = 0;; ++depth) {
    if (depth > kMaxDepth) ThrowCorrupt(pager_.path(), "index is deeper than any sound one");
    const IndexPage& p = Load(page);
    if (p.type == kPageIndexLeaf) break;
    // Row 0 is the lowest possible pointer, so the descent leads to the first entry with this key
    // even when its rows span several leaves.
    size_t idx = FirstNotBelow(p, key, 0);
    if (idx == p.entries.size()) return rows;
    page = p.entries[idx].child;
  }
  // The hop limit ends the walk even if the leaf chain loops.
  for (int hops = 0; page != 0 && hops < 1 << 20; ++hops) {
    const IndexPage& p = Load(page);
    // Only the first leaf needs a search; later ones continue the run from their first entry. An
    // empty leaf is passed over.
    for (size_t i = hops == 0 ? FirstNotBelow(p, key, 0) : 0; i < p.entries.size(); ++i) {
      auto k = p.Key(i);
      if (k.size() != key.size() || !std::equal(k.begin(), k.end(), key.begin())) return rows;
      rows.push_back(p.entries[i].row);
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
    const IndexPage& p = Load(page);
    if (p.type == kPageIndexLeaf) break;
    if (p.entries.empty()) ThrowCorrupt(pager_.path(), "index node " + std::to_string(page) + " is empty");
    // The first child at each level leads to the leftmost leaf.
    page = p.entries.front().child;
  }
  std::vector<uint32_t> seen;
  while (page != 0) {
    // A chain with more leaves than the file has pages must have visited one twice.
    if (seen.size() > pager_.page_count()) ThrowCorrupt(pager_.path(), "index leaf chain loops");
    seen.push_back(page);
    const IndexPage& p = Load(page);
    if (p.type != kPageIndexLeaf) ThrowCorrupt(pager_.path(), "index leaf chain reaches a node page");
    // Owned copies, so the result stays usable after the cache is changed or cleared.
    for (size_t i = 0; i < p.entries.size(); ++i) out.push_back(p.Owned(i));
    page = p.next;
  }
  return out;
}

}  // namespace jet::write
