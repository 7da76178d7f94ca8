// What the dialog's two path fields do with paths as a desktop user writes
// them: a leading "~" is the home folder, a relative path counts from the
// home folder (the working directory of a program started from a desktop is
// nowhere the user can see), and a folder or file dropped from a file
// manager fills the field.
//
// Thread-safety: GUI thread only.
#ifndef BLOBLOADER_UI_PATH_FIELD_H_
#define BLOBLOADER_UI_PATH_FIELD_H_

#include <functional>
#include <string>

#include <QObject>
#include <QString>

class QEvent;
class QLineEdit;
class QMimeData;

namespace blobloader {

// The path typed, made absolute: "~" alone is home, "~/" at the start is
// home's folder, an absolute path stays as it is, anything else is taken
// relative to home. An empty text stays empty; nothing else is changed (no
// trimming, "." and ".." are kept). REQUIRES: home absolute.
QString ResolveTypedPath(const QString& typed, const QString& home);

// The local path of the first URL in data when it names a local file or
// folder (a folder gets one trailing "/"); an empty text otherwise.
QString DroppedPath(const QMimeData* data);

// True when an import of source into database would pass the checks the
// job makes before it touches anything (engine/names/path_rules.h): the
// source exists, the database's folder exists, the database would not lie
// inside the source, and what is at the database path may be replaced. The
// job makes them again and says why when one fails.
bool PathsPassImportChecks(const std::string& source, const std::string& database);

// What is wrong with a path dropped on the database field, in plain words
// for its mark: a folder, or a file that is not an SQLite database (the
// import would leave it untouched); empty when nothing is.
QString DroppedDatabaseProblem(const QString& path);

// Makes a line edit take dropped folders and files: a drag that carries a
// local file or folder is accepted, and the drop replaces the field's text
// with its path (DroppedPath), then calls dropped with it. Other drags go
// to the field as usual. Installed as an event filter; owned by the field.
class CPathDropFilter : public QObject {
 public:
  // Installs itself on field, as its child. REQUIRES: field not null.
  explicit CPathDropFilter(QLineEdit* field,
                           std::function<void(const QString&)> dropped = nullptr);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QLineEdit* m_field;
  std::function<void(const QString&)> m_dropped;
};

}  // namespace blobloader

#endif  // BLOBLOADER_UI_PATH_FIELD_H_
