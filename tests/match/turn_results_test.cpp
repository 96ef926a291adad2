// The server's verdict after a turn: the bodies at the server's places, at once or by a short
// slide after a goal, the answer "ready_for_next_turn" at once, the kick-off flag; and the end
// of the match in the middle of a watched shot.
#include <glm/geometric.hpp>
#include <ostream>
#include <set>

#include "match/device_fixture.h"

namespace brindle::test {
namespace {

struct VerdictCase {
  const char* name;
  bool goalMade;
  bool foulGoal;
  bool wasInGoal;  // the server says "m1" lay in a goal
  bool slides;     // the puks slide to their places, else they are rebuilt there at once
  bool firstMoveAfter;
};

void PrintTo(const VerdictCase& c, std::ostream* os) {
  *os << c.name;
}

class Verdict : public DeviceMatch, public ::testing::WithParamInterface<VerdictCase> {
 protected:
  const std::vector<std::pair<std::string, glm::vec2>> places = {
      {"m1", {3, -15}}, {"o1", {5, 14}}, {"m2", {-10, -18}}, {"o2", {-6, 9}}};

  TurnResultsModel Result(const VerdictCase& c) const {
    TurnResultsModel verdict;
    for (const auto& [id, at] : places) {
      PukModel puk = PukRecord(id, id[0] == 'm' ? kMe : kOpponent, at);
      puk.was_in_goal = c.wasInGoal && id == "m1";
      verdict.result.puks.push_back(puk);
    }
    verdict.result.ballX = "2.5";
    verdict.result.ballY = "-1.5";
    verdict.result.goalMade = c.goalMade;
    verdict.result.foulGoal = c.foulGoal;
    return verdict;
  }

