// CMainLoop: the command line's main-thread event loop, shared by the import
// and the read-side commands: a Boost.Asio io_service that runs handlers
// posted from worker threads, a watch for SIGINT and SIGTERM (the first one
// is handed to the owner; later ones are ignored, also after the loop is
// gone, so that a second Ctrl-C while a cancel winds up cannot kill the
// process half-way), and a tick that redraws the progress line.
//
// Thread-safety: construct, Run and destroy on the main thread; Post may be
// called from any thread.
#ifndef BLOBLOADER_CLI_MAIN_LOOP_H_
#define BLOBLOADER_CLI_MAIN_LOOP_H_

#include <chrono>
#include <functional>
#include <memory>

// Boost.Asio's reactor code (scheduler::compensating_work_started) trips
// -Wnull-dereference once inlined into this program's code: it dereferences a
// pointer that its own call stack guarantees. The warning concerns the library.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <boost/asio/io_service.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#pragma GCC diagnostic pop

namespace blobloader {
namespace cli {

class CMainLoop {
 public:
  // How often the tick runs.
  static constexpr std::chrono::milliseconds kTick{250};

  CMainLoop();
  // After a watched signal arrived, SIGINT and SIGTERM stay ignored for the
  // rest of the process. Never throws.
  ~CMainLoop();
  CMainLoop(const CMainLoop&) = delete;
  CMainLoop& operator=(const CMainLoop&) = delete;

  // From now on, the first SIGINT or SIGTERM calls onSignal on the loop's
  // thread. Throws boost::system::system_error when the signals cannot be
  // set up. REQUIRES: called once, before Run.
  void WatchSignals(const std::function<void()>& onSignal);
  // Calls onTick every kTick on the loop's thread until Stop.
  void StartTicks(std::function<void()> onTick);
  // Runs handlers until Stop. Throws what a handler throws.
  void Run();
  // Ends Run and the ticks; handlers that are still queued do not run.
  void Stop();
  // Queues fn to run on the loop's thread. Thread-safe.
  void Post(std::function<void()> fn);

 private:
  void ArmTimer();

  boost::asio::io_service m_io;
  std::unique_ptr<boost::asio::io_service::work> m_work;
  boost::asio::signal_set m_signals;
  boost::asio::steady_timer m_timer;
  std::function<void()> m_onTick;
  bool m_stopped = false;
  bool m_signalled = false;  // a watched signal arrived
};

}  // namespace cli
}  // namespace blobloader

#endif  // BLOBLOADER_CLI_MAIN_LOOP_H_
