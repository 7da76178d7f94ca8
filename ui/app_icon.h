// The application icon, built from the PNG set embedded in the program's
// resources (16, 24, 32, 48 and 256 pixels square).
//
// Thread-safety: GUI thread only.
#ifndef BLOBLOADER_UI_APP_ICON_H_
#define BLOBLOADER_UI_APP_ICON_H_

#include <QIcon>

namespace blobloader {

// Returns the icon with every embedded size; null only if the resources are missing.
QIcon AppIcon();

}  // namespace blobloader

#endif  // BLOBLOADER_UI_APP_ICON_H_
