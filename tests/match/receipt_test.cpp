// Each verdict's receipt on the device, and the in-match panel's LAST GOAL, on the device scene
// with the match server's events delivered by hand: the opponent's shot is simulated here, the
// verdict is the headless pitch's own rest of it (as the server decides), and the receipt
// shown is marked as this device's or not. The turn of a goal is then replayed on the pitch.

#include <gtest/gtest.h>

#include "core/link_events.h"
#include "match/device_fixture.h"
#include "platform/render.h"
#include "platform/widgets.h"
#include "sim/pitch_simulation.h"
#include "sim/shot_replay.h"
#include "ui/overlays.h"
#include "ui/replay_viewer.h"
#include "wire/shot_receipt.h"

namespace brindle::test {
namespace {

class Receipts : public DeviceMatch {
 protected:
  // The opponent's shot `shot` from the start of a match with the ball at `ball`; the verdict
  // the server decides, its rest as the headless pitch leaves it.
  TurnResultsModel OpponentShoots(const PlayerActionModel& shot, glm::vec2 ball) {
    const std::vector<PukModel> puks = {PukRecord("m1", kMe, {0, -12}),
                                        PukRecord("o1", kOpponent, {0, ball.y - 4}),
                                        PukRecord("m2", kMe, {-12, -20})};
    StartLiveMatch(puks, ball);
    before.puks = puks;
    before.ballX = FormatNumberText(ball.x);
    before.ballY = FormatNumberText(ball.y);
    LinkEvents& link = scene.Service<LinkEvents>();
    Deliver([&] { link.turnToWait.Raise(TurnOf(20)); });
    Deliver([&] { link.otherPlayerActed.Raise(shot); });
    EXPECT_TRUE(RunUntil([&] { return watch->LastReport().has_value(); }))
        << "the shot did not end";

    PitchSimulation pitch(data);
    const std::optional<SimulationResultModel> rest =
        ReplayShot(pitch, {puks, ball, shot.pukId, *shot.GetShotVector(), std::nullopt});
    EXPECT_TRUE(rest);
    TurnResultsModel verdict;
    verdict.result.puks = rest->puks;
    verdict.result.ballX = rest->ballX;
    verdict.result.ballY = rest->ballY;
    verdict.result.goalMade = rest->isHomeGoal || rest->isAwayGoal;
    verdict.game_info.home_score = "0";
    verdict.game_info.away_score = verdict.result.goalMade ? "1" : "0";
    verdict.receipt = ShotReceipt(before, &shot, verdict.result);
    return verdict;
  }

  void Decide(const TurnResultsModel& verdict) {
    Deliver([&] { scene.Service<LinkEvents>().turnVerdict.Raise(verdict); });
  }
  const std::string& Shown() const { return panel->ReceiptText->text; }
  std::string Toast() const { return scene.Main<ToastManager>()->ToastText->text; }

