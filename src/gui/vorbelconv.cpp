// The window program: the application, its main window, the event loop.
#include <QByteArray>
#include <QList>

#include "application.h"
#include "main.h"
#include "platform.h"

int main(int argc, char* argv[]) {
  // The arguments are files or folders to open, as a file manager's "Open
  // with" passes them; Qt sees only the program's name.
  QList<QByteArray> arguments;
  for (int i = 1; i < argc; ++i) arguments.append(QByteArray(argv[i]));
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
