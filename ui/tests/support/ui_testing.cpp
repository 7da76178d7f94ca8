/*
 * Lets a test run a dialog's events by hand and read back what the dialog, the process and the
 * database file show. PumpUntil and PumpFor handle events in short slices, so timers and queued
 * calls are served while a test waits. AnswerNextQuestion has to be called before the step that
 * opens the box, because a modal box blocks its caller and only the timer set up earlier can still
 * act. The PrintTo overloads stand in the global namespace, that of the Qt types, where GoogleTest
 * finds them by argument-dependent lookup.
 */
#include "ui/tests/support/ui_testing.h"

#include <cstdlib>
#include <fstream>

#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <boost/filesystem.hpp>
#include <sqlite3.h>

#include "ui/elided_label.h"

namespace blobloader {
namespace testing {

bool CanStartWriting(const std::string& dbPath) {
  sqlite3* db = nullptr;
  // BEGIN IMMEDIATE takes the write lock at once, where a plain BEGIN would wait for the first
  // write. Without SQLITE_OPEN_CREATE a missing file gives false and is not created.
  bool ok = sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
            sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
  if (ok) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  // Also needed after a failed open, which usually still hands back a handle; closing null does
  // nothing.
  sqlite3_close(db);
  return ok;
}

int CountUnnamedThreads() {
  // This is the main thread's name. That thread is counted too, so callers compare two counts
  // instead of expecting zero.
  std::ifstream self("/proc/self/comm");
  std::string processName;
  std::getline(self, processName);
  int count = 0;
  for (boost::filesystem::directory_iterator it("/proc/self/task"), end; it != end; ++it) {
    std::ifstream comm((it->path() / "comm").string());
    std::string name;
    std::getline(comm, name);
    if (name == processName) ++count;
  }
  return count;
}

bool PumpUntil(const std::function<bool()>& done, int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  while (!done()) {
    // One last look, since the condition may have come true in the final slice.
    if (deadline.hasExpired()) return done();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // processEvents returns at once when nothing is queued; the pause keeps the loop from using a
    // whole core.
    QThread::msleep(2);
  }
  return true;
}

void PumpFor(int ms) {
  QDeadlineTimer deadline(ms);
  while (!deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
}

std::string LogText(QWidget* dialog) {
  QPlainTextEdit* log = Control<QPlainTextEdit>(dialog, "IDC_EDIT_LOG");
  return log == nullptr ? std::string() : log->toPlainText().toStdString();
}

std::string StatusLine(QWidget* dialog) {
  CElidedLabel* status = Control<CElidedLabel>(dialog, "IDC_STATUS_TEXT");
  return status == nullptr ? std::string() : status->FullText().toStdString();
}

QPointer<QTimer> AnswerNextQuestion(QMessageBox::StandardButton button, QString* question) {
  // The pointer is captured, not the string, so *question must live until the box has been
  // answered.
  return WhenModalShows<QMessageBox>([button, question](QMessageBox* box) {
    if (question != nullptr) *question = box->text();
    QAbstractButton* answer = box->button(button);
    if (answer != nullptr) {
      answer->click();
    } else {
      ADD_FAILURE() << "the question has no such button: " << box->text().toStdString();
      // Ends the modal loop, which would otherwise hold up the test.
      box->reject();
    }
  });
}

void ChooseInFileDialog(QFileDialog* fileDialog, const std::string& path) {
  QLineEdit* nameField = fileDialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  if (nameField != nullptr) {
    nameField->setText(QString::fromStdString(path));
    static_cast<QDialog*>(fileDialog)->accept();  // QFileDialog::accept, by its public base
  }
  // A dialog that did not take the choice would wait for a user for ever.
  if (fileDialog->isVisible()) {
    ADD_FAILURE() << "the file dialog did not accept " << path;
    fileDialog->reject();
  }
}

QByteArray PngOf(const QImage& image, int quality) {
  QByteArray png;
  QBuffer buffer(&png);
  if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG", quality)) return {};
  return png;
}

}  // namespace testing
}  // namespace blobloader

void PrintTo(const QRect& rect, std::ostream* out) {
  *out << "QRect(" << rect.x() << ", " << rect.y() << ", " << rect.width() << " x "
       << rect.height() << ")";
}

void PrintTo(const QSize& size, std::ostream* out) {
  *out << "QSize(" << size.width() << " x " << size.height() << ")";
}

// The quotes make empty text and blanks at the ends visible.
void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

void PrintTo(const QStringList& list, std::ostream* out) {
  *out << "{";
  // Two items print as { "a" "b" }, an empty list as { }.
  for (const QString& item : list) *out << " \"" << item.toStdString() << "\"";
  *out << " }";
}
