// Cost of the game's motion model on a full pitch, against the same world as bare Box2D.
//   BM_BareBox2DStep    the pitch's bodies in a plain b2World, constant damping: the baseline
//   BM_ModelFrame       one 0.02 s frame of the game scene with its fixed step: FixedUpdates
//                       (drag tables, spin curve, rolling), the Box2D step, entity sync, contact
//                       calls (sounds, bursts), Update, timers and services
//   BM_ModelOffFrame    the same scene and frame with the motion model switched off: the
//                       engine layer's own share, to tell it from the model's
//   BM_ShotToRest       a kick-off shot simulated until every body has stopped
//   BM_GetValue         one table read
// At the end it prints each frame's time over the bare step's, both from this run.
#include <benchmark/benchmark.h>
#include <box2d/box2d.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>

#include "platform/log.h"
#include "platform/physics2d.h"
#include "sim/ball.h"
#include "sim/custom_physics_manager.h"
#include "sim/pitch_simulation.h"
#include "sim/puk_controller.h"
#include "sim/scene_data.h"

namespace brindle {
namespace {

const SceneData& Data() {
  static const SceneData data = [] {
    auto loaded = LoadSceneData();
    if (!loaded) std::abort();
    return *loaded;
  }();
  return data;
}

// Ten puks spread over the pitch, five a side.
std::vector<PukPlacement> Formation() {
  std::vector<PukPlacement> puks;
  const float xs[] = {-10, -4, 4, 10, 0};
  const float ys[] = {-18, -10, -10, -18, -24};
  for (int i = 0; i < 5; ++i) {
    puks.push_back({"h" + std::to_string(i), "home", {xs[i], ys[i]}});
    puks.push_back({"a" + std::to_string(i), "away", {xs[i], -ys[i]}});
  }
  return puks;
}

// Velocities that keep every body busy for a while, the same in both worlds.
glm::vec2 Launch(int body, int round) {
  const float angle = static_cast<float>(body * 37 + round * 11);
  return {25 * std::cos(angle), 25 * std::sin(angle)};
}

constexpr int kStepsPerLaunch = 50;

void BM_BareBox2DStep(benchmark::State& state) {
  const SceneData& data = Data();
  // The same pitch, built directly: the statics through a game scene's physics world would
  // bring the game's components along, so mirror them by reading its bodies.
  b2World world(b2Vec2(0, 0));
  PitchSimulation layout(data);
  for (b2Body* b = layout.GetScene().Physics().World().GetBodyList(); b; b = b->GetNext()) {
    if (b->GetType() != b2_staticBody) continue;
    b2BodyDef def;
    def.position = b->GetPosition();
    b2Body* copy = world.CreateBody(&def);
    for (b2Fixture* f = b->GetFixtureList(); f; f = f->GetNext()) {
      b2FixtureDef fd;
      fd.shape = f->GetShape();
      fd.isSensor = f->IsSensor();
      fd.friction = f->GetFriction();
      fd.restitution = f->GetRestitution();
      copy->CreateFixture(&fd);
    }
  }
  std::vector<b2Body*> movers;
  auto addCircle = [&](const BodyData& d, glm::vec2 at, bool bullet) {
    b2BodyDef def;
    def.type = b2_dynamicBody;
    def.position = {at.x, at.y};
    def.linearDamping = 0.7f;
    def.angularDamping = 0.7f;
    def.bullet = bullet;
    b2Body* body = world.CreateBody(&def);
    b2CircleShape circle;
    circle.m_radius = d.radius;
    b2FixtureDef fd;
    fd.shape = &circle;
    fd.density = d.mass / (3.1415927f * d.radius * d.radius);
    fd.friction = d.friction;
    fd.restitution = d.restitution;
    body->CreateFixture(&fd);
    movers.push_back(body);
  };
  addCircle(data.ball, {0, 0}, true);
  for (const PukPlacement& p : Formation()) addCircle(data.puk, p.position, false);

  int step = 0;
  for (auto _ : state) {
    if (step % kStepsPerLaunch == 0) {
      for (size_t i = 0; i < movers.size(); ++i) {
        const glm::vec2 v = Launch(static_cast<int>(i), step / kStepsPerLaunch);
        movers[i]->SetLinearVelocity({v.x, v.y});
      }
    }
    world.Step(0.02f, 8, 3);
    ++step;
  }
  state.SetItemsProcessed(state.iterations());
}

template <bool kModelOn>
void BM_SceneFrame(benchmark::State& state) {
  PitchSimulation sim(Data());
  for (const PukPlacement& p : Formation()) sim.AddPuk(p);
  if constexpr (kModelOn) {
    sim.Shoot("h0", {0, 0});  // every body's motion model on
  } else {
    sim.GetBall().OnSimulationEnded();  // the ball's model off; new puks start with it off
  }
  std::vector<Body2D*> movers{sim.GetBall().Ball2DBody};
  for (PukController* puk : sim.Puks()) movers.push_back(puk->PukBody);

  int step = 0;
  for (auto _ : state) {
    if (step % kStepsPerLaunch == 0) {
      for (size_t i = 0; i < movers.size(); ++i) {
        movers[i]->SetVelocity(Launch(static_cast<int>(i), step / kStepsPerLaunch));
      }
    }
    sim.Step();
    ++step;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ShotToRest(benchmark::State& state) {
  PitchSimulation sim(Data());
  const std::vector<PukPlacement> formation = Formation();
  for (const PukPlacement& p : formation) sim.AddPuk(p);
  long steps = 0;
  int shot = 0;
  for (auto _ : state) {
    sim.PlaceBall({0, 0});
    sim.GetBall().Ball2DBody->SetVelocity({0, 0});
    for (size_t i = 0; i < formation.size(); ++i) {
      sim.Puks()[i]->GetEntity().SetPosition({formation[i].position, 0});
      sim.Puks()[i]->PukBody->SetVelocity({0, 0});
      sim.Puks()[i]->PukBody->SetAngularVelocity(0);
    }
    // Full-power shots from the home side's front puks at the ball, varied a little.
    const PukPlacement& shooter = formation[2 * (1 + shot % 2)];
    const float spread = static_cast<float>(shot % 7 - 3) * 0.05f;
    glm::vec2 aim = glm::normalize(-shooter.position) + glm::vec2(spread, 0);
    sim.Shoot(shooter.id, glm::normalize(aim) * Data().puk.maxShotPower);
    steps += sim.RunUntilRest();
    ++shot;
  }
  state.counters["steps_per_shot"] =
      benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kAvgIterations);
  state.counters["steps_per_second"] =
      benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate);
  state.SetItemsProcessed(state.iterations());
}

void BM_GetValue(benchmark::State& state) {
  MemoryPreferences prefs;
  Scene scene(prefs);
  auto& tables = scene.CreateEntity("tables").AddComponent<CustomPhysicsManager>();
  float key = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tables.PukDragValues.getValue(key));
    key = key > 120 ? 0 : key + 0.7f;
  }
}

