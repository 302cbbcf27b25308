// What the workspaces share inside the data-access objects.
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

}  // namespace jet::dao
