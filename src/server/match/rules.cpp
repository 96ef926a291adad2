/*
 * Works out what a shot does to a match. CheckReport turns a device's text report into a
 * ShotReport measured against the board before the shot; Judge applies that, or a passed turn, to
 * the score and lays out the next board; PositionsModel writes the verdict back as text.
 * SameResult and ResultGap compare two reports as received, ReportGap two boards already read.
 * Nothing is kept between calls, and puks are matched by index once a report is checked, so the
 * board's order must stay fixed through a turn.
 */
#include "server/match/rules.h"

#include <algorithm>
#include <cmath>
#include <glm/geometric.hpp>
#include <limits>

#include "platform/math.h"
#include "sim/shot_replay.h"
#include "wire/number_text.h"

namespace brindle::server {
namespace {

// Kick-off spots of the home side (negative y half); the away side mirrors them. Keeper,
// two defenders, two forwards; beyond five the spots repeat further out.
constexpr glm::vec2 kFormation[] = {{0, -26}, {-8, -18}, {8, -18}, {-5, -8}, {5, -8}};

// GoalOf depends on this check: its tests reject by comparison, and a NaN fails every comparison,
// so it would fall through and count as a goal.
bool Finite(glm::vec2 v) {
  return std::isfinite(v.x) && std::isfinite(v.y);
}

std::optional<glm::vec2> ParsePoint(const std::string& x, const std::string& y) {
  const auto px = ParseNumberText(x);
  const auto py = ParseNumberText(y);
  if (!px || !py) return std::nullopt;
  return glm::vec2(*px, *py);
}

}  // namespace

PitchBounds PitchBounds::FromScene(const SceneData& scene) {
  PitchBounds b;
  b.halfWidth = scene.pitch.halfWidth;
  b.halfLength = scene.pitch.halfLength;
  b.goalHalfWidth = scene.pitch.goalHalfWidth;
  b.goalDepth = scene.pitch.goalDepth;
  b.goalAreaStart = scene.pitch.goalAreaStart;
  b.ballRadius = scene.ball.radius;
  b.pukRadius = scene.puk.radius;
  b.maxShotPower = scene.puk.maxShotPower;
  return b;
}

bool PitchBounds::Contains(glm::vec2 p) const {
  if (!Finite(p)) return false;
  // Two overlapping boxes, edges included. With the default sizes (4, 33) lies in a goal box,
  // since 4 <= 5 and 33 <= 33.5, while (6, 33) is outside both.
  if (std::abs(p.x) <= halfWidth && std::abs(p.y) <= halfLength) return true;
  return std::abs(p.x) <= goalHalfWidth && std::abs(p.y) <= halfLength + goalDepth;
}

std::optional<Side> PitchBounds::GoalOf(glm::vec2 ball) const {
  if (!Finite(ball) || std::abs(ball.x) >= goalHalfWidth) return std::nullopt;
  // The ball's edge decides, not its centre: with the defaults the centre must reach 30 + 1.6 -
  // 0.8 = 30.8 from the middle. A ball at y = -31 is in the home goal, one at y = -30.5 in none.
  if (std::abs(ball.y) < halfLength + goalAreaStart - ballRadius) return std::nullopt;
  return ball.y < 0 ? Side::Home : Side::Away;
}

bool PitchBounds::InGoalArea(glm::vec2 puk) const {
  // Only y is tested, and strictly: a puk centred exactly on the line stays where it is.
  return std::abs(puk.y) > halfLength;
}

glm::vec2 KickOffSpot(const RuleSettings& rules, Side side, int index) {
  (void)rules;
  constexpr int kSpots = int(std::size(kFormation));
  // Index 7 with five spots gives 7 % 5 = 2 and 7 / 5 = 1: (8, -18) moved to (8, -14) for home,
  // (8, 14) for away. The index must not be negative.
  glm::vec2 spot = kFormation[index % kSpots];
  spot.y += 4.0f * float(index / kSpots);  // further spots stand nearer the centre line
  if (side == Side::Away) spot.y = -spot.y;
  return spot;
}

Board KickOffBoard(const RuleSettings& rules, const std::string& homeUser,
                   const std::string& awayUser) {
  Board board;
  for (Side side : {Side::Home, Side::Away}) {
    for (int i = 0; i < rules.puksPerSide; ++i) {
      PukState puk;
      // Ids run h1, h2, ... and then a1, a2, ...; Judge relies on this order of sides when it
      // derives a puk's formation index from its place in the list.
      puk.id = std::string(side == Side::Home ? "h" : "a") + std::to_string(i + 1);
      puk.owner = side == Side::Home ? homeUser : awayUser;
      puk.side = side;
      puk.position = KickOffSpot(rules, side, i);
      board.puks.push_back(puk);
    }
  }
  board.ball = {0, 0};
  return board;
}

std::optional<ShotReport> CheckReport(const Board& before, const SimulationResultModel& report,
                                      const PitchBounds& pitch) {
  // Equal counts, together with the refusal of repeated puks below, mean that a report which
  // passes has named every puk of the board.
  if (report.puks.size() != before.puks.size()) return std::nullopt;
  if (report.isHomeGoal && report.isAwayGoal) return std::nullopt;
  ShotReport out;
  // Starting from the old board keeps ids, owners and sides from the server's own data; the report
  // only supplies places, rotations and marks.
  out.board = before;
  out.inGoal.assign(before.puks.size(), false);
  std::vector<bool> seen(before.puks.size(), false);  // by index: the board's ids are distinct
  for (size_t at = 0; at < report.puks.size(); ++at) {
    const PukModel& model = report.puks[at];
    // Devices list the puks in the board's order: the same place is tried first.
    const auto it = before.puks[at].id == model.id
                        ? before.puks.begin() + std::ptrdiff_t(at)
                        : std::find_if(before.puks.begin(), before.puks.end(),
                                       [&](const PukState& p) { return p.id == model.id; });
    if (it == before.puks.end() || it->owner != model.player_id) return std::nullopt;
    // Results are stored at the board's index, not the report's, so a report in another order
    // still gives a board in the original order.
    const size_t index = size_t(it - before.puks.begin());
    if (seen[index]) return std::nullopt;
    seen[index] = true;
    const auto position = ParsePoint(model.x, model.y);
    if (!position || !pitch.Contains(*position)) return std::nullopt;
    const auto rx = ParseNumberText(model.xRot);
    const auto ry = ParseNumberText(model.yRot);
    const auto rz = ParseNumberText(model.zRot);
    PukState& puk = out.board.puks[index];
    puk.position = *position;
    // A rotation is taken whole or not at all. An unreadable angle keeps the previous rotation and
    // does not reject the report, unlike an unreadable position.
    if (rx && ry && rz) puk.rotation = {*rx, *ry, *rz};
    out.inGoal[index] = model.is_in_goal;
  }
  const auto ball = ParsePoint(report.ballX, report.ballY);
  if (!ball || !pitch.Contains(*ball)) return std::nullopt;
  out.board.ball = *ball;
  if (report.isHomeGoal) out.goalOf = Side::Home;
  if (report.isAwayGoal) out.goalOf = Side::Away;
  // The device's goal flags take precedence; the ball's position decides only when neither flag is
  // set.
  if (!out.goalOf) out.goalOf = pitch.GoalOf(*ball);
  return out;
}

// Pairs puks by index, so both boards must list them in the same order, as boards from CheckReport
// on the same starting board do. Surplus puks of the longer board are ignored.
float ReportGap(const Board& a, const Board& b) {
  float gap = glm::distance(a.ball, b.ball);
  for (size_t i = 0; i < a.puks.size() && i < b.puks.size(); ++i)
    gap = std::max(gap, glm::distance(a.puks[i].position, b.puks[i].position));
  return gap;
}

namespace {

// The fields of one puk that both devices and the server write alike.
bool SamePuk(const PukModel& a, const PukModel& b) {
  // Compares the number texts themselves, so two spellings of one value count as different. The
  // owner and the start position are left out.
  return a.id == b.id && a.x == b.x && a.y == b.y && a.xRot == b.xRot && a.yRot == b.yRot &&
         a.zRot == b.zRot && a.is_in_goal == b.is_in_goal;
}

// The puk of `own` with the id of `puk`, looked for first where it stands in `report`.
const PukModel* Counterpart(const SimulationResultModel& own, size_t at, const std::string& id) {
  // The returned pointer refers into `own` and is valid only as long as that record's list is
  // unchanged.
  if (at < own.puks.size() && own.puks[at].id == id) return &own.puks[at];
  for (const PukModel& puk : own.puks)
    if (puk.id == id) return &puk;
  return nullptr;
}

}  // namespace

bool SameResult(const SimulationResultModel& report, const SimulationResultModel& own) {
  if (report.puks.size() != own.puks.size() || report.ballX != own.ballX ||
      report.ballY != own.ballY || report.isHomeGoal != own.isHomeGoal ||
      report.isAwayGoal != own.isAwayGoal)
    return false;
  for (size_t at = 0; at < report.puks.size(); ++at) {
    const PukModel* other = Counterpart(own, at, report.puks[at].id);
    if (!other || !SamePuk(report.puks[at], *other)) return false;
  }
  return true;
}

float ResultGap(const SimulationResultModel& report, const SimulationResultModel& own) {
  constexpr float kApart = std::numeric_limits<float>::infinity();
  if (report.puks.size() != own.puks.size() || report.isHomeGoal != own.isHomeGoal ||
      report.isAwayGoal != own.isAwayGoal)
    return kApart;
  const auto ball = ParsePoint(report.ballX, report.ballY);
  const auto ownBall = ParsePoint(own.ballX, own.ballY);
  if (!ball || !ownBall) return kApart;
  // The result is a maximum, not a sum: a ball 0.1 apart and one puk 0.3 apart give 0.3. Rotations
  // do not count.
  float gap = glm::distance(*ball, *ownBall);
  for (size_t at = 0; at < report.puks.size(); ++at) {
    const PukModel& puk = report.puks[at];
    const PukModel* other = Counterpart(own, at, puk.id);
    if (!other || other->is_in_goal != puk.is_in_goal) return kApart;
    const auto p = ParsePoint(puk.x, puk.y);
    const auto q = ParsePoint(other->x, other->y);
    if (!p || !q) return kApart;
    gap = std::max(gap, glm::distance(*p, *q));
  }
  return gap;
}

Verdict Judge(const Board& before, const MatchProgress& progress, Side shooter,
              const std::optional<ShotReport>& report, const RuleSettings& rules,
              const PitchBounds& pitch, const std::string& homeUser, const std::string& awayUser) {
  (void)shooter;
  Verdict v;
  v.progress = progress;
  // A passed turn counts too, so a match in which nobody shoots still reaches the turn limit.
  v.progress.turns += 1;
  v.board = report ? report->board : before;
  v.wasInGoal.assign(v.board.puks.size(), false);
  const bool shotTaken = report.has_value();

  if (shotTaken && report->goalOf) {
    // Reads the progress from before the turn; v.progress.firstMove is rewritten below for the
    // next one.
    if (progress.firstMove) {
      v.foulGoal = true;  // straight from the kick-off: not counted
    } else {
      v.goalMade = true;
      // goalOf names the side that conceded, so the point goes to the opponent: a ball in the home
      // goal scores for away, whoever shot it.
      const Side scorer = Opponent(*report->goalOf);
      (scorer == Side::Home ? v.progress.score.home : v.progress.score.away) += 1;
      v.goalBy = scorer == Side::Home ? homeUser : awayUser;
    }
    v.board = KickOffBoard(rules, homeUser, awayUser);
    // Keep the orientations the devices show; only the places are reset.
    for (size_t i = 0; i < v.board.puks.size() && i < before.puks.size(); ++i)
      v.board.puks[i].rotation = (report ? report->board : before).puks[i].rotation;
    // After a foul no goal is shown, so the devices slide the puks back only when told that
    // puks were put back: mark them all.
    if (v.foulGoal) v.wasInGoal.assign(v.board.puks.size(), true);
    // Goal and foul both restart from the kick-off, so the next shot cannot score directly either.
    v.progress.firstMove = true;
  } else {
    // A passed turn leaves the flag alone: after a kick-off nobody took, the next shot is still
    // the first.
    if (shotTaken) v.progress.firstMove = false;
    if (!OnPlayingArea(v.board.ball, pitch.halfWidth, pitch.halfLength)) v.board.ball = {0, 0};
    for (size_t i = 0; i < v.board.puks.size(); ++i) {
      PukState& puk = v.board.puks[i];
      // Either sign is enough: the device's mark, or a centre behind the line. Without a report
      // only the position can send a puk back.
      const bool marked = report && i < report->inGoal.size() && report->inGoal[i];
      if (!marked && !pitch.InGoalArea(puk.position)) continue;
      // Back to its kick-off spot; if another body stands there, nearer the centre line.
      const int index = int(i) % rules.puksPerSide;
      glm::vec2 spot = KickOffSpot(rules, puk.side, index);
      // Each blocked try moves the spot one puk diameter forward, 3.2 with the default radius: a
      // home puk blocked at y = -18 tries -14.8 next. The bound keeps a crowded board from looping
      // on.
      for (int tries = 0; tries < 8; ++tries) {
        bool free = glm::distance(spot, v.board.ball) > pitch.pukRadius + pitch.ballRadius;
        // The puk's own old place is skipped because it is leaving it. Puks put back earlier in
        // this loop are already at their new spots, so two cannot be given the same free spot.
        for (size_t j = 0; j < v.board.puks.size() && free; ++j)
          free = j == i || glm::distance(spot, v.board.puks[j].position) > 2 * pitch.pukRadius;
        if (free) break;
        spot.y += AttackDirection(puk.side) * 2 * pitch.pukRadius;
      }
      puk.position = spot;
      v.wasInGoal[i] = true;
    }
  }
  // A device takes the next shot as a first move when either flag is set; say so exactly when
  // ours is set, also after a passed kick-off.
  v.foulGoal = v.progress.firstMove && !v.goalMade;
  // Uses the counts after this turn: with a limit of 40, the turn that raises 39 to 40 ends the
  // match, even with the score level.
  v.matchOver = v.progress.score.home >= rules.goalsToWin ||
                v.progress.score.away >= rules.goalsToWin || v.progress.turns >= rules.turnLimit;
  return v;
}

std::vector<PukModel> PukModels(const Board& board, const std::vector<bool>& wasInGoal) {
  std::vector<PukModel> models;
  models.reserve(board.puks.size());
  for (size_t i = 0; i < board.puks.size(); ++i) {
    const PukState& puk = board.puks[i];
    PukModel m;
    m.id = puk.id;
    m.player_id = puk.owner;
    m.x = FormatNumberText(puk.position.x);
    m.y = FormatNumberText(puk.position.y);
    m.xRot = FormatNumberText(puk.rotation.x);
    m.yRot = FormatNumberText(puk.rotation.y);
    m.zRot = FormatNumberText(puk.rotation.z);
    // The start position is the same text as the current one, as these records describe bodies at
    // rest between shots.
    m.start_x = m.x;
    m.start_y = m.y;
    // A list that is shorter or left out reads as false, which is what the default argument relies
    // on.
    m.was_in_goal = i < wasInGoal.size() && wasInGoal[i];
    models.push_back(std::move(m));
  }
  return models;
}

GamePositionsModel PositionsModel(const Verdict& verdict) {
  GamePositionsModel m;
  m.puks = PukModels(verdict.board, verdict.wasInGoal);
  m.ballX = FormatNumberText(verdict.board.ball.x);
  m.ballY = FormatNumberText(verdict.board.ball.y);
  m.goalMade = verdict.goalMade;
  m.goalBy = verdict.goalBy;
  m.foulGoal = verdict.foulGoal;
  return m;
}

int ExperienceFor(Outcome outcome, int goalsScored) {
  switch (outcome) {
    case Outcome::Win:
      // A win with three goals earns 100 + 10 * 3 = 130.
      return 100 + 10 * goalsScored;
    case Outcome::Draw:
      return 50 + 10 * goalsScored;
    case Outcome::Loss:
      return 20 + 10 * goalsScored;
    case Outcome::Forfeit:
      return 0;
  }
  return 0;
}

int LevelFor(int experience) {
  // Integer division makes the steps: 249 gives level 1, 250 gives level 2. Negative experience
  // counts as 0.
  return 1 + std::max(0, experience) / 250;
}

}  // namespace brindle::server
