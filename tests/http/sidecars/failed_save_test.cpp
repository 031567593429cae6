// The voice turn and the prototype picture answer a failed save with 500 and
// the save's own error, keep the file as it was and export nothing.
#include <gtest/gtest.h>

#include "tests/http/sidecars/sidecar_server.h"

namespace velk::testing {
namespace {

namespace fs = std::filesystem;

class EngineRoutesFailedSave : public SidecarServerSuite {};

TEST_F(EngineRoutesFailedSave, IsReportedAndNothingIsKeptOrExported) {
  const std::string id = "ws-engines-nosave";
  put_workshop(id);
  const std::string before = read_text_file(stored_path(id));
  // Root ignores permissions, so the write itself must fail: the temporary
  // file's name is taken by a folder.
  fs::create_directories(server_->data_dir() / (id + ".json.tmp"));
  const std::size_t spoken = voice_->requests("duplex").size();
  const std::size_t drawn = image_->requests("generate").size();

  const std::pair<std::string, Json> requests[] = {
      {"/steps/2/voice-duplex", Json{{"voicePort", voice_port_}, {"audioBase64", "QQ=="}}},
      {"/steps/4/generate-image", Json{{"imagePort", image_port_}}},
  };
  for (const auto& [path, body] : requests) {
    SCOPED_TRACE(path);
    auto reply = server_->json("POST", "/api/workshops/" + id + path, body);
    EXPECT_EQ(reply.status, 500u) << reply.body;
    EXPECT_EQ(reply.header("content-type"), "application/json");
    EXPECT_EQ(reply.body, R"x({"error":"Is a directory (os error 21)"})x");
    EXPECT_EQ(read_text_file(stored_path(id)), before);
    EXPECT_FALSE(fs::exists(server_->output_dir() / id));
  }
  // Both engines were asked: the failure is the save's alone.
  EXPECT_EQ(voice_->requests("duplex").size(), spoken + 1);
  EXPECT_EQ(image_->requests("generate").size(), drawn + 1);
}

}  // namespace
}  // namespace velk::testing
