#include "engine/archive/writer_pool.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <utility>

#include "engine/names/read_messages.h"

namespace blobloader {

WriterPool::WriterPool(const ArchiveDb& db, DirHandle root, const std::string& dest,
                       unsigned threads, std::size_t maxBytes, bool overwrite,
                       ReadProgress* progress, const CancelToken& cancel)
    : m_db(db), m_root(std::move(root)), m_dest(dest), m_maxBytes(maxBytes), m_overwrite(overwrite), m_progress(progress),
      m_cancel(cancel) {
  try {
    for (unsigned i = 0; i < threads; ++i) m_threads.emplace_back([this] { Main(); });
  } catch (...) {
    Finish();
    throw;
  }
}

WriterPool::~WriterPool() { Finish(); }

bool WriterPool::Push(FileJob&& job) {
  if (!m_filling.jobs.empty() &&
      (job.readRow || m_filling.dir != job.dir || m_filling.jobs.size() >= kBatchFiles ||
       m_filling.bytes >= kBatchBytes)) {
    if (!QueueFilling()) return false;
  }
  m_filling.dir = job.dir;
  m_filling.bytes += job.data.size();
  m_filling.shared = job.readRow;
  m_filling.jobs.push_back(std::move(job));
  if (m_filling.shared) return QueueFilling();
  return true;
}

void WriterPool::Finish() noexcept {
  try {
    if (!m_filling.jobs.empty()) QueueFilling();
  } catch (...) {
    // Out of memory queuing the last batch: it is dropped with the rest.
  }
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = true;
  }
  m_workCv.notify_all();
  m_spaceCv.notify_all();
  for (std::thread& thread : m_threads) {
    if (thread.joinable()) thread.join();
  }
  m_threads.clear();
}

void WriterPool::WakeUp() {
  { std::lock_guard<std::mutex> lock(m_mutex); }
  m_spaceCv.notify_all();
  m_workCv.notify_all();
}

void WriterPool::Drain(const std::function<void(const std::string&)>& onMessage,
                       ExtractReport* report) {
  if (m_pending.load(std::memory_order_acquire) == 0) return;
  std::vector<std::string> messages;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    messages.swap(m_messages);
    report->filesWritten += m_written;
    report->bytesWritten += m_writtenBytes;
    report->skipped += m_skipped;
    report->lost += m_lost;
    m_written = 0;
    m_writtenBytes = 0;
    m_skipped = 0;
    m_lost = 0;
    m_pending.store(0, std::memory_order_release);
  }
  for (const std::string& message : messages) onMessage(message);
}

bool WriterPool::Failed(WriteProblem* problem) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_failed) return false;
  *problem = m_fatal;
  return true;
}

void WriterPool::Fail(const WriteProblem& problem) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_failed) {
      m_failed = true;
      m_fatal = problem;
    }
    m_failing.store(true, std::memory_order_relaxed);
  }
  m_spaceCv.notify_all();
  m_workCv.notify_all();
}

bool WriterPool::QueueFilling() {
  std::unique_lock<std::mutex> lock(m_mutex);
  const std::size_t files = m_filling.jobs.size();
  const std::size_t bytes = m_filling.bytes;
  m_spaceCv.wait(lock, [&] {
    return Stopping() ||
           (m_batches.size() < kMaxBatches && m_files + files <= kMaxQueuedFiles &&
            (m_bytes == 0 || m_bytes + bytes <= m_maxBytes));
  });
  if (Stopping()) {
    m_filling = Batch();
    return false;
  }
  m_files += files;
  m_bytes += bytes;
  m_batches.push_back(std::move(m_filling));
  m_filling = Batch();
  m_workCv.notify_one();
  return true;
}

bool WriterPool::IsBusy(const UniqueFd* dir) const {
  return std::find(m_busy.begin(), m_busy.end(), dir) != m_busy.end();
}

bool WriterPool::Pop(Batch* batch) {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    if (Stopping()) {
      m_batches.clear();
      m_files = 0;
      m_bytes = 0;
      m_spaceCv.notify_all();
      return false;
    }
    for (auto it = m_batches.begin(); it != m_batches.end(); ++it) {
      if (!it->shared && IsBusy(it->dir.get())) continue;
      *batch = std::move(*it);
      m_batches.erase(it);
      m_files -= batch->jobs.size();
      m_bytes -= batch->bytes;
      if (!batch->shared) m_busy.push_back(batch->dir.get());
      m_spaceCv.notify_one();
      return true;
    }
    if (m_closed && m_batches.empty()) return false;
    m_workCv.wait(lock);
  }
}

