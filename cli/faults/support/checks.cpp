/*
 * Turns a CLI log into yes/no answers and counts for the fault tests, and picks the seed for their
 * random moments. The log checks match fixed phrases, spaces included, so they depend on the
 * program's exact wording. ClaimsSuccess feeds HasStatistics one line at a time, because there the
 * order of lines matters.
 */
#include "cli/faults/support/checks.h"

#include <cstdio>
#include <cstdlib>
#include <random>

#include "cli/faults/support/cli_process.h"
#include "testing/db_reader.h"

namespace blobloader {
namespace faults {

unsigned FaultSeed() {
  const char* fixed = std::getenv("BLOBLOADER_FAULT_SEED");
  const unsigned seed = fixed != nullptr ? static_cast<unsigned>(std::strtoul(fixed, nullptr, 10))
                                         : std::random_device()();
  std::printf("BLOBLOADER_FAULT_SEED=%u\n", seed);
  return seed;
}

bool HasStatistics(const std::string& log) {
  // No needle holds a newline, so a match lies within one line.
  return Contains(log, " files in ~") || Contains(log, " files inserted per second") ||
         Contains(log, "~1 file every ");
}

bool ReadSummary(const std::string& log, int* files, int* dirs) {
  static const std::string kMiddle = " files got no row, ";
  static const std::string kEnd = " directories could not be listed ";
  for (const std::string& line : Lines(log)) {
    const std::size_t middle = line.find(kMiddle);
    if (middle == std::string::npos || middle == 0) continue;
    const std::string first = line.substr(0, middle);
    const std::size_t secondAt = middle + kMiddle.size();
    // Leaves room for at least one character between the phrases; without this they could share a
    // space and the length given to substr would wrap around.
    if (line.size() <= secondAt + kEnd.size() ||
        line.compare(line.size() - kEnd.size(), kEnd.size(), kEnd) != 0) {
      continue;
    }
    const std::string second = line.substr(secondAt, line.size() - kEnd.size() - secondAt);
    if (first.find_first_not_of("0123456789") != std::string::npos ||
        second.empty() || second.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    *files = std::stoi(first);
    *dirs = std::stoi(second);
    return true;
  }
  return false;
}

bool HasErrorLine(const std::string& log, int code) {
  // The space after the code keeps 1 from matching " Error 10 ".
  return Contains(log, " Error " + std::to_string(code) + " ");
}

bool ClaimsSuccess(const std::string& log) {
  bool statistics = false;
  for (const std::string& line : Lines(log)) {
    // An error voids earlier statistics, so statistics, error, " Complete " gives false unless new
    // statistics come in between.
    if (Contains(line, " Error ")) statistics = false;
    if (HasStatistics(line)) statistics = true;
    if (line == " Complete " && statistics) return true;
  }
  return false;
}

}  // namespace faults
}  // namespace blobloader
