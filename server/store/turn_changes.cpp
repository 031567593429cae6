/*
 * Carries the difference between two JSON trees over to a third by walking all three together.
 * apply_changes uses the object or array rule where all three values have that shape and otherwise
 * writes the later value whole; both rules call it again for nested values.
 */
#include "server/store/turn_changes.h"

#include <algorithm>
#include <cstddef>

namespace velk {
namespace {

bool starts_with(const Json& longer, const Json& prefix) {
  // Without this check std::equal would read past the end of the shorter array.
  if (longer.size() < prefix.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), longer.begin());
}

void apply_changes(Json& stored, const Json& before, const Json& after);

void apply_object_changes(Json& stored, const Json& before, const Json& after) {
  for (auto it = after.begin(); it != after.end(); ++it) {
    auto was = before.find(it.key());
    if (was == before.end()) {
      stored[it.key()] = it.value();
    } else if (*was != it.value()) {
      auto now = stored.find(it.key());
      if (now == stored.end()) {
        // Another request removed the key, but the turn changed it, so it comes back with the
        // turn's whole value.
        stored[it.key()] = it.value();
      } else {
        apply_changes(*now, *was, it.value());
      }
    }
  }
  for (auto it = before.begin(); it != before.end(); ++it) {
    if (!after.contains(it.key())) stored.erase(it.key());
  }
}

void apply_array_changes(Json& stored, const Json& before, const Json& after) {
  // By position: before [a,b], after [a,c,d] and stored [x,b] give [x,c,d]. A shorter `after` cuts
  // the stored tail instead.
  if (stored.size() == before.size()) {
    const std::size_t common = std::min(before.size(), after.size());
    for (std::size_t i = 0; i < common; ++i) {
      if (before[i] != after[i]) apply_changes(stored[i], before[i], after[i]);
    }
    for (std::size_t i = common; i < after.size(); ++i) stored.push_back(after[i]);
    while (stored.size() > after.size()) stored.erase(stored.size() - 1);
  } else if (starts_with(after, before)) {
    // Before [a], after [a,b] and stored [a,x] give [a,x,b].
    for (std::size_t i = before.size(); i < after.size(); ++i) stored.push_back(after[i]);
  } else {
    stored = after;
  }
}

void apply_changes(Json& stored, const Json& before, const Json& after) {
  if (before == after) return;
  if (before.is_object() && after.is_object() && stored.is_object()) {
    apply_object_changes(stored, before, after);
  } else if (before.is_array() && after.is_array() && stored.is_array()) {
    apply_array_changes(stored, before, after);
  } else {
    stored = after;
  }
}

}  // namespace

void apply_turn_changes(Json& stored, const Json& before, const Json& after) { apply_changes(stored, before, after); }

}  // namespace velk
