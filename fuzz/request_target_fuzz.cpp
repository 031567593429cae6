// Request path, path parameters and query through the real route table:
// whatever the target, routing ends in a dispatch or one of the framework's
// refusals, and everything decoded for a handler is valid UTF-8.
//
// Input: first byte picks the method, the rest up to a line feed is the
// request target, anything after it is the body (with a JSON content type).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "server/base/percent.h"
#include "server/base/text.h"
#include "server/route_table.h"
#include "server/router.h"

namespace {

using velk::fuzz::require;

constexpr std::string_view kMethods[] = {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"};

const velk::Router& router() {
  static const velk::Router instance(velk::route_table(),
                                     [](const velk::AppState&, std::string_view) { return velk::Reply{}; });
  return instance;
}

bool is_refusal_status(unsigned status) {
  return status == 400 || status == 403 || status == 405 || status == 413 || status == 415;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string_view method = kMethods[data[0] % std::size(kMethods)];
  std::size_t newline = input.find('\n');
  std::string_view target = input.substr(0, newline);
  std::string_view body = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

  velk::RequestHead head;
  head.method = method;
  head.target = target;
  head.content_type = "application/json";
  head.hosts = {"127.0.0.1:4317"};
  velk::Dispatch d = router().route(head);

  if (d.refusal) {
    require(is_refusal_status(d.refusal->status), "refusal with an unexpected status");
    require(velk::is_valid_utf8(d.refusal->body), "refusal text is not UTF-8");
  } else {
    require(velk::is_valid_utf8(d.input.id), "decoded id is not UTF-8");
    for (const auto& [key, value] : d.input.query) {
      require(velk::is_valid_utf8(key) && velk::is_valid_utf8(value), "query pair is not UTF-8");
    }
    if (d.takes_body) {
      std::optional<velk::Reply> refused = router().take_body(d, body);
      if (refused) {
        require(refused->status == 400, "body refusal with an unexpected status");
        require(velk::is_valid_utf8(refused->body), "body refusal text is not UTF-8");
      }
    }
  }

  // The query decoder on its own, on the whole input: it cannot fail.
  for (const auto& [key, value] : velk::parse_query_text(input)) {
    require(velk::is_valid_utf8(key) && velk::is_valid_utf8(value), "query pair is not UTF-8");
  }
  require(velk::percent_decode(input).size() <= input.size(), "decoding made the text longer");
  return 0;
}
