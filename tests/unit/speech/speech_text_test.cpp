#include "server/engines/speech_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace velk {
namespace {

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(SpeechText, CleanUp) {
  std::string all_dropped;
  for (std::string_view c : TTS_DROPPED_CHARS) all_dropped += std::string(c) + "字";
  std::string all_labels;
  for (std::string_view label : TTS_LABEL_PATTERNS) all_labels += label;

  const std::string sentence_at_250 = repeat("字", 249) + "。" + repeat("字", 50);
  const std::string no_sentence_end = repeat("字", 300);
  const std::string exactly_280 = repeat("字", 100) + "。" + repeat("字", 179);
  const std::string both_ends = repeat("字", 99) + "！" + repeat("字", 99) + "?" + repeat("字", 100);
  const std::string end_only_past_280 = repeat("字", 280) + "。";

  struct Case {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"labels of 1-1 and 6-3 stay", "（1-1）用户画像与（6-3）测试", "（1-1）用户画像与（6-3）测试"},
      {"label of 2-1 goes", "请看（2-1）卡片", "请看卡片"},
      {"all eight labels go", "甲" + all_labels + "乙", "甲乙"},
      {"half-width parentheses are no label", "(2-1)", "(2-1)"},
      {"labels go before the dropped characters", "（2-*1）", "（2-1）"},
      {"every dropped character goes", all_dropped, repeat("字", 20)},
      {"markdown", "## 标题\n**重点**：`代码` > 引用 ~删除~ _斜体_", "标题，重点：代码 引用 删除 斜体"},
      {"line feeds become commas", "第一行\n\n第二行", "第一行，，第二行"},
      {"a carriage return is white space", "第二行\r\n第三行", "第二行 ，第三行"},
      {"line feed at the end", "你好\n", "你好，"},
      {"white-space runs", " \t甲 \u3000\u00a0 乙\u2028 ", "甲 乙"},
      {"a dropped character between spaces", "甲 • 乙", "甲 乙"},
      {"cut after the sentence end at 250", sentence_at_250, repeat("字", 249) + "。"},
      {"no sentence end: the first 280", no_sentence_end, repeat("字", 280)},
      {"exactly 280 characters stay", exactly_280, exactly_280},
      {"the last of any sentence end", both_ends, repeat("字", 99) + "！" + repeat("字", 99) + "?"},
      {"a sentence end past 280 does not count", end_only_past_280, repeat("字", 280)},
      {"only labels, marks and spaces", "（2-1） ** \t ✨ （6-2）", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_speech_text(c.in), c.out) << c.name;
}

// A reply as large as a request body may be, almost all of it marks and labels:
// cleaning must take one pass per pattern, not one copy of the rest of the text
// per mark, or a single request holds a handler thread for hours.
TEST(SpeechText, CleanUpOfAReplyTheSizeOfTheLargestBody) {
  const std::string huge = repeat("#*（2-1）\n", 2'500'000) + "你好";
  ASSERT_GT(huge.size(), std::size_t{25} << 20);
  const std::string cleaned = clean_speech_text(huge);
  // Every line feed became a comma, so the text is cut to its first 280.
  EXPECT_TRUE(cleaned == repeat("，", 280)) << cleaned.substr(0, 64);
}

TEST(SpeechText, SpeedTextIsDefaultedClampedAndHasTwoDecimals) {
  const float inf = std::numeric_limits<float>::infinity();
  const std::pair<float, const char*> cases[] = {
      {0.0f, "0.92"}, {-1.0f, "0.92"}, {-inf, "0.92"},  {0.5f, "0.75"},   {0.7499f, "0.75"}, {0.92f, "0.92"},
      {1.0f, "1.00"}, {1.3f, "1.30"},  {1.25f, "1.25"}, {1.349f, "1.35"}, {2.0f, "1.35"},    {inf, "1.35"},
  };
  for (const auto& [speed, text] : cases) EXPECT_EQ(speech_speed_text(speed), text) << speed;
}

}  // namespace
}  // namespace velk
