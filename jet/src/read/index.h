// Reading indexes: the entries of a real index in key order, each an encoded key and the row
// pointer it stands for.
//
// An index is a tree of node pages (type 0x03) over leaf pages (type 0x04), all linked to their
// neighbours on the same level. IndexCursor goes down the first entries from the root to the
// first leaf, then walks the leaves through their next-page links, decoding the shared-prefix
// compression of each page. Every page is checked (type, owner, entry bounds) and the walk
// refuses to visit a page twice. Keys stay encoded (format.h gives the encoding's markers): the
// SQL layer and the writer compare them as bytes.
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
  // The key of entry `i` of the loaded page (prefix restored), without its `trailer` bytes.
  std::string EntryKey(size_t i, uint32_t trailer) const;
  // From `page` down to a leaf, taking at each node the first entry whose key is not below `key`
  // (the last one when all are below). Leaves that leaf loaded.
  void Descend(uint32_t page, const std::string* key);
  [[noreturn]] void Damaged(uint32_t page, const std::string& why) const;

  Pager& pager_;
  const TableDef& def_;
  const RealIndex& index_;
  bool started_ = false;
  PageRef leaf_;
  std::vector<uint32_t> bounds_;  // entry boundaries on the current leaf (offsets into the page)
  size_t entry_ = 0;              // next entry of the current leaf
  std::string prefix_;            // the current leaf's shared prefix
  std::string key_;
  uint32_t pointer_ = 0;
  std::unordered_set<uint32_t> seen_;
};

}  // namespace jet
