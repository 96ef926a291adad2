// One headless device against brindle-server (a process of its own): first the start-up chain
// of a fresh device to its start screen, then whole matches in a row with the AI switch,
// restarting between them as the game does.
//
//   bench_device [--matches N] [--speed K] [--cpu C]
//
// Prints the start-up's frames and milliseconds beside one configuration round trip, the
// matches per minute of the device's CPU, and, for every frame of the first match: the device's CPU
// time per frame on its one core (the whole frame but drawing: physics, input, the match, the
// channel polling), p50, p99 and the largest, and each as a share of the 16.7 ms frame budget;
// beside them the same figures for idle frames of the same scene between matches, measured in the
// same run, as the baseline. Then the resident memory after every match, its peak, and the growth
// after the first match, with the heap in use beside it (what the program holds, without the
// allocator's free pages).

#include <malloc.h>
#include <sched.h>

#include <time.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "device/back_end.h"
#include "device/device_session.h"
#include "net/network_config.h"
#include "net/network_manager.h"
#include "platform/preferences.h"
#include "scene/device_scene.h"
#include "shell/game_controller.h"
#include "ui/main_ui_controller.h"

namespace {

using brindle::testing::BackEnd;
using brindle::testing::DeviceSession;

struct Spread {
  double p50, p99, most;
};

Spread SpreadOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  auto at = [&](double q) { return values[static_cast<size_t>(q * (values.size() - 1))]; };
  return {at(0.5), at(0.99), values.back()};
}

// "VmRSS" or "VmHWM" of this process, in KiB.
long StatusKiB(const std::string& key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(key + ":")) return std::atol(line.c_str() + key.size() + 1);
  }
  return -1;
}

void PrintSpread(const char* what, const Spread& s, size_t frames) {
  constexpr double kBudget = 1.0 / 60;
  std::printf("%-28s %7zu frames  p50 %7.3f ms (%5.2f%%)  p99 %7.3f ms (%5.2f%%)  max %7.3f ms\n",
              what, frames, s.p50 * 1e3, 100 * s.p50 / kBudget, s.p99 * 1e3, 100 * s.p99 / kBudget,
              s.most * 1e3);
}

double ProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct Wait {
  int frames;
  double milliseconds;
};

// Frames of 1/60 s run back to back until `done`: how many, and how long in real time.
Wait FramesUntil(brindle::Scene& scene, const std::function<bool()>& done) {
  const auto began = std::chrono::steady_clock::now();
  int frames = 0;
  while (!done() && frames < 100000) {
    scene.Frame(1.0f / 60);
    ++frames;
  }
  return {
      frames,
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count()};
}

// The start-up chain of a fresh device to its start screen, beside one configuration round trip
// of the same client as the baseline; the median of five.
void MeasureStartUp(const std::string& apiHost) {
  using namespace brindle;
  std::vector<Wait> startUps, configs;
  for (int i = 0; i < 5; ++i) {
    NetworkConfig::SetApiHostName(apiHost);
    {
      MemoryPreferences prefs;
      Scene scene(prefs);
      BuildDeviceScene(scene, *LoadSceneData());
      startUps.push_back(FramesUntil(scene, [&] {
        return scene.Main<MainUiController>()->GetGameState() == GameState::StartScreen;
      }));
    }
    {
      MemoryPreferences prefs;
      Scene scene(prefs);
      BuildDeviceScene(scene, *LoadSceneData());
      scene.Main<GameController>()->SetEnabled(false);
      bool got = false;
      scene.Main<NetworkManager>()->GetConfigRequest([&] { got = true; });
      configs.push_back(FramesUntil(scene, [&] { return got; }));
    }
  }
  auto median = [](std::vector<Wait> w) {
    std::sort(w.begin(), w.end(),
              [](const Wait& a, const Wait& b) { return a.milliseconds < b.milliseconds; });
    return w[w.size() / 2];
  };
  const Wait s = median(startUps), c = median(configs);
  std::printf(
      "start-up to the start screen: %d frames, %.1f ms; one getconfig round trip "
      "(baseline): %d frames, %.1f ms; ratio %.1f\n",
      s.frames, s.milliseconds, c.frames, c.milliseconds, s.milliseconds / c.milliseconds);
}

}  // namespace

int main(int argc, char** argv) {
  int matches = 20;
  float speed = 20;
  int cpu = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--matches") matches = std::atoi(argv[i + 1]);
    if (arg == "--speed") speed = std::strtof(argv[i + 1], nullptr);
    if (arg == "--cpu") cpu = std::atoi(argv[i + 1]);
  }
  // The server starts first, so it is not pinned with the device.
  BackEnd server(BRINDLE_SERVER_PROGRAM, {"--ai-pause", "0", "--threads", "1"});
  if (server.ApiHost().empty()) {
    std::fprintf(stderr, "brindle-server did not start\n");
    return 1;
  }
  MeasureStartUp(server.ApiHost());
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  if (sched_setaffinity(0, sizeof one, &one) != 0) std::perror("sched_setaffinity");

  DeviceSession device({.apiHost = server.ApiHost(), .seed = 7, .requestAi = true, .speed = speed});
  std::vector<double> matchFrames;
  std::vector<double> idleFrames;
  std::vector<long> rss;
  std::vector<long> heap;  // bytes the program holds, apart from what the allocator keeps
  const double cpuBefore = ProcessCpuSeconds();
  double idleCpu = 0;
  for (int m = 0; m < matches; ++m) {
    device.MeasureFrames(m == 0 ? &matchFrames : nullptr);
    if (!device.PlayMatch(std::chrono::seconds(600))) {
      std::fprintf(stderr, "match %d did not end\n", m + 1);
      return 1;
    }
    rss.push_back(StatusKiB("VmRSS"));
    heap.push_back(static_cast<long>(mallinfo2().uordblks / 1024));
    if (m == 0) {
      // The baseline: the same scene with no match, for as many frames.
      device.MeasureFrames(&idleFrames);
      const double idleBegan = ProcessCpuSeconds();
      device.Idle(static_cast<int>(matchFrames.size()));
      idleCpu = ProcessCpuSeconds() - idleBegan;
    }
  }
  const double matchCpu = ProcessCpuSeconds() - cpuBefore - idleCpu;
  std::printf("%d matches at speed %.0f: %.2f s of the device's CPU, %.1f matches per CPU minute\n",
              matches, speed, matchCpu, matches * 60 / matchCpu);
  std::printf("device CPU per frame on one core (budget 16.7 ms = 100%%), match 1 of %d:\n",
              matches);
  PrintSpread("  whole match against the AI", SpreadOf(matchFrames), matchFrames.size());
  PrintSpread("  idle scene (baseline)", SpreadOf(idleFrames), idleFrames.size());
  const Spread match = SpreadOf(matchFrames);
  const Spread idle = SpreadOf(idleFrames);
  std::printf("  ratio match/idle: p50 %.2f, p99 %.2f\n", match.p50 / idle.p50,
              match.p99 / idle.p99);
  std::printf("resident memory after each match (KiB):");
  for (long kib : rss) std::printf(" %ld", kib);
  std::printf("\nheap in use after each match (KiB):");
  for (long kib : heap) std::printf(" %ld", kib);
  std::printf(
      "\npeak %ld KiB; after match 1 %ld KiB, after match %d %ld KiB: growth %+ld KiB "
      "(ratio %.3f)\n",
      StatusKiB("VmHWM"), rss.front(), matches, rss.back(), rss.back() - rss.front(),
      static_cast<double>(rss.back()) / static_cast<double>(rss.front()));
  return 0;
}
