// Result record of one import and the result codes that travel on the code
// events of the whole system.
//
// Thread-safety: a record is written by the thread that runs the import and
// handed on by shared pointer; after that it is only read.
#ifndef BLOBLOADER_ENGINE_RESULT_H_
#define BLOBLOADER_ENGINE_RESULT_H_

namespace blobloader {

// Codes carried by SigStatus events and held by CBlobloadResult.
// 0 or more is a count of regular files met by the walk (progress or total).
// -1 is left free: the scheduler that runs the import raises it after each
// task (its kTaskEnded).
enum ResultCode : int {
  kInvalidImportPath = -2,   // the source does not exist
  kInvalidSqlitePath = -3,   // the database file's directory does not exist
  kInvalidCombination = -4,  // the database would lie inside the source tree
  kDatabaseFailed = -5,      // the database could not be written
  kDatabaseRefused = -6,     // left untouched: not a database of ours, or SOURCE refused
  kDatabaseBusy = -7,        // left untouched: another connection is using it
  kForeignDatabase = -8,     // left untouched: it holds tables of another program
};

// Interface of a result record. Not abstract: the base returns 0.
class IResultInfo {
 public:
  virtual ~IResultInfo();
  // Returns the record's result code.
  virtual int GetResultCode() const;
};

// The record that CBlobload::Import returns: the run's total file count, a
// negative failure code, or 0 for a rejected request. Never -1.
class CBlobloadResult : public IResultInfo {
 public:
  ~CBlobloadResult() override;
  int GetResultCode() const override;

  int m_resultCode = 0;
};

}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_RESULT_H_
