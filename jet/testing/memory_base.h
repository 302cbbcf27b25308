// A fresh Jet 4 base file on an in-memory file system (FaultEnv), for the SQL and DAO tests: they
// run on the file storage the programs use, and can fail its writes or fill its disk on purpose.
//
// One test thread uses it; the base lives as long as the MemoryBase.
#pragma once

#include <memory>
#include <string>

#include "dao/file_storage.h"
#include "sql/storage.h"
#include "write/fault_env.h"

namespace jet::testing {

inline constexpr const char* kRussianLocale = ";LANGID=0x0419;CP=1251;COUNTRY=0";

struct MemoryBase {
  write::FaultEnv env;
  std::string path = "/memory/base.mdb";

  // The base opened for writing, as SQL sees it; the file is made on the first call.
  std::unique_ptr<sql::Storage> OpenStorage() {
    if (!env.Exists(path)) dao::CreateDatabaseFile(&env, path, kRussianLocale, "");
    return dao::OpenWritableStorage(&env, path, "");
  }
};

}  // namespace jet::testing
