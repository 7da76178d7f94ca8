// The JSON Lines form of list's output (list --json): one JSON object per
// row, on one line. The encoding is nlohmann-json's; names are never
// changed: a name that is valid UTF-8 is the string "name" (line breaks and
// other control characters escaped as JSON escapes them), and a name that is
// not also gets "name_base64", its exact bytes in base64 (RFC 4648), while
// "name" then shows each byte that is not UTF-8 as U+FFFD, for display only.
//
// Thread-safety: pure functions; any thread.
#ifndef BLOBLOADER_CLI_LIST_JSON_H_
#define BLOBLOADER_CLI_LIST_JSON_H_

#include <string>

#include "engine/archive/listing.h"

namespace blobloader {
namespace cli {

// The object for entry without a line end: {"name":...,"size":N}, with
// "size" null for data that is NULL or a number (it has no bytes). With its
// facts also "kind" ("file", "symlink"), "mode" (st_mode & 07777 as a
// number), "mtime_ns", "uid", "gid", "user" and "group" (where known) and
// for a link "target" (and "target_base64" as for the name).
std::string JsonLineOf(const ListEntry& entry);

// bytes in base64 with padding (RFC 4648, section 4).
std::string Base64Of(const std::string& bytes);

}  // namespace cli
}  // namespace blobloader

#endif  // BLOBLOADER_CLI_LIST_JSON_H_
