// The list's summary read the plain way, for the benchmark's plain build.
#include "server/store/workshop_summary.h"
#include "tests/support/plain_summary.h"

namespace velk {

std::optional<Json> scan_workshop_summary(std::string_view text) { return plain_workshop_summary(text); }

}  // namespace velk
