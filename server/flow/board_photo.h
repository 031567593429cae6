#pragma once
// BoardPhoto: one photo of the group's whiteboard, sticky notes or prototype in
// a step's `boardPhotos`. The server stores the data URL as received and never
// decodes it.
#include <string>
#include <string_view>

#include "server/base/json_text.h"
#include "server/base/outcome.h"
#include "server/flow/flow_sources.h"

namespace velk {

// A new photo with a fresh id stamped now; fails only when no id can be drawn.
Outcome<Json> make_board_photo(std::string data_url, std::string name, std::string caption, const FlowSources& sources);

// Appends to `/boardPhotos` of the step, making it an array first when it is
// missing or of another type.
void append_board_photo(Json& step, Json photo);

// Removes, in place, every object whose `id` is a text equal to `id`; keeps
// every other element in its order.
void remove_board_photo(Json& photos, std::string_view id);

}  // namespace velk
