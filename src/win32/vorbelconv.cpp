// The window program on Windows: its main window on the files or the folder
// it is given, and the message loop.
#include <windows.h>

#include <commctrl.h>

#include <exception>

#include "main.h"
#include "winsystem.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int show) {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
  ::InitCommonControlsEx(&controls);
  // COM, for the objects that screen readers ask the controls for.
  ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  try {
    vorbel::Tfrmmain form(vorbel::ProgramArguments());  // the first window made: frmmain
    form.Show(show);
    return vorbel::RunMessageLoop(form);
  } catch (const std::exception& e) {
    ::MessageBoxW(nullptr, vorbel::ShownText(e.what()).c_str(), L"Vorbel Converter",
                  MB_OK | MB_ICONERROR);
    return 1;
  }
}
