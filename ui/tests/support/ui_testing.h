// Helpers of the dialog tests: a database's write lock, the import's
// threads, pumping the Qt event loop until a condition holds, and typed
// access to the dialog's controls by their object names. Temporary trees
// (large ones through WriteManyFiles), and reading a database, come from the
// engine tests' support.
//
// Thread-safety: GUI thread only.
#ifndef BLOBLOADER_UI_TESTS_SUPPORT_UI_TESTING_H_
#define BLOBLOADER_UI_TESTS_SUPPORT_UI_TESTING_H_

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

#include "engine/tests/support/db_reader.h"
#include "engine/tests/support/temp_tree.h"

namespace blobloader {
namespace testing {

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
