/*
 * Builds the message that ReportFailure forwards ahead of kTaskFailed and kTaskEnded.
 */
#include "scheduler/io_scheduler.h"

namespace blobloader {

std::string TaskFailedText(const std::string& what) {
  return "Import failed: " + what;
}

}  // namespace blobloader
