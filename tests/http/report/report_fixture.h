#pragma once
// A running server holding one workshop file written by the test, so each test
// can shape the stored document exactly as it needs and compare the file
// before and after a request.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "server/base/json_text.h"
#include "tests/support/velk_server.h"

namespace velk::testing {

inline constexpr const char* kWorkshopId = "ws-0a1b2c3d";

inline std::string report_fixture_text(const std::string& name) {
  return read_text_file(std::filesystem::path(VELK_SOURCE_DIR) / "tests/fixtures/report" / name);
}

// Every step confirmed, every field filled, facts "2.1" and "4.6" recorded.
inline Json confirmed_workshop() {
  Outcome<Json> doc = parse_json_text(report_fixture_text("confirmed_workshop.json"));
  EXPECT_TRUE(doc.ok());
  return doc.ok() ? doc.value() : Json::object();
}

class StoredWorkshopTest : public ::testing::Test {
 protected:
  std::filesystem::path workshop_file() const { return server_.data_dir() / (std::string(kWorkshopId) + ".json"); }
  std::filesystem::path output_folder() const { return server_.output_dir() / kWorkshopId; }

  void store(const Json& doc) const { write_text_file(workshop_file(), to_file_text(doc)); }
  std::string stored_text() const { return read_text_file(workshop_file()); }
  Json stored() const {
    Outcome<Json> doc = parse_json_text(stored_text());
    return doc.ok() ? doc.value() : Json();
  }

  std::string workshop_path(const std::string& rest) const {
    return std::string("/api/workshops/") + kWorkshopId + rest;
  }

  ServerProcess server_;
};

}  // namespace velk::testing
