// The fields of the latest "go" (the two paths and what to leave out), kept
// between runs of the program in the user's settings (QSettings, organisation and application "blobloader":
// $XDG_CONFIG_HOME/blobloader/blobloader.conf on Linux).
//
// Thread-safety: GUI thread only.
#ifndef BLOBLOADER_UI_LAST_PATHS_H_
#define BLOBLOADER_UI_LAST_PATHS_H_

#include <QString>

namespace blobloader {

struct DialogPaths {
  QString source;
  QString database;
  QString exclude;  // the leave-out field's text as typed
};

// The fields saved last; empty texts for those never saved.
DialogPaths LoadLastPaths();
// Saves all three (written to disk when the settings object goes away).
void SaveLastPaths(const DialogPaths& paths);

}  // namespace blobloader

#endif  // BLOBLOADER_UI_LAST_PATHS_H_
