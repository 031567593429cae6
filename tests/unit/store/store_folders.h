#pragma once
// A fresh data folder (and an output folder beside it) for each store test.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "tests/support/velk_server.h"

namespace velk {

class StoreFolders : public ::testing::Test {
 protected:
  std::filesystem::path data() const { return dir_.path() / "data"; }
  std::filesystem::path output() const { return dir_.path() / "output"; }
  void SetUp() override { std::filesystem::create_directories(data()); }
  void put(const std::string& name, std::string_view text) const { testing::write_text_file(data() / name, text); }
  testing::TempDir dir_;
};

}  // namespace velk
