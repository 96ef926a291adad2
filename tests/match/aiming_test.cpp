// Aiming a puk by touch in a live match: which touches pick a puk, how the drag sets the drawn
// power and the shot (which goes away from the finger), which releases fire and what is sent,
// and the aim reports while the finger is down.
#include <glm/geometric.hpp>
#include <optional>
#include <ostream>

#include "match/device_fixture.h"
#include "match/puk_aim.h"

namespace brindle::test {
namespace {

// Where a finger is: a point of the pitch given as an offset from the touched puk, or a point
// of the screen given as fractions of its width and height.
struct Spot {
  glm::vec2 value;
  bool screenFraction = false;
};
Spot Off(float x, float y) {
  return {{x, y}};
}
Spot Screen(float x, float y) {
  return {{x, y}, true};
}

struct Report {
  // Idle: a frame with no report; UpBoth: fingers 0 and 1 lift before the same frame.
  enum Kind { Down, Move, Up, UpBoth, Idle } kind;
  int finger = 0;
  Spot at{};
};

enum class Before {
  LocalTurn,     // the local turn is open
  OpponentTurn,  // the opponent's turn followed the local one
  ShotInFlight,  // the local player already shot in this turn; the shot is being watched
  AiPlays,       // the local turn is open, but the server's AI plays the local side
};

struct AimCase {
  const char* name;
  Before before;
  const char* puk;                // the puk the gesture starts on
  std::vector<Report> gesture;    // the last report is the release
  std::optional<float> power;     // drawn just before the release; nothing: no indicator
  std::optional<glm::vec2> shot;  // registered by the release; nothing: no shot
  // The shot is full power away from where the finger lifted (a release given on the screen).
  bool fullPowerAwayFromFinger = false;
  bool staysSelected = false;  // the release leaves the aim going on
  // The finger rests where letting go cancels: the power is worked out but no arrow is shown.
  bool inCancelZone = false;
};

void PrintTo(const AimCase& c, std::ostream* os) {
  *os << c.name;
}

class AimInput : public DeviceMatch, public ::testing::WithParamInterface<AimCase> {
 protected:
  void SetUp() override {
    StartTwoAside();
    match->RequestTurn(TurnOf(15));
  }

