/*
 * Picks the log line for a status code by comparing it with 0 and with kTaskEnded, which separates
 * completion from errors.
 */
#include "frontend/log_text.h"

#include "engine/names/messages.h"
#include "scheduler/task_codes.h"

namespace blobloader {

std::string StatusText(int status) {
  if (status > 0) return messages::ProgressLine(status);
  if (status == kTaskEnded) return messages::kCompleteLine;
  if (status < kTaskEnded) return messages::ErrorLine(status);
  return std::string();
}

}  // namespace blobloader
