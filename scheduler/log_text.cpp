/*
 * Supplies the import log's texts; StatusText tests a code for a count, the end mark, then errors,
 * so 0 matches nothing and yields an empty string.
 */
#include "scheduler/log_text.h"

#include <boost/format.hpp>

#include "engine/result.h"

namespace blobloader {

const char kStartText[] = "Starting import.. \r\n";
const char kCancelText[] = "Import process cancelled by user \r\n";

std::string StatusText(int status) {
  if (status > 0) return (boost::format(" %d ... \r\n") % status).str();
  if (status == kTaskEnded) return " Complete \r\n";
  if (status < kTaskEnded) return (boost::format(" Error %d \r\n") % status).str();
  return std::string();
}

}  // namespace blobloader
