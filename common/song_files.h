// Names of the song files: how a song's title becomes the names of its karaoke and lyrics files.
//
// A song added to the base gets Karaoke/<name>.kar and Lyrics/<name>.txt, where the name is made
// from the title: a double quote becomes an apostrophe, "?" and "!" are dropped (the update applier
// keeps "!"), the Ukrainian
// letters і, ї, є (and capitals) become и, и, е, and "/" and "\" become "_". When the karaoke
// folder already has that name (letter case ignored), a counter follows it: "name 2", "name 3"
// and so on, the first that is free.
//
// Used by the downloader, the update applier and the setup tool's sample songs.
// Thread safety: pure, except that FreeSongFileName reads the folder.
#pragma once

#include <QString>
#include <functional>

namespace singara {

// Which table of replacements: the downloader's drops "!" too; the update applier's keeps it.
enum class TitleRules { kDownloader, kUpdate };

// The file name (without extension) made from `title` by the replacements above.
QString Title_File_Name(const QString& title, TitleRules rules = TitleRules::kDownloader);

// `name`, or `name` + " 2", " 3", ... : the first for which `karaoke_folder` has no file of that
// name + ".kar". Returns an empty text when the name cannot be a file of the folder (empty, ".",
// "..", a NUL) — the caller refuses such a song.
QString FreeSongFileName(const QString& karaoke_folder, const QString& name);

// The same, where `taken(file)` tells whether the karaoke file name `file` (name + ".kar") is in use:
// for a caller that adds many songs and keeps the folder's names itself.
QString FreeSongFileName(const QString& name, const std::function<bool(const QString& file)>& taken);

}  // namespace singara
