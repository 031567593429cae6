/*
 * Splits an instant into whole seconds, written as UTC calendar fields, and a sub-second rest,
 * written with the fewest of 3, 6 or 9 digits that keep it exact.
 */
#include "server/base/timestamp.h"

#include <cstdio>
#include <ctime>

namespace velk {

std::string timestamp_text(std::chrono::system_clock::time_point instant) {
  using namespace std::chrono;
  auto since = instant.time_since_epoch();
  // floor keeps the rest non-negative before 1970 as well: -0.25 s becomes second -1 plus
  // 750000000 ns.
  auto secs = floor<seconds>(since);
  long long nanos = duration_cast<nanoseconds>(since - secs).count();
  std::time_t t = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  gmtime_r(&t, &tm);
  char head[64];
  std::snprintf(head, sizeof head, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out = head;
  if (nanos != 0) {
    char frac[32];
    // 120000000 ns gives ".120", while 1500 ns is no whole number of microseconds and gives
    // ".000001500".
    if (nanos % 1000000 == 0)
      std::snprintf(frac, sizeof frac, ".%03lld", nanos / 1000000);
    else if (nanos % 1000 == 0)
      std::snprintf(frac, sizeof frac, ".%06lld", nanos / 1000);
    else
      std::snprintf(frac, sizeof frac, ".%09lld", nanos);
    out += frac;
  }
  out += "+00:00";
  return out;
}

std::string timestamp_text_now() { return timestamp_text(std::chrono::system_clock::now()); }

}  // namespace velk
