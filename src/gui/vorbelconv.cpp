// The window program: the application, its main window, the event loop.
#include <QByteArray>
#include <QList>

#include "application.h"
#include "main.h"

int main(int argc, char* argv[]) {
  // The arguments are files or folders to open, as a file manager's "Open
  // with" passes them; Qt sees only the program's name.
  QList<QByteArray> arguments;
  for (int i = 1; i < argc; ++i) arguments.append(QByteArray(argv[i]));
  int qtArgc = argc > 0 ? 1 : 0;
  vorbel::Application app(qtArgc, argv);
  vorbel::Tfrmmain form(arguments);  // the first window made: frmmain
  form.show();
  return app.exec();
}
