// Where the program's windows open: the size and place they had when they
// were last closed (the user's settings, as last_paths.h keeps the fields),
// never larger than the free area of the screen they open on (a scaled
// desktop may have less room than the window's default size), and inside it.
//
// Thread-safety: GUI thread only.
#ifndef BLOBLOADER_UI_WINDOW_GEOMETRY_H_
#define BLOBLOADER_UI_WINDOW_GEOMETRY_H_

#include <QSize>

class QWidget;

namespace blobloader {

// Gives window the geometry saved under key, or else defaultSize, then
// KeepInsideScreen. REQUIRES: window is a top-level widget, not shown yet.
void RestoreWindowGeometry(QWidget* window, const char* key, const QSize& defaultSize);
// Saves window's geometry under key (written when the settings object goes).
void SaveWindowGeometry(const QWidget* window, const char* key);
// Makes window no larger than its screen's free area, with room left for
// the window manager's frame, and moves it inside that area. Does nothing
// without a screen.
void KeepInsideScreen(QWidget* window);

}  // namespace blobloader

#endif  // BLOBLOADER_UI_WINDOW_GEOMETRY_H_
