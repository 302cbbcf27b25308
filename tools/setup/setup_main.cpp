// singara-setup: makes a new installation folder.
//
//   singara-setup FOLDER [--demo] [--songs N] [--seed S] [--port P] [--servers K]
//                        [--server DIGIT,DESCRIPTION,ADDRESS[,on|off]]...
//
// Makes what FOLDER lacks of a complete installation (installation_builder.h) and copies the
// programs from the folder of this tool. --demo gives the song base the server rows of the demo
// song site (K servers from port P on, defaults 2 and 18301: "singara-demo-site --port 18301
// --servers 2" serves them) and fills it with the sample songs of those servers; --songs N fills
// it with a synthetic catalogue of N songs a server instead (implies --demo; the demo site serves
// the same with --songs N --seed S). --server rows replace the demo rows. Prints what it made and
// what it kept; exit status 0 on success, 1 on failure (the message on stderr), 2 for wrong usage.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <cstdio>

#include "demo_data/catalogue.h"
#include "installation.h"
#include "installation_builder.h"

using namespace singara::setup;

namespace {

int Usage(const QString& why) {
  std::fprintf(stderr, "singara-setup: %s\n", why.toLocal8Bit().constData());
  std::fprintf(stderr,
               "usage: singara-setup FOLDER [--demo] [--songs N] [--seed S] [--port P] [--servers K]\n"
               "                            [--server DIGIT,DESCRIPTION,ADDRESS[,on|off]]...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Makes a new installation folder of the suite."));
  parser.addHelpOption();
  parser.addPositionalArgument(QStringLiteral("FOLDER"), QStringLiteral("The installation folder."));
  const QCommandLineOption demo(QStringLiteral("demo"),
                                QStringLiteral("Sample songs of the demo song site."));
  const QCommandLineOption songs(QStringLiteral("songs"),
                                 QStringLiteral("A synthetic catalogue of N songs a server."),
                                 QStringLiteral("N"));
  const QCommandLineOption seed(QStringLiteral("seed"), QStringLiteral("Seed of the synthetic catalogue."),
                                QStringLiteral("S"), QStringLiteral("1"));
  const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("First port of the demo song site."),
                                QStringLiteral("P"), QStringLiteral("18301"));
  const QCommandLineOption servers(QStringLiteral("servers"),
                                   QStringLiteral("Servers of the demo song site."), QStringLiteral("K"),
                                   QStringLiteral("2"));
  const QCommandLineOption server(QStringLiteral("server"), QStringLiteral("A server row (repeatable)."),
                                  QStringLiteral("DIGIT,DESCRIPTION,ADDRESS[,on|off]"));
  parser.addOptions({demo, songs, seed, port, servers, server});
  if (!parser.parse(app.arguments())) return Usage(parser.errorText());
  if (parser.isSet(QStringLiteral("help"))) {
    std::fputs(parser.helpText().toLocal8Bit().constData(), stdout);
    return 0;
  }
  if (parser.positionalArguments().size() != 1)
    return Usage(QStringLiteral("one installation folder, please"));

  SetupRequest request;
  request.folder = QDir::cleanPath(QDir(parser.positionalArguments().front()).absolutePath());
  request.programs_folder = singara::Installation_Folder();
  request.demo = parser.isSet(demo) || parser.isSet(songs);
  bool ok = true;
  if (parser.isSet(songs)) {
    request.songs = parser.value(songs).toInt(&ok);
    if (!ok || request.songs < 1 || request.songs > 100000)
      return Usage(QStringLiteral("--songs takes 1 to 100000"));
  }
  request.seed = parser.value(seed).toULongLong(&ok);
  if (!ok) return Usage(QStringLiteral("bad --seed"));
  if (parser.isSet(server)) {
    for (const QString& text : parser.values(server)) {
      ServerRow row;
      QString error;
      if (!ParseServerRow(text, &row, &error)) return Usage(error);
      request.servers.push_back(row);
    }
  } else if (request.demo) {
    const int first = parser.value(port).toInt(&ok);
    if (!ok || first < 1 || first > 65535 - 8) return Usage(QStringLiteral("bad --port"));
    const int count = parser.value(servers).toInt(&ok);
    if (!ok || count < 1 || count > 9) return Usage(QStringLiteral("--servers takes 1 to 9"));
    for (const singara::demo::ServerRow& r : singara::demo::demoServers(first, count))
      request.servers.push_back({r.digit, r.description, r.address, true});
  }

  const SetupResult result = BuildInstallation(request);
  const QByteArray where = request.folder.toLocal8Bit();
  for (const QString& line : result.made) std::printf("made: %s\n", line.toLocal8Bit().constData());
  for (const QString& line : result.kept)
    std::printf("kept: %s (exists, not changed)\n", line.toLocal8Bit().constData());
  for (const QString& line : result.notes) std::printf("note: %s\n", line.toLocal8Bit().constData());
  if (!result.ok) {
    std::fprintf(stderr, "singara-setup: %s\n", result.error.toLocal8Bit().constData());
    std::fprintf(stderr,
                 "singara-setup: the installation in %s is not complete; no half-made base was left\n",
                 where.constData());
    return 1;
  }
  if (result.made.isEmpty())
    std::printf("The installation in %s is complete already; nothing was changed.\n", where.constData());
  else
    std::printf("Installation ready: %s\n", where.constData());
  return 0;
}
