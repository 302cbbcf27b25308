// The check of an update base before anything of it is merged.
//
// An update base comes from another computer's disks and is untrusted. ReadCheckedUpdate reads
// it whole and refuses it unless it is sound: its four tables and their columns as the update
// template has them (names and types, in order), every row read, every row with its key, every
// text within its column's length, every song file name a plain name of its folder, every title
// giving a file name, and each song's performer, lyricist and composer in the update or among the
// keys the song base already has.
//
// Thread safety: one thread per database, as the engine's objects.
#pragma once

#include <array>
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "jet/database.h"
#include "jet/recordset.h"
#include "song_base.h"

namespace singara {

using UpdateRow = std::vector<jet::Value>;

// The rows of the update, table by table in the order of Template_Layout(): songs, performers,
// lyricists, composers.
using UpdateTables = std::array<std::vector<UpdateRow>, 4>;

// The position of the column `name` in `layout`; -1 when it has none.
int ColumnIndex(const TableLayout& layout, const char* name);

// Refuses `rs` (throws 3049 naming Update.mdb and the column) unless its columns are those of
// `layout`, in its order.
void CheckColumns(jet::Recordset& rs, const TableLayout& layout);

// Reads and checks the whole update base `db`. `base_keys`: the keys of the song base's
// performers, lyricists and composers. Returns the rows; throws jet::Error — 3049 "Update.mdb"
// with the reason for an update that is not sound, or the engine's own error for a file it cannot
// read. Reads only.
UpdateTables ReadCheckedUpdate(jet::Database& db,
                               const std::array<std::unordered_set<int64_t>, 3>& base_keys);

}  // namespace singara
