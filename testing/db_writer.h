// DbWriter: builds databases for tests straight through the SQLite C API,
// independent of the engine's SQLite code: tables of any shape, rows with any
// name bytes and any value types (as another tool may have made them), a
// lock held as a running import holds it, and damaged pages.
//
// Thread-safety: one thread at a time.
#ifndef BLOBLOADER_ENGINE_TESTS_SUPPORT_DB_WRITER_H_
#define BLOBLOADER_ENGINE_TESTS_SUPPORT_DB_WRITER_H_

#include <cstdint>
#include <string>

struct sqlite3;

namespace blobloader {
namespace testing {

// One value to store: NULL, TEXT or BLOB bytes, or an integer.
struct SqlValue {
  enum Type { kNull, kText, kBlob, kInteger };
  Type type = kNull;
  std::string bytes;
  std::int64_t integer = 0;

  static SqlValue Null() { return SqlValue(); }
  static SqlValue Text(const std::string& bytes);
  static SqlValue Blob(const std::string& bytes);
  static SqlValue Integer(std::int64_t value);
};

class DbWriter {
 public:
  // Opens path read-write, creating it. Throws std::runtime_error.
  explicit DbWriter(const std::string& path);
  ~DbWriter();
  DbWriter(const DbWriter&) = delete;
  DbWriter& operator=(const DbWriter&) = delete;

  // Runs sql (several statements may follow each other). Throws std::runtime_error.
  void Exec(const std::string& sql);
  // CREATE TABLE Resources (ResourceName TEXT, ResourceSize TEXT, ResourceData BLOB).
  void CreateResources();
  // Inserts a row into Resources. Throws std::runtime_error.
  void AddRow(const SqlValue& name, const SqlValue& sizeText, const SqlValue& data);
  // A row as the import makes it: TEXT name, "<length> bytes", BLOB data.
  void AddFile(const std::string& name, const std::string& data);
  // Holds the lock a running import holds (locking_mode EXCLUSIVE and a
  // write in an open transaction) until the object goes. Throws.
  void HoldExclusiveLock();

 private:
  sqlite3* m_db = nullptr;
  std::string m_path;
};

// Overwrites page `page` (1-based) of the database file at path, of
// pageSize bytes, with 0xff bytes. Throws std::runtime_error.
void DamagePage(const std::string& path, int pageSize, int page);

}  // namespace testing
}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_TESTS_SUPPORT_DB_WRITER_H_
