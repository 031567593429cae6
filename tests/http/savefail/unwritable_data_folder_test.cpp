// The list route on a data folder that cannot be written answers the reason,
// as a failed save does, instead of a new workshop that is stored nowhere.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/small_disk.h"
#include "tests/support/velk_server.h"

namespace velk::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kReadOnly = R"x({"error":"Read-only file system (os error 30)"})x";

class UnwritableDataFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!disk_.mounted()) GTEST_SKIP() << disk_.why_not();
  }

  TempDir folder_;
  const fs::path data_ = folder_.path() / "data";
  SmallDisk disk_{data_, "ro,size=64k"};
  InProcessServer server_{[this](AppState& s) { s.data_dir = data_; }};
};

TEST_F(UnwritableDataFolder, ListAndDeleteAnswerTheReason) {
  for (int call = 0; call < 2; ++call) {
    HttpResponse listed = server_.get("/api/workshops");
    EXPECT_EQ(listed.status, 500u);
    EXPECT_EQ(listed.body, kReadOnly);
  }
  HttpResponse deleted = server_.request({"DELETE", "/api/workshops/ws-00000000", {}, ""});
  EXPECT_EQ(deleted.status, 500u);
  EXPECT_EQ(deleted.body, kReadOnly);
  EXPECT_TRUE(fs::is_empty(data_));
}

}  // namespace
}  // namespace velk::testing
