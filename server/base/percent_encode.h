#pragma once
// Percent-escaping for texts the server puts into URLs and headers; each
// caller says which bytes may stand as they are.
#include <string>
#include <string_view>

namespace velk {

// Every byte for which `keep` is false becomes "%XX" (upper-case hex).
std::string percent_encode(std::string_view bytes, bool (*keep)(unsigned char byte));

}  // namespace velk
