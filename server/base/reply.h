#pragma once
// A complete HTTP reply as a handler returns it. The HTTP layer adds only
// Content-Length and Date.
#include <string>
#include <utility>
#include <vector>

#include "server/base/json_text.h"

namespace velk {

struct Reply {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  const std::string* header(std::string_view name) const;
};

// 200 (or `status`) with content type application/json and the compact form.
Reply json_reply(const Json& value, unsigned status = 200);
// The same 200 reply written into `buffer`'s memory, whatever it held: a reply
// carrying a photo-sized document may reuse the request's file text buffer.
Reply json_reply_in(std::string buffer, const Json& value);
// ErrorResponse: the JSON object {"error": message}.
Reply json_error_response(unsigned status, std::string message);
Reply json_error_response_static(unsigned status, const char* message);
// Framework refusals: "text/plain; charset=utf-8".
Reply plain_text_reply(unsigned status, std::string body);

}  // namespace velk