  void ExpectRebuiltAtTheirPlaces(const std::set<const PukController*>& old) {
    const auto& puks = match->GetCurrentPucks();
    ASSERT_EQ(puks.size(), places.size());
    for (size_t i = 0; i < places.size(); ++i) {
      SCOPED_TRACE(places[i].first);
      EXPECT_EQ(puks[i]->PukId, places[i].first);
      EXPECT_EQ(old.count(puks[i]), 0u) << "a new puk";
      EXPECT_EQ(puks[i]->GetEntity().Position(), glm::vec3(places[i].second, 0));
      EXPECT_TRUE(puks[i]->PukCollider->ColliderEnabled());
      EXPECT_FALSE(puks[i]->IsInGoal);
    }
  }
};

TEST_P(Verdict, PlacesEveryBodyAndAnswersInTheSameCall) {
  const VerdictCase& c = GetParam();
  StartTwoAside();
  ASSERT_TRUE(match->IsFirstMove);
  match->IsFirstMove = !c.firstMoveAfter;
  match->RequestTurn(TurnOf(15));
  const std::set<const PukController*> old(match->GetCurrentPucks().begin(),
                                           match->GetCurrentPucks().end());
  Puk("m1").IsInGoal = true;
  Ball* oldBall = scene.Main<Ball>();
  if (c.goalMade) oldBall->ShowGoal();  // as the goal detector left it

  const TurnResultsModel verdict = Result(c);
  size_t answers = 0;
  Ball* newBall = nullptr;
  Deliver([&] {
    match->TurnComplete(verdict);
    answers = Sent("ready_for_next_turn");
    newBall = scene.Main<Ball>();
  });
  EXPECT_EQ(answers, 1u) << "answered within the call";
  EXPECT_EQ(match->IsFirstMove, c.firstMoveAfter);
  EXPECT_FALSE(match->IsUserTurn);

  // The ball is always replaced at once, visible, at the server's place.
  ASSERT_NE(newBall, oldBall);
  ASSERT_EQ(scene.Main<Ball>(), newBall) << "the old ball's end took the new ball's slot";
  EXPECT_EQ(newBall->GetEntity().Position(), glm::vec3(2.5f, -1.5f, data.ball.z));
  EXPECT_TRUE(newBall->GetEntity().ActiveInHierarchy());
  EXPECT_EQ(scene.FindAllWithTag("Ball").size(), 1u);

  if (!c.slides) {
    EXPECT_EQ(match->AnimationsRunning(), 0);
    scene.Advance(0.5f);  // and they stay there: nothing of the old pitch is left to push them
    ExpectRebuiltAtTheirPlaces(old);
    EXPECT_EQ(scene.FindAllWithTag("Puk").size(), places.size());
    return;
  }
  // The same puks slide, passing through one another, and are rebuilt where they end up.
  EXPECT_EQ(match->AnimationsRunning(), 4);
  scene.Advance(0.25f);
  const auto& sliding = match->GetCurrentPucks();
  ASSERT_EQ(sliding.size(), places.size());
  for (size_t i = 0; i < places.size(); ++i) {
    SCOPED_TRACE(places[i].first);
    EXPECT_EQ(old.count(sliding[i]), 1u);
    EXPECT_FALSE(sliding[i]->PukCollider->ColliderEnabled());
    const glm::vec2 at = At(*sliding[i]);
    EXPECT_GT(glm::distance(at, places[i].second), 0.05f) << "half way, not there yet";
  }
  EXPECT_EQ(match->AnimationsRunning(), 4);
  scene.Advance(0.3f);
  EXPECT_EQ(match->AnimationsRunning(), 0);
  ExpectRebuiltAtTheirPlaces(old);
  scene.Frame(kFrameSeconds);
  EXPECT_EQ(scene.FindAllWithTag("Puk").size(), places.size());
  EXPECT_EQ(Sent("ready_for_next_turn"), 1u);
}

// The winning goal: its verdict starts the slides, and the end of the match follows before they
// are over. The slides must not bring the puks back onto the cleared pitch.
TEST_F(DeviceMatch, TheEndOfTheMatchDuringTheSlidesLeavesThePitchEmpty) {
  StartTwoAside();
  TurnResultsModel verdict;
  verdict.result.puks = {PukRecord("m1", kMe, {3, -15}), PukRecord("o1", kOpponent, {5, 14})};
  verdict.result.ballX = "0";
  verdict.result.ballY = "0";
  verdict.result.goalMade = true;
  Deliver([&] { match->TurnComplete(verdict); });
  scene.Advance(0.2f);
  ASSERT_EQ(match->AnimationsRunning(), 2);

  Deliver([&] { match->MatchOver(OnGameEnded()); });
  scene.Advance(1);
  EXPECT_TRUE(match->GetCurrentPucks().empty());
  EXPECT_TRUE(scene.FindAllWithTag("Puk").empty());
  EXPECT_EQ(match->AnimationsRunning(), 0);
  EXPECT_EQ(scene.Main<Ball>(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    LiveMatch, Verdict,
    ::testing::Values(VerdictCase{"NoGoal", false, false, false, false, false},
                      VerdictCase{"Foul", false, true, false, false, true},
                      VerdictCase{"Goal", true, false, false, true, true},
                      VerdictCase{"PukInAGoal", false, false, true, true, false}),
    [](const ::testing::TestParamInfo<VerdictCase>& test) { return std::string(test.param.name); });

// --- The match ends while a shot is on its way ---

enum class ShotPhase {
  Registered,  // the impulse waits for the next physics step
  Arming,      // applied; the watch arms 0.02 s later
  Watched,     // the watch runs
};

struct EndCase {
  const char* name;
  ShotPhase phase;
};

void PrintTo(const EndCase& c, std::ostream* os) {
  *os << c.name;
}

class MatchEndsDuringAShot : public DeviceMatch, public ::testing::WithParamInterface<EndCase> {};

TEST_P(MatchEndsDuringAShot, LeavesNoWatchNoBallNoPukAndNoLaterReport) {
  StartTwoAside();
  match->RequestTurn(TurnOf(15));
  match->UserAction(PlayerActionModel("m1", {0, 6}));
  if (GetParam().phase != ShotPhase::Registered) scene.FixedStep();
  if (GetParam().phase == ShotPhase::Watched) {
    scene.Frame(Scene::kFixedDeltaTime);
    ASSERT_TRUE(watch->SimulationRunning());
  }

  OnGameEnded ended;
  ended.game_info.home_score = 1;
  match->MatchOver(ended);
  EXPECT_TRUE(match->MatchEnded);
  EXPECT_FALSE(watch->SimulationRunning());
  EXPECT_TRUE(match->GetCurrentPucks().empty());
  scene.Frame(kFrameSeconds);
  EXPECT_EQ(scene.Main<Ball>(), nullptr);
  EXPECT_TRUE(scene.FindAllWithTag("Puk").empty());
  EXPECT_TRUE(scene.FindAllWithTag("Ball").empty());

  scene.Advance(3);
  EXPECT_FALSE(watch->SimulationRunning());
  EXPECT_EQ(Reports(), 0u);
  EXPECT_EQ(ResultSends(), 0u);
  EXPECT_EQ(Count("Tried to report simulation stop"), 0u);
  EXPECT_EQ(Count("a registered shot"), 0u) << "no shot is left to apply";
}

INSTANTIATE_TEST_SUITE_P(LiveMatch, MatchEndsDuringAShot,
                         ::testing::Values(EndCase{"ShotRegistered", ShotPhase::Registered},
                                           EndCase{"WatchArming", ShotPhase::Arming},
                                           EndCase{"WatchRunning", ShotPhase::Watched}),
                         [](const ::testing::TestParamInfo<EndCase>& test) {
                           return std::string(test.param.name);
                         });

}  // namespace
}  // namespace brindle::test
