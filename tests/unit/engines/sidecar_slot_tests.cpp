/*
 * Tests the start sequence behind the sidecar engines without real processes. start_and_wait
 * probes first, then asks for the command, then takes the slot's lock, spawns if needed and polls
 * until the engine answers or the polls run out. ScriptedEngine supplies these steps as callbacks
 * and counts the calls, so the tests can tell how far a start got.
 */
#include "server/engines/sidecar_slot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace velk {
namespace {

// A plan whose probe answers "ok" from the `up_after`-th call on and whose
// spawn only counts; no process is started.
struct ScriptedEngine {
  // More probes than a test here makes, so the engine stays down unless a test lowers it.
  int up_after = 1000;
  std::atomic<int> probes{0};
  std::atomic<int> commands{0};
  std::atomic<int> spawns{0};

  // The callbacks keep a pointer to this object, so it must outlive the plan. Plans made from one
  // engine share its counters.
  SidecarStartPlan plan(std::uint16_t port, int polls = 3) {
    SidecarStartPlan p;
    p.port = port;
    p.probe = [this] {
      const int n = ++probes;
      return Json{{"ok", n >= up_after}, {"probe", n}};
    };
    p.command = [this] {
      ++commands;
      ProcessSpec spec;
      spec.program = "/bin/true";
      return Outcome<ProcessSpec>::success(spec);
    };
    p.polls = polls;
    p.pause_before_poll = std::chrono::milliseconds(1);
    p.lock_error = "锁异常";
    p.start_error_prefix = "启动失败：";
    p.timeout_error = "等待超时";
    // The pids are invented, counting up from 1000001, so the held pid tells which spawn filled
    // the slot.
    p.spawn = [this](const ProcessSpec&) { return Outcome<pid_t>::success(1000000 + ++spawns); };
    return p;
  }
};

TEST(SidecarSlot, AnsweringEngineStartsNothing) {
  SidecarSlot slot;
  ScriptedEngine engine;
  engine.up_after = 1;
  auto status = start_and_wait(slot, engine.plan(8090));
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status.value().at("probe"), 1);
  // An engine that answers the first probe ends the start before the command is even built.
  EXPECT_EQ(engine.commands, 0);
  EXPECT_EQ(engine.spawns, 0);
  EXPECT_FALSE(slot.held());
}

TEST(SidecarSlot, MissingProgramIsReportedBeforeTheSlotIsTouched) {
  SidecarSlot slot;
  ScriptedEngine engine;
  SidecarStartPlan plan = engine.plan(8090);
  plan.command = [] { return Outcome<ProcessSpec>::failure("缺少启动脚本"); };
  EXPECT_EQ(start_and_wait(slot, plan).error(), "缺少启动脚本");
  EXPECT_EQ(engine.spawns, 0);
}

TEST(SidecarSlot, PollsAfterEachPauseUntilTheEngineAnswers) {
  SidecarSlot slot;
  ScriptedEngine engine;
  // With up_after at 3, probe 1 fails, the spawn follows, poll 1 is probe 2 and fails, and poll 2
  // is probe 3 and succeeds. Three of the five polls stay unused.
  engine.up_after = 3;  // the first probe and the first poll fail
  auto status = start_and_wait(slot, engine.plan(8090, 5));
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status.value().at("probe"), 3);
  EXPECT_EQ(engine.spawns, 1);
  ASSERT_TRUE(slot.held());
  EXPECT_EQ(slot.held()->port, 8090);
  EXPECT_EQ(slot.held()->pid, 1000001);
}

TEST(SidecarSlot, TimeoutKeepsTheChildAndTheSamePortReusesIt) {
  SidecarSlot slot;
  ScriptedEngine engine;
  EXPECT_EQ(start_and_wait(slot, engine.plan(8090, 4)).error(), "等待超时");
  // One probe before the start plus four polls. The second call probes and polls again but finds
  // the child held for port 8090, so the spawn count stays at 1.
  EXPECT_EQ(engine.probes, 1 + 4);
  EXPECT_EQ(start_and_wait(slot, engine.plan(8090, 4)).error(), "等待超时");
  EXPECT_EQ(engine.spawns, 1);
  ASSERT_TRUE(slot.held());
  EXPECT_EQ(slot.held()->pid, 1000001);
}

TEST(SidecarSlot, StartFailureLeavesTheSlotEmpty) {
  SidecarSlot slot;
  ScriptedEngine engine;
  SidecarStartPlan plan = engine.plan(8090);
  plan.spawn = [](const ProcessSpec&) { return Outcome<pid_t>::failure("Permission denied (os error 13)"); };
  EXPECT_EQ(start_and_wait(slot, plan).error(), "启动失败：Permission denied (os error 13)");
  EXPECT_FALSE(slot.held());
  EXPECT_EQ(engine.probes, 1);  // no polls after a failed start
}

TEST(SidecarSlot, FaultWhileHoldingTheLockBreaksIt) {
  SidecarSlot slot;
  ScriptedEngine engine;
  SidecarStartPlan plan = engine.plan(8090);
  // Throws from inside the locked section. The exception reaches the caller, and the slot stays
  // unusable for later starts.
  plan.spawn = [](const ProcessSpec&) -> Outcome<pid_t> { throw std::runtime_error("fault"); };
  EXPECT_THROW(start_and_wait(slot, plan), std::runtime_error);
  EXPECT_EQ(start_and_wait(slot, engine.plan(8090)).error(), "锁异常");
  // The second plan has a working spawn, so a count of zero shows that the broken lock stopped it.
  EXPECT_EQ(engine.spawns, 0);

  // The broken lock is answered only after the probe and the program check.
  engine.up_after = 1;
  EXPECT_TRUE(start_and_wait(slot, engine.plan(8090)).ok());
}

}  // namespace
}  // namespace velk
