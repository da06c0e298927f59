// The window program on Windows: its main window and the message loop.
#include <windows.h>

#include <commctrl.h>

#include "main.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int show) {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
  ::InitCommonControlsEx(&controls);
  vorbel::Tfrmmain form;  // the first window made: frmmain
  form.Show(show);
  return vorbel::RunMessageLoop(form);
}
