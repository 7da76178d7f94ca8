// The numbers the front ends show, in one style for the dialog, the Contents
// window and the CLI: byte sizes in binary units ("781.4 MiB") and counts
// as plain decimal digits ("1000000", as the log's texts write them).
//
// Thread-safety: plain functions; any thread (they read no locale and share
// nothing).
#ifndef BLOBLOADER_FRONTEND_NUMBER_TEXT_H_
#define BLOBLOADER_FRONTEND_NUMBER_TEXT_H_

#include <cstdint>
#include <string>

namespace blobloader {

// "0 B" .. "1023 B", then "1.0 KiB", "98.8 MiB", "1.5 GiB", "2.0 TiB" (one
// decimal, rounded; a value that rounds up to 1024.0 of a unit is written
// in the next one). A negative value is written as 0 B.
std::string FormatBytes(double bytes);

// A count as decimal digits, with a minus sign when negative: "1000000".
std::string FormatCount(std::int64_t count);

}  // namespace blobloader

#endif  // BLOBLOADER_FRONTEND_NUMBER_TEXT_H_
