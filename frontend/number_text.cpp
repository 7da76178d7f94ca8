#include "frontend/number_text.h"

#include <cmath>

namespace blobloader {

// Written with integer arithmetic only: no locale is read (the decimal point
// stays a point whatever LC_NUMERIC says), and nothing is shared between
// threads (the stream and format classes fill the locale's caches lazily).
std::string FormatBytes(double bytes) {
  static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  constexpr int kLastUnit = 4;
  if (!(bytes > 0.0)) bytes = 0.0;
  int unit = 0;
  // Tenths of the unit (whole bytes for B), rounded; a value is moved to the
  // next unit when it would be written as 1024 of this one: 1023.96 KiB is
  // "1.0 MiB", not "1024.0 KiB".
  const auto rounded = [&]() { return std::llround(unit == 0 ? bytes : bytes * 10.0); };
  while (unit < kLastUnit && rounded() >= (unit == 0 ? 1024 : 10240)) {
    bytes /= 1024.0;
    ++unit;
  }
  const long long value = rounded();
  if (unit == 0) return std::to_string(value) + " B";
  return std::to_string(value / 10) + "." + std::to_string(value % 10) + " " + units[unit];
}

std::string FormatCount(std::int64_t count) { return std::to_string(count); }

}  // namespace blobloader
