// EventRecorder: connects to a job's SigMessage and SigStatus and keeps every
// event in the order raised, so that tests can compare whole event sequences.
// RunImport runs one import on the calling thread and returns what it raised.
//
// Thread-safety: the slots may run on any thread (the import's); the
// accessors may be called from any other thread meanwhile.
#ifndef BLOBLOADER_ENGINE_TESTS_SUPPORT_EVENT_RECORDER_H_
#define BLOBLOADER_ENGINE_TESTS_SUPPORT_EVENT_RECORDER_H_

#include <mutex>
#include <string>
#include <vector>

#include <boost/signals2/connection.hpp>

#include "engine/import/blobload.h"

namespace blobloader {
namespace testing {

struct Event {
  bool isStatus = false;
  std::string text;  // SigMessage
  int code = 0;      // SigStatus
  bool operator==(const Event& other) const {
    return isStatus == other.isStatus && text == other.text && code == other.code;
  }
};
Event Message(const std::string& text);
Event Status(int code);
// "M:<text>" or "S:<code>", one per line, for failure messages.
std::string Describe(const std::vector<Event>& events);
// The texts of the SigMessage events, in order.
std::vector<std::string> Messages(const std::vector<Event>& events);
// The codes of the SigStatus events, in order.
std::vector<int> Statuses(const std::vector<Event>& events);

class EventRecorder {
 public:
  // Connects to both events of job; disconnects on destruction.
  explicit EventRecorder(CBlobload& job);
  EventRecorder(const EventRecorder&) = delete;
  EventRecorder& operator=(const EventRecorder&) = delete;

  // Everything recorded so far, in order; Messages and Statuses of it.
  std::vector<Event> Events() const;
  std::vector<std::string> Messages() const;
  std::vector<int> Statuses() const;

 private:
  void Record(const Event& event);

  mutable std::mutex m_mutex;
  std::vector<Event> m_events;
  boost::signals2::scoped_connection m_message;
  boost::signals2::scoped_connection m_status;
};

// What one import raised and returned.
struct ImportOutcome {
  int result = 0;  // the record's code
  std::vector<Event> events;
  RunReport report;
};

// Runs CBlobload::Import(source, database) on a fresh job on this thread.
ImportOutcome RunImport(const std::string& source, const std::string& database);
// Runs a fresh job with options on this thread: Import, or Update when
// options.mode says so.
ImportOutcome RunJob(const std::string& source, const std::string& database,
                     const RunOptions& options);

// Packs an outcome (result, events, skip and change counts) into bytes and back, so that
// a child process can hand it to the test. Decode throws std::runtime_error
// for bytes that Encode did not make.
std::string Encode(const ImportOutcome& outcome);
ImportOutcome Decode(const std::string& bytes);

}  // namespace testing
}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_TESTS_SUPPORT_EVENT_RECORDER_H_
