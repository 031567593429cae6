/*
 * Checks base64 encoding and decoding against known pairs and all byte values, then that malformed
 * text decodes to nothing.
 */
#include "server/base/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace velk {
namespace {

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\x00\xff\xfe\x3e\x3f", 5), "AP/+Pj8="},  // the last two letters of the alphabet
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(base64_encode(bytes), text);
    EXPECT_EQ(base64_decode(text), bytes) << text;
  }
  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
  EXPECT_EQ(base64_decode(base64_encode(every_byte)), every_byte);
}

TEST(Base64, RefusesAnythingButPaddedStandardText) {
  // In "Zh==" the letter h is 33, binary 100001: its top two bits complete the byte of "f", and
  // the four left over are not zero as they are in "Zg==".
  for (const char* text : {"Zg", "Zg=", "Zm9v=", "Zg==Zg==", "Z===", "====", "Zm9-", "Zm9_", "Zm 9v", "Zh=="}) {
    EXPECT_EQ(base64_decode(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace velk
