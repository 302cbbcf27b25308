// Profile: the start procedure of Profile_Module. No window and no message: the outcome is only
// the exit status (0 ended or saved, 2 a value that does not fit, 3 a store that cannot be used)
// and one line on standard error for the last two.
#include <cstdio>

#include "Module_IniFunc.h"
#include "Profile_Module.h"
#include "startup.h"
#include "user_store.h"

int main(int argc, char** argv) {
  singara::Register_Version(QStringLiteral("Profile"));
  const QString line = singara::Command_Line(argc, argv);
  switch (singara::RunProfile(line, singara::Installation_Store_Place())) {
    case singara::ProfileOutcome::kEnded:
    case singara::ProfileOutcome::kSaved:
      return 0;
    case singara::ProfileOutcome::kRefused:
      std::fputs("Profile: a value does not fit its field; nothing stored\n", stderr);
      return 2;
    case singara::ProfileOutcome::kUnreadable:
      std::fputs("Profile: the user's store cannot be opened; nothing stored\n", stderr);
      return 3;
  }
  return 3;
}
