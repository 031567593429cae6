// What the checks hand on to the engine; which inputs are refused is shown
// through the real tool in exit_status_test.cpp.
#include "tools/tts/speech_input.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace wexmoor {
namespace {

TEST(ParseSpeedFactor, GivesTheNumberAsWritten) {
  // Covers forms that strtof accepts beyond plain decimals: leading blanks, an exponent, a sign
  // and hexadecimal, where 0x1p0 is 1 times 2 to the power 0.
  const std::pair<const char*, float> cases[] = {
      {"0.75", 0.75f}, {"1.25", 1.25f}, {"  1.1", 1.1f}, {"9e-1", 0.9f}, {"+1", 1.0f}, {"0x1p0", 1.0f},
  };
  for (const auto& [text, value] : cases) {
    SCOPED_TRACE(text);
    const auto parsed = parse_speed_factor(text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, value);
  }
}

struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Writing leaves the position at the end, so without the rewind a reader would find no bytes.
std::unique_ptr<std::FILE, FileClose> stream_of(const std::string& bytes) {
  std::unique_ptr<std::FILE, FileClose> file(std::tmpfile());
  std::fwrite(bytes.data(), 1, bytes.size(), file.get());
  std::rewind(file.get());
  return file;
}

TEST(ReadSpeechText, KeepsEveryByteUpToTheLimit) {
  std::string longest;
  while (longest.size() + 3 <= kMaxTextBytes) longest += "说";
  // The character takes three bytes in UTF-8: 5461 of them make 16383, and one '.' brings the text
  // to exactly 16384.
  longest += std::string(kMaxTextBytes - longest.size(), '.');
  const std::string cases[] = {"a", "第1步：Persona\n卡片\r\n", longest};
  for (const auto& text : cases) {
    SCOPED_TRACE(text.size());
    // The temporary stream stays open until this statement ends, after the read is done.
    const auto read = read_speech_text(stream_of(text).get());
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, text);
  }
}

}  // namespace
}  // namespace wexmoor
