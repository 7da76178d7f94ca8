/*
 * Adds two actions to a dialog and opens a Contents window from either. The dialog's state is
 * reached only through the callbacks, which run at each trigger and so see the field as it is
 * then. The slots keep copies of them, so whatever they capture must live as long as the actions.
 */
#include "ui/contents_entry.h"

#include <utility>

#include <QAction>
#include <QFileDialog>
#include <QWidget>

#include "ui/contents_window.h"

namespace blobloader {

const char kNoDatabaseToShow[] = "Contents: the database field is empty";
const char kNotWhileRunning[] = "Contents: not while the database is being written";

QKeySequence ContentsKey() { return QKeySequence(Qt::CTRL | Qt::Key_I); }

CContentsWindow* ShowContents(QWidget* parent, const QString& path) {
  CContentsWindow* window = new CContentsWindow(parent);
  window->setAttribute(Qt::WA_DeleteOnClose);
  // No result is checked: the window is shown whether or not the file could be read.
  window->OpenDatabase(path);
  window->show();
  return window;
}

void AddContentsEntries(QWidget* dialog, const std::function<QString()>& currentDatabase,
                        const std::function<bool()>& canOpen,
                        const std::function<void(const QString&)>& refuse) {
  QAction* contents = new QAction(QObject::tr("Contents of the database"), dialog);
  contents->setObjectName(QStringLiteral("contentsAction"));
  contents->setShortcut(ContentsKey());
  QObject::connect(contents, &QAction::triggered, dialog,
                   [dialog, currentDatabase, canOpen, refuse]() {
                     const QString path = currentDatabase();
                     // Tested before canOpen, so an empty field during a run is reported as empty.
                     if (path.isEmpty()) {
                       refuse(QString::fromLatin1(kNoDatabaseToShow));
                     } else if (!canOpen()) {
                       refuse(QString::fromLatin1(kNotWhileRunning));
                     } else {
                       ShowContents(dialog, path);
                     }
                   });
  QAction* open = new QAction(QObject::tr("Open a database..."), dialog);
  open->setObjectName(QStringLiteral("openDatabaseAction"));
  open->setShortcut(QKeySequence::Open);
  // canOpen is not asked here, so the chooser also opens during a run. Cancelling it gives an
  // empty path, which opens nothing.
  QObject::connect(open, &QAction::triggered, dialog, [dialog, currentDatabase]() {
    const QString path = QFileDialog::getOpenFileName(
        dialog, QObject::tr("Open a database"), currentDatabase(),
        QObject::tr("SQLite databases (*.sqlite3 *.sqlite *.db);;All files (*)"));
    if (!path.isEmpty()) ShowContents(dialog, path);
  });
  // Adding the action to the widget is also what makes its shortcut work, not just its menu entry.
  dialog->addAction(contents);
  dialog->addAction(open);
  dialog->setContextMenuPolicy(Qt::ActionsContextMenu);
}

}  // namespace blobloader
