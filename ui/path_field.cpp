/*
 * Turns typed or dropped paths into the text the path fields work with, and checks them against
 * the disk before an import. CPathDropFilter sits in front of a line edit and uses DroppedPath
 * both to decide whether to accept a drag and to fill the field on the drop. The checks read the
 * file system at the time of the call, so their answer can be outdated later.
 */
#include "ui/path_field.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>

#include <utility>

#include "engine/names/path_rules.h"
#include "ui/browse.h"

namespace blobloader {

QString ResolveTypedPath(const QString& typed, const QString& home) {
  if (typed.isEmpty()) return typed;
  if (typed == QStringLiteral("~")) return home;
  // Only the "~" is cut, so its slash joins the parts: with home /home/u, "~/a.db" gives
  // /home/u/a.db. A name such as "~x" falls through and counts as relative to home.
  if (typed.startsWith(QStringLiteral("~/"))) return home + typed.mid(1);
  if (typed.startsWith(QLatin1Char('/'))) return typed;
  return home.endsWith(QLatin1Char('/')) ? home + typed : home + QLatin1Char('/') + typed;
}

QString DroppedPath(const QMimeData* data) {
  if (data == nullptr || !data->hasUrls()) return QString();
  const QList<QUrl> urls = data->urls();
  // Only the first URL counts; when several items are dropped, the rest are ignored.
  if (urls.isEmpty() || !urls.first().isLocalFile()) return QString();
  QString path = urls.first().toLocalFile();
  if (path.isEmpty()) return QString();
  if (QFileInfo(path).isDir()) {
    return QString::fromLocal8Bit(WithTrailingSeparator(path.toLocal8Bit().toStdString()).c_str());
  }
  return path;
}

bool PathsPassImportChecks(const std::string& source, const std::string& database) {
  // The checks run from cheap to specific and stop at the first failure. An empty result from
  // RefusalToReplace means there is no objection.
  if (source.empty() || !QFileInfo::exists(QString::fromLocal8Bit(source.c_str()))) return false;
  const std::string folder = DatabaseDirectory(database);
  if (folder.empty() || !QFileInfo(QString::fromLocal8Bit(folder.c_str())).isDir()) return false;
  if (IsInsideImportTree(source, database)) return false;
  return RefusalToReplace(database).empty();
}

QString DroppedDatabaseProblem(const QString& path) {
  const QFileInfo info(path);
  if (info.isDir()) return QStringLiteral("This is a folder: the database is a file");
  // A path where nothing exists yet is no problem: the refusal is asked only for an existing file.
  if (info.exists() && !RefusalToReplace(path.toLocal8Bit().toStdString()).empty()) {
    return QStringLiteral("This file is not an SQLite database: the import would leave it untouched");
  }
  return QString();
}

CPathDropFilter::CPathDropFilter(QLineEdit* field, std::function<void(const QString&)> dropped)
    : QObject(field), m_field(field), m_dropped(std::move(dropped)) {
  field->setAcceptDrops(true);
  field->installEventFilter(this);
}

bool CPathDropFilter::eventFilter(QObject* watched, QEvent* event) {
  if (watched != m_field) return QObject::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      // Enter and move events both derive from QDropEvent, so one cast serves the two cases.
      QDropEvent* drag = static_cast<QDropEvent*>(event);
      if (DroppedPath(drag->mimeData()).isEmpty()) break;
      drag->acceptProposedAction();
      // Returning true keeps the event from the line edit's own drop handling; the breaks pass it
      // on through the base class.
      return true;
    }
    case QEvent::Drop: {
      QDropEvent* drop = static_cast<QDropEvent*>(event);
      const QString path = DroppedPath(drop->mimeData());
      if (path.isEmpty()) break;
      // The text is set before the callback runs, so the callback finds the field already filled.
      m_field->setText(path);
      m_field->setFocus(Qt::OtherFocusReason);
      drop->acceptProposedAction();
      if (m_dropped) m_dropped(path);
      return true;
    }
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace blobloader
