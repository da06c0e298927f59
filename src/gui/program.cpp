#include "program.h"

#include <QByteArray>
#include <QCommandLineParser>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTimer>

#ifdef Q_OS_WIN
#include <windows.h>
// After windows.h, which it builds on:
#include <shellapi.h>
#endif

#include "application.h"
#include "main.h"
#include "paths.h"
#include "platform.h"
#include "version.h"

namespace vorbel {

namespace {

// The arguments after the program's name that Qt left (its own options,
// such as -style, are taken out): options of the program and files or
// folders to open, as a file manager's "Open with" passes them, as the
// bytes of their names.
QList<QByteArray> ProgramArguments(int argc, char* argv[]) {
  QList<QByteArray> arguments;
#ifdef Q_OS_WIN
  // argv holds the names in the ANSI code page, which cannot hold every
  // name; the application's own list comes from the system's UTF-16.
  (void)argc, (void)argv;
  const QStringList all = QCoreApplication::arguments();
  for (qsizetype i = 1; i < all.size(); ++i) arguments.append(NameBytes(all[i]));
#else
  for (int i = 1; i < argc; ++i) arguments.append(QByteArray(argv[i]));
#endif
  return arguments;
}

// Returns true when the command line asks only for a text (--help,
// --version), which needs no screen.
bool AsksForText(int argc, char* argv[]) {
  for (int i = 1; i < argc; ++i) {
    const QByteArray argument(argv[i]);
    if (argument == "--") return false;
    if (argument == "--help" || argument == "-h" || argument == "-?" || argument == "--version" ||
        argument == "-v" || argument == "--help-all") {
      return true;
    }
  }
  return false;
}

// Sets up the options of the program: --help and --version, which print
// and end the program, and the files or folders to open ("--" before a
// name that begins with "-").
void SetUp(QCommandLineParser& parser) {
  parser.setApplicationDescription(QStringLiteral(
      "Converts Vorbel maps (.vbl) to the new layout in place, keeping each original as its "
      "backup (.bak). Opens the folder of the FILEs given, with them selected, or the FOLDER."));
  parser.addHelpOption();
  parser.addVersionOption();
  parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("Maps or a folder to open."),
                               QStringLiteral("[FILE...]"));
}

}  // namespace

int RunWindowProgram(int argc, char* argv[], const std::function<void(Tfrmmain&)>& shown) {
  if (AsksForText(argc, argv)) {
    // No window: the text goes to standard output, without a screen too.
    // The application of the window, on a platform that needs no screen,
    // so that --help-all lists the window's own options of Qt (-style).
    qputenv("QT_QPA_PLATFORM", "offscreen");
    Application app(argc, argv);
    QCommandLineParser parser;
    SetUp(parser);
    parser.process(app);
    return 0;
  }
  // Qt takes its own options (-style, -platform, ...) out of argv first.
  Application app(argc, argv);
  const QList<QByteArray> given = ProgramArguments(argc, argv);
  QCommandLineParser parser;
  SetUp(parser);
  QStringList texts = {QCoreApplication::applicationFilePath()};
  for (const QByteArray& argument : given) texts.append(ShownName(argument));
  parser.process(texts);
  // The files keep their bytes, as given. The parser has refused every
  // other option, so they are all the arguments but the first "--".
  QList<QByteArray> arguments;
  bool dashes = false;
  for (const QByteArray& argument : given) {
    if (argument == "--" && !dashes) {
      dashes = true;
      continue;
    }
    arguments.append(argument);
  }
  Tfrmmain form(arguments);  // the first window made: frmmain
  // SIGTERM, SIGHUP, Ctrl-C in the terminal, and the end of the session put
  // the file in work back before the program ends.
  InstallStopSignals();
  QObject::connect(&app, &QGuiApplication::commitDataRequest, &form, &Tfrmmain::endSession);
  QObject::connect(&app, &QCoreApplication::aboutToQuit, &form, &Tfrmmain::endSession);
  form.show();
  if (shown) QTimer::singleShot(0, &form, [&form, &shown] { shown(form); });
  return app.exec();
}

}  // namespace vorbel
