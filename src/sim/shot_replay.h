#pragma once
// A shot played again as the devices played it: the board set up from the records they were
// sent, then a person's shot vector, or an AI shot towards its target with a power each device
// draws for itself. The server's referee replays every shot so; a device replays a stored match
// so. Since a device's power for an AI shot cannot be known, an AI shot counts as reproduced
// when some power in the devices' range comes near enough, which NearestPowerGap searches for.

#include <functional>
#include <glm/vec2.hpp>
#include <optional>
#include <string>
#include <vector>

#include "wire/records.h"

namespace brindle {

class PitchSimulation;

// The devices' range of an AI shot's power, in the puk's power units.
inline constexpr float kAiPowerMin = 2.5f;
inline constexpr float kAiPowerMax = 3.0f;

// An AI shot counts as reproduced when some power in the devices' range leaves every body
// within this distance (world units, a thirtieth of a puk's radius) of where the record puts it,
// with the same goal and goal-area marks. The search cannot find the device's exact power, only
// come near it, and near it the places do not follow the power smoothly: a puk that slows under
// 0.1 units a second stops at once, so they jump by up to a few hundredths.
inline constexpr float kAiReportTolerance = 0.05f;

// A shot as the devices play it.
struct ShotToReplay {
  std::vector<PukModel> puks;  // the board as the devices hold it: the records they were sent
  glm::vec2 ball{0};           // the ball, read back from the text they were sent
  std::string pukId;
  glm::vec2 shotVector{0};            // a person's shot, as relayed
  std::optional<glm::vec2> aiTarget;  // an AI shot: the point aimed at; each device draws the power
};

// Sets up the board of `shot` on `sim` from the records, as a device sets it up from a verdict,
// and takes the shot: its impulse goes in with the next step. An AI shot goes towards its target
// with `aiPower`. False when the board or the puk is not one a device would play.
bool BeginShot(PitchSimulation& sim, const ShotToReplay& shot, float aiPower = 0);

// BeginShot, then steps until every body rests or the ball enters a goal; the report a device
// would send. Nothing when the shot could not begin.
std::optional<SimulationResultModel> ReplayShot(PitchSimulation& sim, const ShotToReplay& shot,
                                                float aiPower = 0);

// The power over the devices' range where `gap(power)` comes nearest to zero, searched until it
// comes within kAiReportTolerance or the powers a float can tell apart are exhausted.
struct NearestPower {
  float gap;
  float power;
};
NearestPower FindNearestPower(const std::function<float(float power)>& gap);
// Its gap alone.
float NearestPowerGap(const std::function<float(float power)>& gap);

// Whether a ball at rest lies on the playing area, between the walls and the goal lines. The
// referee puts one that does not, when no goal was made, back on the centre spot.
bool OnPlayingArea(glm::vec2 ball, float halfWidth, float halfLength);

}  // namespace brindle
