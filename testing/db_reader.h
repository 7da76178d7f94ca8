// DbReader: reads a database that an import wrote, straight through the
// SQLite C API and independent of the engine's own SQLite code, so that tests
// judge the result by what is stored. The engine's tests, the CLI's tests and
// the CLI fault suite all read through it.
//
// Two forms of reading: the strict ones (Rows, RowCount, Text, Integer) throw
// on any failure, for files that must be sound; the Try* ones, Integrity and
// RowsByName never throw and report a failure as a value, for files that may
// be missing, broken or no database at all.
//
// Thread-safety: one thread at a time. Open it only while no import holds the
// file (the import locks it exclusively).
#ifndef BLOBLOADER_ENGINE_TESTS_SUPPORT_DB_READER_H_
#define BLOBLOADER_ENGINE_TESTS_SUPPORT_DB_READER_H_

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

struct sqlite3;

namespace blobloader {
namespace testing {

// One row of Resources.
struct StoredRow {
  std::int64_t rowid = 0;
  std::string name;      // ResourceName, byte for byte
  std::string sizeText;  // ResourceSize
  std::string dataType;  // typeof(ResourceData): "blob", "null", ...
  std::string data;      // ResourceData's bytes
};

// A row of Resources without its rowid: name, size text, storage class of
// the data, the data's bytes.
typedef std::tuple<std::string, std::string, std::string, std::string> RowContent;

class DbReader {
 public:
  // Opens path read-only (never creates it); never throws. isOpen() tells
  // whether that worked, error() then holds SQLite's message.
  explicit DbReader(const std::string& path);
  ~DbReader();
  DbReader(const DbReader&) = delete;
  DbReader& operator=(const DbReader&) = delete;

  bool isOpen() const { return m_db != nullptr; }
  // SQLite's message when the open failed, "" otherwise.
  const std::string& error() const { return m_error; }

  // All rows of Resources ordered by rowid. Throws std::runtime_error (also
  // when the file did not open).
  std::vector<StoredRow> Rows() const;
  // The rows of Resources without their rowids, sorted: two databases that
  // hold the same rows in any order give equal lists. Throws as Rows().
  std::vector<RowContent> RowSet() const;
  // SELECT count(*) FROM Resources. Throws std::runtime_error.
  std::int64_t RowCount() const;
  // The first column of the first row of sql as bytes ("" for no row or
  // NULL). Throws std::runtime_error.
  std::string Text(const std::string& sql) const;
  // The first column of the first row of sql as an integer (0 for no row).
  // Throws std::runtime_error.
  std::int64_t Integer(const std::string& sql) const;

  // Text(sql), but a failure comes back as "error: MESSAGE" (for a file that
  // did not open: "error: not open: MESSAGE").
  std::string TryText(const std::string& sql) const;
  // TryText(sql) read as a decimal integer; -1 on error, for no row or when
  // the value is not a whole number.
  std::int64_t TryInteger(const std::string& sql) const;
  // Rows of Resources; -1 when the table cannot be read.
  std::int64_t TryRowCount() const;
  // Sum of the ResourceData lengths; -1 on error.
  std::int64_t TryBytes() const;
  // Rows whose ResourceSize is not "<length of the data> bytes" or whose data
  // is not a BLOB; -1 on error.
  std::int64_t TryRowsWithWrongSize() const;
  // PRAGMA integrity_check's rows joined with "; " ("ok" for a sound file);
  // on failure SQLite's message (never "ok"), "not open: MESSAGE" when the
  // file did not open.
  std::string Integrity() const;
  // Every row keyed by its name bytes; rows sharing a name keep the one with
  // the highest rowid. Empty when the table cannot be read (rows read before
  // a failure are kept).
  std::map<std::string, StoredRow> RowsByName() const;

 private:
  // Reads Resources in rowid order into *rows. Returns "" or SQLite's message.
  std::string ReadRows(std::vector<StoredRow>* rows) const;
  // Throws std::runtime_error when the file did not open.
  void RequireOpen() const;

  sqlite3* m_db = nullptr;
  std::string m_path;
  std::string m_error;
};

// Rows per committed batch of an import, as the product promises it.
constexpr long long kRowsPerBatch = 5000;

// Success when the file at dbPath opens read-only, passes PRAGMA
// integrity_check, has a Resources table, every row's size text equals its
// BLOB length and every ResourceData is a BLOB. *rows receives the row count
// when not null.
::testing::AssertionResult SoundDatabase(const std::string& dbPath, long long* rows = nullptr);

// The state a cut-short run leaves: SoundDatabase, holding whole batches of
// kRowsPerBatch rows only. *rows receives the row count when the file is
// sound (also when the count is not whole batches).
::testing::AssertionResult HoldsWholeBatches(const std::string& dbPath,
                                             long long* rows = nullptr);

// The name the engine stores for a walk path: every "/" turned into "\".
std::string StoredName(const std::string& path);

}  // namespace testing
}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_TESTS_SUPPORT_DB_READER_H_
