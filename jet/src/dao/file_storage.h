// The Storage of an open Jet file: tables read through the reader (MdbFile), under a shared
// file lock for each consistent read, and re-read when the file's change counter moves.
//
// One thread at a time; other processes may use the same file through their own FileStorage.
#pragma once

#include <memory>
#include <string>

#include "sql/storage.h"

namespace jet {

class Env;

namespace dao {

// Opens `path` (UTF-8 `password` for a password-protected base). Throws the reader's errors:
// 3024, 3031, 3343, 3049, 3043.
std::unique_ptr<sql::Storage> OpenFileStorage(Env* env, const std::string& path, const std::string& password,
                                              bool writable);

}  // namespace dao
}  // namespace jet
