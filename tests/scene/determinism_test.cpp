// The same scene, seed and shot give bit-identical bodies: twice in one process, in two
// processes, and against a pinned hash, because devices and the server's AI must agree.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "scripted_shot.h"
#include "sim/pitch_simulation.h"
#include "wire/shot_receipt.h"

namespace brindle {
namespace {

std::vector<uint64_t> StepHashes(int steps) {
  auto sim = MakeScriptedShot();
  std::vector<uint64_t> hashes;
  for (int i = 0; i < steps; ++i) {
    sim->Step();
    hashes.push_back(sim->StateHash());
  }
  return hashes;
}

TEST(Determinism, TwoRunsInOneProcessAgreeOnEveryStep) {
  const auto first = StepHashes(1000);
  const auto second = StepHashes(1000);
  ASSERT_EQ(first.size(), 1000u);
  EXPECT_EQ(first, second);
  EXPECT_NE(first.front(), first.back());  // the bodies did move
}

std::string RunProbe() {
  const char* probe = std::getenv("BRINDLE_DETERMINISM_PROBE");
  if (!probe) return {};
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(probe, "r"), pclose);
  if (!pipe) return {};
  std::array<char, 128> buffer{};
  std::string out;
  while (fgets(buffer.data(), buffer.size(), pipe.get())) out += buffer.data();
  return out;
}

TEST(Determinism, TwoProcessesAgreeWithThisOne) {
  char expected[32];
  std::snprintf(expected, sizeof expected, "%016llx\n",
                static_cast<unsigned long long>(StepHashes(1000).back()));
  const std::string a = RunProbe();
  const std::string b = RunProbe();
  ASSERT_FALSE(a.empty()) << "the probe did not run";
  EXPECT_EQ(a, expected);
  EXPECT_EQ(b, expected);
}

TEST(Determinism, TheScriptedShotEndsInThePinnedState) {
  auto sim = MakeScriptedShot();
  const int steps = sim->RunUntilRest();
  EXPECT_LT(steps, 3000) << "the shot never came to rest";
  // Changing the motion model, the scene data or the physics settings changes this on purpose:
  // pin the new value only together with such a change.
  EXPECT_EQ(sim->StateHash(), kScriptedShotRestHash) << std::hex << sim->StateHash();
}

// The turn receipts name the physics they were played with: pinning a new rest state is a new
// physics, and the receipts' version must follow it.
TEST(Determinism, TheReceiptsPhysicsVersionIsThePinnedRestState) {
  char pinned[17];
  std::snprintf(pinned, sizeof pinned, "%016llx",
                static_cast<unsigned long long>(kScriptedShotRestHash));
  EXPECT_EQ(kPhysicsVersion, pinned);
}

// Each pitch finds its own main components (the ball, the watch, the drag tables): another
// pitch made and destroyed beside it, or pitches shooting on other threads at the same time,
// leave its shot where a lone pitch's ends.
TEST(PitchesSideBySide, DestroyingAnotherPitchLeavesThisOneWorking) {
  auto a = MakeScriptedShot();
  ASSERT_TRUE(a);
  {
    auto b = MakeScriptedShot();
    ASSERT_TRUE(b);
    b->RunUntilRest();
  }
  EXPECT_LT(a->RunUntilRest(), 3000);
  EXPECT_EQ(a->StateHash(), kScriptedShotRestHash) << std::hex << a->StateHash();
}

TEST(PitchesSideBySide, EightPitchesOnEightThreadsEachReachTheLoneRest) {
  auto lone = MakeScriptedShot();
  ASSERT_TRUE(lone);
  lone->RunUntilRest();
  const uint64_t expected = lone->StateHash();

  constexpr int kThreads = 8;
  std::vector<uint64_t> hashes(kThreads, 0);
  std::vector<int> steps(kThreads, 0);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&hashes, &steps, i] {
        auto sim = MakeScriptedShot();
        if (!sim) return;
        steps[i] = sim->RunUntilRest();
        hashes[i] = sim->StateHash();
      });
    }
  }
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_GT(steps[i], 0) << "thread " << i;
    EXPECT_EQ(hashes[i], expected) << "thread " << i;
  }
}

}  // namespace
}  // namespace brindle
