// The Storage of an open Jet file: tables read through the reader (MdbFile), under a shared
// file lock for each consistent read, and re-read when the file's change counter moves.
//
// One thread at a time; other processes may use the same file through their own FileStorage.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sql/storage.h"

namespace jet {

class Env;
struct RelationshipColumn;

namespace dao {

// Opens `path` (UTF-8 `password` for a password-protected base). Throws the reader's errors:
// 3024, 3031, 3343, 3049, 3043.
std::unique_ptr<sql::Storage> OpenFileStorage(Env* env, const std::string& path, const std::string& password,
                                              bool writable);

// Opens a Jet 4 file for reading and writing through the writer. Throws 3343 for a Jet 3 file
// (those are only read), 3051 when the file may not be written, and the errors of
// OpenFileStorage.
std::unique_ptr<sql::Storage> OpenWritableStorage(Env* env, const std::string& path,
                                                  const std::string& password);

// The relationships the rows of MSysRelationships describe (one row a column pair), by name.
std::vector<sql::RelationInfo> RelationsOf(const std::vector<RelationshipColumn>& rows);

// Creates an empty Jet 4 file (`locale` as DAO's; `password` may be empty). Throws 3204 when the
// file exists.
void CreateDatabaseFile(Env* env, const std::string& path, const std::string& locale,
                        const std::string& password);

}  // namespace dao
}  // namespace jet
