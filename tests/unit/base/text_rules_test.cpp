/*
 * Runs tables of inputs through the text helpers for ports, trimming, timestamps, percent escapes,
 * query strings and broken UTF-8. The tests share no state, so their order does not matter. The
 * query test builds on the rules of the other two decoders: escapes are decoded, and bytes that
 * are not UTF-8 are replaced.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "server/base/percent.h"
#include "server/base/port_text.h"
#include "server/base/text.h"
#include "server/base/timestamp.h"

namespace velk {
namespace {

// The value is limited, not the length: "0000000000000080" has 16 digits and gives 80, while
// "65536" is refused instead of wrapping to 0. Full-width digits are refused too.
TEST(PortText, AcceptsOnlyPlusDigitsUpTo65535) {
  struct Case {
    const char* text;
    std::optional<std::uint16_t> port;
  } cases[] = {
      {"13456", 13456},
      {"+8080", 8080},
      {"008080", 8080},
      {"65535", 65535},
      {"0", 0},
      {"0000000000000080", 80},
      {"65536", std::nullopt},
      {"-1", std::nullopt},
      {"80a", std::nullopt},
      {"+", std::nullopt},
      {" 8080", std::nullopt},
      {"8080 ", std::nullopt},
      {"", std::nullopt},
      {"++80", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"８０", std::nullopt},
  };
  // Comparing optionals keeps port 0 apart from a refusal: "0" must hold a value, "" must not.
  for (const auto& c : cases) EXPECT_EQ(parse_port_text(c.text), c.port) << '"' << c.text << '"';
}

TEST(Trim, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"  晨光 ", "晨光"},          {"\t\n设计 思维\r\n", "设计 思维"},
      {"\u3000团队\u3000", "团队"}, {"\u00a0\u2028a b\u205f", "a b"},
      {" \u3000\t ", ""},           {"", ""},
      {"\u200bx", "\u200bx"},  // zero-width space is not White_Space
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
}

TEST(TimestampText, FractionDigitsFollowTheSubSecondPart) {
  using namespace std::chrono;
  // 2026-03-05T09:12:47Z
  sys_seconds base = sys_days{year{2026} / 3 / 5} + hours{9} + minutes{12} + seconds{47};
  struct Case {
    // Added to the base second. The fraction grows in groups of three digits, so 120 ms prints as
    // .120 and 5 microseconds as .000005, and a zero part prints no dot.
    nanoseconds extra;
    const char* text;
  } cases[] = {
      {nanoseconds{0}, "2026-03-05T09:12:47+00:00"},
      {milliseconds{5}, "2026-03-05T09:12:47.005+00:00"},
      {milliseconds{120}, "2026-03-05T09:12:47.120+00:00"},
      {microseconds{5}, "2026-03-05T09:12:47.000005+00:00"},
      {microseconds{123456}, "2026-03-05T09:12:47.123456+00:00"},
      {nanoseconds{5}, "2026-03-05T09:12:47.000000005+00:00"},
  };
  for (const auto& c : cases) {
    // The cast drops whatever the clock's own tick cannot hold, so the 5 ns row needs a
    // system_clock that counts nanoseconds.
    EXPECT_EQ(timestamp_text(time_point_cast<system_clock::duration>(base + c.extra)), c.text);
  }
}

// Works because '+' sorts before '.' and before the digits: a whole second comes before its
// fractions, and .120+00:00 before .120001+00:00. The offsets must stay in ascending order.
TEST(TimestampText, SortsByteWiseInTimeOrder) {
  using namespace std::chrono;
  sys_seconds base = sys_days{year{2026} / 12 / 31} + hours{23} + minutes{59} + seconds{59};
  std::vector<nanoseconds> offsets = {nanoseconds{0},         nanoseconds{1},    microseconds{1}, milliseconds{120},
                                      nanoseconds{120001000}, milliseconds{999}, seconds{1}};
  // Starts empty, which is less than any timestamp, so the first round needs no special case.
  std::string previous;
  for (auto offset : offsets) {
    std::string text = timestamp_text(time_point_cast<system_clock::duration>(base + offset));
    EXPECT_LT(previous, text);
    previous = text;
  }
  // The last offset is one second, which carries from 23:59:59 on 31 December into the new year
  // and drops the fraction again.
  EXPECT_EQ(previous, "2027-01-01T00:00:00+00:00");
}

TEST(PercentDecode, DecodesEscapesAndKeepsBrokenOnes) {
  EXPECT_EQ(percent_decode("ws%2D1"), "ws-1");
  // A plus stays a plus here; turning it into a space is left to parse_query_text.
  EXPECT_EQ(percent_decode("a+b%20c"), "a+b c");
  EXPECT_EQ(percent_decode("%E6%99%A8"), "晨");
  EXPECT_EQ(percent_decode("100%"), "100%");
  EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
  EXPECT_EQ(percent_decode("%ff"), "\xff");
}

TEST(QueryText, SplitsPairsLikeAFormWouldBeDecoded) {
  using Map = std::map<std::string, std::string>;
  EXPECT_EQ(parse_query_text(""), Map{});
  EXPECT_EQ(parse_query_text("port=11500&model=qwen"), (Map{{"port", "11500"}, {"model", "qwen"}}));
  EXPECT_EQ(parse_query_text("a=1&a=2"), (Map{{"a", "2"}}));
  // The raw plus becomes a space but the one from %2B survives, the empty piece between the two
  // ampersands is skipped, and "x==y" splits at its first equals sign.
  EXPECT_EQ(parse_query_text("q=a+b%2Bc&flag&&x==y"), (Map{{"q", "a b+c"}, {"flag", ""}, {"x", "=y"}}));
  // %ff is one bad byte and %E6%99 one unfinished sequence, hence two replacement characters.
  EXPECT_EQ(parse_query_text("k=%ff%E6%99"), (Map{{"k", "\uFFFD\uFFFD"}}));
}

TEST(Utf8Lossy, ReplacesEachMaximalBadSequenceOnce) {
  EXPECT_EQ(utf8_lossy("ok"), "ok");
  EXPECT_EQ(utf8_lossy("a\xE6\x99z"), "a\uFFFDz");
  // C0 can never start a sequence, so the two bytes are replaced one by one, unlike E6 99 above,
  // which is a valid beginning and counts once.
  EXPECT_EQ(utf8_lossy("\xC0\xAF"), "\uFFFD\uFFFD");
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\uFFFD\uFFFD\uFFFD");  // a surrogate is not UTF-8
  EXPECT_EQ(utf8_lossy("\xF0\x9F\x98\x80!"), "\U0001F600!");
}

}  // namespace
}  // namespace velk
