// The pictures of the lists and the drive box, sharp at every scale: each
// 16 x 16 picture is drawn pixel for pixel at 1x, and at 2x, 3x and 4x
// through an edge-keeping pixel scaler (the Scale2x/Scale3x rules), so that
// a high-density screen gets crisp outlines and smooth slants instead of a
// blurred enlargement.
#pragma once

#include <QIcon>
#include <QImage>

namespace vorbel {

// Returns the picture twice or three times as large (factor 2 or 3): each
// pixel becomes a block that follows the edges around it.
QImage ScalePixels(const QImage& image, int factor);

// Returns an icon with the picture of an XPM at 1x, 2x, 3x and 4x.
QIcon SharpIcon(const char* const xpm[]);

// The pictures of the directory list and the drive box.
QIcon OpenFolderIcon();
QIcon ClosedFolderIcon();
QIcon DriveIcon();

}  // namespace vorbel
