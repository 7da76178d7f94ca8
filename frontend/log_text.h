// The line a front end appends to its log for each code event, shared by
// the dialog and the command-line front end so both show the same. The
// texts themselves are in engine/names/messages.h, with the start and cancel
// lines.
//
// Thread-safety: a plain function; any thread.
#ifndef BLOBLOADER_FRONTEND_LOG_TEXT_H_
#define BLOBLOADER_FRONTEND_LOG_TEXT_H_

#include <string>

namespace blobloader {

// The line appended for a code event: " N ... \r\n" for a count above 0,
// " Complete \r\n" for -1, " Error N \r\n" below -1, and "" for 0.
std::string StatusText(int status);

}  // namespace blobloader

#endif  // BLOBLOADER_FRONTEND_LOG_TEXT_H_
