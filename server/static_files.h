#pragma once
// The web page's files from dist/ or public/ under the resource root: the
// fallback for every GET or HEAD without an API route.
#include <string>
#include <string_view>

#include "server/base/route_input.h"

namespace velk {

Reply static_files_handler(const AppState& state, std::string_view target);

// Content type by the lower-cased extension of a file name.
std::string static_content_type(std::string_view file_name);

}  // namespace velk
