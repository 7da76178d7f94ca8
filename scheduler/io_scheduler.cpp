#include "scheduler/io_scheduler.h"

#include "engine/names/log_names.h"

namespace blobloader {

std::string TaskFailedText(const std::string& what) {
  // The text of an exception may hold a path (Boost's filesystem_error
  // does), so it goes into the log as a log name: one line, UTF-8.
  return "Import failed: " + LogName(what);
}

}  // namespace blobloader
