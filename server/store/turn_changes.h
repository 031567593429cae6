#pragma once
// A turn that waits for an engine works on its own copy of a workshop while
// other requests go on saving theirs. When it ends, what the turn changed is
// written onto the document as stored by then, so that nothing another
// request stored meanwhile is lost.
#include "server/base/json_text.h"

namespace velk {

// Writes onto `stored` every place where `after` (the turn's copy at its end)
// differs from `before` (the same copy as loaded); places the turn left alone
// keep what `stored` holds. Where the turn and another request wrote the same
// place, the turn's value stands.
//
// Arrays are either lists that grow at their end (the notes of a step, a
// conversation) or rows addressed by position (the six steps, the ten card
// slots):
// - an array the turn only appended to gets the turn's new elements appended
//   to the stored one, whatever was added there meanwhile;
// - an array still as long as the turn found it is changed by position, each
//   element like any other place;
// - any other array the turn changed (it was shortened or grown meanwhile,
//   and the turn did more than append) is written whole as the turn left it:
//   positions no longer name the elements the turn saw, so a change by
//   position could land on another element.
void apply_turn_changes(Json& stored, const Json& before, const Json& after);

}  // namespace velk
