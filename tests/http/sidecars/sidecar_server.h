#pragma once
// One real server for a suite, with the fake image and voice engine scripts
// under its resource root, both started through the server's own start
// routes. Each test writes its own workshop and steers the engines through
// their control files; the engines are killed when the suite ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "server/base/json_text.h"
#include "tests/fakes/fake_sidecar_engine.h"
#include "tests/support/velk_server.h"

namespace velk::testing {

class SidecarServerSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ServerProcess::Options options;
    options.env["VELK_SPEECH_RUNTIME"] = std::nullopt;
    server_ = new ServerProcess(options);
    image_ = new fakes::FakeSidecarScript(server_->root(), fakes::FakeSidecarScript::Engine::image);
    voice_ = new fakes::FakeSidecarScript(server_->root(), fakes::FakeSidecarScript::Engine::voice);
    image_port_ = free_port();
    voice_port_ = free_port();
    while (voice_port_ == image_port_) voice_port_ = free_port();
    const auto image = server_->json("POST", "/api/image/start", Json{{"port", image_port_}});
    const auto voice = server_->json("POST", "/api/voice/start", Json{{"port", voice_port_}});
    ASSERT_EQ(image.status, 200u) << image.body;
    ASSERT_EQ(voice.status, 200u) << voice.body;
  }
  static void TearDownTestSuite() {
    delete image_;  // kills the engines
    delete voice_;
    delete server_;
    image_ = voice_ = nullptr;
    server_ = nullptr;
  }

  void TearDown() override {
    for (auto* engine : {image_, voice_}) {
      for (const char* name : {"generate", "duplex"}) {
        for (const char* suffix : {".reply", ".status", ".mode", ".release"})
          engine->remove(std::string(name) + suffix);
      }
    }
  }

  // The workshop of the fixture (every step confirmed) stored under `id`,
  // changed by `edit` first.
  static Json put_workshop(const std::string& id, const std::function<void(Json&)>& edit = {}) {
    Json doc = parse_json_text(read_text_file(std::filesystem::path(VELK_SOURCE_DIR) /
                                              "tests/fixtures/report/confirmed_workshop.json"))
                   .value();
    doc["id"] = id;
    if (edit) edit(doc);
    write_text_file(stored_path(id), to_file_text(doc));
    return doc;
  }
  static std::filesystem::path stored_path(const std::string& id) { return server_->data_dir() / (id + ".json"); }
  static Json stored(const std::string& id) { return parse_json_text(read_text_file(stored_path(id))).value(); }

  static inline ServerProcess* server_ = nullptr;
  static inline fakes::FakeSidecarScript* image_ = nullptr;
  static inline fakes::FakeSidecarScript* voice_ = nullptr;
  static inline std::uint16_t image_port_ = 0;
  static inline std::uint16_t voice_port_ = 0;
};

}  // namespace velk::testing
