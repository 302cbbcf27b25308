// Convert_Module: the old base conversion, without windows.
//
// Carries the catalogue and the songs of a base of the previous generation, "Midi base 2000.mdb"
// in the installation folder (protected by the database password of the installation secrets),
// into the song base: the tables Исполнитель, Авторы слов, Композиторы and Список песен, in that
// order, each old row into a new row of the same table, column i into column i for every column
// the old table has. Серверы is neither read nor changed.
//
// All or nothing: first every old table is checked (present, no more columns than the new table,
// each column of a kind the new column holds); then the rows are copied in one transaction of the
// song base's workspace. Any failure rolls the copy back, closes both bases and is reported as a
// text naming the table, the row's key and the cause ("Фатальная ошибка " + number + ": " +
// description), so a second run over a converted base refuses (3022) and leaves it as it was.
//
// The old base is untrusted input: its names are never used as paths, its values reach the song
// base only through record sets.
//
// One thread: the GUI thread of the program (progress callbacks run inside the copy loop).
#pragma once

#include <QString>
#include <functional>
#include <vector>

namespace singara {

// "Midi base 2000.mdb".
inline constexpr char kOldBaseFile[] = "Midi base 2000.mdb";

// The tables copied, in order.
const std::vector<const char*>& ConvertedTables();

// "Общий ход процесса: " + stage + " из 5".
QString StageText(int stage);

// Progress of a run: `stage` 1 once both bases are open, 2 to 5 as each table starts; `rows` when
// a table with rows starts (its row count); `row` after each row copied.
struct ConvertProgress {
  std::function<void(int stage)> stage;
  std::function<void(long count)> rows;
  std::function<void()> row;
};

struct ConvertResult {
  bool ok = false;
  long rows = 0;  // rows copied (0 after a failure: they were rolled back)
  QString error;  // what failed and why, when !ok
};

// Converts the old base of the installation in `folder` into its song base (both through the
// downloader account: the song base in the workspace "New", the old base in "Old").
ConvertResult ConvertOldBase(const QString& folder, const ConvertProgress& progress);

}  // namespace singara
