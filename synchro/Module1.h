// Module1: what the copying steps of the synchronization share — the free space of a drive, the
// 64-bit count turned into a number, and the folder rule of the drive and folder lists.
//
// Thread safety: pure functions, except that Disk_Free_Bytes asks the operating system.
#pragma once

#include <QString>
#include <cstdint>

namespace singara {

// High × 2^32 + low, each half taken as unsigned (a negative value has 2^32 added first).
double Large_Integer_To_Double(int32_t low, int32_t high);

// The total free bytes (not those available to this user) of the volume that holds `path`;
// 0 when the volume cannot be asked.
double Disk_Free_Bytes(const QString& path);

// A folder as the lists give it: one trailing "/" removed (a root stays "/"), "." and ".." parts
// resolved, so that files are addressed as folder + "/" + name.
QString FolderPath(const QString& path);

// `folder` + "/" + `name`, without doubling the "/" of the root.
QString JoinPath(const QString& folder, const QString& name);

}  // namespace singara

#include <string>

#include "song_base.h"

namespace singara {

// Opens the unsecured base `folder`/`file` (the update base) through the downloader account in a
// new workspace `workspace_name`, as the song base is opened (Open_Song_Base): the engine's
// workgroup file set, the workspace appended and taken back by name. Close it with
// Close_Song_Base. Throws jet::Error; on failure no workspace is left in the engine.
SongBase OpenUpdateBase(jet::DBEngine& engine, const QString& folder, const QString& file,
                        const std::string& workspace_name);

}  // namespace singara
