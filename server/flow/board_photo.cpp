/*
 * Builds photo records and edits a step's photo list in place. The functions share no state, so
 * make_board_photo can fail before any step has been touched.
 */
#include "server/flow/board_photo.h"

#include <algorithm>

namespace velk {

Outcome<Json> make_board_photo(std::string data_url, std::string name, std::string caption,
                               const FlowSources& sources) {
  auto id = sources.new_id();
  if (!id) return Outcome<Json>::failure(id.error());
  return Outcome<Json>::success(Json{{"caption", std::move(caption)},
                                     {"dataUrl", std::move(data_url)},
                                     {"id", id.value()},
                                     {"name", std::move(name)},
                                     {"uploadedAt", sources.now()}});
}

void append_board_photo(Json& step, Json photo) {
  Json& photos = step["boardPhotos"];
  // Replaces a missing or wrongly typed member, so push_back always meets an array.
  if (!photos.is_array()) photos = Json::array();
  photos.push_back(std::move(photo));
}

void remove_board_photo(Json& photos, std::string_view id) {
  if (!photos.is_array()) return;
  auto matches = [&](const Json& photo) {
    // The type checks come before the text is read, because get_ref throws on a value that is not
    // a string.
    if (!photo.is_object()) return false;
    auto it = photo.find("id");
    return it != photo.end() && it->is_string() && it->get_ref<const std::string&>() == id;
  };
  photos.erase(std::remove_if(photos.begin(), photos.end(), matches), photos.end());
}

}  // namespace velk
