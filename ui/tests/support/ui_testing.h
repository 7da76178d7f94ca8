// Helpers of the dialog tests: a temporary directory tree, reading a database
// through SQLite, pumping the Qt event loop until a condition holds, and
// typed access to the dialog's controls by their object names.
//
// Thread-safety: GUI thread only.
#ifndef BLOBLOADER_UI_TESTS_SUPPORT_UI_TESTING_H_
#define BLOBLOADER_UI_TESTS_SUPPORT_UI_TESTING_H_

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <gtest/gtest.h>

namespace blobloader {
namespace testing {

// A fresh directory under the system's temp directory, removed with all its
// contents by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return m_path; }
  // path() + "/" + relative.
  std::string Sub(const std::string& relative) const { return m_path + "/" + relative; }

 private:
  std::string m_path;
};

// Writes a file with the given contents, creating its parent directories.
// Fails the test (ADD_FAILURE) when that is impossible.
void WriteFile(const std::string& path, const std::string& contents);

// Creates count small files (a few bytes each) spread over sub-directories
// of 1000 files under root.
void MakeManyFiles(const std::string& root, int count);

// Runs one SQL statement returning one integer (e.g. "SELECT count(*) FROM
// Resources") on the database at path; fails the test and returns -1 on error.
std::int64_t QueryInt(const std::string& dbPath, const std::string& sql);
// Same for one text (e.g. "PRAGMA integrity_check").
std::string QueryText(const std::string& dbPath, const std::string& sql);

// True when a write transaction can start on the database at path right
// now, i.e. no connection of this process or another holds a write lock.
bool CanStartWriting(const std::string& dbPath);

// The number of this process's threads that carry the process's own name:
// the import's worker threads (Qt names its helper threads).
int CountUnnamedThreads();

// Processes Qt events until done() holds or timeoutMs passed; returns done().
bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 30000);
// Processes Qt events for ms milliseconds.
void PumpFor(int ms);

// The dialog's control with that object name and type; fails the test (and
// returns null) when there is none.
template <typename Widget>
Widget* Control(QWidget* dialog, const char* name) {
  Widget* widget = dialog->findChild<Widget*>(QString::fromLatin1(name));
  EXPECT_NE(widget, nullptr) << name;
  return widget;
}

// The log pane's text with "\n" line breaks.
std::string LogText(QWidget* dialog);

}  // namespace testing
}  // namespace blobloader

// Readable values in the tests' failure messages.
void PrintTo(const QRect& rect, std::ostream* out);
void PrintTo(const QSize& size, std::ostream* out);
void PrintTo(const QString& text, std::ostream* out);
void PrintTo(const QStringList& list, std::ostream* out);

#endif  // BLOBLOADER_UI_TESTS_SUPPORT_UI_TESTING_H_