void WriterPool::Done(const Batch& batch) {
  if (batch.shared) return;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_busy.erase(std::find(m_busy.begin(), m_busy.end(), batch.dir.get()));
  }
  m_workCv.notify_all();  // a batch of that directory may be waiting
}

void WriterPool::Main() {
  Reader reader;
  try {
    Batch batch;
    while (Pop(&batch)) {
      for (const FileJob& job : batch.jobs) {
        if (Stopping()) break;
        Write(job, &reader);
      }
      Done(batch);
    }
  } catch (const ReadError& e) {
    WriteProblem problem;
    problem.error = EIO;
    problem.text = e.what();
    Fail(problem);
  } catch (const std::exception& e) {
    WriteProblem problem;
    problem.error = ENOMEM;
    problem.text = std::string("a writer thread failed: ") + e.what();
    Fail(problem);
  }
}

void WriterPool::OpenReader(Reader* reader) {
  if (reader->db) return;
  reader->db.reset(new ArchiveDb(m_db.path()));
  if (!reader->db->SameFileAs(m_db)) {
    throw ReadError(ReadError::kFailed, m_db.path() + ": the file was replaced while it was read");
  }
  reader->snapshot.reset(new ReadSnapshot(*reader->db));
  reader->piece.resize(kWritePiece);
}

template <typename Feed>
WriterPool::Outcome WriterPool::WriteOne(const FileJob& job, Feed feed, WriteProblem* problem) {
  FileWrite file(m_root, job.dir, job.relative, m_dest, m_overwrite);
  if (!file.ok()) {
    *problem = file.problem();
    return problem->Fatal() ? Outcome::kFatal : Outcome::kSkipped;
  }
  const char* piece = nullptr;
  std::size_t size = 0;
  while (feed(&piece, &size)) {
    if (m_cancel.IsCancelled()) return Outcome::kCancelled;
    if (!file.Write(piece, size)) {
      *problem = file.problem();
      return problem->Fatal() ? Outcome::kFatal : Outcome::kSkipped;
    }
  }
  if (m_cancel.IsCancelled()) return Outcome::kCancelled;
  // Its times last: writing would change them again.
  if (job.hasFacts) ApplyToDescriptor(file.fd(), job.facts, job.rules);
  if (!file.Commit()) {
    *problem = file.problem();
    return problem->Fatal() ? Outcome::kFatal : Outcome::kSkipped;
  }
  return Outcome::kWritten;
}

void WriterPool::Write(const FileJob& job, Reader* reader) {
  WriteProblem problem;
  std::uint64_t written = 0;
  Outcome outcome;
  if (!job.readRow) {
    outcome = WriteOne(
        job,
        [&](const char** piece, std::size_t* size) {
          if (written >= job.data.size()) return false;
          *piece = job.data.data() + written;
          *size = std::min<std::size_t>(kWritePiece, job.data.size() - written);
          written += *size;
          return true;
        },
        &problem);
  } else {
    OpenReader(reader);
    RowDataReader row(*reader->db, job.rowid);
    const std::uint64_t size = static_cast<std::uint64_t>(row.Size());
    outcome = WriteOne(
        job,
        [&](const char** piece, std::size_t* length) {
          if (written >= size) return false;
          *length = static_cast<std::size_t>(std::min<std::uint64_t>(kWritePiece, size - written));
          row.Read(&reader->piece[0], *length, static_cast<std::int64_t>(written));
          *piece = reader->piece.data();
          written += *length;
          if (m_progress != nullptr) m_progress->Add(0, *length);
          return true;
        },
        &problem);
  }
  Report(job, outcome, problem, written);
}

void WriterPool::Report(const FileJob& job, Outcome outcome, const WriteProblem& problem,
                        std::uint64_t bytes) {
  if (outcome == Outcome::kWritten && m_progress != nullptr) {
    m_progress->Add(1, job.readRow ? 0 : bytes);
  }
  if (outcome == Outcome::kFatal) {
    Fail(problem);
    return;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  if (outcome == Outcome::kWritten) {
    ++m_written;
    m_writtenBytes += bytes;
  } else if (outcome == Outcome::kSkipped) {
    ++(problem.leftDest ? m_lost : m_skipped);
    m_messages.push_back(readmsg::Skipped(job.shownName, problem.text));
  } else {
    return;
  }
  m_pending.store(1, std::memory_order_release);
}

}  // namespace blobloader
