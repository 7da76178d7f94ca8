// DbReader: reads a database that an import wrote, straight through the
// SQLite C API and independent of the engine's own SQLite code, so that tests
// judge the result by what is stored.
//
// Thread-safety: one thread at a time. Open it only while no import holds the
// file (the import locks it exclusively).
#ifndef BLOBLOADER_ENGINE_TESTS_SUPPORT_DB_READER_H_
#define BLOBLOADER_ENGINE_TESTS_SUPPORT_DB_READER_H_

#include <cstdint>
#include <string>
#include <vector>

struct sqlite3;

namespace blobloader {
namespace testing {

// One row of Resources, in rowid order.
struct StoredRow {
  std::int64_t rowid = 0;
  std::string name;      // ResourceName, byte for byte
  std::string sizeText;  // ResourceSize
  std::string dataType;  // typeof(ResourceData): "blob", "null", ...
  std::string data;      // ResourceData's bytes
};

class DbReader {
 public:
  // Opens path read-only. Throws std::runtime_error when SQLite cannot.
  explicit DbReader(const std::string& path);
  ~DbReader();
  DbReader(const DbReader&) = delete;
  DbReader& operator=(const DbReader&) = delete;

  // All rows of Resources ordered by rowid. Throws std::runtime_error.
  std::vector<StoredRow> Rows() const;
  // SELECT count(*) FROM Resources. Throws std::runtime_error.
  std::int64_t RowCount() const;
  // The first column of the first row of sql as text ("" for no row).
  // Throws std::runtime_error.
  std::string Text(const std::string& sql) const;
  // Text(sql) as an integer. Throws std::runtime_error.
  std::int64_t Integer(const std::string& sql) const;

 private:
  sqlite3* m_db = nullptr;
};

// The name the engine stores for a walk path: every "/" turned into "\".
std::string StoredName(const std::string& path);

}  // namespace testing
}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_TESTS_SUPPORT_DB_READER_H_
