// File names inside a folder.
//
// The programs were designed for a file system that ignores letter case: "User3.usr" and
// "user3.usr" name the same store. Names come from bases, update disks and sites, so they are
// untrusted: a name is one entry of its folder, and anything that could leave the folder is
// refused — a name with "/" or "\", a NUL, or the names "." and "..". (A name that merely
// contains two dots, such as "Прощай...kar", stays inside its folder and is accepted.)
//
// Thread safety: safe from any thread; the folder may change under a call (the result is then
// what the folder held while it was read).
#pragma once

#include <QString>
#include <optional>

namespace singara {

// True when `name` is a single entry name that cannot leave its folder.
bool Is_Plain_File_Name(const QString& name);

// The path of the entry of `folder` whose name equals `name` without regard to letter case:
// an entry spelt exactly so wins, otherwise the first such entry in name order. Returns nullopt
// when there is none, when `name` is not a plain file name, or when the folder cannot be read.
// The result is `folder` + "/" + the entry's own spelling.
std::optional<QString> Find_File_No_Case(const QString& folder, const QString& name);

}  // namespace singara
