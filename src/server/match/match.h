#pragma once
// One match between two seats, each a player's device or the server's AI, speaking the match
// events in the order the devices expect:
//   "match_found", "on_game_prepared" -> "ready_to_start" from every device -> "on_game_started"
//   -> per turn: "on_request_move_action" / "on_request_wait_action", the shot (relayed as
//   "on_other_player_action"), "simulation_run_result" from every device, "on_turn_success",
//   "ready_for_next_turn" from every device -> ... -> "on_game_ended".
// Every wait has a deadline, so a silent device never stalls the match. A device whose
// connection drops keeps its seat for a grace while the match goes on without it, and a new
// device of the same player may take the seat again (Rejoin). Runs on the match server's one
// thread.

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "server/match/ai_pool.h"
#include "server/match/rules.h"
#include "server/match/snapshot.h"
#include "server/match/turn_history.h"
#include "server/sio/sio_server.h"
#include "server/store/store.h"

namespace brindle::server {

struct MatchTimings {
  int turnSeconds = 20;                            // sent as `turn_timout`; the server's timer
  std::chrono::milliseconds turnGrace{1500};       // added for the network before a turn passes
  std::chrono::milliseconds readyDeadline{30000};  // for events::kReadyToStart (avatars load first)
  std::chrono::milliseconds reportDeadline{15000};    // for every events::kSimulationRunResult
  std::chrono::milliseconds nextTurnDeadline{10000};  // for every events::kReadyForNextTurn
  std::chrono::milliseconds aiThinkTime{1200};        // the AI opponent shoots no sooner than this
  std::chrono::milliseconds rejoinGrace{20000};       // a dropped device's seat is kept this long
};

// A token bucket: `rate` events a second on average, `burst` at once.
class RateLimiter {
 public:
  RateLimiter(double rate, double burst) : rate_(rate), burst_(burst), tokens_(burst) {}
  bool Allow(std::chrono::steady_clock::time_point now);

 private:
  double rate_, burst_, tokens_;
  std::chrono::steady_clock::time_point last_{};
};

// A seat's player: a user with a device, or the server's AI (no device).
struct SeatPlayer {
  User user;                               // for the AI: its public id and name, level 1
  std::shared_ptr<sio::SioSocket> device;  // empty for the AI
  bool aiShoots = false;                   // the AI takes this seat's shots (AI switch or AI seat)
};

class Match : public std::enable_shared_from_this<Match> {
 public:
  struct Context {
    boost::asio::io_context& io;
    Store& store;
    std::shared_ptr<AiLane> ai;  // the match's own line of jobs for the AI's workers
    const RuleSettings& rules;
    const PitchBounds& pitch;
    const MatchTimings& timings;
    std::string_view faultDeadline = {};  // for tests: the deadline of this name throws
    bool verifyShots = true;  // off: the shooting device's report is believed, as it came
    bool keepTurns = true;    // its turns go to the store with its result, as its history
  };

  Match(Context context, std::string id, int fieldId, SeatPlayer home, SeatPlayer away);

  const std::string& Id() const { return id_; }
  bool Ended() const { return phase_ == Phase::Ended; }
  // Called once the match is over and the devices are told (to forget the match).
  void OnFinished(std::function<void()> done) { onFinished_ = std::move(done); }
  // Called as each turn opens, with where the match stands then.
  void OnTurn(std::function<void(const MatchSnapshot&)> turn) { onTurn_ = std::move(turn); }
  MatchSnapshot Snapshot() const;
  // Instead of Start: goes on from `snapshot`, the start of a turn of this match that another
  // node ran, with the seats of its human players held for the rejoin grace. The match must
  // have been made with the snapshot's id, pitch and players.
  void Resume(const MatchSnapshot& snapshot);

  void Start();
  // An event from the device of `side`; checked here, ignored (and logged) when out of place.
  void HandleEvent(Side side, const std::string& event, const sio::Args& args);
  // The device of `side` went away. One that left on purpose (`deliberate`: it closed its
  // namespace, as the game does when the player quits) loses by forfeit at once. One whose
  // connection dropped keeps its seat for the rejoin grace while the match goes on, its turns
  // passing on the timer, and loses by forfeit when the grace is over.
  void HandleDisconnect(Side side, bool deliberate);
  // The seat that `userId` left with a dropped connection, while it is held.
  std::optional<Side> HeldSeatOf(std::string_view userId) const;
  // A new device of the player takes the held seat `side`: it gets "match_found" and
  // "on_game_prepared" with the positions and score as they are now; once it is ready,
  // "on_game_started", the last verdict again (the device shows the score from it) and the
  // open turn with the time left, and it plays on. `aiShoots`: its AI switch.
  void Rejoin(Side side, std::shared_ptr<sio::SioSocket> device, bool aiShoots);

 private:
  enum class Phase { Preparing, TurnOpen, Simulating, Verdict, Ended };
  struct Seat {
    SeatPlayer player;
    bool ready = false;
    std::optional<SimulationResultModel> report;
    std::string reportText;  // the first report of a shot as it came, kept for the second
    bool reported = false;
    bool sameReport = false;  // the report is the other seat's, word for word (not read twice)
    bool readyNext = false;
    bool askedAi = false;  // the AI switch's events::kRequestAiShot was answered this turn
    bool held = false;     // the device dropped; the seat waits for the player to rejoin
    bool catchingUp =
        false;            // a rejoined device before its events::kReadyToStart: told nothing yet
    bool inShot = false;  // the device saw the shot being simulated, so it is to report it
    bool replayAnswer = false;  // its answer to the verdict sent again on rejoining is due
    int disagreements = 0;      // its reports this match that the server's result overruled
  };

