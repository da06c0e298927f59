// The controls of the window, which every view makes: the form's six, in
// the order in which they are made (the tab order), and the line under the
// button that tells how far a batch is.
#pragma once

namespace vorbel {

enum class Control { kDirectoryList, kFilterBox, kDriveBox, kFileList, kButton, kLog, kProgress };
inline constexpr int kControlCount = 7;

}  // namespace vorbel
