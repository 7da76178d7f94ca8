#include "frontend/number_text.h"

#include <cmath>

#include <boost/format.hpp>

namespace blobloader {

std::string FormatBytes(double bytes) {
  static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  constexpr int kLastUnit = 4;
  if (!(bytes > 0.0)) bytes = 0.0;
  int unit = 0;
  // A value is moved to the next unit when it would be written as 1024 of
  // this one: 1023.96 KiB is "1.0 MiB", not "1024.0 KiB".
  while (unit < kLastUnit &&
         (unit == 0 ? std::round(bytes) : std::round(bytes * 10.0) / 10.0) >= 1024.0) {
    bytes /= 1024.0;
    ++unit;
  }
  if (unit == 0) return (boost::format("%.0f B") % bytes).str();
  return (boost::format("%.1f %s") % bytes % units[unit]).str();
}

std::string FormatCount(std::int64_t count) { return std::to_string(count); }

}  // namespace blobloader
