#pragma once
// What a rendered page may load. Cards and the report need only their own
// pictures (data: addresses) and the server's static files; anything else a
// page asks for (another port or host, a local file, the server's API) could
// read or change what is not the page's, so it is refused before it is asked.
#include <string>

namespace velk::pdf {

// Where the page's own files lie, as the start of their addresses: a web
// server's origin with a final "/", or a folder's file URL. An empty prefix
// leaves the page only its data: addresses.
struct OwnFiles {
  enum class Kind { none, web_server, folder };
  Kind kind = Kind::none;
  std::string prefix;
};

// The web engine's content-blocker rule list (the JSON form the engine
// compiles): every load is refused except data: addresses and addresses under
// the page's own prefix; of a web server not the paths under /api/, of a
// folder nothing that names a file outside it.
std::string page_load_rules(const OwnFiles& own);

}  // namespace velk::pdf
