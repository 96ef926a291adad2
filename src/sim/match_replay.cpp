#include "sim/match_replay.h"

#include <algorithm>
#include <cmath>
#include <glm/geometric.hpp>
#include <limits>
#include <optional>
#include <utility>

#include "sim/pitch_simulation.h"
#include "sim/shot_replay.h"
#include "wire/number_text.h"
#include "wire/shot_receipt.h"

namespace brindle {
namespace {

constexpr float kApart = std::numeric_limits<float>::infinity();
constexpr int kMaxShotSteps = 3000;  // 60 s of pitch time: every shot rests long before

// The differences of one turn, each named by the field it is about.
struct Differences {
  std::vector<std::string>& out;

  void Texts(const std::string& what, const std::string& stored, const std::string& replayed) {
    if (stored != replayed)
      out.push_back(what + ": stored " + Quoted(stored) + ", replayed " + Quoted(replayed));
  }
  void Note(std::string what) { out.push_back(std::move(what)); }

  static std::string Quoted(const std::string& text) { return text.empty() ? "(none)" : text; }
};

std::optional<glm::vec2> Point(const std::string& x, const std::string& y) {
  const std::optional<float> px = ParseNumberText(x);
  const std::optional<float> py = ParseNumberText(y);
  if (!px || !py) return std::nullopt;
  return glm::vec2(*px, *py);
}

// A verdict after a shot shows a goal (or the foul of one straight from the kick-off) only by
// these flags: the bodies are then back at the kick-off, not where the shot left them.
bool VerdictHasGoal(const GamePositionsModel& verdict) {
  return verdict.goalMade || verdict.foulGoal;
}

// Compares the rest of a shot with its verdict, text for text: the goal; without one the ball
// and every puk's place that the referee did not put back from a goal area; every puk's turn,
// which the verdict keeps from the shot's rest in any case.
void CompareRest(const SimulationResultModel& rest, const GamePositionsModel& verdict,
                 Differences& d) {
  const bool goal = rest.isHomeGoal || rest.isAwayGoal;
  if (goal != VerdictHasGoal(verdict)) {
    d.Texts("goal", VerdictHasGoal(verdict) ? "yes" : "no", goal ? "yes" : "no");
    return;
  }
  if (!goal) {
    d.Texts("ball x", verdict.ballX, rest.ballX);
    d.Texts("ball y", verdict.ballY, rest.ballY);
  }
  if (rest.puks.size() != verdict.puks.size()) {
    d.Texts("puks", std::to_string(verdict.puks.size()), std::to_string(rest.puks.size()));
    return;
  }
  for (size_t i = 0; i < rest.puks.size(); ++i) {
    const PukModel& stored = verdict.puks[i];
    const PukModel& replayed = rest.puks[i];
    const std::string puk = "puk " + stored.id;
    if (stored.id != replayed.id) {
      d.Texts("puk " + std::to_string(i + 1) + " id", stored.id, replayed.id);
      continue;
    }
    if (!goal && !stored.was_in_goal) {
      d.Texts(puk + " x", stored.x, replayed.x);
      d.Texts(puk + " y", stored.y, replayed.y);
    }
    d.Texts(puk + " xRot", stored.xRot, replayed.xRot);
    d.Texts(puk + " yRot", stored.yRot, replayed.yRot);
    d.Texts(puk + " zRot", stored.zRot, replayed.zRot);
  }
}

// How far the rest of a shot lies from its verdict: the largest distance of a body compared as
// CompareRest compares places; infinity when the goal or the puks differ or a text does not read.
float RestGap(const SimulationResultModel& rest, const GamePositionsModel& verdict) {
  const bool goal = rest.isHomeGoal || rest.isAwayGoal;
  if (goal != VerdictHasGoal(verdict) || rest.puks.size() != verdict.puks.size()) return kApart;
  if (goal) return 0;
  const auto ball = Point(rest.ballX, rest.ballY);
  const auto storedBall = Point(verdict.ballX, verdict.ballY);
  if (!ball || !storedBall) return kApart;
  float gap = glm::distance(*ball, *storedBall);
  for (size_t i = 0; i < rest.puks.size(); ++i) {
    const PukModel& stored = verdict.puks[i];
    if (stored.id != rest.puks[i].id) return kApart;
    if (stored.was_in_goal) continue;
    const auto p = Point(rest.puks[i].x, rest.puks[i].y);
    const auto q = Point(stored.x, stored.y);
    if (!p || !q) return kApart;
    gap = std::max(gap, glm::distance(*p, *q));
  }
  return gap;
}

// A passed turn leaves the bodies where they stood.
void ComparePass(const GamePositionsModel& before, const GamePositionsModel& verdict,
                 Differences& d) {
  d.Texts("ball x", verdict.ballX, before.ballX);
  d.Texts("ball y", verdict.ballY, before.ballY);
  if (before.puks.size() != verdict.puks.size()) {
    d.Texts("puks", std::to_string(verdict.puks.size()), std::to_string(before.puks.size()));
    return;
  }
  for (size_t i = 0; i < before.puks.size(); ++i) {
    const PukModel& stored = verdict.puks[i];
    const PukModel& stayed = before.puks[i];
    const std::string puk = "puk " + stored.id;
    d.Texts(puk + " id", stored.id, stayed.id);
    d.Texts(puk + " x", stored.x, stayed.x);
    d.Texts(puk + " y", stored.y, stayed.y);
  }
}

// The rest as the referee rules it: a ball that stopped off the playing area without a goal
// (beyond a goal line, or outside the walls) is put back on the centre spot.
std::optional<SimulationResultModel> Refereed(std::optional<SimulationResultModel> rest,
                                              const PitchData& pitch) {
  if (!rest || rest->isHomeGoal || rest->isAwayGoal) return rest;
  const std::optional<glm::vec2> ball = Point(rest->ballX, rest->ballY);
  if (!ball || !OnPlayingArea(*ball, pitch.halfWidth, pitch.halfLength)) {
    rest->ballX = rest->ballY = FormatNumberText(0.0f);
  }
  return rest;
}

}  // namespace

SimulationResultModel StoodStill(const GamePositionsModel& before) {
  SimulationResultModel rest;
  rest.puks = before.puks;
  rest.ballX = before.ballX;
  rest.ballY = before.ballY;
  return rest;
}

GamePositionsModel VerdictAsRested(const GamePositionsModel& verdict,
                                   const SimulationResultModel& rest, const PitchData& pitch) {
  // Exactly the texts CompareRest compares come from the rest, so the two agree.
  GamePositionsModel rested = verdict;
  const std::optional<SimulationResultModel> ruled = Refereed(rest, pitch);
  const bool goal = ruled->isHomeGoal || ruled->isAwayGoal;
  if (goal != VerdictHasGoal(verdict)) {
    rested.goalMade = goal;
    rested.foulGoal = false;
    return rested;
  }
  if (!goal) {
    rested.ballX = ruled->ballX;
    rested.ballY = ruled->ballY;
  }
  if (ruled->puks.size() != verdict.puks.size()) {
    rested.puks = ruled->puks;
    return rested;
  }
  for (size_t i = 0; i < ruled->puks.size(); ++i) {
    PukModel& stored = rested.puks[i];
    const PukModel& replayed = ruled->puks[i];
    stored.id = replayed.id;
    if (!goal && !stored.was_in_goal) {
      stored.x = replayed.x;
      stored.y = replayed.y;
    }
    stored.xRot = replayed.xRot;
    stored.yRot = replayed.yRot;
    stored.zRot = replayed.zRot;
  }
  return rested;
}

MatchPlayback::MatchPlayback(const SceneData& scene, GetMatchModel match, size_t first, size_t end)
    : scene_(scene),
      match_(std::move(match)),
      pitch_(scene_),
      next_(std::min(first, match_.turns.size())),
      end_(std::min(std::max(end, next_), match_.turns.size())),
      first_(next_) {}

MatchPlayback::~MatchPlayback() = default;

const GamePositionsModel& MatchPlayback::Before(size_t turn) const {
  return turn == 0 ? match_.start : match_.turns[turn - 1].verdict;
}

const StoredTurnModel* MatchPlayback::Current() const {
  if (underWay_) return &match_.turns[next_];
  return next_ > first_ ? &match_.turns[next_ - 1] : nullptr;
}

bool MatchPlayback::Step() {
  if (Done()) return false;
  if (!underWay_) {
    BeginTurn();
    return true;
  }
  if (pitch_.StepShot() || ++steps_ >= kMaxShotSteps) EndTurn(pitch_.Result());
  return true;
}

void MatchPlayback::BeginTurn() {
  const StoredTurnModel& turn = match_.turns[next_];
  const GamePositionsModel& before = Before(next_);
  current_ = ReplayedTurn{turn.turn, turn.side, turn.kind, {}};
  Differences d{current_.differences};
  // The receipts hold the physics version that played the match; another one moves the shots.
  d.Texts("physics", match_.physics, std::string(kPhysicsVersion));
  underWay_ = true;
  steps_ = 0;
  aiReproduced_ = false;
  if (turn.kind == "pass") {
    // Nothing moves: the board stands for the turn, and the verdict must leave it so.
    pitch_.SetBoard(before.puks, Point(before.ballX, before.ballY).value_or(glm::vec2(0)));
    return EndTurn(std::nullopt);
  }
  if (turn.kind != "shot" && turn.kind != "ai") {
    d.Texts("kind", turn.kind, "shot, ai or pass");
    return EndTurn(std::nullopt);
  }
  const std::optional<glm::vec2> ball = Point(before.ballX, before.ballY);
  const std::optional<glm::vec2> xy = Point(turn.x, turn.y);
  if (!ball || !xy) {
    d.Note("the board or the shot does not read");
    return EndTurn(std::nullopt);
  }
  ShotToReplay shot{before.puks, *ball, turn.puk_id, *xy, std::nullopt};
  float power = 0;
  if (turn.kind == "ai") {
    shot.shotVector = {0, 0};
    shot.aiTarget = *xy;
    if (!search_) search_ = std::make_unique<PitchSimulation>(scene_);
    const NearestPower nearest = FindNearestPower([&](float p) {
      const auto rest = Refereed(ReplayShot(*search_, shot, p), scene_.pitch);
      return rest ? RestGap(*rest, turn.verdict) : kApart;
    });
    aiReproduced_ = nearest.gap <= kAiReportTolerance;
    if (aiReproduced_) {
      power = nearest.power;
    } else {
      power = (kAiPowerMin + kAiPowerMax) / 2;
      d.Note("no AI power from " + FormatNumberText(kAiPowerMin) + " to " +
             FormatNumberText(kAiPowerMax) + " reproduces the verdict (nearest by " +
             FormatNumberText(nearest.gap) + "); at the middle power:");
    }
  }
  if (!BeginShot(pitch_, shot, power)) {
    d.Note("the shot cannot be played on its board (puk " + turn.puk_id + ")");
    return EndTurn(std::nullopt);
  }
}

void MatchPlayback::EndTurn(const std::optional<SimulationResultModel>& rest) {
  const StoredTurnModel& turn = match_.turns[next_];
  const GamePositionsModel& before = Before(next_);
  Differences d{current_.differences};
  std::optional<PlayerActionModel> shot;
  if (turn.kind == "shot" || turn.kind == "ai") {
    shot.emplace();
    shot->ai = turn.kind == "ai";
    shot->pukId = turn.puk_id;
    shot->X = turn.x;
    shot->Y = turn.y;
  }
  if (turn.kind == "pass") {
    ComparePass(before, turn.verdict, d);
  } else if (rest && !aiReproduced_) {
    // An AI shot that some power reproduces agrees within the tolerance, not to the digit.
    const size_t noted = d.out.size();
    CompareRest(*Refereed(rest, scene_.pitch), turn.verdict, d);
    if (turn.kind == "ai" && d.out.size() == noted)
      d.Note("the middle power's rest reads as the verdict's");
  }
  d.Texts("receipt", turn.receipt,
          ShotReceipt(before, shot ? &*shot : nullptr, turn.verdict, match_.physics));
  played_.push_back(std::move(current_));
  underWay_ = false;
  ++next_;
}

std::vector<ReplayedTurn> ReplayMatch(const SceneData& scene, const GetMatchModel& match) {
  MatchPlayback playback(scene, match);
  while (playback.Step()) {
  }
  return playback.Played();
}

std::string ReplayLine(const ReplayedTurn& turn) {
  std::string line =
      "turn " + std::to_string(turn.turn) + " (" + turn.side + " " + turn.kind + "): ";
  if (turn.Agrees()) return line + "agrees";
  line += "differs: ";
  for (size_t i = 0; i < turn.differences.size(); ++i)
    line += (i ? "; " : "") + turn.differences[i];
  return line;
}

}  // namespace brindle
