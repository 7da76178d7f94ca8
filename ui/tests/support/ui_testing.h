// Helpers of the dialog tests: a database's write lock, the import's
// threads, pumping the Qt event loop until a condition holds, answering
// modal boxes without blocking, and typed access to the dialog's controls by
// their object names. Temporary trees (large ones through WriteManyFiles),
// and reading a database, come from the engine tests' support.
//
// Thread-safety: GUI thread only.
#ifndef BLOBLOADER_UI_TESTS_SUPPORT_UI_TESTING_H_
#define BLOBLOADER_UI_TESTS_SUPPORT_UI_TESTING_H_

#include <functional>
#include <ostream>
#include <string>

#include <QApplication>
#include <QByteArray>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <gtest/gtest.h>

#include "testing/db_reader.h"
#include "testing/temp_tree.h"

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
// The status text of the progress area, whole (not shortened).
std::string StatusLine(QWidget* dialog);

// Runs action on the modal widget of type Dialog as soon as it is the active
// modal widget and visible; a timer on this thread looks every 10 ms, so a
// modal loop that the test starts next is driven from inside. One action per
// call, run once. Returns the timer, which deletes itself after the action;
// delete it to give up on a modal widget that did not come.
template <typename Dialog>
QPointer<QTimer> WhenModalShows(std::function<void(Dialog*)> action) {
  QTimer* timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, action]() {
    Dialog* modal = qobject_cast<Dialog*>(QApplication::activeModalWidget());
    if (modal == nullptr || !modal->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    action(modal);
  });
  timer->start();
  return QPointer<QTimer>(timer);
}

// Answers the next question box with button (as a click), and stores the
// question's text in *question when that is not null. Returns the timer as
// WhenModalShows does.
QPointer<QTimer> AnswerNextQuestion(QMessageBox::StandardButton button,
                                    QString* question = nullptr);

// Types path into the file dialog's name field and presses its accept button,
// as a user would. (QFileDialog::selectFile leaves the field alone once it has
// the keyboard focus, which it gets at some moment after the dialog shows, so
// a choice made that way is lost now and then.) A dialog that does not take
// the choice fails the test and is rejected.
void ChooseInFileDialog(QFileDialog* fileDialog, const std::string& path);

// image as PNG bytes (quality as QImage::save takes it); empty when it
// could not be encoded.
QByteArray PngOf(const QImage& image, int quality = -1);

}  // namespace testing
}  // namespace blobloader

// Readable values in the tests' failure messages.
void PrintTo(const QRect& rect, std::ostream* out);
void PrintTo(const QSize& size, std::ostream* out);
void PrintTo(const QString& text, std::ostream* out);
void PrintTo(const QStringList& list, std::ostream* out);

#endif  // BLOBLOADER_UI_TESTS_SUPPORT_UI_TESTING_H_
