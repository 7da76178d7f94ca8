/*
 * Turns a job's signals into a list of events and packs that list, with the result and counts,
 * into text for another process. A run goes through RunJob, which attaches an EventRecorder to a
 * fresh job, runs it to its end, then copies the events and the report into an ImportOutcome.
 * Encode and Decode must agree field for field, since the format has no labels for the numbers.
 * The recorder's event list is the one piece of shared state, and its mutex guards both the
 * appends and the copies.
 */
#include "testing/event_recorder.h"

#include <sstream>
#include <stdexcept>

namespace blobloader {
namespace testing {

Event Message(const std::string& text) {
  Event event;
  event.text = text;
  return event;
}

Event Status(int code) {
  Event event;
  event.isStatus = true;
  event.code = code;
  return event;
}

std::string Describe(const std::vector<Event>& events) {
  std::ostringstream out;
  for (const Event& event : events) {
    if (event.isStatus) {
      out << "S:" << event.code << "\n";
    } else {
      out << "M:" << event.text << "\n";
    }
  }
  return out.str();
}

std::vector<std::string> Messages(const std::vector<Event>& events) {
  std::vector<std::string> texts;
  for (const Event& event : events) {
    if (!event.isStatus) texts.push_back(event.text);
  }
  return texts;
}

std::vector<int> Statuses(const std::vector<Event>& events) {
  std::vector<int> codes;
  for (const Event& event : events) {
    if (event.isStatus) codes.push_back(event.code);
  }
  return codes;
}

// The slots capture this, so the recorder has to stay at one address while connected. The two
// connections are declared after the mutex and the list, so they are disconnected first on
// destruction.
EventRecorder::EventRecorder(CBlobload& job) {
  m_message = job.SigMessage.connect([this](const std::string& text) { Record(Message(text)); });
  m_status = job.SigStatus.connect([this](int code) { Record(Status(code)); });
}

void EventRecorder::Record(const Event& event) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_events.push_back(event);
}

std::vector<Event> EventRecorder::Events() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_events;
}

// Events() copies the list under the lock and the filter then works on that copy without it. The
// testing:: qualifier is needed because the member of the same name hides the free function.
std::vector<std::string> EventRecorder::Messages() const { return testing::Messages(Events()); }

std::vector<int> EventRecorder::Statuses() const { return testing::Statuses(Events()); }

ImportOutcome RunImport(const std::string& source, const std::string& database) {
  return RunJob(source, database, RunOptions());
}

ImportOutcome RunJob(const std::string& source, const std::string& database,
                     const RunOptions& options) {
  CBlobload job;
  job.SetOptions(options);
  // Connected before the job starts, so the first event is already recorded. Declared after job,
  // it is also destroyed before it.
  EventRecorder recorder(job);
  ImportOutcome outcome;
  const ImportPaths paths{source, database};
  outcome.result = (options.mode == RunMode::kUpdate ? job.Update(paths) : job.Import(paths))
                       ->GetResultCode();
  outcome.events = recorder.Events();
  outcome.report = job.Report();
  return outcome;
}

// Each text is preceded by its length, so it may hold blanks and newlines. No separator follows
// it: the message "hi" and then status 3 give "M 2 hiS 3 ".
std::string Encode(const ImportOutcome& outcome) {
  std::ostringstream out;
  const RunReport& report = outcome.report;
  out << outcome.result << ' ' << report.filesMet << ' ' << report.filesSkipped << ' '
      << report.dirsSkipped << ' ' << report.added << ' ' << report.replaced << ' '
      << report.removed << ' ' << report.unchanged << ' ' << outcome.events.size() << ' ';
  for (const Event& event : outcome.events) {
    if (event.isStatus) {
      out << "S " << event.code << ' ';
    } else {
      out << "M " << event.text.size() << ' ' << event.text;
    }
  }
  return out.str();
}

ImportOutcome Decode(const std::string& bytes) {
  std::istringstream in(bytes);
  ImportOutcome outcome;
  std::size_t count = 0;
  RunReport& report = outcome.report;
  in >> outcome.result >> report.filesMet >> report.filesSkipped >> report.dirsSkipped >>
      report.added >> report.replaced >> report.removed >> report.unchanged >> count;
  // A failed read stops the loop early, so a large count with too few bytes behind it does not
  // keep adding events.
  for (std::size_t i = 0; in && i < count; ++i) {
    char kind = 0;
    in >> kind;
    if (kind == 'S') {
      int code = 0;
      in >> code;
      outcome.events.push_back(Status(code));
    } else {
      std::size_t size = 0;
      in >> size;
      in.get();  // the blank after the size
      std::string text(size, '\0');
      in.read(&text[0], static_cast<std::streamsize>(size));
      outcome.events.push_back(Message(text));
    }
  }
  // Catches a number that did not parse as well as a text cut short, because read() sets the fail
  // bit when it gets fewer bytes than asked.
  if (!in) throw std::runtime_error("Decode: not an encoded outcome: " + bytes);
  return outcome;
}

}  // namespace testing
}  // namespace blobloader