  static size_t Index(Side side) { return side == Side::Home ? 0 : 1; }
  Seat& SeatOf(Side side) { return seats_[Index(side)]; }
  const Seat& SeatOf(Side side) const { return seats_[Index(side)]; }
  // A device that takes part: it is sent the match's events and waited for.
  bool Live(Side side) const {
    const Seat& seat = SeatOf(side);
    return seat.player.device != nullptr && !seat.catchingUp;
  }
  // The server's AI opponent, which never has a device (not a human seat left empty).
  bool IsAi(Side side) const { return SeatOf(side).player.user.id == kAiUserId; }
  // An event whose one argument is the record's JSON text.
  template <class Record>
  void EmitTo(sio::SioSocket& device, std::string_view event, const Record& record);
  template <class Record>
  void Emit(Side side, std::string_view event, const Record& record);
  template <class Record>
  void EmitToAll(std::string_view event, const Record& record);
  void EmitNoArgs(Side side, std::string_view event);
  // `what` is the kind of fault, a fixed text; `detail` follows it, outside text quoted.
  void Warn(Side side, const std::string& what, const std::string& detail = "");
  // Keeps the seat of a player without a device for the rejoin grace, then forfeits it.
  void HoldSeat(Side side);
  // The match's one deadline: `then` runs when it passes. `name` tells it in the log.
  void SetDeadline(std::chrono::milliseconds after, void (Match::*then)(), const char* name);
  // Runs a timer's or a posted job's step of the match. A step that throws has left the match
  // in no known state: it is logged, and the match ends with the score as it stands, so that
  // its result is stored and its devices are told rather than left waiting.
  template <class Step>
  void Guarded(const char* what, Step&& step);
  void Abandon(const char* what, const char* failure);

  // What a device is told of the match when it joins: "match_found" and "on_game_prepared".
  void Introduce(Side side);
  // Goes on when no live device is still awaited in the current phase (after an answer, or
  // after a device dropped).
  void Advance();
  void CatchUp(Side side);
  // Whole seconds left of the open turn, for a device that joins during it.
  int TurnSecondsLeft() const;

  void BeginGame();
  void StartTurn();
  void PassTurn();
  void PlanAiShot(std::function<void(const PlayerActionModel&)> then);
  void TakeShot(const PlayerActionModel& action);
  void OnReport(Side side, const std::string& text);
  void ReportsDue();
  // The server plays every shot itself: a person's at once, when it is taken; an AI shot, whose
  // power each device draws, once the reports are in, to see which of them a power reproduces.
  void ReplayShot();
  void CheckAiReports();
  // The worker's answer on the current shot, handed back to the match's thread and kept in
  // `slot`; then the shot may be decided. An answer on an earlier shot is dropped.
  template <class Answer, class Slot>
  std::function<void(Answer)> Finder(Slot Match::*slot, const char* what);
  // A device's report that the server's result overrules: counted, and logged with its gap.
  void Overrule(Side side, float gap);
  // The report of `side` on the shot, when it saw the shot and reported; read once, so the
  // other seat's when the two were the same text. Empty inside when it did not parse.
  const std::optional<SimulationResultModel>* ReportOf(Side side) const;
  void DecideShot();
  // `shot`: the shot the verdict is on, as it was taken; null for a turn that passed.
  void SendVerdict(const Verdict& verdict, const PlayerActionModel* shot);
  void AfterVerdict();
  void Finish(std::optional<Side> forfeitedBy);

  void OnReadyToStart(Side side);
  void OnAiming(Side side, const std::string& text);
  void OnAction(Side side, const std::string& text);
  void OnAiRequest(Side side);
  void OnReadyForNextTurn(Side side);

  Context ctx_;
  std::string id_;
  int fieldId_;
  std::array<Seat, 2> seats_;
  Phase phase_ = Phase::Preparing;
  Board board_;
  MatchProgress progress_;
  Side shooter_ = Side::Home;
  Board beforeShot_;
  PlayerActionModel shot_;                           // the shot being simulated, as taken
  TurnHistory turns_;                                // its turns so far, when kept
  std::optional<PlayerActionModel> expectedAiShot_;  // what the AI switch's device must play
  ShotToReplay replay_;                              // the shot being simulated, as devices play it
  bool reportsDue_ = false;  // the report deadline passed: the missing reports are not awaited
  // The server's own finding on the shot: not asked for yet (an AI shot before its reports),
  // being worked out, or in.
  enum class Finding { Pending, Asked, Ready } finding_ = Finding::Pending;
  std::optional<SimulationResultModel> ownResult_;  // a person's shot, as the server played it
  std::optional<AiShotCheck> aiCheck_;              // an AI shot: what its reports came to
  int shotSerial_ = 0;                              // tells a late finding from the current shot's
  bool verdictEnds_ = false;
  int turnSerial_ = 0;                           // tells a late AI answer from the current turn's
  std::optional<TurnResultsModel> lastVerdict_;  // sent again to a device that rejoins
  boost::asio::steady_timer deadline_;
  boost::asio::steady_timer aiTimer_;
  std::array<boost::asio::steady_timer, 2> holds_;  // each seat's rejoin grace
  std::function<void()> onFinished_;
  std::function<void(const MatchSnapshot&)> onTurn_;
};

}  // namespace brindle::server
