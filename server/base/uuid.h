#pragma once
#include <string>

#include "server/base/outcome.h"

namespace velk {

// A random version-4 UUID in its lowercase hyphenated text form, from the
// system's random source. Fails with a text when no randomness is available.
Outcome<std::string> random_uuid_v4();

}  // namespace velk
