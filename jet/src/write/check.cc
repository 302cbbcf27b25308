/*
 * Checks one database file from end to end and gathers what it finds as text in a CheckReport.
 * CheckDatabase reads the header first and stops with a note for a Jet 3 file; otherwise it opens
 * a WritableMdb and runs CheckAll inside ReadConsistent. CheckAll loads the definitions, then the
 * rows, then tests indexes, relationships and page types, in that order because each stage uses
 * the maps filled before it. Those maps are keyed by the definition page of a table. Errors met
 * while reading a table or an index are caught there, so the other tables are still looked at.
 */
#include "write/check.h"

#include <algorithm>
#include <map>
#include <set>

#include "jet/status.h"
#include "read/header.h"
#include "write/database.h"
#include "write/index_keys.h"
#include "write/index_tree.h"
#include "write/page_rows.h"

namespace jet::write {
namespace {

std::string Table(const std::string& name) { return "table '" + name + "': "; }

}  // namespace

void CheckAll(WritableMdb& mdb, const std::string& path, CheckReport& report);

CheckReport CheckDatabase(const std::string& path, const std::string& password, Env* env) {
  CheckReport report;
  {
    // Anything that is not a Jet database (empty, zeros, text) fails here with 3343.
    auto file = env->Open(path, OpenMode::kRead);
    // A Jet 3 file ends as a note, since WritableMdb::Open below refuses a header version other
    // than 1 with an exception.
    if (!ReadHeader(file.get()).jet4()) {
      report.notes.push_back("a Jet 3 database: only Jet 4 files are checked in depth");
      return report;
    }
  }
  auto db = WritableMdb::Open(path, password, env);
  db->ReadConsistent([&] { CheckAll(*db, path, report); });
  return report;
}

void CheckAll(WritableMdb& mdb, const std::string& path, CheckReport& report) {
  WritableMdb* db = &mdb;
  Pager& pager = db->pager();
  auto problem = [&](std::string s) { report.problems.push_back(std::move(s)); };
  UsageMaps maps(pager);
  const uint32_t count = pager.page_count();

  // Loaded before any claim, which compares against it. If the global map cannot be read the set
  // stays empty and claim reports no conflicts.
  std::set<uint32_t> free_pages;
  try {
    for (uint32_t p : maps.Pages(kGlobalMap)) free_pages.insert(p);
  } catch (const Error& e) {
    problem("global usage map: " + e.detail());
  }
  std::set<uint32_t> used;  // pages some structure claims
  // Pages 0 and 1 hold the header and the global usage map, so no table claims them.
  used.insert(0);
  used.insert(1);
  auto claim = [&](uint32_t page, const std::string& who) {
    // With 10 pages the last valid number is 9, so page 10 is reported here and not recorded as
    // used.
    if (page >= count) {
      problem(who + " names page " + std::to_string(page) + " past the end of the file");
      return;
    }
    if (free_pages.count(page))
      problem(who + " uses page " + std::to_string(page) + ", which the global map marks free");
    used.insert(page);
  };

  std::vector<std::string> names;
  try {
    names = db->TableNames(true);
  } catch (const Error& e) {
    problem("catalog: " + e.description() + " " + e.detail());
    // Without table names there is nothing to walk, so the page types at the end are not looked at
    // either.
    return;
  }
  // Keyed by page because a relationship names its other table by definition page, not by name.
  std::map<uint32_t, std::string> by_page;
  std::map<uint32_t, TableDef> defs;
  for (const auto& name : names) {
    try {
      TableDef def = db->Definition(name);
      by_page[def.page] = name;
      defs[def.page] = def;
    } catch (const Error& e) {
      // The table stays out of defs, so a relationship that points at it is later reported as
      // naming a missing table.
      problem(Table(name) + "definition: " + e.detail());
    }
  }
  // Rows of every table, for the index and relationship checks.
  std::map<uint32_t, std::vector<std::pair<RowId, std::vector<Value>>>> rows_of;
  for (auto& [page, def] : defs) {
    const std::string& name = by_page[page];
    ++report.tables;
    for (uint32_t p : def.chain) claim(p, Table(name) + "definition");
    // Owned and free maps.
    std::set<uint32_t> owned;
    try {
      for (uint32_t p : maps.Pages(def.owned_map)) {
        owned.insert(p);
        claim(p, Table(name) + "owned map");
        // claim has already reported a page past the end; this keeps it from being read.
        if (p < count) {
          auto data = pager.Read(p);
          if (Get8(data, 0) != kPageData || Get32(data, kDataOwner) != def.page)
            problem(Table(name) + "owned map lists page " + std::to_string(p) +
                    ", which is not a data page of the table");
        }
      }
      for (uint32_t p : maps.Pages(def.free_map))
        if (!owned.count(p))
          problem(Table(name) + "free-space map lists page " + std::to_string(p) + " it does not own");
      for (const auto& lv : def.lv_maps)
        for (uint32_t p : maps.Pages(lv.owned)) {
          claim(p, Table(name) + "long value map");
          // Only the type is compared: the owner field of a long value page holds a marker instead
          // of the table's page.
          if (p < count && (Get8(pager.Read(p), 0) != kPageData))
            problem(Table(name) + "long value map lists page " + std::to_string(p) +
                    ", which is not a data page");
        }
    } catch (const Error& e) {
      problem(Table(name) + "usage map: " + e.detail());
    }
    // Rows.
    auto& rows = rows_of[page];
    try {
      // Rows read before a failure stay in the list, so one broken row can also show up below as a
      // wrong count and as stray index entries.
      db->Scan(name, [&](RowId id, const std::vector<Value>& v) {
        rows.emplace_back(id, v);
        return true;
      });
    } catch (const Error& e) {
      problem(Table(name) + "rows: " + e.detail());
    }
    report.rows += rows.size();
    if (rows.size() != def.row_count && def.table_type == kTableTypeSystem)
      report.notes.push_back(Table(name) + "definition counts " + std::to_string(def.row_count) +
                             " rows, the table holds " + std::to_string(rows.size()) +
                             " (Access does not keep the counts of system tables exact)");
    else if (rows.size() != def.row_count)
      problem(Table(name) + "definition counts " + std::to_string(def.row_count) + " rows, the table holds " +
              std::to_string(rows.size()));
  }
  // Indexes.
  for (auto& [page, def] : defs) {
    const std::string& name = by_page[page];
    const auto& rows = rows_of[page];
    std::set<RowId> live;
    for (const auto& r : rows) live.insert(r.first);
    for (size_t i = 0; i < def.real.size(); ++i) {
      const RealIndex& r = def.real[i];
      std::string who = Table(name) + "index " + std::to_string(i) + ": ";
      try {
        IndexTree tree(pager, maps, def.page, r);
        auto entries = tree.All();
        report.index_entries += entries.size();
        // A result of zero counts as out of order too. Starting at 1 lets an empty or one-entry
        // index pass, and one report per index is enough.
        for (size_t k = 1; k < entries.size(); ++k)
          if (CompareEntries(std::span<const std::byte>(entries[k - 1].key), entries[k - 1].row,
                             std::span<const std::byte>(entries[k].key), entries[k].row) >= 0) {
            problem(who + "entries out of order at " + std::to_string(k));
            break;
          }
        // The tree's pages.
        std::vector<uint32_t> stack{r.root};
        std::set<uint32_t> tree_pages;
        // Depth-first from the root. A damaged tree cannot loop: with 5 pointing to 6 and 6 back
        // to 5, the second insert of 5 fails and ends the walk.
        while (!stack.empty() && tree_pages.size() <= count) {
          uint32_t p = stack.back();
          stack.pop_back();
          if (!tree_pages.insert(p).second) {
            problem(who + "page " + std::to_string(p) + " is reached twice");
            break;
          }
          claim(p, who + "tree");
          if (p >= count) break;
          auto ip = DecodeIndexPage(pager.Read(p), path, p);
          if (ip.type == kPageIndexNode)
            for (const auto& e : ip.entries) stack.push_back(e.child);
        }
        if (r.usage_map != 0) {
          auto listed = maps.Pages(r.usage_map);
          // binary_search needs the listed pages in ascending order.
          for (uint32_t p : tree_pages)
            if (!std::binary_search(listed.begin(), listed.end(), p))
              problem(who + "page " + std::to_string(p) + " is missing from the index's usage map");
        }
        auto why = IndexUnsupported(def, r);
        // Keys of such an index cannot be rebuilt from the rows, so only the row ids are compared,
        // and the continue skips the uniqueness test as well.
        if (why) {
          for (const auto& e : entries)
            if (!live.count(e.row)) {
              problem(who + "an entry points at row " + std::to_string(e.row) + ", which is not a live row");
              break;
            }
          report.notes.push_back(who + "keys not recomputed (" + *why + ")");
          continue;
        }
        // Multisets keep repeats, so an entry stored twice makes the two sides differ.
        std::multiset<std::pair<Bytes, RowId>> expected, actual;
        bool unencodable = false;
        for (const auto& [id, v] : rows) {
          // The same rule by which AddIndexEntries leaves a row out; the two must agree or such
          // rows would count as missing.
          if ((r.flags & kIndexIgnoreNulls) && AllKeyColumnsNull(def, r, v)) continue;
          try {
            expected.emplace(EncodeIndexKey(def, r, v), id);
          } catch (const Error&) {
            // One row without a key makes the expected side incomplete, so the whole comparison
            // becomes a note.
            unencodable = true;
          }
        }
        for (const auto& e : entries) actual.emplace(e.key, e.row);
        if (unencodable) {
          report.notes.push_back(who + "some keys hold characters whose codes this engine does not know");
        } else if (expected != actual) {
          size_t missing = 0, extra = 0;
          for (const auto& x : expected)
            if (!actual.count(x)) ++missing;
          for (const auto& x : actual)
            if (!expected.count(x)) ++extra;
          problem(who + "does not match the rows: " + std::to_string(missing) + " entries missing, " +
                  std::to_string(extra) + " stray");
        }
        if (r.unique()) {
          std::map<Bytes, int> seen;
          for (const auto& [id, v] : rows) {
            if (AnyKeyColumnNull(def, r, v)) continue;
            try {
              // Testing for exactly 2 reports a key once, even when three rows share it.
              if (++seen[EncodeIndexKey(def, r, v)] == 2) problem(who + "unique index holds a duplicate key");
            } catch (const Error&) {
            }
          }
        }
      } catch (const Error& e) {
        problem(who + e.description() + " " + e.detail());
      }
    }
  }
  // Relationships.
  for (auto& [page, def] : defs) {
    const std::string& name = by_page[page];
    for (const auto& l : def.logical) {
      // Taken from the side that holds the foreign key, the same test as in CheckReferences.
      if (l.type != 2 || l.rel_table_type != 2) continue;
      auto other = defs.find(l.rel_table_page);
      if (other == defs.end()) {
        problem(Table(name) + "relationship '" + l.name + "' names a missing table");
        continue;
      }
      const LogicalIndex* theirs = nullptr;
      // rel_index is the number of a logical index, not its position in the list, hence the
      // search.
      for (const auto& ol : other->second.logical)
        if (static_cast<int32_t>(ol.number) == l.rel_index) theirs = &ol;
      if (!theirs || theirs->real_index >= other->second.real.size()) {
        problem(Table(name) + "relationship '" + l.name + "' names a missing index");
        continue;
      }
      const RealIndex& mine = def.real[l.real_index];
      const RealIndex& pr = other->second.real[theirs->real_index];
      if (IndexUnsupported(other->second, pr)) continue;
      std::set<Bytes> keys;
      try {
        for (const auto& [id, v] : rows_of[other->first]) keys.insert(EncodeIndexKey(other->second, pr, v));
        size_t orphans = 0;
        for (const auto& [id, v] : rows_of[page]) {
          if (AnyKeyColumnNull(def, mine, v)) continue;
          // Both sides are encoded with the other table's index, so the bytes can be compared;
          // MapKey puts the foreign key values into that table's columns first.
          if (!keys.count(EncodeIndexKey(other->second, pr, MapKey(def, mine, v, other->second, pr))))
            ++orphans;
        }
        if (orphans)
          problem(Table(name) + "relationship '" + l.name + "': " + std::to_string(orphans) +
                  " rows have no related row in '" + by_page[other->first] + "'");
      } catch (const Error& e) {
        report.notes.push_back(Table(name) + "relationship '" + l.name + "' not checked: " + e.detail());
      }
    }
  }
  // Page types of the pages some structure uses (Access leaves other pages as they were).
  for (uint32_t p : used) {
    // The header page begins with a zero byte and has no page type.
    if (p == 0 || p >= count) continue;
    uint8_t type = Get8(pager.Read(p), 0);
    if (type < 0x01 || type > 0x05)
      problem("page " + std::to_string(p) + " is in use but of unknown type " + std::to_string(type));
  }
}

}  // namespace jet::write
