// The window program: the application, its main window, the event loop.
#include "program.h"

int main(int argc, char* argv[]) { return vorbel::RunWindowProgram(argc, argv); }
