/*
 * Turns a table's data pages into rows and, on a repeated read, decodes only the pages whose bytes
 * differ. Read takes the table's memo out of tables_, checks that it describes the caller's
 * snapshot, and walks the pages of the usage map in order. For each page, Unchanged decides
 * whether the old rows are moved over or a RowCursor decodes them anew while Trace records the
 * pages it touches. The new memo is stored at the very end, so an exception on the way leaves the
 * table without one.
 */
#include "dao/snapshot_reader.h"

#include <algorithm>
#include <cstring>

#include "read/row.h"
#include "read/usage_map.h"

namespace jet::dao {

namespace {

// Stops a Pager's trace however the decoding ends.
class Trace {
 public:
  Trace(Pager& pager, std::vector<PageRef>* into) : pager_(pager) { pager_.set_trace(into); }
  ~Trace() { pager_.set_trace(nullptr); }
  // A copy's destructor would switch the trace off while the first object still needs it.
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;

 private:
  Pager& pager_;
};

// Appends the raw bytes of a value in the machine's own order, which suffices because layouts are
// compared only with each other in memory.
template <typename T>
void Put(std::string& s, T v) {
  s.append(reinterpret_cast<const char*>(&v), sizeof v);
}

}  // namespace

// Two equal strings mean that rows decode alike. The order of columns counts as well, since it is
// the order of values in a row.
std::string SnapshotReader::Layout(const TableDef& def, std::span<const Column* const> columns) {
  std::string s;
  Put(s, def.var_columns);
  Put(s, static_cast<uint32_t>(columns.size()));
  for (const Column* c : columns) {
    Put(s, c->number);
    Put(s, c->type);
    Put(s, c->flags);
    Put(s, c->ext_flags);
    Put(s, c->var_index);
    Put(s, c->fixed_offset);
    Put(s, c->length);
    Put(s, c->precision);
    Put(s, c->scale);
  }
  return s;
}

bool SnapshotReader::Unchanged(Pager& pager, const PageRows& rows) {
  for (const PageRef& was : rows.read) {
    // The file may have become shorter, and a page past its end cannot be fetched for comparison.
    if (was->number >= pager.page_count()) return false;
    const PageRef now = pager.Get(was->number);
    // The same page object needs no comparison. Sizes are compared before the bytes, so memcmp
    // stays within both pages.
    if (now != was && (now->bytes.size() != was->bytes.size() ||
                       std::memcmp(now->data(), was->data(), was->bytes.size()) != 0))
      return false;
  }
  return true;
}

void SnapshotReader::Read(Pager& pager, const TableDef& def, std::span<const Column* const> columns,
                          const CodePage& text, sql::TableData* out, sql::TableDelta* delta) {
  // Whatever happens below, the table's memo no longer describes *out until it is made anew.
  Memo before;
  if (auto it = tables_.find(def.page); it != tables_.end()) {
    before = std::move(it->second);
    tables_.erase(it);
  }
  const std::string layout = Layout(def, columns);
  // What of *out may be taken over: only the snapshot the memo describes, as its positions were.
  const bool reuse = before.origin != 0 && before.origin == out->origin && before.layout == layout &&
                     out->ids.size() == out->rows.size() && out->ids.size() >= before.ids.size() &&
                     std::equal(before.ids.begin(), before.ids.end(), out->ids.begin());
  // Points into before.pages, so before must live, and its vector stay unresized, until the page
  // loop is done.
  std::map<uint32_t, PageRows*> old_pages;
  if (reuse)
    for (PageRows& p : before.pages) old_pages.emplace(p.page, &p);

  Memo memo;
  memo.layout = layout;
  std::vector<std::vector<jet::Value>> rows;
  // The definition's row count is a hint from the file, never trusted for an allocation.
  const size_t expected = std::min<size_t>(def.row_count, size_t{1} << 16);
  // A row count of 4,000,000 reserves 65,536 places, unless the last snapshot had more rows;
  // beyond that the vectors grow as they fill.
  memo.ids.reserve(std::max(expected, before.ids.size()));
  rows.reserve(memo.ids.capacity());
  sql::TableDelta found;
  found.reread = !reuse;
  found.changed.assign(columns.size(), false);
  bool prefix = reuse;  // rows so far stand where they stood
  const size_t had = out->ids.size();
  // Must be called once per row, in order, after its id is pushed. Old ids {A, B, C} and new ids
  // {A, C} give kept = 1: C is not where it was, and from then on no row counts as kept.
  auto placed = [&](size_t at) {
    if (!prefix) return false;
    if (at < had && memo.ids[at] == out->ids[at]) {
      found.kept = at + 1;
      return true;
    }
    prefix = false;
    return false;
  };

  Cell cell;
  for (const uint32_t page : ReadUsageMap(pager, def.owned_map)) {
    PageRows group;
    group.page = page;
    group.first = rows.size();
    auto old = old_pages.find(page);
    if (old != old_pages.end() && Unchanged(pager, *old->second)) {
      PageRows& was = *old->second;
      for (size_t k = 0; k < was.count; ++k) {
        // Ids are copied while rows are moved, because placed still compares with out->ids later.
        memo.ids.push_back(out->ids[was.first + k]);
        rows.push_back(std::move(out->rows[was.first + k]));
        placed(rows.size() - 1);
      }
      group.count = was.count;
      group.read = std::move(was.read);
    } else {
      std::vector<PageRef> read;
      {
        const Trace trace(pager, &read);
        RowCursor cur(pager, def, text, {page});
        while (cur.Next()) {
          std::vector<jet::Value> row;
          row.reserve(columns.size());
          for (const Column* c : columns) {
            cur.Decode(*c, cell);
            row.push_back(CellValue(cell));
          }
          memo.ids.push_back(cur.pointer());
          // A row that kept its place is compared value by value, and changed marks the columns
          // that differ.
          const size_t at = rows.size();
          rows.push_back(std::move(row));
          ++group.count;
          if (placed(at))
            for (size_t c = 0; c < columns.size(); ++c)
              if (!(rows[at][c] == out->rows[at][c])) found.changed[c] = true;
        }
      }
      // Each page once, as first read.
      for (PageRef& p : read)
        if (std::none_of(group.read.begin(), group.read.end(),
                         [&](const PageRef& q) { return q->number == p->number; }))
          group.read.push_back(std::move(p));
    }
    memo.pages.push_back(std::move(group));
  }
  out->ids = memo.ids;
  out->rows = std::move(rows);
  // Counting from 1 leaves 0 free for a snapshot that no read has made, which the reuse test
  // refuses.
  out->origin = memo.origin = ++reads_;
  tables_.emplace(def.page, std::move(memo));
  if (delta) *delta = std::move(found);
}

}  // namespace jet::dao
