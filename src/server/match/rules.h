#pragma once
// The rules of a match, with no network around them: the kick-off formation, which device
// report to believe after a shot, goals and fouls, puks put back from a goal area, the end, and
// experience and levels. The match session, the AI's look-ahead and the strength measurement
// all use these same functions. the README states them for players.

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <optional>
#include <string>
#include <vector>

#include "sim/scene_data.h"
#include "wire/records.h"

namespace brindle::server {

enum class Side { Home, Away };
inline Side Opponent(Side side) {
  return side == Side::Home ? Side::Away : Side::Home;
}
// +1 when the side attacks towards positive y (home), -1 for away.
inline float AttackDirection(Side side) {
  return side == Side::Home ? 1.0f : -1.0f;
}

struct PukState {
  std::string id;
  std::string owner;  // user id of the side's player
  Side side = Side::Home;
  glm::vec2 position{0};
  glm::vec3 rotation{270, 0, 0};  // Euler degrees; 270 about x lays the puk flat
};

struct Board {
  std::vector<PukState> puks;  // home puks first, then away, each in formation order
  glm::vec2 ball{0};
};

struct RuleSettings {
  int puksPerSide = 5;
  int goalsToWin = 3;  // the first side to score this many wins
  int turnLimit = 40;  // after this many turns (shots and passed turns) the match ends
};

// The pitch numbers the rules need, from the scene data every part of the game reads.
struct PitchBounds {
  float halfWidth = 18, halfLength = 30;
  float goalHalfWidth = 5, goalDepth = 3.5f, goalAreaStart = 1.6f;
  float ballRadius = 0.8f, pukRadius = 1.6f;
  float maxShotPower = 6;

  static PitchBounds FromScene(const SceneData& scene);
  // Anywhere a body can be: the playing area and the goal boxes behind the lines.
  bool Contains(glm::vec2 point) const;
  // The ball counts as in a goal once it touches the trigger area behind that goal's line.
  std::optional<Side> GoalOf(glm::vec2 ball) const;  // the side whose goal it is
  // A puk whose centre is behind a goal line is put back.
  bool InGoalArea(glm::vec2 puk) const;
};

// Every puk at its kick-off spot and the ball on the centre spot.
Board KickOffBoard(const RuleSettings& rules, const std::string& homeUser,
                   const std::string& awayUser);
glm::vec2 KickOffSpot(const RuleSettings& rules, Side side, int index);

struct Score {
  int home = 0;
  int away = 0;
};

struct MatchProgress {
  Score score;
  bool firstMove = true;  // the next shot is the first after a kick-off
  int turns = 0;          // turns played, passed ones included
};

// A device's report of a shot, checked: it names exactly the board's puks (ids and owners,
// each once) with finite positions a body can have. Nothing when it does not.
struct ShotReport {
  Board board;
  std::optional<Side> goalOf;  // the ball went into this side's goal
  std::vector<bool> inGoal;    // per puk, as the device marked it
};
std::optional<ShotReport> CheckReport(const Board& before, const SimulationResultModel& report,
                                      const PitchBounds& pitch);

// How far apart two reports of the same shot put the bodies: the largest distance of one body.
float ReportGap(const Board& a, const Board& b);

// Whether a device's report of a shot says what the server's own result says, text for text:
// every puk's place, turn and goal-area mark, the ball's place, and the goal. A device's
// own-goal flag depends on its side and is not compared.
bool SameResult(const SimulationResultModel& report, const SimulationResultModel& own);
// The largest distance between a body in `report` and the same body in `own`, in world units;
// infinity when the report names other puks, cannot be read, or differs in a goal or goal-area
// mark.
float ResultGap(const SimulationResultModel& report, const SimulationResultModel& own);

struct Verdict {
  Board board;             // where every body stands for the next turn
  MatchProgress progress;  // after the turn
  bool goalMade = false;
  bool foulGoal = false;        // sent so the devices' first-move flag equals ours
  std::string goalBy;           // user id of the scorer
  std::vector<bool> wasInGoal;  // per puk: put back from a goal area
  bool matchOver = false;
};

// The turn's result. `report` is the believed report, or nothing when the turn passed (or no
// report was usable: then the bodies stay where they were before the shot).
Verdict Judge(const Board& before, const MatchProgress& progress, Side shooter,
              const std::optional<ShotReport>& report, const RuleSettings& rules,
              const PitchBounds& pitch, const std::string& homeUser, const std::string& awayUser);

// ---- records ----
std::vector<PukModel> PukModels(const Board& board, const std::vector<bool>& wasInGoal = {});
GamePositionsModel PositionsModel(const Verdict& verdict);

// ---- experience and levels ----
enum class Outcome { Win, Draw, Loss, Forfeit };
// Experience earned by a match: 100 for a win, 50 for a draw, 20 for a loss, nothing for
// leaving; 10 more for each goal scored (not for leaving).
int ExperienceFor(Outcome outcome, int goalsScored);
// Level 1 from 0 experience, one more for every 250.
int LevelFor(int experience);

}  // namespace brindle::server
