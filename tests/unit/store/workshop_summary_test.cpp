// The list's summary reader against the plain path it replaces: parse the
// whole text with parse_json_text and read the summary's members from the
// document. Both must refuse the same texts and give the same summaries, on
// hand-picked tricky texts and on many damaged copies of a real workshop.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "server/base/json_read.h"
#include "server/store/workshop_document.h"
#include "server/store/workshop_summary.h"
#include "tests/support/plain_summary.h"

namespace velk {
namespace {

std::string repeat(std::string_view part, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

void expect_same(const std::string& text) {
  std::optional<Json> fast = scan_workshop_summary(text);
  std::optional<Json> plain = plain_workshop_summary(text);
  ASSERT_EQ(fast.has_value(), plain.has_value()) << text.substr(0, 200);
  if (fast) {
    ASSERT_EQ(to_wire_text(*fast), to_wire_text(*plain)) << text.substr(0, 200);
  }
}

TEST(WorkshopSummaryScan, TrickyTextsGiveThePlainSummaryOrTheSameRefusal) {
  const std::vector<std::string> texts = {
      R"({"id":"ws-1","title":"晨光","teamName":"队","members":"甲, 乙","updatedAt":"2026-01-01T00:00:00+00:00",
          "steps":[{"confirmed":true},{"confirmed":false},{"confirmed":"true"},5,null,{"confirmed":true,"confirmed":false},
                   {"confirmed":false,"confirmed":true},[{"confirmed":true}]],"report":{"confirmed":true}})",
      // Repeated members: the last one counts, also when it is not usable.
      R"({"title":"a","title":7,"steps":[{"confirmed":true}],"steps":{"0":{"confirmed":true}},"report":{"confirmed":true},"report":[]})",
      R"({"steps":5,"steps":[{"confirmed":true}],"report":null,"report":{"confirmed":false,"confirmed":true}})",
      R"({"updatedAt":5,"createdAt":"2026"})",
      R"({"createdAt":"2026"})",
      R"({"createdAt":1})",
      R"({"updatedAt":null})",
      R"({"\u0069d":"escaped key","t\u0069tle":"\u6668\u5149\ud83d\ude00","members":"a\"b\\c\/d\n"})",
      R"({"id":"","title":"","teamName":"","members":""})",
      "[1,2]",
      "\"text\"",
      "null",
      "true",
      "12",
      "{}",
      "[]",
      " \r\n\t{\"id\":\"ws\"} \n",
      // Numbers anywhere are judged like the plain parser judges them.
      R"({"id":"n","x":[0,-0,-0.0,1.5e300,1e-400,18446744073709551616,-9223372036854775809,1E+2]})",
      R"({"id":"n","x":1e400})",
      R"({"id":"n","x":-1e400})",
      R"({"id":"n","x":01})",
      R"({"id":"n","x":1.})",
      R"({"id":"n","x":-})",
      R"({"id":"n","x":1e})",
      R"({"id":"n","x":1-2})",
      R"({"id":"n","x":+1})",
      R"({"id":"n","x":1e99999999999})",
      R"({"id":"n","x":0e99999999999})",
      "{\"x\":1" + std::string(309, '0') + "}",
      // Strings that are skipped are still checked.
      "{\"id\":\"s\",\"photo\":\"\xff\"}",
      "{\"id\":\"s\",\"photo\":\"\xed\xa0\x80\"}",
      "{\"id\":\"s\",\"photo\":\"a\x01\"}",
      "{\"id\":\"s\",\"photo\":\"\\x\"}",
      "{\"id\":\"s\",\"photo\":\"\\ud800\"}",
      "{\"id\":\"s\",\"photo\":\"\\udc00\"}",
      "{\"id\":\"s\",\"photo\":\"\\ud800\\u0041\"}",
      "{\"id\":\"s\",\"photo\":\"\\u12\"}",
      "{\"id\":\"s\",\"photo\":\"\\",
      "{\"id\":\"s\",\"photo\":\"\\u00\"}",
      "{\"id\":\"s\",\"photo\":\"\\\"\"}",
      "{\"id\":\"s\",\"\xff\":1}",
      "{\"id\":\"s\",\"photo\":\"" + std::string(100000, 'A') + "\\u00e9\"}",
      // Structure.
      "",
      " ",
      "{",
      "}",
      "{\"id\":\"a\",}",
      "[1,]",
      "[,1]",
      "{\"id\" \"a\"}",
      "{\"id\":}",
      "{id:1}",
      "{\"id\":\"a\"} x",
      "{\"id\":\"a\"}{}",
      "\xEF\xBB\xBF{}",
      "{\"id\":tru}",
      "{\"id\":nul}",
      "{\"id\":falsey}",
      "[\"a\" \"b\"]",
      "{\"steps\":[{\"confirmed\":true},]}",
      "{\"report\":{\"confirmed\":true,}}",
      // Nesting up to 128 is read, 129 is refused, inside steps as well.
      repeat("[", 128) + repeat("]", 128),
      repeat("[", 129) + repeat("]", 129),
      "{\"steps\":[" + repeat("[", 126) + repeat("]", 126) + "]}",
      "{\"steps\":[" + repeat("[", 127) + repeat("]", 127) + "]}",
      "{\"steps\":[{\"a\":" + repeat("[", 125) + repeat("]", 125) + ",\"confirmed\":true}]}",
      "{\"steps\":[{\"a\":" + repeat("[", 126) + repeat("]", 126) + ",\"confirmed\":true}]}",
  };
  for (const std::string& text : texts) expect_same(text);
}

// A real workshop with a photo and text full of escapes, damaged one byte at
// a time: dropped, replaced by a byte that matters to the grammar, or cut.
TEST(WorkshopSummaryScan, DamagedWorkshopFilesGiveThePlainAnswer) {
  Json doc = new_workshop("晨光 · 设计思维工作坊", "晨光", "甲\n乙", [] {
               return Outcome<std::string>::success("0123456789abcdef0123456789abcdef");
             }).value();
  doc["steps"][0]["confirmed"] = true;
  doc["steps"][1]["boardPhotos"] =
      Json::array({{{"dataUrl", "data:image/png;base64,iVBORw0KGgo" + std::string(300, 'Q')}}});
  doc["steps"][2]["fields"]["note"] = "引号\"、反斜杠\\、制表\t、😀、\x01";
  doc["report"] = {{"confirmed", true}, {"markdown", "# 报告\n"}, {"facts", {{"2.1", "事实"}}}};
  doc["engine"] = {{"port", 11434}, {"model", "qwen3.5:4b"}, {"temperature", 0.25}};
  doc["updatedAt"] = "2026-05-01T10:00:00.123+00:00";
  for (const std::string& text : {to_file_text(doc), to_wire_text(doc)}) {
    expect_same(text);
    std::mt19937 random(20260501);
    const std::string specials[] = {"\"", "\\", "{", "}", "[",    "]",    ",",    ":",   " ",       "0",     "-",
                                    ".",  "e",  "t", "n", "\x01", "\xff", "\xe6", "\\u", "\\ud800", "1e999", "\n"};
    for (int i = 0; i < 6000; ++i) {
      std::string damaged = text;
      const std::size_t at = random() % damaged.size();
      switch (random() % 4) {
        case 0: damaged.erase(at, 1); break;
        case 1: damaged.replace(at, 1, specials[random() % std::size(specials)]); break;
        case 2: damaged.insert(at, specials[random() % std::size(specials)]); break;
        default: damaged.resize(at); break;
      }
      expect_same(damaged);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

}  // namespace
}  // namespace velk
