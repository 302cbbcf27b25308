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
QString Folder_Path(const QString& path);

// `folder` + "/" + `name`, without doubling the "/" of the root.
QString Join_Path(const QString& folder, const QString& name);

}  // namespace singara
