#include "ui/app_icon.h"

#include <QString>

// The resource initialiser lives in the global namespace; calling it keeps the
// embedded icons in a static link.
static void InitIconResources() { Q_INIT_RESOURCE(blobloader); }

namespace blobloader {

QIcon AppIcon() {
  InitIconResources();
  QIcon icon;
  for (int size : {16, 24, 32, 48, 256}) {
    icon.addFile(QStringLiteral(":/blobloader/icons/blobloader-%1.png").arg(size), QSize(size, size));
  }
  return icon;
}

}  // namespace blobloader
