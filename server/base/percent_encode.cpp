/*
 * Copies the bytes that the caller's predicate accepts and escapes the rest; "%" gets no special
 * treatment, so the predicate decides about it too.
 */
#include "server/base/percent_encode.h"

namespace velk {

std::string percent_encode(std::string_view bytes, bool (*keep)(unsigned char byte)) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (keep(byte)) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

}  // namespace velk
