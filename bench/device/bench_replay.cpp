// The replay on the device against brindle-server (a process of its own): one whole match
// against the AI, then WATCH AGAIN at 1x, 2x and 4x, each played to its end.
//
//   bench_replay [--turns N] [--cpu C]
//
// Prints, for each speed, the time from the press to the first turn on the pitch (the history's
// lookup and the match's fetch) and the device's CPU per frame while the replay plays (p50, p99,
// the largest, which holds an AI shot's power search), each beside the same figures for the
// frames of the live match, measured in the same run, as the baseline.

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "device/back_end.h"
#include "device/device_session.h"
#include "ui/replay_viewer.h"

namespace {

struct Spread {
  double p50, p99, most;
};

Spread SpreadOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  auto at = [&](double q) { return values[static_cast<size_t>(q * (values.size() - 1))]; };
  return {at(0.5), at(0.99), values.back()};
}

void Print(const char* what, const Spread& s, const Spread& live, size_t frames) {
  std::printf("%-22s %6zu frames  p50 %6.3f ms (%5.2fx)  p99 %6.3f ms (%5.2fx)  max %7.3f ms\n",
              what, frames, s.p50 * 1e3, s.p50 / live.p50, s.p99 * 1e3, s.p99 / live.p99,
              s.most * 1e3);
}

}  // namespace

int main(int argc, char** argv) {
  std::string turns = "40";
  int cpu = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--turns") turns = argv[i + 1];
    if (arg == "--cpu") cpu = std::atoi(argv[i + 1]);
  }
  // The server starts first, so it is not pinned with the device.
  brindle::testing::BackEnd server(
      BRINDLE_SERVER_PROGRAM,
      {"--ai-wait", "0", "--ai-pause", "0", "--turn-limit", turns, "--threads", "1"});
  if (server.ApiHost().empty()) {
    std::fprintf(stderr, "brindle-server did not start\n");
    return 1;
  }
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  if (sched_setaffinity(0, sizeof one, &one) != 0) std::perror("sched_setaffinity");

  brindle::testing::DeviceSession device(
      {.apiHost = server.ApiHost(), .seed = 7, .speed = 40, .keepEndScreen = true});
  std::vector<double> liveFrames;
  device.MeasureFrames(&liveFrames);
  if (!device.PlayMatch(std::chrono::seconds(600))) {
    std::fprintf(stderr, "the match did not end\n");
    return 1;
  }
  device.MeasureFrames(nullptr);
  const Spread live = SpreadOf(liveFrames);
  brindle::ReplayViewer& viewer = *device.GetScene().Main<brindle::ReplayViewer>();
  std::printf("device CPU per frame on one core; ratios against the live match's frames\n");
  std::printf("%-22s %6zu frames  p50 %6.3f ms           p99 %6.3f ms           max %7.3f ms\n",
              "live match (baseline)", liveFrames.size(), live.p50 * 1e3, live.p99 * 1e3,
              live.most * 1e3);
  for (const float speed : brindle::ReplayViewer::kSpeeds) {
    while (viewer.Speed() != speed) viewer.CycleSpeed();
    const auto pressed = std::chrono::steady_clock::now();
    viewer.WatchMatchAgain();
    while (viewer.Fetching() && !viewer.Playing()) device.Idle(1);
    if (!viewer.Playing()) {
      std::fprintf(stderr, "no replay began\n");
      return 1;
    }
    const double lookup =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - pressed)
            .count();
    std::vector<double> frames;
    device.MeasureFrames(&frames);
    while (!viewer.Finished()) device.Idle(1);
    device.MeasureFrames(nullptr);
    size_t agreeing = 0;
    for (const brindle::ReplayedTurn& turn : viewer.Playback()->Played()) agreeing += turn.Agrees();
    const std::string what = "replay at " + std::to_string(int(speed)) + "x";
    Print(what.c_str(), SpreadOf(frames), live, frames.size());
    std::printf("%-22s press to the pitch %.1f ms; %zu of %zu turns agree\n", "", lookup, agreeing,
                viewer.Playback()->TurnCount());
    viewer.Back();
    device.Idle(2);
  }
  return 0;
}
