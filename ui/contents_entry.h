// The main dialog's ways into the Contents window, added without touching
// its template layout: two actions on the dialog, in its context menu
// (right click on the dialog's background) and as shortcuts: "Contents of
// the database" (Ctrl+I) for the database field's file, "Open a database..."
// (Ctrl+O) for any file. Each opens a CContentsWindow of its own, which
// deletes itself when closed.
//
// Thread-safety: GUI thread only.
#ifndef BLOBLOADER_UI_CONTENTS_ENTRY_H_
#define BLOBLOADER_UI_CONTENTS_ENTRY_H_

#include <functional>

#include <QKeySequence>
#include <QString>

class QWidget;

namespace blobloader {

class CContentsWindow;

// The shortcut that opens the contents of the database field's file.
QKeySequence ContentsKey();

// Adds the two actions to dialog. currentDatabase gives the database
// field's path ("" when none); canOpen says whether the dialog is idle (an
// import writing the file holds it locked); refuse is told, in words for the
// status text, why the contents cannot be shown now.
void AddContentsEntries(QWidget* dialog, const std::function<QString()>& currentDatabase,
                        const std::function<bool()>& canOpen,
                        const std::function<void(const QString&)>& refuse);

// The status texts of a refused Ctrl+I.
extern const char kNoDatabaseToShow[];
extern const char kNotWhileRunning[];

// Opens a Contents window on path (a window of its own, deleted on close)
// and returns it; a file that cannot be read shows why in the window.
CContentsWindow* ShowContents(QWidget* parent, const QString& path);

}  // namespace blobloader

#endif  // BLOBLOADER_UI_CONTENTS_ENTRY_H_