  glm::vec2 ScreenOf(const PukController& puk, Spot spot) {
    if (spot.screenFraction) return spot.value * input->ScreenSize();
    // Offsets are in power: the finger stands as far as gives that power.
    return ScreenPoint(At(puk) + AimOf(puk)->DragForPower(1) * spot.value);
  }
  void Play(const PukController& puk, const Report& r) {
    switch (r.kind) {
      case Report::Down:
        Down(r.finger, ScreenOf(puk, r.at));
        break;
      case Report::Move:
        Move(r.finger, ScreenOf(puk, r.at));
        break;
      case Report::Up:
        Up(r.finger);
        break;
      case Report::UpBoth:
        input->TouchUp(0);
        Up(1);
        break;
      case Report::Idle:
        scene.Frame(kFrameSeconds);
        break;
    }
  }
};

TEST_P(AimInput, TheDragDrawsThePowerAndOnlyAValidReleaseFiresAndSends) {
  const AimCase& c = GetParam();
  if (c.before == Before::OpponentTurn) match->WaitForTurn(TurnOf(15));
  if (c.before == Before::AiPlays) match->AiRequested = true;
  if (c.before == Before::ShotInFlight) {
    match->UserAction(PlayerActionModel("m2", {0, 3}));
    ASSERT_TRUE(RunUntil([&] { return watch->SimulationRunning(); }, 1));
    ASSERT_TRUE(match->UserTurnTaken);
  }
  const size_t sentBefore = Sent("on_action_performed");
  PukController& puk = Puk(c.puk);
  const glm::vec2 from = At(puk);

  for (size_t i = 0; i + 1 < c.gesture.size(); ++i) Play(puk, c.gesture[i]);
  Entity& indicator = *AimOf(puk)->ShotPowerIndicator;
  if (c.power) {
    ASSERT_EQ(indicator.ActiveSelf(), !c.inCancelZone);
    const float scale = (*c.power / 6 + 1) * 1.25f;
    const glm::vec3 shown = indicator.LocalScale();
    EXPECT_NEAR(shown.x, scale, 1e-3f);
    EXPECT_NEAR(shown.y, scale, 1e-3f);
    EXPECT_EQ(shown.z, 1);
  } else {
    EXPECT_FALSE(indicator.ActiveSelf());
    EXPECT_FALSE(AimOf(puk)->IsSelected);
  }
  // Aiming is never a shot, whatever fingers come and go.
  EXPECT_FALSE(match->ActionPending() && match->PendingPuk() == c.puk);
  EXPECT_EQ(Sent("on_action_performed"), sentBefore);

  const glm::vec2 release = input->Touches().empty() ? glm::vec2(0) : input->Touches()[0].position;
  Play(puk, c.gesture.back());
  EXPECT_EQ(AimOf(puk)->IsSelected, c.staysSelected);
  EXPECT_EQ(indicator.ActiveSelf(), c.staysSelected);

  std::optional<glm::vec2> shot = c.shot;
  if (c.fullPowerAwayFromFinger) shot = -6.0f * glm::normalize(PitchPoint(release) - from);
  if (!shot) {
    EXPECT_FALSE(match->ActionPending() && match->PendingPuk() == c.puk);
    EXPECT_EQ(Sent("on_action_performed"), sentBefore);
    return;
  }
  ASSERT_TRUE(match->ActionPending());
  EXPECT_EQ(match->PendingPuk(), c.puk);
  const glm::vec2 registered = match->PendingImpulse() / 60.0f;
  EXPECT_NEAR(registered.x, shot->x, 2e-3f);
  EXPECT_NEAR(registered.y, shot->y, 2e-3f);
  EXPECT_EQ(Sent("on_action_performed"), sentBefore + 1);
  EXPECT_TRUE(match->UserTurnTaken);
  EXPECT_EQ(At(puk), from) << "the impulse waits for the next physics step";
}

constexpr auto kDown = Report::Down;
constexpr auto kMove = Report::Move;
constexpr auto kUp = Report::Up;
constexpr auto kUpBoth = Report::UpBoth;
constexpr auto kIdle = Report::Idle;

// The puk "m1" stands at (0, -12), seen from the home end; the scene's MaxShotPower is 6 and
// its AimAngleOffset 180, so the shot points from the finger through the puk.
INSTANTIATE_TEST_SUITE_P(
    LiveMatch, AimInput,
    ::testing::Values(
        AimCase{"BelowFullPower",
                Before::LocalTurn,
                "m1",
                {{kDown, 0, Off(0, 0)}, {kMove, 0, Off(1.5f, 2)}, {kUp, 0}},
                2.5f,
                glm::vec2(-1.5f, -2)},
        AimCase{"AtFullPower",
                Before::LocalTurn,
                "m1",
                {{kDown, 0, Off(0, 0)}, {kMove, 0, Off(0, -6)}, {kUp, 0}},
                6,
                glm::vec2(0, 6)},
        AimCase{"BeyondFullPower",
                Before::LocalTurn,
                "m1",
                {{kDown, 0, Off(0.5f, 0)}, {kMove, 0, Off(-9, 12)}, {kUp, 0}},
                6,
                glm::vec2(3.6f, -4.8f)},
        AimCase{"ReleasedOnThePuk",
                Before::LocalTurn,
                "m1",
                {{kDown, 0, Off(0, 0)}, {kMove, 0, Off(4, 0)}, {kMove, 0, Off(0.5f, 0)}, {kUp, 0}},
                0.5f,
                std::nullopt,
                false,
                false,
                true},
        AimCase{"ReleasedAtTheRightEdge",
                Before::LocalTurn,
                "m1",
                {{kDown, 0, Off(0, 0)}, {kMove, 0, Screen(0.996f, 0.5f)}, {kUp, 0}},
                6,
                std::nullopt,
                false,
                false,
                true},
        AimCase{"ReleasedAtTheLeftEdge",
                Before::LocalTurn,
                "m1",
                {{kDown, 0, Off(0, 0)}, {kMove, 0, Screen(0.004f, 0.5f)}, {kUp, 0}},
                6,
                std::nullopt,
                false,
                false,
                true},
        AimCase{"ReleasedAtTheTopEdge",
                Before::LocalTurn,
                "m1",
                {{kDown, 0, Off(0, 0)}, {kMove, 0, Screen(0.5f, 0.996f)}, {kUp, 0}},
                6,
                std::nullopt,
                false,
                false,
                true},
        AimCase{"ReleasedAtTheBottomEdge",
                Before::LocalTurn,
                "m1",
                {{kDown, 0, Off(0, 0)}, {kMove, 0, Screen(0.6f, 0.004f)}, {kUp, 0}},
                6,
                std::nullopt,
                false,
                false,
                true},
        AimCase{"ReleasedJustInsideTheEdgeMargin",
                Before::LocalTurn,
                "m1",
                {{kDown, 0, Off(0, 0)}, {kMove, 0, Screen(0.99f, 0.5f)}, {kUp, 0}},
                6,
                std::nullopt,
                true},
        // Lifting the first of two fingers fires nothing; the aim keeps its direction and the
        // power follows the finger still down, until that one lifts.
        AimCase{"SecondFingerHoldsTheShot",
                Before::LocalTurn,
                "m1",
                {{kDown, 0, Off(0, 0)},
                 {kMove, 0, Off(2, 0)},
                 {kDown, 1, Off(0, 8)},
                 {kUp, 0},
                 {kIdle},
                 {kUp, 1}},
                6,
                glm::vec2(-6, 0)},
        // Two fingers that lift in the same frame are two touches at the release: no shot, and
        // the aim goes on.
        AimCase{"TwoFingersLiftTogether",
                Before::LocalTurn,
                "m1",
                {{kDown, 0, Off(0, 0)}, {kMove, 0, Off(2, 0)}, {kDown, 1, Off(0, 8)}, {kUpBoth}},
                2,
                std::nullopt,
                false,
                true},
        AimCase{"OpponentsPuk",
                Before::LocalTurn,
                "o1",
                {{kDown, 0, Off(0, 0)}, {kMove, 0, Off(3, -3)}, {kUp, 0}},
                std::nullopt,
                std::nullopt},
        AimCase{"OutsideTheLocalTurn",
                Before::OpponentTurn,
                "m1",
                {{kDown, 0, Off(0, 0)}, {kMove, 0, Off(0, -3)}, {kUp, 0}},
                std::nullopt,
                std::nullopt},
        AimCase{"WhileTheAiPlaysTheLocalSide",
                Before::AiPlays,
                "m1",
                {{kDown, 0, Off(0, 0)}, {kMove, 0, Off(0, -3)}, {kUp, 0}},
                std::nullopt,
                std::nullopt},
        AimCase{"DuringTheTurnsSimulation",
                Before::ShotInFlight,
                "m1",
                {{kDown, 0, Off(0, 0)}, {kMove, 0, Off(0, -3)}, {kUp, 0}},
                std::nullopt,
                std::nullopt}),
    [](const ::testing::TestParamInfo<AimCase>& test) { return std::string(test.param.name); });

// The pitch shows a moment before the first turn opens: a finger that went down on an own puk
// then and is still on it when the turn opens takes the puk, and its drag is a shot. One that
// lifted before, or lies on the opponent's puk, takes nothing.
struct EarlyPress {
  const char* name;
  const char* puk;
  bool liftedBefore;
  bool taken;
};

void PrintTo(const EarlyPress& c, std::ostream* os) {
  *os << c.name;
}

class EarlyPressInput : public DeviceMatch, public ::testing::WithParamInterface<EarlyPress> {};

TEST_P(EarlyPressInput, AFingerOnAnOwnPukWhenTheTurnOpensTakesIt) {
  const EarlyPress& c = GetParam();
  StartTwoAside();
  PukController& puk = Puk(c.puk);
  Down(0, ScreenPoint(At(puk)));
  EXPECT_FALSE(AimOf(puk)->IsSelected);
  if (c.liftedBefore) {
    Up(0);
    Down(1, ScreenPoint(At(puk) + glm::vec2(0, 8)));  // another finger, elsewhere
  }
  Deliver([&] { match->RequestTurn(TurnOf(15)); });
  scene.Frame(kFrameSeconds);
  EXPECT_EQ(AimOf(puk)->IsSelected, c.taken);
  const size_t before = Sent("on_action_performed");
  const int finger = c.liftedBefore ? 1 : 0;
  Move(finger, ScreenPoint(At(puk) + glm::vec2(0, -AimOf(puk)->DragForPower(3))));
  Up(finger);
  EXPECT_EQ(Sent("on_action_performed"), before + (c.taken ? 1u : 0u));
}

INSTANTIATE_TEST_SUITE_P(BeforeTheFirstTurn, EarlyPressInput,
                         ::testing::Values(EarlyPress{"HeldOnAnOwnPuk", "m1", false, true},
                                           EarlyPress{"LiftedBeforeTheTurn", "m1", true, false},
                                           EarlyPress{"HeldOnTheOpponentsPuk", "o1", false, false}),
                         [](const ::testing::TestParamInfo<EarlyPress>& test) {
                           return std::string(test.param.name);
                         });

TEST_F(DeviceMatch, TheAimIsReportedEveryTenthOfASecondWhileAimingAndOnlyThen) {
  StartTwoAside();
  match->RequestTurn(TurnOf(15));
  PukController& puk = Puk("m1");
  scene.Advance(1);
  EXPECT_EQ(Sent("on_user_aiming"), 0u) << "nothing is aimed yet";

  Down(0, ScreenPoint(At(puk)));
  Move(0, ScreenPoint(At(puk) + glm::vec2(0, -3)));
  scene.Advance(0.1f - 2 * kFrameSeconds);
  EXPECT_GE(Sent("on_user_aiming"), 1u) << "the first report comes within one period";
  scene.Advance(1.9f);
  // 2 s of aiming at one report per 0.1 s, on the puk's own ticks.
  EXPECT_NEAR(static_cast<double>(Sent("on_user_aiming")), 20, 1);

  Up(0);
  ASSERT_TRUE(match->ActionPending());
  const size_t reports = Sent("on_user_aiming");
  scene.Advance(1);
  EXPECT_EQ(Sent("on_user_aiming"), reports) << "no report after the release";
}

}  // namespace
}  // namespace brindle::test
