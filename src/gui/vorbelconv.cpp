// The window program: the application, its main window, the event loop.
#include "application.h"
#include "main.h"

int main(int argc, char* argv[]) {
  // The program takes nothing from its command line: Qt sees only its name.
  int qtArgc = argc > 0 ? 1 : 0;
  vorbel::Application app(qtArgc, argv);
  vorbel::Tfrmmain form;  // the first window made: frmmain
  form.show();
  return app.exec();
}
