#include "cli/main_loop.h"

#include <csignal>
#include <utility>

namespace blobloader {
namespace cli {

constexpr std::chrono::milliseconds CMainLoop::kTick;

namespace {

// Ignores SIGINT and SIGTERM from now on (pending ones are dropped).
void IgnoreStopSignals() {
  std::signal(SIGINT, SIG_IGN);
  std::signal(SIGTERM, SIG_IGN);
}

}  // namespace

CMainLoop::CMainLoop()
    : m_work(new boost::asio::io_service::work(m_io)), m_signals(m_io), m_timer(m_io) {}

CMainLoop::~CMainLoop() {
  if (!m_signalled) return;
  // Removing the signals from the set puts their default action back, which
  // would let a late Ctrl-C kill the process while the cancel ends.
  boost::system::error_code ignored;
  m_signals.clear(ignored);
  IgnoreStopSignals();
}

void CMainLoop::WatchSignals(const std::function<void()>& onSignal) {
  m_signals.add(SIGINT);
  m_signals.add(SIGTERM);
  m_signals.async_wait([this, onSignal](const boost::system::error_code& error, int) {
    if (error) return;
    m_signalled = true;
    IgnoreStopSignals();  // the cancel is under way: more signals change nothing
    if (!m_stopped) onSignal();
  });
}

void CMainLoop::StartTicks(std::function<void()> onTick) {
  m_onTick = std::move(onTick);
  ArmTimer();
}

void CMainLoop::ArmTimer() {
  m_timer.expires_after(kTick);
  m_timer.async_wait([this](const boost::system::error_code& error) {
    if (error || m_stopped) return;
    m_onTick();
    ArmTimer();
  });
}

void CMainLoop::Run() {
  if (!m_stopped) m_io.run();
}

void CMainLoop::Stop() {
  m_stopped = true;
  m_timer.cancel();
  m_io.stop();
}

void CMainLoop::Post(std::function<void()> fn) { m_io.post(std::move(fn)); }

}  // namespace cli
}  // namespace blobloader