BENCHMARK(BM_BareBox2DStep);
BENCHMARK_TEMPLATE(BM_SceneFrame, true)->Name("BM_ModelFrame");
BENCHMARK_TEMPLATE(BM_SceneFrame, false)->Name("BM_ModelOffFrame");
BENCHMARK(BM_ShotToRest)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetValue);

// The console's lines, and each benchmark's mean real time per iteration (repetitions averaged).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal, as the library's own console output.
  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Color : OO_None) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      Mean& mean = means_[run.run_name.function_name];
      mean.sum += run.GetAdjustedRealTime();
      ++mean.count;
    }
  }
  void PrintRatiosTo(const char* baseline, std::initializer_list<const char*> names) const {
    const auto base = means_.find(baseline);
    if (base == means_.end()) return;
    for (const char* name : names) {
      const auto it = means_.find(name);
      if (it == means_.end()) continue;
      std::printf("%s / %s: %.2fx\n", name, baseline, it->second.Value() / base->second.Value());
    }
  }

 private:
  struct Mean {
    double sum = 0;
    int count = 0;
    double Value() const { return sum / count; }
  };
  std::map<std::string, Mean> means_;
};

}  // namespace
}  // namespace brindle

int main(int argc, char** argv) {
  brindle::SetLogSink([](brindle::LogLevel, std::string_view) {});
  benchmark::Initialize(&argc, argv);
  brindle::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatiosTo("BM_BareBox2DStep", {"BM_ModelFrame", "BM_ModelOffFrame"});
  return 0;
}
