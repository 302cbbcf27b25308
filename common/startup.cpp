/*
 * Records the program's version, then decides from the rebuilt command line whether it runs or
 * ends.
 */
#include "startup.h"

#include "Module_IniFunc.h"

namespace singara {

QString CommandLine(int argc, const char* const* argv) {
  QString line;
  for (int i = 1; i < argc; ++i) {
    // Goes by the index, not by an empty `line`, so an empty first argument still gets its blank:
    // "" and "REG" give " REG".
    if (i > 1) line += QLatin1Char(' ');
    line += QString::fromUtf8(argv[i]);
  }
  return line;
}

QString TrimBlanks(const QString& text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && text[begin] == QLatin1Char(' ')) ++begin;
  while (end > begin && text[end - 1] == QLatin1Char(' ')) --end;
  return text.mid(begin, end - begin);
}

bool IsRegistrationSwitch(const QString& command_line) {
  return TrimBlanks(command_line).toUpper() == QLatin1String("REG");
}

StartUp ApplyStartUpRule(int argc, const char* const* argv, const QString& version_key) {
  Register_Version(version_key);
  return IsRegistrationSwitch(CommandLine(argc, argv)) ? StartUp::kEnd : StartUp::kRun;
}

}  // namespace singara
