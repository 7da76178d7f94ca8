// DbProbe: reads a database file that blobloader-cli wrote, through SQLite
// itself and read-only, so that the fault suite judges the outcome by what
// the file holds (integrity, rows, bytes, size texts) and not by what the
// program claims.
//
// Thread-safety: use one DbProbe from one thread.
#ifndef BLOBLOADER_CLI_FAULTS_SUPPORT_DB_PROBE_H_
#define BLOBLOADER_CLI_FAULTS_SUPPORT_DB_PROBE_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct sqlite3;

namespace blobloader {
namespace faults {

// One stored row: the name bytes, the size text and the BLOB bytes.
struct StoredRow {
  std::string name;
  std::string sizeText;
  std::string data;
  std::string dataType;  // typeof(ResourceData)
};

class DbProbe {
 public:
  // Opens path read-only (never creates it). isOpen() tells whether that
  // worked; error() holds SQLite's message when it did not.
  explicit DbProbe(const std::string& path);
  ~DbProbe();
  DbProbe(const DbProbe&) = delete;
  DbProbe& operator=(const DbProbe&) = delete;

  bool isOpen() const { return m_db != nullptr; }
  const std::string& error() const { return m_error; }

  // The first column of the first row of sql as text ("" when there is no
  // row or the column is NULL); on an SQLite error returns "error: MESSAGE".
  std::string Text(const std::string& sql);
  // Text(sql) as a number; -1 on error or when it is not a number.
  std::int64_t Number(const std::string& sql);

  // PRAGMA integrity_check's rows joined with "; " ("ok" for a sound file).
  std::string Integrity();
  // Rows of Resources; -1 when the table cannot be read.
  std::int64_t Rows();
  // Sum of the BLOB lengths; -1 on error.
  std::int64_t Bytes();
  // Rows whose size text is not "<length of the BLOB> bytes" or whose data is
  // not a BLOB; -1 on error.
  std::int64_t RowsWithWrongSize();
  // Every row, keyed by name bytes. Rows sharing a name keep the last.
  std::map<std::string, StoredRow> AllRows();

 private:
  sqlite3* m_db = nullptr;
  std::string m_error;
};

// Files in directory dir other than the listed names (for "no -journal or
// -wal files next to the database"). Missing dir gives an empty list.
std::vector<std::string> OtherFilesIn(const std::string& dir,
                                      const std::vector<std::string>& expected);

}  // namespace faults
}  // namespace blobloader

#endif  // BLOBLOADER_CLI_FAULTS_SUPPORT_DB_PROBE_H_
