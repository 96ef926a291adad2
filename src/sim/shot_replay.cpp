#include "sim/shot_replay.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "platform/math.h"
#include "sim/pitch_simulation.h"
#include "sim/puk_controller.h"

namespace brindle {
namespace {

constexpr int kMaxSteps = 3000;  // 60 s of pitch time: every shot rests long before

}  // namespace

bool BeginShot(PitchSimulation& sim, const ShotToReplay& shot, float aiPower) {
  if (!sim.SetBoard(shot.puks, shot.ball)) return false;
  glm::vec2 vector = shot.shotVector;
  if (shot.aiTarget) {
    // As the device turns the AI's target into a shot: from where its puk stands.
    const PukController* puk = sim.FindPuk(shot.pukId);
    if (!puk) return false;
    vector = NormalisedOrZero(*shot.aiTarget - glm::vec2(puk->GetEntity().Position())) * aiPower;
  }
  return sim.Shoot(shot.pukId, vector);
}

std::optional<SimulationResultModel> ReplayShot(PitchSimulation& sim, const ShotToReplay& shot,
                                                float aiPower) {
  if (!BeginShot(sim, shot, aiPower)) return std::nullopt;
  sim.RunUntilRest(kMaxSteps);
  return sim.Result();
}

float NearestPowerGap(const std::function<float(float power)>& gap) {
  return FindNearestPower(gap).gap;
}

NearestPower FindNearestPower(const std::function<float(float power)>& gap) {
  // A shot's outcome moves smoothly with its power only between changes in which bodies meet,
  // and after a few collisions those stretches are short. So the search zooms: a grid over the
  // whole range, then finer grids around the nearest few points of the last one, until a power
  // comes within the tolerance or the grid is finer than a float can tell powers apart.
  constexpr int kFirstGrid = 32;
  constexpr int kZoomPoints = 8;    // per kept point and level, spread over its neighbourhood
  constexpr size_t kKept = 4;       // points of each level whose neighbourhoods are searched
  constexpr float kFinest = 1e-6f;  // powers nearer than this are the same to the device
  NearestPower nearest{std::numeric_limits<float>::infinity(), (kAiPowerMin + kAiPowerMax) / 2};
  // The gap at `power`, kept when it is the nearest yet.
  auto tried = [&](float power) {
    const float g = gap(power);
    if (g < nearest.gap) nearest = {g, power};
    return g;
  };
  auto near = [&] { return nearest.gap <= kAiReportTolerance; };
  std::vector<std::pair<float, float>> level;  // (gap, power)
  for (int i = 0; i <= kFirstGrid; ++i) {
    const float power = kAiPowerMin + (kAiPowerMax - kAiPowerMin) * float(i) / kFirstGrid;
    level.emplace_back(tried(power), power);
    if (near()) return nearest;
  }
  float spacing = (kAiPowerMax - kAiPowerMin) / kFirstGrid;
  while (spacing > kFinest) {
    std::sort(level.begin(), level.end());
    level.resize(std::min(level.size(), kKept));
    std::vector<std::pair<float, float>> next = level;
    const float step = 2 * spacing / (kZoomPoints + 1);
    for (const auto& [unused, centre] : level) {
      for (int i = 1; i <= kZoomPoints; ++i) {
        const float power = centre - spacing + step * float(i);
        if (power < kAiPowerMin || power > kAiPowerMax) continue;
        next.emplace_back(tried(power), power);
        if (near()) return nearest;
      }
    }
    level = std::move(next);
    spacing = step;
  }
  // Last, the powers a float can hold next to the nearest points, one by one.
  std::sort(level.begin(), level.end());
  constexpr int kNeighbours = 12;
  for (size_t kept = 0; kept < std::min<size_t>(2, level.size()); ++kept) {
    for (const float towards : {kAiPowerMin, kAiPowerMax}) {
      float power = level[kept].second;
      for (int i = 0; i < kNeighbours && power != towards; ++i) {
        power = std::nextafter(power, towards);
        tried(power);
        if (near()) return nearest;
      }
    }
  }
  return nearest;
}

bool OnPlayingArea(glm::vec2 ball, float halfWidth, float halfLength) {
  return std::isfinite(ball.x) && std::isfinite(ball.y) && std::abs(ball.x) <= halfWidth &&
         std::abs(ball.y) <= halfLength;
}

}  // namespace brindle
