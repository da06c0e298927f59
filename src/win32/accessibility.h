// What a screen reader learns of the window's controls through Windows'
// accessibility interface (IAccessible): each control's name and
// description, and those of each line of its list. The system's own
// object for a control (CreateStdAccessibleObject) tells everything else:
// roles, states, the selection, places, the lines of a list. A list that
// draws its own lines and keeps no texts (LBS_NODATA, for folders of any
// size) gives that object no names for its lines; the window answers them
// when asked, from what it shows, so nothing is kept per line.
#pragma once

#include <windows.h>

#include <string>

namespace vorbel {

// Sent to a control (by the control's accessible object, on the control's
// thread) to ask for a text: WPARAM the child (CHILDID_SELF for the control
// itself, else the line's number from 1), LPARAM an AccessibleTextQuery.
// A control that answers fills in its text and returns TRUE; an empty text
// leaves the answer to the system's own object.
inline constexpr UINT kAccessibleTextMessage = WM_APP + 2;

struct AccessibleTextQuery {
  bool description = false;  // else the name
  std::wstring text;
};

// The answer to WM_GETOBJECT (w, l) for control: for its client area an
// accessible object that asks the control for its texts
// (kAccessibleTextMessage) and leaves the rest to the system's object.
// Returns 0 for other objects, or when no object can be made (COM is not
// set up on this thread): the system then gives its own.
LRESULT AnswerAccessibleObject(HWND control, WPARAM w, LPARAM l);

}  // namespace vorbel
