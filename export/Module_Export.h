// Module_Export: the catalogue export into a Word document, without windows.
//
// The export writes the song catalogue — the whole base, or the songs added after a date — into
// a Word document (platform/word_document.h): a header paragraph, then one paragraph a song with
// the columns the user chose, joined by tabs. The options come from the dialog Option_Form; the
// run reports its progress through callbacks that the progress window Export_Form follows.
//
// Beyond the old design, nothing is left half done: [Export] LastExport is written only once the
// document is saved; any failure (the base, a lyrics file, the save) leaves nothing under the
// chosen name, an older file of that name intact, and LastExport as it was, and is reported as a
// text naming the file and the cause.
//
// Lyrics file names come from the base and are untrusted: a name that is not a plain file name
// of Lyrics/ gives an empty first line, never a file elsewhere.
//
// One thread: the GUI thread of the program (progress callbacks run inside the loop).
#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <string>

namespace singara {

// The options the dialog sets; the initial values are the dialog's.
struct ExportOptions {
  bool start_confirmed = false;
  QString file_name;  // as typed: absolute, or relative to the installation folder
  bool number = true;
  bool performer = true;
  bool title = true;
  bool lyricist = false;
  bool composer = false;
  bool first_line = false;
  int period = 0;     // 0 the whole base, 1 since the last export, 2 since `period_date`
  QDate period_date;  // for periods 1 and 2
};

// "5/8/1999" for the 8th of May 1999: month/day/year, no blanks, no leading zeros.
QString Format_Date(const QDate& date);

// The joining rule: each value after a non-empty text so far is appended after a tab; while the
// text is still empty it becomes the value alone.
QString JoinColumns(const QStringList& values);

// The header texts of the chosen columns, in column order.
QStringList HeaderColumns(const ExportOptions& options);

// The step-4 query: the joined song list, for periods 1 and 2 only the songs added after midnight
// at the start of `period_date`, ordered by server, then performer name.
std::string ExportQuery(const ExportOptions& options);

// [Export] LastExport of the settings file at `settings_path`: the date when the value is a
// day-first date "dd.mm.yyyy" (one-digit day and month accepted); nullopt for "No_Date", a
// missing key or any other text (no export yet).
std::optional<QDate> ReadLastExport(const QString& settings_path);
QString ReadLastExportText(const QString& settings_path);  // the stored text as read

// `folder` + "/Catalog.docx".
QString DefaultFileName(const QString& folder);

// The path a typed file name stands for: an absolute name as typed, any other under `folder`.
// Empty for an empty (or all-blank) name.
QString TargetPath(const QString& folder, const QString& typed);

// The first lyrics line of the lyrics file `name` of `folder`/Lyrics (name matched without regard
// to letter case): the first line that is not empty once its blanks are trimmed, untrimmed, from
// Windows-1251. Empty when `name` is empty, is no plain file name, or no such file exists, and
// when the file has no such line. Returns false (with `error` set) when the file exists but
// cannot be read (a folder in its place, no permission).
bool FirstLyricsLine(const QString& folder, const QString& name, QString* line, QString* error);

// Progress of a run: `begin` with the number of songs (only when there are songs), `step` after
// each song, `end` after the last one.
struct ExportProgress {
  std::function<void(long count)> begin;
  std::function<void()> step;
  std::function<void()> end;
};

struct ExportResult {
  bool ok = false;
  QString path;    // the document's path
  long songs = 0;  // songs written
  QString error;   // why not, naming the file and the cause, when !ok
};

// The export of the installation in `folder` with `options`: the song base opened through the
// search account in the workspace "New", the query as a snapshot, the header and the songs into a
// new document, the song base closed, the document saved, and LastExport set to today.
ExportResult RunExport(const QString& folder, const ExportOptions& options, const ExportProgress& progress);

}  // namespace singara
