// Reading indexes: the entries of a real index in key order, each an encoded key and the row
// pointer it stands for.
//
// An index is a tree of node pages (type 0x03) over leaf pages (type 0x04), all linked to their
// neighbours on the same level. IndexCursor goes down the first entries from the root to the
// first leaf, then walks the leaves through their next-page links, decoding the shared-prefix
// compression of each page. Every page is checked (type, owner, entry bounds) and the walk
// refuses to visit a page twice. Keys stay encoded (format.h gives the encoding's markers): the
// SQL layer and the writer compare them as bytes. ReadIndexPage decodes one page's header and
// entry layout for both: the cursor and the writer's index tree.
//
// One thread at a time, through the caller's Pager; the cursor must not outlive the TableDef.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "read/pager.h"
#include "read/tabledef.h"

namespace jet {

// One index page (node or leaf) as stored. Its entries follow each other from the layout's
// `ix_entries` on: the first whole, each later one without the prefix all of them share with the
// first. An entry is its key, then the row pointer (3 bytes of page, big-endian, and the row),
// then on a node the child page (big-endian) whose last entry it equals.
struct IndexPageLayout {
  uint8_t type = 0;    // format::kPageIndexNode or kPageIndexLeaf
  uint32_t owner = 0;  // definition page of the table
  uint32_t prev = 0, next = 0, tail = 0;
  uint32_t prefix = 0;           // bytes of the first entry that the later ones leave out
  std::vector<uint32_t> bounds;  // offsets into the page: each entry's start, then the last one's end

  size_t count() const { return bounds.empty() ? 0 : bounds.size() - 1; }
  // The bytes an entry ends with after its key.
  uint32_t trailer() const {
    return type == format::kPageIndexNode ? format::kIndexPointerBytes + format::kIndexChildBytes
                                          : format::kIndexPointerBytes;
  }
  // Appends entry `i` of `page` (the page this layout was read from) to `out` whole: the shared
  // prefix restored, the trailer included.
  template <class Buffer>
  void AppendEntry(const uint8_t* page, size_t i, Buffer& out) const {
    const auto* b = reinterpret_cast<const typename Buffer::value_type*>(page);
    if (i > 0) out.insert(out.end(), b + bounds[0], b + bounds[0] + prefix);
    out.insert(out.end(), b + bounds[i], b + bounds[i + 1]);
  }
};

// Reads the header and entry layout of index page `page` (`size` bytes) into `out`. Returns why
// the page is damaged (not an index page, an entry past the page, a prefix longer than the first
// entry), or nullptr.
const char* ReadIndexPage(const format::Layout& layout, const uint8_t* page, uint32_t size,
                          IndexPageLayout& out);

// The row pointer and the child page that end a whole entry, given the entry's trailer.
uint32_t IndexEntryRow(const uint8_t* trailer);
uint32_t IndexEntryChild(const uint8_t* trailer);

class IndexCursor {
 public:
  // A cursor over `index` of `def`. Reads nothing until Next.
  IndexCursor(Pager& pager, const TableDef& def, const RealIndex& index);

  // Moves to the next entry; false after the last. Throws jet::Error 3049 when a page is damaged,
  // of the wrong type or table, or the leaf chain loops.
  bool Next();

  // Positions the cursor so that Next gives the first entry whose key is not below `key` (an
  // encoded key, compared as bytes), going down the tree from the root. Entries Jet appended to
  // the tail leaf without updating the nodes are found too. Throws as Next.
  void Seek(const std::string& key);

  // The current entry: its whole key (prefix restored) and its row pointer.
  const std::string& key() const { return key_; }
  uint32_t pointer() const { return pointer_; }

 private:
  void LoadLeaf(uint32_t page);
  // Entry `i` of the loaded page whole into `out`; returns where its trailer starts.
  size_t Entry(size_t i, std::string& out) const;
  // The key of entry `i` of the loaded page (prefix restored), without its trailer.
  std::string EntryKey(size_t i) const;
  // From `page` down to a leaf, taking at each node the first entry whose key is not below `key`
  // (the last one when all are below). Leaves that leaf loaded.
  void Descend(uint32_t page, const std::string* key);
  [[noreturn]] void Damaged(uint32_t page, const std::string& why) const;

  Pager& pager_;
  const TableDef& def_;
  const RealIndex& index_;
  bool started_ = false;
  PageRef leaf_;
  IndexPageLayout layout_;  // of the current page (a leaf, or a node on the way down)
  size_t entry_ = 0;        // next entry of the current leaf
  std::string key_;
  uint32_t pointer_ = 0;
  std::unordered_set<uint32_t> seen_;
};

}  // namespace jet
