// singara-launch PROGRAM [ARGUMENTS…]: starts PROGRAM from the user's own installation folder
// (launcher.h), making or updating that folder first. The program replaces this process, so the
// desktop sees the program itself; exit status 2 for an unknown program, 1 when no folder is
// ready.
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <cstdio>
#include <string>
#include <vector>

#include "installation.h"
#include "launcher.h"
#include "qt_prompt.h"

int main(int argc, char** argv) {
  if (argc < 2 || !singara::launcher::IsProgram(QString::fromLocal8Bit(argv[1]))) {
    std::fprintf(stderr, "usage: singara-launch PROGRAM [ARGUMENTS...]\n");
    return 2;
  }
  std::optional<QString> folder;
  {
    QApplication app(argc, argv);
    singara::Qt_Prompt prompt;
    folder = singara::launcher::PrepareInstallation(prompt, singara::Installation_Folder());
  }
  if (!folder) return 1;
  const std::string program =
      QFile::encodeName(*folder + u'/' + QString::fromLocal8Bit(argv[1])).toStdString();
  std::vector<char*> args{const_cast<char*>(program.c_str())};
  for (int i = 2; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  ::execv(program.c_str(), args.data());
  std::perror(program.c_str());
  return 1;
}
