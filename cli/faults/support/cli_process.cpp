/*
 * Starts the command-line program as a child and turns its end into one CliOutcome. The
 * constructor passes CommandLine's arguments to the child, Wait collects status, time and output,
 * and RunCliChild does both in one call. Signal and Wait share m_ended: once Wait has begun, later
 * signals are dropped and later waits return the stored outcome.
 */
#include "cli/faults/support/cli_process.h"

#include <signal.h>

#include <cstring>
#include <sstream>

namespace blobloader {
namespace faults {
namespace {

std::vector<std::string> CommandLine(const std::string& source, const std::string& database,
                                     const CliChildOptions& options) {
  std::vector<std::string> args;
  // The prefix has to come first, because it is the command that runs the program path after it.
  if (options.asNobody) args = testing::NobodyPrefix();
  args.push_back(options.asNobody ? testing::CliPathForNobody() : std::string(testing::CliPath()));
  args.insert(args.end(), options.extraArgs.begin(), options.extraArgs.end());
  args.push_back(source);
  args.push_back(database);
  return args;
}

}  // namespace

std::string CliOutcome::Describe() const {
  std::ostringstream text;
  if (timedOut) text << "timed out, ";
  if (exited) {
    text << "exit " << status;
  } else if (signal != 0) {
    text << "signal " << signal << " (" << strsignal(signal) << ")";
  } else {
    text << "not ended";
  }
  text << " after " << seconds << " s";
  return text.str();
}

CliProcess::CliProcess(const std::string& source, const std::string& database,
                       const CliChildOptions& options)
    : m_start(std::chrono::steady_clock::now()),
      m_child(CommandLine(source, database, options)) {}

void CliProcess::Signal(int sig) {
  if (!m_ended) m_child.Signal(sig);
}

const CliOutcome& CliProcess::Wait(std::chrono::milliseconds timeout) {
  if (m_ended) return m_outcome;
  m_ended = true;
  int status = m_child.Finish(timeout);
  // Still negative after the kill and ten more seconds, the status sets neither exited nor signal,
  // so Describe says "not ended".
  if (status < 0) {
    m_outcome.timedOut = true;
    m_child.Signal(SIGKILL);
    status = m_child.Finish(std::chrono::seconds(10));
  }
  m_outcome.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
  // Tested before the exit case because a signal death also gives a non-negative status: SIGKILL
  // arrives as 137, and 137 - 128 = 9.
  if (m_child.KilledBySignal()) {
    m_outcome.signal = status - 128;
  } else if (status >= 0) {
    m_outcome.exited = true;
    m_outcome.status = status;
  }
  m_outcome.out = m_child.Stdout();
  m_outcome.err = m_child.Stderr();
  return m_outcome;
}

CliOutcome RunCliChild(const std::string& source, const std::string& database,
                       const CliChildOptions& options, std::chrono::milliseconds timeout) {
  CliProcess process(source, database, options);
  return process.Wait(timeout);
}

}  // namespace faults
}  // namespace blobloader
