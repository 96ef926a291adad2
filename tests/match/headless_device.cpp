// One headless device against a running back-end, for the tests that need devices in processes
// of their own (every device scene keeps its main components in process-wide slots):
//
//   headless_device --api-host 127.0.0.1:PORT [--seed N] [--ai] [--speed K] [--matches N]
//
// Prints "result JSON" for every "simulation_run_result" it sent, "ended JSON" at the end of
// every match, "shots N" for the shots its player made and "tilt D" for the most any puk's top
// face turned from the pitch's normal at any frame of the match, in degrees; exits 0 once every
// match ended, 1 when one did not.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "device/device_session.h"
#include "platform/entity.h"
#include "platform/math.h"

int main(int argc, char** argv) {
  using namespace brindle;
  testing::DeviceOptions options;
  int matches = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (arg == "--api-host") {
      options.apiHost = value();
    } else if (arg == "--seed") {
      options.seed = std::strtoull(value().c_str(), nullptr, 10);
    } else if (arg == "--ai") {
      options.requestAi = true;
    } else if (arg == "--speed") {
      options.speed = std::strtof(value().c_str(), nullptr);
    } else if (arg == "--matches") {
      matches = std::atoi(value().c_str());
    } else if (arg == "--log") {
      options.echoLog = true;
    } else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }
  testing::DeviceSession device(options);
  for (int m = 0; m < matches; ++m) {
    // The disc's mesh stands along -z from its foot; its top faces up the pitch's normal, -z.
    float tilt = 0;
    auto watchThePuks = [&] {
      for (Entity* puk : device.GetScene().FindAllWithTag("Puk")) {
        const Entity* look = puk->FindChild("PukLook");
        if (!look || !puk->ActiveInHierarchy()) continue;
        const glm::vec3 top = look->Rotation() * glm::vec3(0, 0, -1);
        tilt = std::max(tilt, std::acos(std::clamp(-top.z, -1.0f, 1.0f)) * kRadToDeg);
      }
    };
    const std::optional<OnGameEnded> ended =
        device.PlayMatch(std::chrono::seconds(300), watchThePuks);
    std::printf("tilt %g\n", double(tilt));
    for (const std::string& result : device.ResultsSent())
      std::printf("result %s\n", result.c_str());
    std::printf("shots %d\n", device.ShotsMade());
    if (!ended) {
      std::printf("failed match %d\n", m + 1);
      return 1;
    }
    std::printf("ended %s\n", ToJson(*ended).c_str());
    std::fflush(stdout);
  }
  return 0;
}
