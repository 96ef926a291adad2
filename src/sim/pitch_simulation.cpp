#include "sim/pitch_simulation.h"

#include <algorithm>
#include <bit>
#include <glm/geometric.hpp>

#include "platform/log.h"
#include "platform/physics2d.h"
#include "sim/ball.h"
#include "sim/pitch.h"
#include "sim/puk_controller.h"
#include "sim/shot.h"

namespace brindle {
namespace {

// A component that applies a registered shot in its FixedUpdate, as the match does: the impulse
// lands at the start of the step after the shot was taken, and the watch arms with it.
class ShotApplier final : public Component {
 public:
  PukController* pending = nullptr;
  glm::vec2 impulse{0};
  void FixedUpdate() override {
    if (!pending) return;
    pending->ApplyForceToPuk(impulse);
    pending = nullptr;
    if (ShotState* shot = Main<ShotState>()) shot->Running = true;
  }
};

}  // namespace

// Watches one goal area for the simulation: the ball's entry ends the shot, and puks inside are
// kept so a result can say which lie in a goal.
class GoalAreaWatch final : public Component {
 public:
  explicit GoalAreaWatch(PitchSimulation& sim) : sim_(sim) {}
  void OnTriggerEnter(Entity& other) override {
    if (other.CompareTag("Ball")) {
      if (!sim_.goal_) sim_.goal_ = GetEntity().Tag();
    } else if (other.CompareTag("Puk")) {
      sim_.inGoalArea_.push_back(&other);
      // As the device's goal detector marks it, for the puk's report.
      if (auto* puk = other.GetComponent<PukController>()) puk->IsInGoal = true;
    }
  }
  void OnTriggerExit(Entity& other) override {
    if (auto* puk = other.CompareTag("Puk") ? other.GetComponent<PukController>() : nullptr)
      puk->IsInGoal = false;
    auto& inside = sim_.inGoalArea_;
    if (auto it = std::find(inside.begin(), inside.end(), &other); it != inside.end()) {
      inside.erase(it);
    }
  }

 private:
  PitchSimulation& sim_;
};

namespace {

uint64_t Mix(uint64_t hash, float value) {
  // FNV-1a over the float's bits.
  uint32_t bits = std::bit_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) {
    hash ^= (bits >> (8 * i)) & 0xffu;
    hash *= 1099511628211ull;
  }
  return hash;
}

}  // namespace

PitchSimulation::PitchSimulation(const SceneData& data, uint64_t seed)
    : data_(data), scene_(prefs_, seed) {
  // The bodies and their motion only: no effects, no camera, no watch that reports to a match.
  BuildPhysicsSystems(scene_, data_);
  BuildPitch(scene_, data_.pitch);
  RegisterBodyTemplates(scene_, data_);
  scene_.CreateEntity("ShotApplier").AddComponent<ShotApplier>();
  for (const char* tag : {"HomeGoal", "AwayGoal"}) {
    for (Entity* area : scene_.FindAllWithTag(tag)) area->AddComponent<GoalAreaWatch>(*this);
  }
  Entity* ball = scene_.Instantiate(data_.ball.templateName, {0, 0, data_.ball.z});
  ball_ = ball ? ball->GetComponent<Ball>() : nullptr;
}

PukController* PitchSimulation::FindPuk(std::string_view id) const {
  for (PukController* puk : puks_) {
    if (puk->PukId == id) return puk;
  }
  return nullptr;
}

void PitchSimulation::PlaceBall(glm::vec2 position) {
  ball_->GetEntity().SetPosition({position, data_.ball.z});
  ball_->lastPosition = ball_->GetEntity().Position();
}

PukController& PitchSimulation::AddPuk(const PukPlacement& placement) {
  Entity* entity = scene_.Instantiate(data_.puk.templateName, {placement.position, 0});
  PukController& puk = *entity->GetComponent<PukController>();
  puk.PukId = placement.id;
  puk.OwnerUserId = placement.owner;
  puks_.push_back(&puk);
  return puk;
}

bool PitchSimulation::SetBoard(const std::vector<PukModel>& puks, glm::vec2 ball) {
  for (const PukModel& record : puks) {
    if (!record.GetPukPosition()) {
      LogWarning("pitch simulation: puk " + record.id + " has no place; the board stays");
      return false;
    }
  }
  // The old bodies leave the simulation at once; their entities go at the end of the next frame.
  auto remove = [this](Entity& entity) {
    entity.SetActive(false);
    scene_.Destroy(entity);
  };
  for (PukController* puk : puks_) remove(puk->GetEntity());
  puks_.clear();
  inGoalArea_.clear();
  goal_.reset();
  for (const PukModel& record : puks) {
    Entity* entity = scene_.Instantiate(data_.puk.templateName, *record.GetPukPosition());
    PukController& puk = *entity->GetComponent<PukController>();
    puk.SetupPuk(record);
    puks_.push_back(&puk);
  }
  if (ball_) remove(ball_->GetEntity());
  Entity* fresh = scene_.Instantiate(data_.ball.templateName, {ball, data_.ball.z});
  ball_ = fresh ? fresh->GetComponent<Ball>() : nullptr;
  return true;
}

SimulationResultModel PitchSimulation::Result() const {
  SimulationResultModel result = SimulationResultOf(puks_, ball_);
  result.isAwayGoal = goal_ == "AwayGoal";
  result.isHomeGoal = goal_ == "HomeGoal";
  return result;
}

bool PitchSimulation::Shoot(std::string_view pukId, glm::vec2 shotVector) {
  PukController* puk = FindPuk(pukId);
  if (!puk) {
    LogWarning("pitch simulation: no puk with id " + std::string(pukId));
    return false;
  }
  goal_.reset();
  ball_->OnPlayerAction();
  for (PukController* each : puks_) {
    each->OnPlayerAction();
    each->TogglePukCollider(true);
  }
  // As on a device: the shot is played from a world made afresh from these bodies.
  scene_.Physics().Rebuild();
  auto* applier = scene_.Find("ShotApplier")->GetComponent<ShotApplier>();
  applier->pending = puk;
  applier->impulse = shotVector * data_.puk.shotPowerMultiplier;
  return true;
}

void PitchSimulation::Step() {
  scene_.Frame(Scene::kFixedDeltaTime);
}

bool PitchSimulation::AtRest() {
  const ShotState* shot = scene_.Main<ShotState>();
  return shot && shot->Running && BodiesAtRest(ball_, puks_);
}

void PitchSimulation::EndShot() {
  brindle::EndShot(scene_, ball_, puks_);
}

bool PitchSimulation::StepShot() {
  Step();
  if (!goal_ && !AtRest()) return false;
  EndShot();
  return true;
}

int PitchSimulation::RunUntilRest(int maxSteps) {
  for (int step = 1; step <= maxSteps; ++step) {
    if (StepShot()) return step;
  }
  return maxSteps;
}

bool PitchSimulation::InGoalArea(const PukController& puk) const {
  return std::find(inGoalArea_.begin(), inGoalArea_.end(), &puk.GetEntity()) != inGoalArea_.end();
}

uint64_t PitchSimulation::StateHash() const {
  uint64_t hash = 14695981039346656037ull;
  auto add = [&](const Body2D& body) {
    for (float v : {body.Position().x, body.Position().y, body.Velocity().x, body.Velocity().y,
                    body.AngularVelocity()}) {
      hash = Mix(hash, v);
    }
  };
  add(*ball_->Ball2DBody);
  for (const PukController* puk : puks_) add(*puk->PukBody);
  return hash;
}

}  // namespace brindle
