/*
 * Sorts what touches a goal's trigger area by tag: a puk only has its mark switched, while the
 * ball first sets off what is seen and then, unless this is a test match or there is no match, the
 * report to the match.
 */
#include "match/goal_detector.h"

#include "core/match_events.h"
#include "match/match_controller.h"
#include "platform/entity.h"
#include "platform/scene.h"
#include "sim/ball.h"
#include "sim/puk_controller.h"

namespace brindle {

void GoalDetector::OnTriggerEnter(Entity& other) {
  if (other.CompareTag("Puk")) {
    if (auto* puk = other.GetComponent<PukController>()) puk->IsInGoal = true;
    return;
  }
  if (!other.CompareTag("Ball")) return;
  MatchController* match = Main<MatchController>();
  const bool quiet = !match || match->TestMatch();
  const bool isAway = GetEntity().CompareTag("AwayGoal");
  const bool isHome = GetEntity().CompareTag("HomeGoal");
  const bool home = match && match->IsPlayingHome();
  // For a home player the ball in HomeGoal gives true and in AwayGoal false.
  const bool against = !quiet && ((home && isHome) || (!home && isAway));
  MatchEvents& events = GetScene().Service<MatchEvents>();
  events.BallEnteredGoal.Raise(other.Position(), against);
  if (auto* ball = other.GetComponent<Ball>()) ball->ShowGoal();
  // A missing match also counts as quiet, so match is not null below.
  if (quiet) return;
  events.MatchGoalEntered.Raise();
  match->ReportGoal(GetEntity().Tag());
}

void GoalDetector::OnTriggerExit(Entity& other) {
  if (!other.CompareTag("Puk")) return;
  if (auto* puk = other.GetComponent<PukController>()) puk->IsInGoal = false;
}

}  // namespace brindle
