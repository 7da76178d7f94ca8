/*
 * Adds two actions to the dialog that both end in ShowContents, one for the current database and
 * one for a file the user picks. The callbacks run when an action fires, not at setup, so path and
 * permission match the dialog's state at that moment.
 */
#include "ui/contents_entry.h"

#include <utility>

#include <QAction>
#include <QFileDialog>
#include <QWidget>

#include "ui/contents_window.h"

namespace blobloader {

QKeySequence ContentsKey() { return QKeySequence(Qt::CTRL | Qt::Key_I); }

CContentsWindow* ShowContents(QWidget* parent, const QString& path) {
  CContentsWindow* window = new CContentsWindow(parent);
  // Closing the window deletes it, so the returned pointer must not be used after that.
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->OpenDatabase(path);
  window->show();
  return window;
}

void AddContentsEntries(QWidget* dialog, const std::function<QString()>& currentDatabase,
                        const std::function<bool()>& canOpen) {
  QAction* contents = new QAction(QObject::tr("Contents of the database"), dialog);
  contents->setObjectName(QStringLiteral("contentsAction"));
  contents->setShortcut(ContentsKey());
  // The lambda outlives this call, so it holds copies of both callbacks; with dialog as context,
  // the connection ends when the dialog is destroyed.
  QObject::connect(contents, &QAction::triggered, dialog,
                   [dialog, currentDatabase, canOpen]() {
                     const QString path = currentDatabase();
                     if (path.isEmpty() || !canOpen()) return;
                     ShowContents(dialog, path);
                   });
  QAction* open = new QAction(QObject::tr("Open a database..."), dialog);
  open->setObjectName(QStringLiteral("openDatabaseAction"));
  open->setShortcut(QKeySequence::Open);
  QObject::connect(open, &QAction::triggered, dialog, [dialog, currentDatabase]() {
    const QString path = QFileDialog::getOpenFileName(
        dialog, QObject::tr("Open a database"), currentDatabase(),
        QObject::tr("SQLite databases (*.sqlite3 *.sqlite *.db);;All files (*)"));
    if (!path.isEmpty()) ShowContents(dialog, path);
  });
  dialog->addAction(contents);
  dialog->addAction(open);
  // Qt builds the context menu from the actions added above, in that order.
  dialog->setContextMenuPolicy(Qt::ActionsContextMenu);
}

}  // namespace blobloader
