// How entry names appear in log texts. A name is native path bytes: it may
// hold line breaks, other control characters and bytes that are not UTF-8.
// The log shows one event per line and is read as UTF-8 (the dialog, a
// terminal), so every log text that carries a path writes it through LogName;
// the stored ResourceName keeps the bytes unchanged.
//
// Thread-safety: pure functions; any thread.
#ifndef BLOBLOADER_ENGINE_LOG_NAMES_H_
#define BLOBLOADER_ENGINE_LOG_NAMES_H_

#include <string>

namespace blobloader {

// path with control characters escaped ("\n", "\t", "\r", else "\xNN" with
// two upper-case hex digits; C1 controls U+0080..U+009F as the "\xNN" of
// their two bytes; U+2028 and U+2029, where a text view breaks a line, as
// the "\xNN" of their three bytes) and every byte that is not part of a
// well-formed UTF-8 sequence written as "\xNN". Everything else, a
// backslash too, is copied.
std::string LogName(const std::string& path);

// True when text is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool IsValidUtf8(const std::string& text);

}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_LOG_NAMES_H_
