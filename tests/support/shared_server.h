#pragma once
// One real server shared by every test of a suite, for suites whose tests do
// not depend on each other's files:
//
//   class EngineRoutes : public SharedServerSuite<EngineRoutes> {};
//   TEST_F(EngineRoutes, ...) { server_->get("/api/health"); }
#include <gtest/gtest.h>

#include "tests/support/velk_server.h"

namespace velk::testing {

template <class Suite>
class SharedServerSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new ServerProcess(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static inline ServerProcess* server_ = nullptr;
};

}  // namespace velk::testing
