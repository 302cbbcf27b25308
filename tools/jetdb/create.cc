// jetdb create: makes a new, empty Jet 4 database.
//
//   jetdb create FILE [--locale ";LANGID=0x0419;CP=1251;COUNTRY=0"] [--password PW]
//
// The locale chooses the sort order and code page (the default is General, 1252); the password
// sets a database password. Fails with "error 3204: Database already exists." when FILE exists.
#include <cstdio>
#include <string>
#include <string_view>

#include "jet/engine.h"
#include "jet/status.h"

int CreateCommand(int argc, char** argv) {
  std::string file, locale = ";LANGID=0x0409;CP=1252;COUNTRY=0", password;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--locale" && i + 1 < argc) {
      locale = argv[++i];
    } else if (arg == "--password" && i + 1 < argc) {
      password = argv[++i];
    } else if (file.empty() && !arg.starts_with("--")) {
      file = arg;
    } else {
      std::fputs("usage: jetdb create FILE [--locale LOCALE] [--password PW]\n", stderr);
      return 2;
    }
  }
  if (file.empty()) {
    std::fputs("usage: jetdb create FILE [--locale LOCALE] [--password PW]\n", stderr);
    return 2;
  }
  try {
    jet::DBEngine engine;
    engine.DefaultWorkspace().CreateDatabase(file, locale, password)->Close();
    return 0;
  } catch (const jet::Error& e) {
    std::fprintf(stderr, "error %d: %s%s%s%s\n", e.number(), e.description().c_str(),
                 e.detail().empty() ? "" : " [", e.detail().c_str(), e.detail().empty() ? "" : "]");
    return 1;
  }
}
