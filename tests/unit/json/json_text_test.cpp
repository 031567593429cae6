// The JSON module against hand-worked expectations: accepted inputs must give
// the same values as nlohmann's reference parser and the exact wire and file
// texts; refused inputs must give the exact refusal text with its position.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "server/base/json_text.h"

namespace velk {
namespace {

// Builds deeply nested inputs for the depth limit. For example, 127 copies of an opened object
// around one empty array make exactly 128 levels, the deepest that is accepted.
std::string repeat(std::string_view part, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

// One accepted text with both of its written forms. The input may have loose white space, unsorted
// or repeated keys and any number spelling; the outputs are the single form the writers give it.
struct Accepted {
  std::string input;
  std::string wire;
  std::string file;  // empty: same as wire; "skip": not checked here
};

// The cases cover what changes between reading and writing. Keys are sorted by byte, and of
// repeated keys the last value wins, so three values for k leave only [3]. Escapes that are not
// needed are written as plain characters. The number 1E2 comes back as 100.0, and
// 18446744073709551616, one more than the largest unsigned 64-bit value, comes back as a double.
TEST(JsonText, AcceptedInputsMatchReferenceValuesAndWrittenForms) {
  const std::vector<Accepted> cases = {
      {" \t\r\n{\"b\":1,\"a\":[true,false,null]} \n", R"({"a":[true,false,null],"b":1})",
       "{\n  \"a\": [\n    true,\n    false,\n    null\n  ],\n  \"b\": 1\n}"},
      // Byte-wise key order: upper case before lower case, a prefix first,
      // multi-byte UTF-8 after ASCII.
      {R"({"b":0,"é":0,"aa":0,"a":0,"B":0})", R"({"B":0,"a":0,"aa":0,"b":0,"é":0})",
       "{\n  \"B\": 0,\n  \"a\": 0,\n  \"aa\": 0,\n  \"b\": 0,\n  \"é\": 0\n}"},
      {R"({"k":1,"k":{"x":2},"j":0,"k":[3]})", R"({"j":0,"k":[3]})", "{\n  \"j\": 0,\n  \"k\": [\n    3\n  ]\n}"},
      {"[[],{},[{}],{\"e\":[]}]", "[[],{},[{}],{\"e\":[]}]",
       "[\n  [],\n  {},\n  [\n    {}\n  ],\n  {\n    \"e\": []\n  }\n]"},
      {"{}", "{}", ""},
      {"[]", "[]", ""},
      {"\"\"", "\"\"", ""},
      {R"("\"\\\/\b\f\n\r\t\u0001\u001F\u007f\u00e9\u4E2D\ud83d\ude00")",
       "\"\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\"", ""},
      {"{\"名字\":\"第一组 · 小明\"}", "{\"名字\":\"第一组 · 小明\"}", "{\n  \"名字\": \"第一组 · 小明\"\n}"},
      {"[0,-1,18446744073709551615,-9223372036854775808,1.5,-2.25,0.1,1E2,1e+2,123456789.125]",
       "[0,-1,18446744073709551615,-9223372036854775808,1.5,-2.25,0.1,100.0,100.0,123456789.125]", "skip"},
      // Past 64 bits integers become doubles.
      {"[18446744073709551616,-9223372036854775809,100000000000000000000000]",
       "[1.8446744073709552e19,-9.223372036854776e18,1e23]", "skip"},
      {"[1e21,1.5e-7,0.00001,1e-6,1e15,1e16,5e-324,1.7976931348623157e308]",
       "[1e21,1.5e-7,0.00001,1e-6,1000000000000000.0,1e16,5e-324,1.7976931348623157e308]", "skip"},
      // Too small to represent is zero, not an error.
      {"[1e-400,0e99999999999,-1e-99999999999,0.000e400]", "[0.0,0.0,-0.0,0.0]", "skip"},
      {"true", "true", ""},
      {"null", "null", ""},
      {repeat("[", 128) + repeat("]", 128), repeat("[", 128) + repeat("]", 128), "skip"},
      {repeat("{\"a\":", 127) + "[]" + repeat("}", 127), repeat("{\"a\":", 127) + "[]" + repeat("}", 127), "skip"},
  };
  for (const Accepted& c : cases) {
    // Cut to 80 bytes so that a failure in a deeply nested case does not flood the output.
    SCOPED_TRACE(c.input.substr(0, 80));
    const Outcome<Json> parsed = parse_json_text(c.input);
    // Must stop here on a refusal, since the lines below read the value. It ends the whole test,
    // so later cases are not run after such a failure.
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    // The comparison treats an integer and a double of equal value as the same, and 0 and -0.0
    // too. It therefore checks values only; the number types are checked in the next test.
    EXPECT_EQ(parsed.value(), Json::parse(c.input));
    EXPECT_EQ(to_wire_text(parsed.value()), c.wire);
    if (c.file != "skip") {
      // An empty container or a scalar has nothing to indent, so its file form is the same as its
      // wire form.
      EXPECT_EQ(to_file_text(parsed.value()), c.file.empty() ? c.wire : c.file);
    }
  }
}

TEST(JsonText, NumberRepresentationFollowsTheValue) {
  // Integers keep their integer types; "-0" is deliberately the double -0.0
  // (nlohmann would make it the integer 0 and write it as "0").
  const Json numbers = parse_json_text("[7,-7,-0,-0.0,7.0,18446744073709551616]").value();
  EXPECT_TRUE(numbers[0].is_number_unsigned());
  // An unsigned number also answers true to is_number_integer, so the second half is needed to
  // show that -7 is held as signed.
  EXPECT_TRUE(numbers[1].is_number_integer() && !numbers[1].is_number_unsigned());
  EXPECT_TRUE(numbers[2].is_number_float());
  // The sign has to be tested directly, because -0.0 compares equal to 0.0.
  EXPECT_TRUE(std::signbit(numbers[2].get<double>()));
  EXPECT_TRUE(numbers[3].is_number_float());
  EXPECT_TRUE(numbers[4].is_number_float());
  EXPECT_TRUE(numbers[5].is_number_float());
  // The written text keeps the types apart: 7 stays an integer, while 7.0 keeps its fraction and
  // so reads back as a double.
  EXPECT_EQ(to_wire_text(numbers), "[7,-7,-0.0,-0.0,7.0,1.8446744073709552e19]");
}

// One refused text and its complete message. The message is compared in full, so a change of
// wording or of position breaks the test.
struct Refused {
  std::string input;
  std::string error;
};

TEST(JsonText, RefusalsNameTheProblemAndItsPosition) {
  // An exponent too large to hold is reported at its tenth digit, wherever the digits end: column
  // 12 for 1e99999999999 and column 14 after 100e. A plain 1e400 is reported at its last digit.
  // For the nested objects, 128 openings of five bytes fill 640 columns, so the array at column
  // 641 is the 129th level.
  const std::vector<Refused> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"\n\n", "EOF while parsing a value at line 3 column 0"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"[1]]", "trailing characters at line 1 column 4"},
      {"{}\n x", "trailing characters at line 2 column 2"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"+1", "expected value at line 1 column 1"},
      {".5", "expected value at line 1 column 1"},
      {"NaN", "expected value at line 1 column 1"},
      {"[,1]", "expected value at line 1 column 2"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"[nul]", "expected ident at line 1 column 5"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1,\n", "EOF while parsing a value at line 2 column 0"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[\"a\":1]", "expected `,` or `]` at line 1 column 5"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1, ]", "trailing comma at line 1 column 5"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1,\"b\"}", "expected `:` at line 1 column 11"},
      {"{\n  \"a\": 1,\n  \"b\" 2\n}", "expected `:` at line 3 column 7"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{,}", "key must be a string at line 1 column 2"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\\", "EOF while parsing a string at line 1 column 3"},
      {"\"a\\x\"", "invalid escape at line 1 column 4"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
      {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\\ud800\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\uD83C\\uFFFF\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\\ud800", "EOF while parsing a string at line 1 column 7"},
      {"\"\\ud800\\", "EOF while parsing a string at line 1 column 8"},
      {std::string("\"a\x01\"", 4),
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {std::string("[\"\0\"]", 5),
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"line\nbreak\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      // Ill-formed UTF-8 is reported once the string is complete, at its
      // closing quote; a control character or missing quote comes first.
      {"\"\xFF\"", "invalid unicode code point at line 1 column 3"},
      {"[\"ok\",\"\xE4\xBD\"]", "invalid unicode code point at line 1 column 10"},
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 5"},
      {"\"\xC0\x80\"", "invalid unicode code point at line 1 column 4"},
      {"\"\xF4\x90\x80\x80\"", "invalid unicode code point at line 1 column 6"},
      {"{\"\xFF\":1}", "invalid unicode code point at line 1 column 4"},
      {"\"\xFF", "EOF while parsing a string at line 1 column 2"},
      {"\"\xFF\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"[-]", "invalid number at line 1 column 3"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"[1.]", "invalid number at line 1 column 4"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"1x", "trailing characters at line 1 column 2"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[-1.5e308, 2e308]", "number out of range at line 1 column 16"},
      {"1e99999999999", "number out of range at line 1 column 12"},
      {"100e777777777777777777777777777", "number out of range at line 1 column 14"},
      {"-100e777777777777777777777777777", "number out of range at line 1 column 15"},
      {"1" + std::string(309, '0'), "number out of range at line 1 column 310"},
      {"0x80", "trailing characters at line 1 column 2"},
      {"1.e1", "invalid number at line 1 column 3"},
      {repeat("[", 129), "recursion limit exceeded at line 1 column 129"},
      {repeat("{\"a\":", 128) + "[1]" + repeat("}", 128), "recursion limit exceeded at line 1 column 641"},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 80));
    const Outcome<Json> parsed = parse_json_text(c.input);
    // The message is built only when the assertion fails, which is when parsing succeeded, so
    // there is a value to print.
    ASSERT_FALSE(parsed.ok()) << to_wire_text(parsed.value());
    EXPECT_EQ(parsed.error(), c.error);
  }
}

// A value built in memory, not parsed, so it can hold what the reader would refuse: NaN,
// infinities and ill-formed UTF-8.
struct Written {
  Json value;
  std::string wire;
};

TEST(JsonText, WritersFormatDoublesAndRepairTextTheServerMadeItself) {
  // Whole doubles keep a .0, and the layout turns to an exponent between 1e-5 and 1e-6 and between
  // 16 and 17 integer digits. NaN and infinity have no JSON form and become null. Explicit lengths
  // keep the zero byte inside its string, and the literal after \xFF is split because b is a hex
  // digit and would be read as part of the escape. The bytes E0 80 give two replacement
  // characters, since 80 cannot follow E0, whereas the cut-off E4 BD gives one.
  const std::vector<Written> cases = {
      {1.0, "1.0"},
      {-2.5, "-2.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e21, "1e21"},
      {1.5e-7, "1.5e-7"},
      {123456.789, "123456.789"},
      {1e-5, "0.00001"},
      {1e-6, "1e-6"},
      {1234567890123456.0, "1234567890123456.0"},
      {12345678901234567.0, "1.2345678901234568e16"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
      {Json::number_integer_t{-5}, "-5"},
      {Json::number_integer_t{42}, "42"},
      {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
      {std::string("nul\0end\x1f\x7f", 9), "\"nul\\u0000end\\u001f\x7f\""},
      // Each maximal ill-formed part becomes one U+FFFD.
      {std::string("a\xFF"
                   "b"),
       "\"a\xEF\xBF\xBD"
       "b\""},
      {std::string("\xE4\xBD"), "\"\xEF\xBF\xBD\""},
      {std::string("\xF0\x9F\x98"
                   "x"),
       "\"\xEF\xBF\xBDx\""},
      {std::string("\xE0\x80"), "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {std::string("\xED\xA0\x80"), "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const Written& c : cases) {
    SCOPED_TRACE(c.wire);
    EXPECT_EQ(to_wire_text(c.value), c.wire);
    // Every value in the table is a scalar, so the indented form must equal the compact one.
    EXPECT_EQ(to_file_text(c.value), c.wire);
  }
  // Repair applies to keys as well as values, and works together with escaping: the quote gets its
  // backslash and the lone C3 becomes a replacement character.
  const Json repaired = Json::object({{std::string("k\xFF"), std::string("\"\xC3")}});
  EXPECT_EQ(to_wire_text(repaired), "{\"k\xEF\xBF\xBD\":\"\\\"\xEF\xBF\xBD\"}");
  EXPECT_EQ(to_file_text(repaired), "{\n  \"k\xEF\xBF\xBD\": \"\\\"\xEF\xBF\xBD\"\n}");
  // The append forms add to what the buffer already holds. They neither clear it nor put a
  // separator between two documents.
  std::string out = "prefix:";
  append_wire_text(out, Json::array({1, "x"}));
  append_file_text(out, Json::array({2}));
  EXPECT_EQ(out, "prefix:[1,\"x\"][\n  2\n]");
}

// Strings are scanned in blocks; put every kind of special byte at every
// offset around the block edges, inside short and long strings, and check
// that reading and writing agree with the reference byte for byte.
TEST(JsonText, SpecialBytesAtEveryOffsetRoundTrip) {
  // The zero byte is built by count because the literal "\0" would convert to an empty string. The
  // last three take two, three and four bytes, so at some offsets a character can lie across a
  // block edge.
  const std::vector<std::string> specials = {"\"", "\\", "\n", std::string(1, '\0'), "\x1f", "é", "中", "😀"};
  // Length 0 leaves the special text alone in the string; the longer ones leave plain runs of
  // different sizes before and after it.
  for (std::size_t length : {std::size_t{0}, std::size_t{15}, std::size_t{70}, std::size_t{200}}) {
    for (const std::string& special : specials) {
      // Runs up to and including the length, so the special text is also placed at the very end.
      // Over all lengths that is 289 positions, or 2312 round trips for the eight specials.
      for (std::size_t at = 0; at <= length; ++at) {
        std::string text(length, 'x');
        text.insert(at, special);
        const Json value = text;
        const std::string wire = to_wire_text(value);
        ASSERT_EQ(wire, value.dump()) << length << " " << at;
        const Outcome<Json> back = parse_json_text(wire);
        ASSERT_TRUE(back.ok()) << back.error();
        ASSERT_EQ(back.value(), value) << length << " " << at;
      }
    }
  }
  // A lone ill-formed byte deep inside a long string is still found.
  std::string text = "\"" + std::string(1000, 'a') + "\xFF" + std::string(1000, 'b') + "\"";
  // The opening quote is column 1, the bad byte column 1002 and the closing quote column 2003,
  // where ill-formed text is reported.
  EXPECT_EQ(parse_json_text(text).error(), "invalid unicode code point at line 1 column 2003");
  std::string control = "\"" + std::string(1000, 'a') + "\t\"";
  // A control character is reported where it stands: one quote and 1000 letters put the tab at
  // column 1002.
  EXPECT_EQ(parse_json_text(control).error(),
            "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 1002");
}

// Photo-sized strings take the large-buffer path on both sides, and text
// that needs many escapes outgrows the writer's first size estimate.
TEST(JsonText, PhotoSizedStringsAndEscapeHeavyTextRoundTrip) {
  std::string photo = "data:image/png;base64,";
  // Grows the text to 5 MiB from an alphabet of 28 characters, none of which needs an escape, so
  // it is one very long plain run.
  for (int i = 0; photo.size() < (std::size_t{5} << 20); ++i) photo.push_back("ABCDEFGHabcdefgh0123456789+/"[i % 28]);
  // Puts a quote, a two-byte character and a line break after the long run, so a scan that stops
  // short of the end would be noticed.
  photo += "\"é\n";
  // Each of these bytes is written as a six-byte escape, so 300000 bytes grow to 1800000 in the
  // output.
  const std::string escapes(300000, '\x01');
  const Json doc = {{"photo", photo}, {"escapes", escapes}, {"list", Json::array({photo, 1})}};
  for (const std::string& text : {to_wire_text(doc), to_file_text(doc)}) {
    const Outcome<Json> back = parse_json_text(text);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back.value(), doc);
  }
  // The round trip above would still pass if the reader and the writer shared a mistake; comparing
  // the bytes with the library's own output rules that out.
  EXPECT_EQ(to_wire_text(doc), doc.dump());
  EXPECT_EQ(to_file_text(doc), doc.dump(2));
}

}  // namespace
}  // namespace velk
