// How workspaces get at storage: files through the reader (and the writer, when one is linked),
// and in-memory bases for tests and scratch work. Internal to the data-access objects.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "jet/database.h"
#include "jet/workspace.h"
#include "sql/storage.h"

namespace jet::dao {

// The password of a connect string "MS Access;PWD=..." (keyword in any letter case); "" when none.
std::string ConnectPassword(const std::string& connect);

// A database over tables in memory, opened in `ws` under its account (for tests).
std::unique_ptr<Database> OpenMemoryDatabase(Workspace& ws, const std::string& name,
                                             std::unique_ptr<sql::Storage> storage = nullptr);

}  // namespace jet::dao
