// The drives of this machine, as Qt reports its mounted file systems, for
// the drive box.
#pragma once

#include <vector>

#include "drives.h"

namespace vorbel {

// Returns the drives of this machine (on Windows its drive letters) that
// the user can enter, in the drive box's order.
std::vector<DriveEntry> MountedDrives();

}  // namespace vorbel
