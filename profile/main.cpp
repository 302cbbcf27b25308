// Profile: the start procedure of Profile_Module.
#include <QCoreApplication>

#include "Module_IniFunc.h"
#include "startup.h"

int main(int argc, char** argv) {
  singara::Register_Version(QStringLiteral("Profile"));
  // The installation switch in the recorder's own form: the command line trimmed, upper-cased and
  // given one closing blank; "REG " and an empty command line both end the program.
  const QString line = singara::Trim_Blanks(singara::Command_Line(argc, argv)).toUpper() + QLatin1Char(' ');
  if (line == QLatin1String("REG ") || line == QLatin1String(" ")) return 0;
  QCoreApplication app(argc, argv);
  return 0;
}
