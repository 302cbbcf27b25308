// Module_IniFunc: the settings file.
//
// All programs keep their settings in one text file of the installation folder, Singara.ini, in
// the private-profile format of Windows: "[Section]" lines, each followed by "Key=Value" lines.
// This module reads and writes it with the rules of the Windows private-profile functions:
//   - section and key names match without regard to letter case, Cyrillic included;
//   - a value reads back without the blanks (spaces, tabs) around it, and without one pair of
//     matching quotes (" or ') around all of it, as Windows strips them: a stored "a b" reads as
//     a b, a stored "a' reads as "a'; a write stores the value as given, quotes and all;
//   - a read returns at most 254 characters, of the value or of the default; a missing key gives
//     the default exactly as passed (Windows would also cut blanks off its end; no caller passes
//     such a default, and the programs' rule is "exactly the default");
//   - a written value stays on one line: each CR and each LF becomes one blank; a NUL ends it;
//   - an empty value is stored as an empty value, and the key stays;
//   - names, values and defaults pass through Windows-1251 as through the ANSI functions of
//     Windows (text_1251.h: a character the code page lacks becomes "?");
//   - the file is Windows-1251 text and is created by the first write; sections, keys, comments
//     (";" lines) and the order of lines that a write does not touch stay byte for byte; a new key
//     goes after the last key of its section, a new section at the end of the file;
//   - with a section or a key given twice, the first one wins, for reads and writes alike;
//   - lines before the first section, lines without "=", and "[" lines without "]" are kept but
//     never match.
// Beyond Windows, a write replaces the file atomically (a temporary file in the same folder,
// flushed to disk, renamed over the old one), so a crash or a full disk never leaves a
// half-written file; and writers serialize their read-modify-write with an flock on
// "Singara.ini.lock" beside the file, so two processes writing different keys at once never lose
// each other's value. Readers take no lock: they always see one whole version of the file.
//
// Failures are silent, as with Windows: a missing or unreadable file (or a folder in its place)
// reads as all defaults; a write to a read-only file, an unwritable folder or a full disk is lost.
// A write whose section or key name cannot be stored on one line of the format (empty, holding CR,
// LF or NUL, a key holding "=" or starting with "[" or ";", a section holding "]") is lost too.
//
// Thread and process safety: any thread of any process may call these at any time.
#pragma once

#include <QString>

namespace singara {

// The stored value of [section] key in the file at `path`, or `default_value` when the file, the
// section or the key is missing; either way cut to its first 254 characters.
QString Read_Setting(const QString& path, const QString& section, const QString& key,
                     const QString& default_value);

// Stores `value` under [section] key in the file at `path`, creating the file, the section and
// the key as needed and replacing an earlier value. A write that cannot be done is lost silently.
void Write_Setting(const QString& path, const QString& section, const QString& key, const QString& value);

// The version of this build: major, minor and revision in decimal joined by ".", e.g. "2.0.7".
QString VersionText();

// Writes [Versions] key = VersionText() into the settings file of the installation folder.
void Register_Version(const QString& key);

}  // namespace singara
