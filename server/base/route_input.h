#pragma once
// What the router decodes for a handler, and the handler calling convention.
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "server/base/app_state.h"
#include "server/base/json_text.h"
#include "server/base/reply.h"

namespace velk {

using QueryMap = std::map<std::string, std::string>;

struct RouteInput {
  std::string id;           // decoded `id` path parameter (routes that have one)
  std::uint64_t index = 0;  // decoded `idx` or `card_idx`
  QueryMap query;           // routes that take the query map
  Json body;                // routes that take a JSON body (null otherwise)
};

// Handlers may block (file I/O, a chat turn, a child process): they run on the
// handler pool, never on an I/O thread.
using Handler = std::function<Reply(const AppState&, const RouteInput&)>;

}  // namespace velk
