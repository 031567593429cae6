/*
 * Hands out a step's ideas object for writing; callers must check for null, which means the board
 * is mistyped.
 */
#include "server/flow/ideas_board.h"

namespace velk {

Json* ideas_for_writing(Json& step) {
  Json& ideas = step["ideas"];
  if (ideas.is_null()) ideas = Json::object();
  return ideas.is_object() ? &ideas : nullptr;
}

}  // namespace velk
