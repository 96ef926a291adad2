#include "server/match/ai.h"

#include <algorithm>
#include <cmath>
#include <glm/geometric.hpp>
#include <limits>

#include "platform/math.h"
#include "platform/physics2d.h"
#include "sim/ball.h"
#include "sim/pitch_simulation.h"
#include "sim/puk_controller.h"

namespace brindle::server {
namespace {

constexpr float kPi = 3.14159265358979f;
constexpr int kMaxSteps = 3000;   // 60 s of pitch time: every shot rests long before
constexpr size_t kFinalists = 5;  // best candidates judged again at both ends of the power range

glm::vec2 Rotated(glm::vec2 v, float degrees) {
  const float a = degrees * kPi / 180.0f;
  return {v.x * std::cos(a) - v.y * std::sin(a), v.x * std::sin(a) + v.y * std::cos(a)};
}

glm::vec2 UnitOr(glm::vec2 v, glm::vec2 fallback) {
  const float length = glm::length(v);
  return length > 1e-5f ? v / length : fallback;
}

struct Candidate {
  size_t puk = 0;
  glm::vec2 direction{0, 1};
  float score = 0;
};

}  // namespace

ShotPlanner::ShotPlanner(const SceneData& scene, uint64_t seed)
    : scene_(scene), pitch_(PitchBounds::FromScene(scene)), random_(seed) {}

ShotPlanner::~ShotPlanner() = default;

PitchSimulation& ShotPlanner::Simulation() {
  // The pitch's own random source plays no part in a shot; a fixed seed keeps the planner's
  // stream the AI's alone, whenever the pitch comes to be made.
  if (!simulation_) simulation_ = std::make_unique<PitchSimulation>(scene_);
  return *simulation_;
}

PitchSimulation& ShotPlanner::SimulationFor(size_t puks) {
  PitchSimulation& sim = Simulation();
  if (simulationPuks_ != puks) {
    // The planner's own puks, named by their index on the board; each shot it plays puts them in
    // place itself.
    Board placeholders;
    placeholders.puks.resize(puks);
    for (size_t i = 0; i < puks; ++i) placeholders.puks[i].id = std::to_string(i);
    sim.SetBoard(PukModels(placeholders), {0, 0});
    simulationPuks_ = puks;
  }
  return sim;
}

std::optional<SimulationResultModel> ShotPlanner::Replay(const ShotToReplay& shot, float aiPower) {
  simulationPuks_ = 0;  // the planner's puks make way for the board's
  return ReplayShot(Simulation(), shot, aiPower);
}

float ShotPlanner::NearestReportGap(const ShotToReplay& shot, const SimulationResultModel& report) {
  return NearestPowerGap([&](float power) {
    const auto replayed = Replay(shot, power);
    return replayed ? ResultGap(report, *replayed) : std::numeric_limits<float>::infinity();
  });
}

AiShotCheck ShotPlanner::CheckAiShot(
    const ShotToReplay& shot, const std::vector<std::optional<SimulationResultModel>>& reports) {
  AiShotCheck check;
  for (const auto& report : reports) {
    const float gap =
        report ? NearestReportGap(shot, *report) : std::numeric_limits<float>::infinity();
    check.gaps.push_back(gap);
    check.reproduced.push_back(gap <= kAiReportTolerance);
  }
  if (std::find(check.reproduced.begin(), check.reproduced.end(), true) == check.reproduced.end())
    check.middle = Replay(shot, (kAiPowerMin + kAiPowerMax) / 2);
  return check;
}

ShotOutcome ShotPlanner::Simulate(const Board& board, size_t pukIndex, glm::vec2 shotVector) {
  PitchSimulation& sim = SimulationFor(board.puks.size());
  for (size_t i = 0; i < board.puks.size(); ++i) {
    PukController& puk = *sim.Puks()[i];
    puk.GetEntity().SetPosition({board.puks[i].position, 0});
    puk.PukBody->SetVelocity({0, 0});
    puk.PukBody->SetAngularVelocity(0);
    puk.IsInGoal = false;
  }
  Ball& ball = sim.GetBall();
  ball.GetEntity().SetActive(true);
  sim.PlaceBall(board.ball);
  ball.Ball2DBody->SetVelocity({0, 0});
  ball.Ball2DBody->SetAngularVelocity(0);
  ball.goalIsMade = false;

  ShotOutcome outcome;
  outcome.board = board;
  sim.Shoot(std::to_string(pukIndex), shotVector);
  for (int step = 0; step < kMaxSteps; ++step) {
    sim.Step();
    const glm::vec3 b = ball.GetEntity().Position();
    outcome.goalOf = pitch_.GoalOf({b.x, b.y});
    if (outcome.goalOf || sim.AtRest()) break;
  }
  sim.EndShot();
  for (size_t i = 0; i < board.puks.size(); ++i) {
    const glm::vec3 p = sim.Puks()[i]->GetEntity().Position();
    outcome.board.puks[i].position = {p.x, p.y};
  }
  const glm::vec3 b = ball.GetEntity().Position();
  outcome.board.ball = {b.x, b.y};
  return outcome;
}

float ShotPlanner::Judge(const ShotOutcome& outcome, Side side, bool firstMove) const {
  if (outcome.goalOf) {
    if (firstMove) return -50;  // a foul: the kick-off is wasted
    return *outcome.goalOf == side ? -1000 : 1000;
  }
  const float forward = AttackDirection(side);
  const glm::vec2 ball = outcome.board.ball;
  // Ball progress towards the opponent's goal, worth most near its mouth.
  float score = 10 * ball.y * forward / pitch_.halfLength;
  const glm::vec2 theirGoal{0, forward * pitch_.halfLength};
  score -= 0.1f * glm::distance(ball, theirGoal);
  // A puk left just behind the ball, on the line to their goal, can push it on next turn.
  const glm::vec2 behind =
      ball - UnitOr(theirGoal - ball, {0, forward}) * (pitch_.pukRadius + pitch_.ballRadius);
  float nearest = 1e9f;
  // Own puks between the ball and our goal defend it.
  for (const PukState& puk : outcome.board.puks) {
    if (puk.side != side) continue;
    nearest = std::min(nearest, glm::distance(puk.position, behind));
    if ((puk.position.y - ball.y) * forward < 0 && std::abs(puk.position.x - ball.x) < 6)
      score += 0.5f;
    if (pitch_.InGoalArea(puk.position)) score -= 3;
  }
  return score - 0.15f * nearest;
}

std::optional<AiShot> ShotPlanner::Choose(const Board& board, Side side, bool firstMove,
                                          const AiStrength& strength) {
  std::vector<size_t> own;
  for (size_t i = 0; i < board.puks.size(); ++i)
    if (board.puks[i].side == side) own.push_back(i);
  if (own.empty()) return std::nullopt;

  const float forward = AttackDirection(side);
  const glm::vec2 theirGoal{0, forward * (pitch_.halfLength + pitch_.goalAreaStart)};
  std::vector<Candidate> candidates;
  // Aimed shots: at the ball, and at the point that sends the ball on towards their goal.
  const glm::vec2 towardGoal = UnitOr(theirGoal - board.ball, {0, forward});
  const glm::vec2 ghost = board.ball - towardGoal * (pitch_.pukRadius + pitch_.ballRadius);
  for (size_t index : own) {
    const glm::vec2 from = board.puks[index].position;
    for (glm::vec2 aim : {board.ball, ghost}) {
      const glm::vec2 base = UnitOr(aim - from, {0, forward});
      for (float offset : {0.f, -2.f, 2.f, -5.f, 5.f})
        candidates.push_back({index, Rotated(base, offset)});
    }
  }
  // The rest spread at random, so a blocked ball still finds a way.
  std::uniform_real_distribution<float> angle(0, 360);
  std::uniform_int_distribution<size_t> pick(0, own.size() - 1);
  while (int(candidates.size()) < strength.candidates)
    candidates.push_back({own[pick(random_)], Rotated({1, 0}, angle(random_))});
  if (int(candidates.size()) > strength.candidates && strength.candidates > 0)
    candidates.resize(size_t(strength.candidates));

  const float middle = (kAiPowerMin + kAiPowerMax) / 2;
  for (Candidate& c : candidates)
    c.score = Judge(Simulate(board, c.puk, c.direction * middle), side, firstMove);
  std::sort(candidates.begin(), candidates.end(),
            [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
  // The device draws the power: the finalists must hold up at both ends of its range.
  const size_t finalists = std::min(kFinalists, candidates.size());
  for (size_t i = 0; i < finalists; ++i) {
    Candidate& c = candidates[i];
    for (float power : {kAiPowerMin, kAiPowerMax})
      c.score =
          std::min(c.score, Judge(Simulate(board, c.puk, c.direction * power), side, firstMove));
  }
  const auto best =
      std::max_element(candidates.begin(), candidates.begin() + long(finalists),
                       [](const Candidate& a, const Candidate& b) { return a.score < b.score; });
  std::normal_distribution<float> noise(0, std::max(0.0f, strength.aimNoiseDegrees));
  const glm::vec2 direction =
      strength.aimNoiseDegrees > 0 ? Rotated(best->direction, noise(random_)) : best->direction;
  const glm::vec2 from = board.puks[best->puk].position;
  return AiShot{board.puks[best->puk].id, from + direction * 10.0f};
}

}  // namespace brindle::server