  GamePositionsModel before;
  const PlayerActionModel shot_{"o1", {0, 1.5f}};
};

TEST_F(Receipts, TheVerdictsReceiptIsMarkedAsThisDevicesOwnOrNot) {
  struct Case {
    const char* name;
    std::function<void(TurnResultsModel&)> change;
    bool matches;
  };
  const Case cases[] = {
      {"as decided", [](TurnResultsModel&) {}, true},
      {"another receipt", [](TurnResultsModel& v) { v.receipt = "0123456789abcdef"; }, false},
      // A server that put a puk elsewhere, with the receipt of what it sent.
      {"another rest",
       [this](TurnResultsModel& v) {
         v.result.puks[1].x = FormatNumberText(*ParseNumberText(v.result.puks[1].x) + 0.25f);
         v.receipt = ShotReceipt(before, &shot_, v.result);
       },
       false},
      // A server that sends none: nothing to compare, and no warning.
      {"no receipt", [](TurnResultsModel& v) { v.receipt.clear(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.Clear();
    TurnResultsModel verdict = OpponentShoots(shot_, {0, 0});
    const std::string own = verdict.receipt;
    c.change(verdict);
    log.Clear();
    Decide(verdict);
    const std::string prefix = "TURN 1 RECEIPT ";
    if (c.matches) {
      EXPECT_EQ(Shown(), prefix + verdict.receipt + "\nMATCHES THIS DEVICE");
      EXPECT_EQ(Count("is not this device's"), 0u);
    } else if (verdict.receipt.empty()) {
      EXPECT_EQ(Shown(), prefix + "NONE");
      EXPECT_EQ(Count("is not this device's"), 0u);
    } else {
      EXPECT_EQ(Shown(), prefix + verdict.receipt + "\nTHIS DEVICE: " + own);
      EXPECT_EQ(Count("turn 1: the verdict's receipt " + verdict.receipt +
                      " is not this device's " + own),
                1u);
    }
    // The next turn passes: the bodies stay, and the receipt of that is this device's too.
    TurnResultsModel passed;
    passed.result = verdict.result;
    passed.receipt = ShotReceipt(verdict.result, nullptr, passed.result);
    Deliver([&] { scene.Service<LinkEvents>().turnToWait.Raise(TurnOf(20)); });
    Decide(passed);
    EXPECT_EQ(Shown(), "TURN 2 RECEIPT " + passed.receipt + "\nMATCHES THIS DEVICE");
    match->MatchOver({});
    scene.Frame(kFrameSeconds);
  }
}

// The opponent scores; LAST GOAL plays that turn on the pitch over the hidden live bodies,
// agreeing with its verdict, and gives the pitch back when the local player's turn opens.
TEST_F(Receipts, LastGoalReplaysTheGoalsTurnAndGivesWayToTheLocalTurn) {
  ReplayViewer& viewer = *scene.Main<ReplayViewer>();
  const PlayerActionModel shot("o1", {0, 3});
  const TurnResultsModel verdict = OpponentShoots(shot, {0, data.pitch.halfLength - 4});
  ASSERT_TRUE(verdict.result.goalMade) << "the shot scored no goal";
  Entity& button = *panel->LastGoalButton;
  EXPECT_FALSE(button.ActiveSelf()) << "a button before the goal";
  viewer.WatchLastGoal();
  EXPECT_EQ(Toast(), ReplayViewer::kNoGoalNotice);
  EXPECT_FALSE(viewer.Playing());

  Decide(verdict);
  ASSERT_TRUE(button.ActiveInHierarchy()) << "no button after the goal";
  EXPECT_NE(Shown().find("MATCHES THIS DEVICE"), std::string::npos) << Shown();
  const size_t sendsBefore = Count("not sent");
  ASSERT_TRUE(PressWidget(scene, button));
  ASSERT_TRUE(viewer.Playing());
  EXPECT_FALSE(panel->GetEntity().ActiveSelf()) << "the panel stays over the replay";
  EXPECT_TRUE(viewer.Bar->ActiveInHierarchy());
  ASSERT_TRUE(RunUntil([&] { return viewer.Finished(); }, 20)) << "the replay did not end";
  ASSERT_EQ(viewer.Playback()->Played().size(), 1u);
  EXPECT_TRUE(viewer.Playback()->Played()[0].Agrees())
      << ReplayLine(viewer.Playback()->Played()[0]);
  EXPECT_EQ(viewer.StatusText->text, "1 OF 1 TURN AGREES");
  EXPECT_EQ(Count("not sent"), sendsBefore) << "the replay sent something to the match server";
  EXPECT_EQ(match->Record.Match().turns.size(), 1u) << "the replay changed the match's record";
  // The live bodies are hidden, and cannot be picked, while the replay is drawn.
  for (const PukController* puk : match->GetCurrentPucks())
    for (const MeshRenderer* mesh : puk->GetEntity().GetComponentsInChildren<MeshRenderer>())
      EXPECT_FALSE(mesh->Enabled());
  EXPECT_TRUE(match->PitchInReplay);

  // The local player's turn opens: back to the match at once.
  Deliver([&] { scene.Service<LinkEvents>().turnToTake.Raise(TurnOf(20)); });
  EXPECT_FALSE(viewer.Playing());
  EXPECT_FALSE(match->PitchInReplay);
  EXPECT_TRUE(panel->GetEntity().ActiveSelf());
  EXPECT_FALSE(viewer.Bar->ActiveSelf());
  EXPECT_EQ(Toast(), ReplayViewer::kBackNotice);
  for (const PukController* puk : match->GetCurrentPucks())
    for (const MeshRenderer* mesh : puk->GetEntity().GetComponentsInChildren<MeshRenderer>())
      EXPECT_TRUE(mesh->Enabled());
  // During that turn, the pitch is the player's.
  ASSERT_TRUE(PressWidget(scene, button));
  EXPECT_FALSE(viewer.Playing());
  EXPECT_EQ(Toast(), ReplayViewer::kAfterShotNotice);
}

}  // namespace
}  // namespace brindle::test
