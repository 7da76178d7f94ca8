#include "ui/tests/support/ui_testing.h"

#include <cstdlib>
#include <fstream>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <boost/filesystem.hpp>
#include <sqlite3.h>

namespace blobloader {
namespace testing {

TempDir::TempDir() {
  const boost::filesystem::path base = boost::filesystem::temp_directory_path();
  const boost::filesystem::path dir = base / boost::filesystem::unique_path("blobloader-ui-%%%%-%%%%-%%%%");
  boost::filesystem::create_directories(dir);
  m_path = dir.string();
}

TempDir::~TempDir() {
  boost::system::error_code ignored;
  boost::filesystem::remove_all(m_path, ignored);
}

void WriteFile(const std::string& path, const std::string& contents) {
  boost::system::error_code error;
  boost::filesystem::create_directories(boost::filesystem::path(path).parent_path(), error);
  std::ofstream out(path, std::ios::binary);
  out << contents;
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

void MakeManyFiles(const std::string& root, int count) {
  for (int i = 0; i < count; ++i) {
    const std::string dir = root + "/d" + std::to_string(i / 1000);
    if (i % 1000 == 0) boost::filesystem::create_directories(dir);
    std::ofstream out(dir + "/f" + std::to_string(i), std::ios::binary);
    out << "file " << i;
    if (!out) {
      ADD_FAILURE() << "cannot write file " << i << " under " << root;
      return;
    }
  }
}

namespace {

// Runs sql on a read-only connection and hands the first column of the
// first row to read. Returns false (after ADD_FAILURE) on any error.
bool QueryFirst(const std::string& dbPath, const std::string& sql,
                const std::function<void(sqlite3_stmt*)>& read) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << dbPath << ": " << sqlite3_errmsg(db);
    sqlite3_close(db);
    return false;
  }
  sqlite3_stmt* statement = nullptr;
  bool ok = sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW;
  if (ok) {
    read(statement);
  } else {
    ADD_FAILURE() << sql << " on " << dbPath << ": " << sqlite3_errmsg(db);
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return ok;
}

}  // namespace

std::int64_t QueryInt(const std::string& dbPath, const std::string& sql) {
  std::int64_t value = -1;
  QueryFirst(dbPath, sql, [&value](sqlite3_stmt* s) { value = sqlite3_column_int64(s, 0); });
  return value;
}

std::string QueryText(const std::string& dbPath, const std::string& sql) {
  std::string value;
  QueryFirst(dbPath, sql, [&value](sqlite3_stmt* s) {
    const unsigned char* text = sqlite3_column_text(s, 0);
    if (text != nullptr) value = reinterpret_cast<const char*>(text);
  });
  return value;
}

bool CanStartWriting(const std::string& dbPath) {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
            sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
  if (ok) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return ok;
}

int CountUnnamedThreads() {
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
    if (deadline.hasExpired()) return done();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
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

}  // namespace testing
}  // namespace blobloader

void PrintTo(const QRect& rect, std::ostream* out) {
  *out << "QRect(" << rect.x() << ", " << rect.y() << ", " << rect.width() << " x "
       << rect.height() << ")";
}

void PrintTo(const QSize& size, std::ostream* out) {
  *out << "QSize(" << size.width() << " x " << size.height() << ")";
}

void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

void PrintTo(const QStringList& list, std::ostream* out) {
  *out << "{";
  for (const QString& item : list) *out << " \"" << item.toStdString() << "\"";
  *out << " }";
}
