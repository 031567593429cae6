// The server's reader and writers against a plain nlohmann parse()/dump() of
// the same texts: wherever the plain path is the behaviour clients rely on,
// both must accept and refuse the same inputs and write the same bytes. The
// few deliberate differences (the nesting limit, "-0", a byte-order mark, the
// layout of doubles with exponents) are named where they are tested.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/base/json_text.h"

namespace velk {
namespace {

std::string repeat(std::string_view part, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

Json plain_parse(const std::string& text) { return Json::parse(text, nullptr, false); }

TEST(JsonPlainAgreement, TrickyDocumentsReadAndWriteLikeThePlainPath) {
  const std::vector<std::string> inputs = {
      R"("\"\\\/\b\f\n\r\t\u0000\u0001\u001f\u007f\u0080\u00e9\u4e2d\uFFFF")",
      R"(["\ud83d\ude00","\uD834\uDD1E","😀𝄞","x\ud800\udc00y"])",
      "[\"\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf\"]",
      R"({"k":1,"k":2,"a":{"k":3,"k":{"z":[]}},"k":"last"})",
      R"({"b":0,"é":0,"aa":0,"a":0,"B":0,"":0," ":0,"~":0,"中":0})",
      "[[],{},[[]],{\"e\":{}},\"\",[\"\"],{\"\":[]}]",
      "[0,1,-1,9223372036854775807,-9223372036854775808,18446744073709551615]",
      "[1.5,-2.25,0.1,-0.001,123456789.125,3.141592653589793,12345.0]",
      repeat("[", 128) + repeat("]", 128),
      repeat("{\"a\":", 127) + "{}" + repeat("}", 127),
      " \t\r\n{\"名字\":\"第一组 · 小明\",\"成员\":[\"甲\",\"乙\"]} \r\n",
  };
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input.substr(0, 80));
    const Outcome<Json> fast = parse_json_text(input);
    const Json plain = plain_parse(input);
    ASSERT_TRUE(fast.ok()) << fast.error();
    ASSERT_FALSE(plain.is_discarded());
    EXPECT_EQ(fast.value(), plain);
    EXPECT_EQ(to_wire_text(fast.value()), plain.dump());
    EXPECT_EQ(to_file_text(fast.value()), plain.dump(2));
  }
}

TEST(JsonPlainAgreement, BothRefuseTheSameBrokenTexts) {
  const std::vector<std::string> inputs = {
      "",
      " ",
      "{",
      "[1,]",
      "{\"a\":1,}",
      "{\"a\" 1}",
      "{1:2}",
      "[1 2]",
      "01",
      "1.",
      "-",
      "1e",
      "+1",
      ".5",
      "NaN",
      "tru",
      "nul",
      "{} {}",
      "\"\\x\"",
      "\"\\u12\"",
      "\"\\udc00\"",
      "\"\\ud800\"",
      "\"\\ud800\\u0041\"",
      std::string("\"a\0\"", 4),
      "\"a\x1f\"",
      "\"line\nbreak\"",
      "\"\xff\"",
      "\"\xc0\xaf\"",
      "\"\xed\xa0\x80\"",
      "\"\xf4\x90\x80\x80\"",
      "\"\xe4\xbd\"",
      "{\"\xff\":1}",
      "\"abc",
      "[\"a\"\xc2\xa0]",
      "1e400",
      "-1e400",
  };
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input);
    EXPECT_FALSE(parse_json_text(input).ok());
    EXPECT_TRUE(plain_parse(input).is_discarded());
  }
}

TEST(JsonPlainAgreement, DeliberateDifferencesFromThePlainPath) {
  // One level past 128 is refused; the plain parser has no limit.
  const std::string deep = repeat("[", 129) + repeat("]", 129);
  EXPECT_EQ(parse_json_text(deep).error(), "recursion limit exceeded at line 1 column 129");
  EXPECT_FALSE(plain_parse(deep).is_discarded());
  // "-0" stays a negative zero, written -0.0; the plain path makes it 0.
  EXPECT_EQ(to_wire_text(parse_json_text("[-0]").value()), "[-0.0]");
  EXPECT_EQ(plain_parse("[-0]").dump(), "[0]");
  // A byte-order mark is not white space; the plain parser skips it.
  EXPECT_EQ(parse_json_text("\xEF\xBB\xBF{}").error(), "expected value at line 1 column 1");
  EXPECT_FALSE(plain_parse("\xEF\xBB\xBF{}").is_discarded());
  // Exponents without "+" or leading zeros.
  EXPECT_EQ(to_wire_text(parse_json_text("[1e21,1.5e-7]").value()), "[1e21,1.5e-7]");
  EXPECT_EQ(plain_parse("[1e21,1.5e-7]").dump(), "[1e+21,1.5e-07]");
}

}  // namespace
}  // namespace velk
