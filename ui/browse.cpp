#include "ui/browse.h"

#include <QApplication>
#include <QByteArray>
#include <QFileDialog>
#include <QFileInfo>
#include <QString>
#include <QWidget>

namespace blobloader {

const char kBrowseFolderTitle[] = "Browse...";

namespace {

std::string ToNarrow(const QString& text) { return text.toLocal8Bit().toStdString(); }

}  // namespace

std::string WithTrailingSeparator(std::string path) {
  if (!path.empty() && path.back() != '/') path += '/';
  return path;
}

QStringList NameFiltersFromPipeList(const std::string& filter) {
  const QStringList parts = QString::fromLocal8Bit(filter.c_str()).split(QLatin1Char('|'));
  QStringList filters;
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    const QString& description = parts.at(i);
    if (description.isEmpty()) break;
    QString patterns = parts.at(i + 1);
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    // Qt reads a type's patterns from the parentheses at the end of its text.
    const QString suffix = QStringLiteral("(") + patterns + QStringLiteral(")");
    filters << (description.endsWith(suffix) ? description
                                             : description + QStringLiteral(" ") + suffix);
  }
  return filters;
}

std::string ExistingFolderOf(const std::string& path) {
  if (path.empty()) return std::string();
  QString at = QString::fromLocal8Bit(path.c_str());
  while (!at.isEmpty()) {
    const QFileInfo info(at);
    if (info.isDir()) return ToNarrow(info.absoluteFilePath());
    const QString parent = info.path();
    if (parent == at || parent == QStringLiteral(".")) break;
    at = parent;
  }
  return std::string();
}

bool BrowseForFolder(std::string& result, const std::string& start) {
  const QString chosen = QFileDialog::getExistingDirectory(
      nullptr, QString::fromLatin1(kBrowseFolderTitle),
      QString::fromLocal8Bit(ExistingFolderOf(start).c_str()));
  if (chosen.isEmpty()) return false;
  result = WithTrailingSeparator(ToNarrow(chosen));
  return true;
}

bool BrowseForDatabaseFile(std::string& result, const std::string& start) {
  std::string filter = "SQLite 3 Databases (*.sqlite3)|*.sqlite3|";
  filter += "Sqlite database file (*.db)|*.db|";
  filter += "|";
  return BrowseForSaveFile(result, filter, start);
}

// The filter comes by value, as the dialog's callers hand over a built text.
// cppcheck-suppress passedByValue
bool BrowseForSaveFile(std::string& result, std::string filter,  // NOLINT(performance-unnecessary-value-param)
                       const std::string& start) {
  // No owner is given; like the platform's file dialog, it belongs to the
  // window that is modal at the moment (the main dialog) and blocks it.
  QWidget* owner = QApplication::activeModalWidget();
  QFileDialog dialog(owner);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
  const QStringList filters = NameFiltersFromPipeList(filter);
  dialog.setNameFilters(filters);
  if (!filters.isEmpty()) dialog.selectNameFilter(filters.first());
  if (owner != nullptr) dialog.setWindowModality(Qt::WindowModal);
  // Open where the field points: its folder, with its file's name filled in.
  const std::string folder = ExistingFolderOf(start);
  if (!folder.empty()) dialog.setDirectory(QString::fromLocal8Bit(folder.c_str()));
  const QFileInfo startInfo(QString::fromLocal8Bit(start.c_str()));
  if (!start.empty() && !startInfo.isDir() && !startInfo.fileName().isEmpty()) {
    dialog.selectFile(startInfo.fileName());
  }
  if (dialog.exec() != QDialog::Accepted) return false;
  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty() || files.first().isEmpty()) return false;
  result = ToNarrow(files.first());
  return true;
}

}  // namespace blobloader
