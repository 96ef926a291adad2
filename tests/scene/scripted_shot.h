#pragma once
// One scripted shot on a full pitch, shared by the determinism test and its probe program.

#include <memory>

#include "sim/pitch_simulation.h"

namespace brindle {

inline constexpr uint64_t kScriptedShotRestHash = 0x97eb2bab63a4391f;

inline std::unique_ptr<PitchSimulation> MakeScriptedShot() {
  auto data = LoadSceneData();
  if (!data) return nullptr;
  auto sim = std::make_unique<PitchSimulation>(*data, 7);
  const float xs[] = {-10, -4, 4, 10, 0};
  const float ys[] = {-18, -10, -10, -18, -24};
  for (int i = 0; i < 5; ++i) {
    sim->AddPuk({"h" + std::to_string(i), "home", {xs[i], ys[i]}});
    sim->AddPuk({"a" + std::to_string(i), "away", {xs[i], -ys[i]}});
  }
  // The home side's right-hand front puk, at full power, a little off the ball's centre.
  sim->Shoot("h2", glm::vec2(-0.35f, 1.0f) * 5.5f);
  return sim;
}

}  // namespace brindle
