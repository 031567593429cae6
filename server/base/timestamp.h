#pragma once
#include <chrono>
#include <string>

namespace velk {

// RFC 3339 in UTC: "2026-12-21T20:23:49.123+00:00". The fraction has 3, 6 or 9
// digits and appears only when the sub-second part is not zero; such texts
// sort byte-wise in time order.
std::string timestamp_text(std::chrono::system_clock::time_point instant);
std::string timestamp_text_now();

}  // namespace velk
