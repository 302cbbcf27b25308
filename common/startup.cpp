#include "startup.h"

#include "Module_IniFunc.h"

namespace singara {

QString Command_Line(int argc, const char* const* argv) {
  QString line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += QLatin1Char(' ');
    line += QString::fromUtf8(argv[i]);
  }
  return line;
}

QString Trim_Blanks(const QString& text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && text[begin] == QLatin1Char(' ')) ++begin;
  while (end > begin && text[end - 1] == QLatin1Char(' ')) --end;
  return text.mid(begin, end - begin);
}

bool Is_Registration_Switch(const QString& command_line) {
  return Trim_Blanks(command_line).toUpper() == QLatin1String("REG");
}

Start_Up Apply_Start_Up_Rule(int argc, const char* const* argv, const QString& version_key) {
  Register_Version(version_key);
  return Is_Registration_Switch(Command_Line(argc, argv)) ? Start_Up::kEnd : Start_Up::kRun;
}

}  // namespace singara
