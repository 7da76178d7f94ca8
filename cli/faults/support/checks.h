// Checks shared by the fault cases: what a database left behind must satisfy
// whatever happened to the run, and what the log may or may not claim.
//
// Thread-safety: plain functions; call from the test's thread.
#ifndef BLOBLOADER_CLI_FAULTS_SUPPORT_CHECKS_H_
#define BLOBLOADER_CLI_FAULTS_SUPPORT_CHECKS_H_

#include <string>

#include <gtest/gtest.h>

#include "testing/db_reader.h"

namespace blobloader {
namespace faults {

// What a database left behind must satisfy (testing/db_reader.h).
using testing::HoldsWholeBatches;
using testing::SoundDatabase;

// True when the log holds any of the three statistics lines (the run's claim
// that it went through).
bool HasStatistics(const std::string& log);

// Reads the summary line "<N> files got no row, <M> directories could not be
// listed ". Returns false when the log has none.
bool ReadSummary(const std::string& log, int* files, int* dirs);

// The seed of a test's random moments: BLOBLOADER_FAULT_SEED when set (to
// repeat a failure), else a random one; printed either way.
unsigned FaultSeed();

// True when the log has a line " Error <code> ".
bool HasErrorLine(const std::string& log, int code);

// True when " Complete " appears in the log after one of the statistics
// lines with no " Error " line between: the log claims a successful run.
bool ClaimsSuccess(const std::string& log);

}  // namespace faults
}  // namespace blobloader

#endif  // BLOBLOADER_CLI_FAULTS_SUPPORT_CHECKS_H_
