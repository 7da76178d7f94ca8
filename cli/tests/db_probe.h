// Reads a database file that blobloader-cli wrote, through SQLite itself, so
// that the tests check the file and not what the program says about it.
//
// Thread-safety: one thread per object.
#ifndef BLOBLOADER_CLI_TESTS_DB_PROBE_H_
#define BLOBLOADER_CLI_TESTS_DB_PROBE_H_

#include <map>
#include <string>

struct sqlite3;

namespace blobloader {
namespace testing {

// One row of Resources: its size text, the storage class of its data and the
// data's bytes.
struct StoredFile {
  std::string size;
  std::string type;
  std::string data;
  bool operator==(const StoredFile& other) const {
    return size == other.size && type == other.type && data == other.data;
  }
};

class CDbProbe {
 public:
  // Opens path read-only. ok() tells whether that worked.
  explicit CDbProbe(const std::string& path);
  ~CDbProbe();
  CDbProbe(const CDbProbe&) = delete;
  CDbProbe& operator=(const CDbProbe&) = delete;

  bool ok() const { return m_db != nullptr; }
  // The first column of the first row of sql as text; "" when there is no
  // row, "error: <message>" when the statement fails.
  std::string Text(const std::string& sql) const;
  // Every row of Resources by ResourceName.
  std::map<std::string, StoredFile> Files() const;

 private:
  sqlite3* m_db = nullptr;
};

}  // namespace testing
}  // namespace blobloader

#endif  // BLOBLOADER_CLI_TESTS_DB_PROBE_H_
