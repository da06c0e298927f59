// The window program: the application, its main window, the event loop.
#include <QByteArray>
#include <QList>
#include <QString>

#ifdef Q_OS_WIN
#include <windows.h>
// After windows.h, which it builds on:
#include <shellapi.h>
#endif

#include "application.h"
#include "main.h"
#include "paths.h"
#include "platform.h"

namespace {

// The arguments after the program's name: files or folders to open, as a
// file manager's "Open with" passes them, as the bytes of their names.
QList<QByteArray> FileArguments(int argc, char* argv[]) {
  QList<QByteArray> arguments;
#ifdef Q_OS_WIN
  // argv holds the names in the ANSI code page, which cannot hold every
  // name; the system's own command line is UTF-16.
  (void)argc, (void)argv;
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  for (int i = 1; wide != nullptr && i < count; ++i) {
    arguments.append(vorbel::NameBytes(QString::fromWCharArray(wide[i])));
  }
  ::LocalFree(wide);
#else
  for (int i = 1; i < argc; ++i) arguments.append(QByteArray(argv[i]));
#endif
  return arguments;
}

}  // namespace

int main(int argc, char* argv[]) {
  // Qt sees only the program's name.
  const QList<QByteArray> arguments = FileArguments(argc, argv);
  int qtArgc = argc > 0 ? 1 : 0;
  vorbel::Application app(qtArgc, argv);
  vorbel::Tfrmmain form(arguments);  // the first window made: frmmain
  // SIGTERM, SIGHUP, Ctrl-C in the terminal, and the end of the session put
  // the file in work back before the program ends.
  vorbel::InstallStopSignals();
  QObject::connect(&app, &QGuiApplication::commitDataRequest, &form, &vorbel::Tfrmmain::endSession);
  QObject::connect(&app, &QCoreApplication::aboutToQuit, &form, &vorbel::Tfrmmain::endSession);
  form.show();
  return app.exec();
}
