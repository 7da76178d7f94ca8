// The texts that a front end writes into its log around the import's own
// events: the start line, the cancel line and the line for each code event.
// Shared by the dialog and the command-line front end so both show the same.
#ifndef BLOBLOADER_SCHEDULER_LOG_TEXT_H_
#define BLOBLOADER_SCHEDULER_LOG_TEXT_H_

#include <string>

namespace blobloader {

// Replaces the log when an import starts.
extern const char kStartText[];    // "Starting import.. \r\n"
// Appended when the user cancels.
extern const char kCancelText[];   // "Import process cancelled by user \r\n"

// The line appended for a code event: " N ... \r\n" for a count above 0,
// " Complete \r\n" for -1, " Error N \r\n" below -1, and "" for 0.
std::string StatusText(int status);

}  // namespace blobloader

#endif  // BLOBLOADER_SCHEDULER_LOG_TEXT_H_
