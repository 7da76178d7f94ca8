#include "scheduler/import_session.h"

#include <locale>
#include <utility>

#include <boost/bind/bind.hpp>
#include <boost/thread/locks.hpp>
#include <boost/thread/mutex.hpp>

#include "engine/import/result.h"
#include "scheduler/task_codes.h"

namespace blobloader {

// The wake-up as the worker threads see it. Disable() waits for a call in
// progress and turns later calls into no-ops, so the front end can go away
// while an old worker thread still raises SigPosted.
class CWakeup {
 public:
  explicit CWakeup(std::function<void()> fn) : m_fn(std::move(fn)) {}
  void operator()() {
    boost::lock_guard<boost::mutex> lock(m_mutex);
    if (m_fn) m_fn();
  }
  void Disable() {
    boost::lock_guard<boost::mutex> lock(m_mutex);
    m_fn = nullptr;
  }

 private:
  boost::mutex m_mutex;
  std::function<void()> m_fn;
};

// The scheduler's own codes travel on the same chain as the import's: they
// must not collide, and a task that fails unexpectedly reads as a failed run.
static_assert(kTaskEnded != kInvalidImportPath && kTaskEnded != kInvalidSqlitePath &&
                  kTaskEnded != kInvalidCombination && kTaskEnded != kDatabaseFailed,
              "the end mark is not an import code");
static_assert(kTaskFailed == kDatabaseFailed, "an unexpected failure reads as a failed run");

namespace {
void CallWakeup(const boost::shared_ptr<CWakeup>& wakeup) { (*wakeup)(); }

// libstdc++'s ctype<char>::narrow fills a cache lazily, one character at a
// time, on first use, and Boost.Format calls it on the worker thread (the
// job's texts) and on the owning thread (the front end's texts) alike: two
// first uses at once are a data race. Filling the whole cache before any
// worker thread starts leaves only reads for later.
void FillNarrowCache() {
  const std::ctype<char>& ctype = std::use_facet<std::ctype<char> >(std::locale());
  for (int c = 0; c < 256; ++c) ctype.narrow(static_cast<char>(c), '\0');
}
}  // namespace

CImportSession::CImportSession(Slots slots)
    : m_slots(std::move(slots)), m_wakeup(new CWakeup(m_slots.wakeup)) {}

CImportSession::~CImportSession() {
  Shutdown();
  m_scheduler.reset();
  m_uiWork.reset();
  m_uiService.reset();
  m_import.reset();
}

void CImportSession::CreateScheduler() {
  FillNarrowCache();
  m_uiService.reset(new boost::asio::io_service());
  m_uiWork.reset(new boost::asio::io_service::work(*m_uiService));
  m_scheduler.reset(new CImportScheduler(1, m_uiService));
  m_allSchedulers.push_back(m_scheduler);
  // The slots are bound to this session by a plain pointer: they only run
  // inside Pump(), on the owning thread, while the session exists.
  m_scheduler->SigMessage.connect(
      [this](const std::string& text) { if (m_slots.appendLog) m_slots.appendLog(text); });
  m_scheduler->SigStatus.connect([this](int status) { OnStatus(status); });
  m_scheduler->SigPosted.connect(boost::bind(&CallWakeup, m_wakeup));
}

boost::shared_ptr<CBlobload> CImportSession::Go(const ImportPaths& paths,
                                                const RunOptions& options) {
  if (!m_scheduler) CreateScheduler();
  m_import.reset(new CBlobload());
  m_import->SetOptions(options);
  CImportScheduler::ScheduleJob(
      m_scheduler, *m_import,
      boost::bind(options.mode == RunMode::kUpdate ? &CBlobload::Update : &CBlobload::Import,
                  m_import, paths));
  ++m_pendingTasks;
  m_running = true;
  return m_import;
}

std::size_t CImportSession::Pump() {
  std::size_t ran = 0;
  while (m_uiService && m_uiService->poll_one() > 0) ++ran;
  return ran;
}

void CImportSession::OnStatus(int status) {
  if (status == kTaskEnded && m_pendingTasks > 0 && --m_pendingTasks == 0) m_running = false;
  if (m_slots.onStatus) m_slots.onStatus(status);
}

void CImportSession::Stop() {
  if (m_scheduler) m_scheduler->Stop();
  m_scheduler.reset();
  m_uiWork.reset();
  if (m_uiService) m_uiService->stop();
  m_uiService.reset();
  m_pendingTasks = 0;
  m_running = false;
}

void CImportSession::Shutdown() {
  if (m_scheduler) Stop();
  for (const boost::weak_ptr<CImportScheduler>& weak : m_allSchedulers) {
    if (boost::shared_ptr<CImportScheduler> scheduler = weak.lock()) {
      scheduler->Stop();
      scheduler->Shutdown();
    }
  }
  m_allSchedulers.clear();
  m_wakeup->Disable();
}

void CImportSession::ReleaseJob() { m_import.reset(); }

bool CImportSession::HasJobEnded() const {
  // Only the session and the job's task hold a job: the task's copy goes
  // when the worker has run it or has unwound out of it.
  return m_import && m_import.use_count() == 1;
}

}  // namespace blobloader
