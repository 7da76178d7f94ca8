/*
 * Each start makes a new cancel token and new counters, which the thread uses through raw
 * pointers. They must outlive the thread, so both Finish and the destructor join it.
 */
#include "ui/read_worker.h"

#include <utility>

#include <QMetaObject>

namespace blobloader {

ReadWorker::ReadWorker(QObject* parent)
    : QObject(parent),
      m_cancel(std::make_unique<CancelToken>()),
      m_progress(std::make_unique<ReadProgress>()) {}

ReadWorker::~ReadWorker() {
  m_cancel->Cancel();
  if (m_thread.joinable()) m_thread.join();
}

void ReadWorker::Start(Work work, std::function<void()> done) {
  m_cancel = std::make_unique<CancelToken>();
  m_progress = std::make_unique<ReadProgress>();
  CancelToken* cancel = m_cancel.get();
  ReadProgress* progress = m_progress.get();
  m_thread = std::thread([this, cancel, progress, work = std::move(work),
                          done = std::move(done)]() mutable {
    work(*cancel, progress);
    // Queued to this object: dropped when the object is gone meanwhile.
    QMetaObject::invokeMethod(
        this, [this, done = std::move(done)]() { Finish(done); },
        Qt::QueuedConnection);
  });
}

void ReadWorker::Cancel() { m_cancel->Cancel(); }

void ReadWorker::Finish(const std::function<void()>& done) {
  // Joining first makes Running() false by the time done runs, so done may start the next
  // operation; assigning over a joinable std::thread would end the program.
  if (m_thread.joinable()) m_thread.join();
  if (done) done();
}

}  // namespace blobloader
