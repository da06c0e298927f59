// The ids of the resources that the Windows programs load, shared by their
// resource script (program.rc.in) and their code.
#pragma once

// The program's icon: the first one, which Explorer shows for the program,
// and the window's in its title bar and the taskbar
// (LoadIconW(instance, MAKEINTRESOURCEW(VORBEL_ICON_PROGRAM))).
#define VORBEL_ICON_PROGRAM 1

// A map file's icon in Explorer: the file type's DefaultIcon names it as
// "vorbelconv.exe,-2", minus its id.
#define VORBEL_ICON_MAP 2
