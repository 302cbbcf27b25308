/*
 * Reads the four tables of an update base into memory and refuses the whole base at the first
 * thing that does not fit. ReadCheckedUpdate loads each table through ReadTable, which has
 * CheckColumns compare the columns before it reads a row; the songs are then tested against the
 * keys of the other three tables and of the caller's base. Refusals go through Refuse, which
 * throws, so the caller gets all four tables or none.
 */
#include "update_check.h"

#include <QString>
#include <string>

#include "file_names.h"
#include "jet/status.h"
#include "song_files.h"

namespace singara {
namespace {

[[noreturn]] void Refuse(const std::string& where) { jet::ThrowCorrupt("Update.mdb", where); }

// The rows of `layout`'s table in `db`, after checking its columns against the layout.
std::vector<UpdateRow> ReadTable(jet::Database& db, const TableLayout& layout) {
  auto rs = db.OpenRecordset(layout.name, jet::RecordsetType::kSnapshot);
  CheckColumns(*rs, layout);
  std::vector<UpdateRow> rows;
  for (; !rs->Eof(); rs->MoveNext()) {
    UpdateRow row;
    for (int i = 0; i < rs->FieldCount(); ++i) {
      const jet::Value& v = rs->Fields(i).Value();
      const Column& c = layout.columns[static_cast<size_t>(i)];
      // Length is counted in QString characters, not in the bytes of the stored text: five
      // Cyrillic letters take ten bytes in UTF-8 but count as 5. A column size of 0 means no limit
      // is tested.
      if (c.type == jet::Type::kText && c.size > 0 && QString::fromStdString(v.text()).size() > c.size)
        Refuse(std::string(layout.name) + ": a text longer than its column");
      row.push_back(v);
    }
    if (row.empty() || row[0].is_null()) Refuse(std::string(layout.name) + ": a row without its key");
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

// Gives -1 for an unknown name. ReadCheckedUpdate uses the result as an index without testing it,
// so the names it asks for must be in the layout.
int ColumnIndex(const TableLayout& layout, const char* name) {
  for (size_t i = 0; i < layout.columns.size(); ++i)
    if (std::string(layout.columns[i].name) == name) return static_cast<int>(i);
  return -1;
}

void CheckColumns(jet::Recordset& rs, const TableLayout& layout) {
  // The count is compared first, which keeps the layout index below within bounds.
  if (rs.FieldCount() != static_cast<int>(layout.columns.size()))
    Refuse(std::string(layout.name) + ": the columns differ from the template's");
  for (int i = 0; i < rs.FieldCount(); ++i) {
    const Column& c = layout.columns[static_cast<size_t>(i)];
    if (QString::fromStdString(rs.Fields(i).Name()).compare(QString::fromUtf8(c.name), Qt::CaseInsensitive) !=
            0 ||
        rs.Fields(i).Type() != c.type)
      Refuse(std::string(layout.name) + ": column " + std::to_string(i + 1) + " is not " + c.name);
  }
}

UpdateTables ReadCheckedUpdate(jet::Database& db,
                               const std::array<std::unordered_set<int64_t>, 3>& base_keys) {
  const std::vector<TableLayout> layout = Template_Layout();  // songs, performers, lyricists, composers
  UpdateTables tables;
  for (size_t t = 0; t < 4; ++t) tables[t] = ReadTable(db, layout[t]);

  const TableLayout& songs = layout[0];
  const auto at = [&](const char* name) { return static_cast<size_t>(ColumnIndex(songs, name)); };
  const size_t title_at = at(kSongTitleField), kar_at = at(kKaraokeFileField), txt_at = at(kLyricsFileField);
  const size_t refs_at[3] = {at(kPerformerField), at(kLyricistField), at(kComposerField)};
  // A reference may be met by either side: lyricist 7 passes if only the base has it. Slots 0 to 2
  // pair with tables 1 to 3 and with refs_at.
  std::array<std::unordered_set<int64_t>, 3> known = base_keys;
  for (size_t i = 0; i < 3; ++i)
    for (const UpdateRow& r : tables[i + 1]) known[i].insert(r[0].AsInt());
  for (const UpdateRow& r : tables[0]) {
    const QString kar = QString::fromStdString(r[kar_at].text());
    const QString txt = QString::fromStdString(r[txt_at].text());
    const QString name = Title_File_Name(QString::fromStdString(r[title_at].text()), TitleRules::kUpdate);
    if (!Is_Plain_File_Name(kar) || !Is_Plain_File_Name(txt))
      Refuse("a song file name that leaves its folder");
    // The name must hold up bare and with a suffix: a title giving "abc" is tested as "abc" and as
    // "abc 2.kar".
    if (name.isEmpty() || !Is_Plain_File_Name(name) || !Is_Plain_File_Name(name + QStringLiteral(" 2.kar")))
      Refuse("a song title that gives no file name");
    for (size_t i = 0; i < 3; ++i)
      if (r[refs_at[i]].is_null() || !known[i].count(r[refs_at[i]].AsInt()))
        Refuse("a song whose performer, lyricist or composer is missing");
  }
  return tables;
}

}  // namespace singara
