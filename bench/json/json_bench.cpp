// Times the server's JSON reader and writers against a plain nlohmann
// parse/dump of the same documents: a workshop with five 8 MB photo data URLs
// (about 42 MB) and a small workshop of about 20 KB. Prints the median of
// several runs of each.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "server/base/json_text.h"

using velk::Json;

namespace {

// The length counts base64 characters, not decoded bytes. A fixed seed gives the same text on
// every run, so timings of separate runs cover identical input.
std::string base64_noise(std::size_t length, unsigned seed) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::mt19937 random(seed);
  std::string out(length, 'A');
  for (char& c : out) c = alphabet[random() % 64];
  return out;
}

Json small_step(int index) {
  Json step = Json::object();
  step["confirmed"] = index % 2 == 0;
  // The index becomes the last digit of the minute, so it has to stay between 0 and 9; the six
  // steps give 09:10 to 09:15.
  step["enteredAt"] = "2025-03-01T09:1" + std::to_string(index) + ":00.123+00:00";
  Json fields = Json::object();
  fields["访谈对象"] = "社区里的独居老人，每天早上在公园散步";
  fields["核心问题"] = "如何让老人在家中也能方便地联系到家人和邻居？";
  fields["note"] = "Line one\nLine two with \"quotes\" and a tab\t.";
  step["fields"] = fields;
  Json messages = Json::array();
  for (int m = 0; m < 10; ++m) {
    messages.push_back(
        {{"role", m % 2 == 0 ? "user" : "assistant"},
         {"content", "第" + std::to_string(m) +
                         "条消息：我们小组讨论了用户的需求，发现大家最关心的是安全和陪伴，还有日常生活中的小困难。"},
         {"at", "2025-03-01T09:20:0" + std::to_string(m) + "+00:00"},
         {"score", 0.5 + m}});
  }
  step["messages"] = messages;
  step["artifacts"] = Json::array({nullptr, nullptr, {{"title", "用户画像"}, {"html", "<div class=\"card\">…</div>"}}});
  return step;
}

Json small_workshop() {
  Json doc = Json::object();
  doc["id"] = "ws-1741234567890-abcd";
  doc["teamName"] = "第一组";
  doc["members"] = Json::array({"小明", "小红", "小刚", "小丽"});
  doc["title"] = "为社区老人设计的陪伴服务";
  doc["createdAt"] = "2025-03-01T09:00:00+00:00";
  doc["updatedAt"] = "2025-03-01T10:30:00.123456+00:00";
  doc["engine"] = {{"port", 11434}, {"model", "qwen3.5:4b"}};
  Json steps = Json::array();
  for (int i = 0; i < 6; ++i) steps.push_back(small_step(i));
  doc["steps"] = steps;
  doc["report"] = {{"markdown", nullptr}, {"confirmed", false}, {"facts", Json::object()}};
  return doc;
}

Json large_workshop() {
  Json doc = small_workshop();
  for (int i = 0; i < 5; ++i) {
    // The prefix "data:image/jpeg;base64," is 23 characters long, so each data URL comes to
    // exactly 8 * 1024 * 1024 = 8,388,608 characters. The photo's index is the seed, which makes
    // the five texts differ.
    Json photo = {{"name", "whiteboard-" + std::to_string(i) + ".jpg"},
                  {"dataUrl", "data:image/jpeg;base64," + base64_noise(8 * 1024 * 1024 - 23, i)},
                  {"uploadedAt", "2025-03-01T09:30:00+00:00"}};
    // No step has boardPhotos yet: operator[] adds it as null and push_back turns the null into an
    // array. Photos 0 to 4 land in steps 0 to 4, one each, and the sixth step gets none.
    doc["steps"][i % 6]["boardPhotos"].push_back(photo);
  }
  return doc;
}

// Needs at least one run, since an empty list has no middle element. Seven runs pick index 3, the
// fourth smallest; an even count picks the upper of the two middle values.
double median_ms(const std::function<void()>& run, int runs) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    run();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void report(const char* what, double ours, double plain, std::size_t bytes) {
  // Times arrive in milliseconds and a MB is 1e6 bytes: 42,000,000 bytes in 100 ms print as 420
  // MB/s. The last column is plain / ours, so above 1 means the server's code is faster.
  std::printf("  %-22s ours %9.3f ms (%7.0f MB/s)   nlohmann %9.3f ms (%6.0f MB/s)   x%.1f\n", what, ours,
              bytes / 1e6 / (ours / 1e3), plain, bytes / 1e6 / (plain / 1e3), plain / ours);
}

void bench(const char* name, const Json& doc, int runs, int repeat) {
  const std::string file = velk::to_file_text(doc);
  const std::string wire = velk::to_wire_text(doc);
  // A difference only prints a note and the timing goes on, as the two sides may then be producing
  // different amounts of text.
  if (file != doc.dump(2) || wire != doc.dump()) std::printf("  (note: texts differ from nlohmann's dump)\n");
  std::printf("%s: file form %zu bytes, wire form %zu bytes, median of %d runs (x%d per run)\n", name, file.size(),
              wire.size(), runs, repeat);
  // Adding up every result's size and testing the sum at the end keeps the results in use, so the
  // optimizer can't drop the timed work.
  std::size_t sink = 0;
  // Wraps one operation into a run of `repeat` calls; dividing the median by `repeat` gives the
  // time of one call. `f` is captured by value because the returned lambda outlives this
  // parameter.
  auto times = [&](auto f) {
    return [&, f] {
      for (int r = 0; r < repeat; ++r) f();
    };
  };
  // The parsed document is a temporary inside the timed lambda, so freeing it counts towards the
  // time on both sides.
  double ours = median_ms(times([&] { sink += velk::parse_json_text(file).value().size(); }), runs) / repeat;
  double plain = median_ms(times([&] { sink += Json::parse(file).size(); }), runs) / repeat;
  report("parse file form", ours, plain, file.size());
  ours = median_ms(times([&] { sink += velk::to_file_text(doc).size(); }), runs) / repeat;
  plain = median_ms(times([&] { sink += doc.dump(2).size(); }), runs) / repeat;
  report("write file form", ours, plain, file.size());
  ours = median_ms(times([&] { sink += velk::to_wire_text(doc).size(); }), runs) / repeat;
  plain = median_ms(times([&] { sink += doc.dump().size(); }), runs) / repeat;
  report("write wire form", ours, plain, wire.size());
  ours =
      median_ms(times([&] { sink += velk::to_wire_text(velk::parse_json_text(file).value()).size(); }), runs) / repeat;
  plain = median_ms(times([&] { sink += Json::parse(file).dump().size(); }), runs) / repeat;
  report("parse + write wire", ours, plain, file.size());
  if (sink == 42) std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  // Text that isn't a number reads as 0 and is raised to 5, like any smaller count.
  const int runs = argc > 1 ? std::max(5, std::atoi(argv[1])) : 7;
  bench("20 KB workshop", small_workshop(), runs, 200);
  bench("42 MB workshop (five 8 MB data URLs)", large_workshop(), runs, 1);
  return 0;
}
