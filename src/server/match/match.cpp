/*
 * Runs one match from kick-off to stored result as a state machine on phase_: Preparing, then
 * TurnOpen, Simulating and Verdict in a loop, then Ended. HandleEvent checks a device's event
 * against the phase and its seat and sets flags there; Advance moves on once no live device owes
 * an answer, and one deadline timer does so without them. A shot goes through TakeShot, DecideShot
 * and SendVerdict, and a turn without one through PassTurn to SendVerdict. Worker answers are
 * posted to the io_context and dropped if their turn or shot is past. Finish or Abandon ends the
 * match.
 */
#include "server/match/match.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <cmath>
#include <glm/geometric.hpp>
#include <limits>
#include <stdexcept>

#include "platform/log.h"
#include "wire/event_names.h"
#include "wire/number_text.h"
#include "wire/shot_receipt.h"

namespace brindle::server {
namespace {

const char* SideName(Side side) {
  return side == Side::Home ? "home" : "away";
}

// Whether the server's AI plays a side is said to the devices, so that none is led to believe
// it plays a person.
bool PlayedByAi(const User& user) {
  return user.id == kAiUserId;
}

PlayerFoundInfo FoundInfo(const User& user) {
  PlayerFoundInfo info;
  info.lvl = user.level;
  info.id = user.id;
  info.name = user.name;
  info.avatar_id = user.avatarId;
  info.team.avatar_id = user.avatarId;
  info.is_ai = PlayedByAi(user);
  return info;
}

PlayerModel TeamModel(const User& user) {
  return {user.id, user.name, std::to_string(user.level), std::to_string(user.experience),
          PlayedByAi(user)};
}

// The board, the score and whose turn it is, with numbers as text. The puks and the ball appear
// both inside `positions` and beside it; the second set is copied from the first, so the two
// cannot differ.
GameInfoModel InfoModel(const Board& board, const MatchProgress& progress,
                        const std::string& currentTurn, const char* state) {
  GameInfoModel info;
  info.current_turn = currentTurn;
  info.positions.puks = PukModels(board);
  info.positions.ballX = FormatNumberText(board.ball.x);
  info.positions.ballY = FormatNumberText(board.ball.y);
  info.puks = info.positions.puks;
  info.home_score = std::to_string(progress.score.home);
  info.away_score = std::to_string(progress.score.away);
  info.game_state = state;
  info.ball.x = info.positions.ballX;
  info.ball.y = info.positions.ballY;
  return info;
}

// The longest number text a shot may carry: the match keeps them as they came, and a device
// writes at most 13 characters (net/number_text.h).
constexpr size_t kLongestShotText = 32;

// Both ends are allowed values. NaN and the infinities are refused whatever the limits.
bool FiniteWithin(float value, float low, float high) {
  return std::isfinite(value) && value >= low && value <= high;
}

// The packet of an event whose argument is the record's JSON text, written in one pass.
template <class Record>
std::string EventPacket(std::string_view nsp, std::string_view event, const Record& record) {
  // Packets of one record type are about the same size: the largest so far gives the room.
  static thread_local size_t room = 256;
  std::string packet = sio::SioSocket::BeginEventPacket(nsp, event, room);
  AppendJsonAsString(packet, record);
  packet.push_back(']');
  // The room only grows. It is a static of a template, so each record type has its own, and it is
  // thread_local, so no lock is needed.
  room = std::max(room, packet.size());
  return packet;
}

}  // namespace

// A token bucket: each allowed call costs one token, and time refills them at rate_ per second up
// to burst_. With rate_ 5 and 0.6 tokens left, a call 0.1 s later finds 0.6 + 0.5 = 1.1, passes
// and leaves 0.1. A refused call keeps its refill, so moving last_ on loses nothing. The first
// call refills nothing, as there is no earlier time to count from.
bool RateLimiter::Allow(std::chrono::steady_clock::time_point now) {
  if (last_ != std::chrono::steady_clock::time_point{}) {
    const double seconds = std::chrono::duration<double>(now - last_).count();
    tokens_ = std::min(burst_, tokens_ + seconds * rate_);
  }
  last_ = now;
  if (tokens_ < 1) return false;
  tokens_ -= 1;
  return true;
}

// Starts no timer and sends nothing: the handlers take weak_from_this(), which is empty until a
// shared_ptr owns the match. So construct it, put it under a shared_ptr, then call Start for a new
// match or Resume for one taken over.
Match::Match(Context context, std::string id, int fieldId, SeatPlayer home, SeatPlayer away)
    : ctx_(context),
      id_(std::move(id)),
      fieldId_(fieldId),
      deadline_(context.io),
      aiTimer_(context.io),
      holds_{boost::asio::steady_timer(context.io), boost::asio::steady_timer(context.io)} {
  seats_[0].player = std::move(home);
  seats_[1].player = std::move(away);
}

template <class Record>
void Match::EmitTo(sio::SioSocket& device, std::string_view event, const Record& record) {
  device.SendEncoded(EventPacket(device.Nsp(), event, record));
}

template <class Record>
void Match::Emit(Side side, std::string_view event, const Record& record) {
  if (Live(side)) EmitTo(*SeatOf(side).player.device, event, record);
}

template <class Record>
void Match::EmitToAll(std::string_view event, const Record& record) {
  // Encoded once; the home device gets a copy and the away device the packet itself.
  sio::SioSocket* home = Live(Side::Home) ? SeatOf(Side::Home).player.device.get() : nullptr;
  sio::SioSocket* away = Live(Side::Away) ? SeatOf(Side::Away).player.device.get() : nullptr;
  if (!home && !away) return;
  // One packet serves both devices and carries the namespace of one of them, so both have to be
  // connected under the same namespace.
  std::string packet = EventPacket((home ? home : away)->Nsp(), event, record);
  // The copy has to go out before the move on the next line, which gives the text away.
  if (home && away) home->SendEncoded(packet);
  (away ? away : home)->SendEncoded(std::move(packet));
}

void Match::EmitNoArgs(Side side, std::string_view event) {
  if (Live(side)) SeatOf(side).player.device->Emit(event);
}

// Only the log line carries `detail`; the connection is also given `what` alone, so texts that
// vary from case to case, such as an event's name, belong in `detail`. HandleDisconnect drops the
// device before it warns, so its warnings go to the plain log.
void Match::Warn(Side side, const std::string& what, const std::string& detail) {
  const std::string line = "match " + id_ + ": " + SideName(side) + " device: " + what + detail;
  // About what a device sent, while it is there: on its connection's counts.
  if (const auto& device = SeatOf(side).player.device) return device->Warn(what, line);
  LogWarning(line);
}

// For steps begun by a timer or a posted answer. An exception thrown there would otherwise leave
// through io_context::run, past this match; here it ends this match alone.
template <class Step>
void Match::Guarded(const char* what, Step&& step) {
  try {
    step();
  } catch (const std::exception& failure) {
    Abandon(what, failure.what());
  } catch (...) {
    Abandon(what, "an unknown exception");
  }
}

// Ends the match after a failed step. Finish sets phase_ to Ended before anything else, so when
// the failure came from inside Finish the call here returns at once, and when Finish throws now it
// may have stopped half way. That is why the timers are cancelled and the owner told again below.
void Match::Abandon(const char* what, const char* failure) {
  LogError("match " + id_ + ": the " + what + " failed (" + failure +
           "); the match ends with the score as it stands");
  try {
    Finish(std::nullopt);
  } catch (const std::exception& again) {
    LogError("match " + id_ + ": it could not end properly either: " + again.what());
  }
  // Whatever Finish managed, the match is over and the match server forgets it.
  phase_ = Phase::Ended;
  deadline_.cancel();
  aiTimer_.cancel();
  for (boost::asio::steady_timer& hold : holds_) hold.cancel();
  // The exchange empties onFinished_ before the call, so whichever of Finish and Abandon comes
  // first makes the only call, even if the callback leads back into the match.
  if (onFinished_) std::exchange(onFinished_, nullptr)();
}

// Calls `then` after the given time. Setting a new expiry cancels the wait before it, so the match
// has one deadline at a time, that of its current phase. A handler already queued when its wait is
// cancelled still runs without an error, so BeginGame, PassTurn, ReportsDue and AfterVerdict each
// check the phase again. `name` is kept as a bare pointer and must outlive the wait, as a string
// literal does.
void Match::SetDeadline(std::chrono::milliseconds after, void (Match::*then)(), const char* name) {
  deadline_.expires_after(after);
  deadline_.async_wait([weak = weak_from_this(), then, name](const boost::system::error_code& ec) {
    auto self = weak.lock();
    if (!self || ec) return;
    self->Guarded(name, [&] {
      if (self->ctx_.faultDeadline == name)
        throw std::logic_error(std::string("the fault deadline \"") + name + "\" (a test setting)");
      ((*self).*then)();
    });
  });
}

// Sets the kick-off board, then introduces the match to the devices that are there. The game
// begins when the live devices have said they are ready, or at the ready deadline if one of them
// stays silent.
void Match::Start() {
  const User& home = SeatOf(Side::Home).player.user;
  const User& away = SeatOf(Side::Away).player.user;
  board_ = KickOffBoard(ctx_.rules, home.id, away.id);
  LogInfo("match " + id_ + ": " + home.id + " (home) against " + away.id + " (away)");
  for (Side side : {Side::Home, Side::Away})
    if (Live(side)) Introduce(side);
  SetDeadline(ctx_.timings.readyDeadline, &Match::BeginGame, "ready_deadline");
}

// Sends to the seat's device directly, so the caller must make sure there is one: Start checks
// Live, and Rejoin has just put it in the seat.
void Match::Introduce(Side side) {
  const User& home = SeatOf(Side::Home).player.user;
  const User& away = SeatOf(Side::Away).player.user;
  MatchFoundModel found;
  found.playerA = FoundInfo(home);
  found.playerB = FoundInfo(away);
  found.game_info.field_id = fieldId_;
  found.game_info.venue_id = 1;

  // The board as it stands: the kick-off before the first turn; for a device that rejoins, where
  // the last verdict put the bodies (during a shot, where they were before it).
  OnGamePreparedModel prepared;
  prepared.game_info = InfoModel(board_, progress_, SeatOf(shooter_).player.user.id,
                                 phase_ == Phase::Preparing ? "prepared" : "playing");
  prepared.level_info = {"1", "Brindle Park"};
  prepared.home_team = TeamModel(home);
  prepared.away_team = TeamModel(away);
  prepared.is_playing_home = side == Side::Home;
  sio::SioSocket& device = *SeatOf(side).player.device;
  EmitTo(device, events::kMatchFound, found);
  EmitTo(device, events::kGamePrepared, prepared);
}

void Match::HandleEvent(Side side, const std::string& event, const sio::Args& args) {
  if (phase_ == Phase::Ended) return;
  // After a rejoin only ready_to_start gets through; OnReadyToStart then clears catchingUp and
  // opens the seat to the other events.
  if (SeatOf(side).catchingUp && event != events::kReadyToStart)
    return Warn(side, "event before the rejoined device was ready", ": " + LogQuote(event));
  // Both arms of the choice below are lvalues, so the text is bound by reference and not copied.
  // An argument that is missing or no string reads as an empty text.
  static const std::string kNone;
  const std::string& text =
      !args.empty() && args[0].is_string() ? args[0].get_ref<const std::string&>() : kNone;
  if (event == events::kReadyToStart) return OnReadyToStart(side);
  if (event == events::kUserAiming) return OnAiming(side, text);
  if (event == events::kActionPerformed) return OnAction(side, text);
  if (event == events::kRequestAiShot) return OnAiRequest(side);
  if (event == events::kReadyForNextTurn) return OnReadyForNextTurn(side);
  if (event == events::kSimulationRunResult) return OnReport(side, text);
  Warn(side, "unknown event");
}

// A deliberate leave, or a rejoin grace of zero or less, forfeits the match at once; any other
// loss holds the seat. The device is dropped first, so that Advance no longer waits for it. A
// report it sent before it went still counts, since ReportOf asks for inShot and reported and not
// for a live device.
void Match::HandleDisconnect(Side side, bool deliberate) {
  if (phase_ == Phase::Ended) return;
  Seat& seat = SeatOf(side);
  seat.player.device.reset();
  seat.catchingUp = false;
  const std::chrono::milliseconds grace = ctx_.timings.rejoinGrace;
  if (deliberate || grace <= std::chrono::milliseconds::zero()) {
    Warn(side, "left the match: forfeit");
    return Finish(side);
  }
  Warn(side, "lost its connection; the seat is held for " + std::to_string(grace.count()) + " ms");
  HoldSeat(side);
  // Nothing waits for the missing device: its report, its answers.
  Advance();
}

void Match::HoldSeat(Side side) {
  SeatOf(side).held = true;
  boost::asio::steady_timer& hold = holds_[Index(side)];
  hold.expires_after(ctx_.timings.rejoinGrace);
  hold.async_wait([weak = weak_from_this(), side](const boost::system::error_code& ec) {
    auto self = weak.lock();
    // The `held` flag is looked at as well as the error: the handler may already be queued when
    // Rejoin cancels the timer, and would then forfeit a seat that is taken again.
    if (ec || !self || !self->SeatOf(side).held) return;
    self->Guarded("rejoin grace", [&] {
      self->Warn(side, "did not come back in time: forfeit");
      self->Finish(side);
    });
  });
}

MatchSnapshot Match::Snapshot() const {
  MatchSnapshot snapshot;
  snapshot.id = id_;
  snapshot.fieldId = fieldId_;
  for (Side side : {Side::Home, Side::Away}) {
    const Seat& seat = SeatOf(side);
    snapshot.seats[Index(side)] = {seat.player.user, seat.player.aiShoots, seat.disagreements};
  }
  snapshot.board = board_;
  snapshot.progress = progress_;
  // Between a verdict and the next turn, that turn is the other side's.
  snapshot.shooter = phase_ == Phase::Verdict ? Opponent(shooter_) : shooter_;
  snapshot.lastVerdict = lastVerdict_;
  return snapshot;
}

// Takes over a match from a snapshot, in place of Start. No device is connected yet, so the seat
// of each person is held under the rejoin grace, as after a lost connection. The game goes
// straight to an open turn with its full time; a device that returns gets game_started and the
// last verdict from CatchUp.
void Match::Resume(const MatchSnapshot& snapshot) {
  board_ = snapshot.board;
  progress_ = snapshot.progress;
  shooter_ = snapshot.shooter;
  lastVerdict_ = snapshot.lastVerdict;
  for (Side side : {Side::Home, Side::Away}) {
    SeatOf(side).disagreements = snapshot.seats[Index(side)].disagreements;
    if (!IsAi(side)) HoldSeat(side);
  }
  LogInfo("match " + id_ + ": taken over at turn " + std::to_string(progress_.turns + 1));
  StartTurn();
}

std::optional<Side> Match::HeldSeatOf(std::string_view userId) const {
  if (phase_ == Phase::Ended) return std::nullopt;
  for (Side side : {Side::Home, Side::Away})
    if (SeatOf(side).held && SeatOf(side).player.user.id == userId) return side;
  return std::nullopt;
}

void Match::Rejoin(Side side, std::shared_ptr<sio::SioSocket> device, bool aiShoots) {
  Seat& seat = SeatOf(side);
  if (phase_ == Phase::Ended || !seat.held || !device) return;
  holds_[Index(side)].cancel();
  seat.held = false;
  seat.catchingUp = true;
  seat.replayAnswer = false;
  seat.askedAi = false;  // the new device asks for its AI shot itself
  seat.player.device = std::move(device);
  seat.player.aiShoots = aiShoots;
  LogInfo("match " + id_ + ": the " + SideName(side) + " player rejoined");
  Introduce(side);
}

// Moves the match on if nothing holds it up, and otherwise does nothing, so it may be called after
// any change. A device that is not live owes nothing, so with both gone the phases that wait for
// devices pass at once.
void Match::Advance() {
  // True while a live device still owes the answer `done` (in a shot: one that saw the shot).
  auto owing = [this](bool Seat::*done, bool inShotOnly) {
    for (Side side : {Side::Home, Side::Away}) {
      const Seat& seat = SeatOf(side);
      if (Live(side) && (seat.inShot || !inShotOnly) && !(seat.*done)) return true;
    }
    return false;
  };
  switch (phase_) {
    case Phase::Preparing:
      if (!owing(&Seat::ready, false)) BeginGame();
      break;
    case Phase::Simulating:
      if (owing(&Seat::reported, true) && !reportsDue_) break;
      // Only a checked AI shot gets here as Pending: TakeShot sets Ready for an unchecked shot and
      // Asked for a person's, whose replay starts with the shot. While the finding is Asked
      // neither line acts, and the answer from Finder calls Advance again.
      if (finding_ == Finding::Pending) CheckAiReports();
      if (finding_ == Finding::Ready) DecideShot();
      break;
    case Phase::Verdict:
      if (!owing(&Seat::readyNext, false)) AfterVerdict();
      break;
    case Phase::TurnOpen:
    case Phase::Ended:
      break;
  }
}

void Match::OnReadyToStart(Side side) {
  Seat& seat = SeatOf(side);
  if (seat.catchingUp) {
    seat.catchingUp = false;
    // Before the kick-off the rejoined device has missed nothing, so its answer counts below as an
    // ordinary ready_to_start. In a later phase it has to be brought up to date.
    if (phase_ != Phase::Preparing) return CatchUp(side);
  }
  if (phase_ != Phase::Preparing || seat.ready) return Warn(side, "ready_to_start out of place");
  seat.ready = true;
  Advance();
}

void Match::CatchUp(Side side) {
  EmitNoArgs(side, events::kGameStarted);
  // The device shows the score only from a verdict, and learns from it whether the next shot is
  // a first shot after a kick-off; the bodies it places are where "on_game_prepared" put them,
  // unless a verdict came since.
  if (lastVerdict_) {
    // The device answers this verdict with ready_for_next_turn like any other. In the Verdict
    // phase that answer counts; in another phase it would look out of place, and this flag lets it
    // pass without a warning.
    SeatOf(side).replayAnswer = true;
    Emit(side, events::kTurnSuccess, *lastVerdict_);
  }
  if (phase_ == Phase::TurnOpen) {
    const TurnStartModel turn{TurnSecondsLeft()};
    Emit(side, side == shooter_ ? events::kRequestMoveAction : events::kRequestWaitAction, turn);
  }
  // During a shot the device did not see, it reports nothing and waits for the verdict, which
  // places every body.
}

// The seconds a returning device may show for the open turn, rounded up. With 30 s turns and 2 s
// of grace the deadline is at 32 s; 12.3 s into the turn, 32 - 2 - 12.3 = 17.7 gives 18. During
// the grace the rest is below zero and 1 is sent. The clamp needs turnSeconds to be at least 1.
int Match::TurnSecondsLeft() const {
  // The turn's deadline includes the network's allowance after the turn time.
  const auto left = deadline_.expiry() - ctx_.timings.turnGrace - std::chrono::steady_clock::now();
  const int64_t seconds = std::chrono::ceil<std::chrono::seconds>(left).count();
  return int(std::clamp<int64_t>(seconds, 1, ctx_.timings.turnSeconds));
}

void Match::BeginGame() {
  if (phase_ != Phase::Preparing) return;
  for (Side side : {Side::Home, Side::Away}) EmitNoArgs(side, events::kGameStarted);
  StartTurn();
}

void Match::StartTurn() {
  if (onTurn_) onTurn_(Snapshot());
  phase_ = Phase::TurnOpen;
  // A new serial makes PlanAiShot's answers for earlier turns void, even if the same side is
  // shooting again by the time they arrive.
  ++turnSerial_;
  expectedAiShot_.reset();
  for (Seat& seat : seats_) seat.askedAi = false;
  const TurnStartModel turn{ctx_.timings.turnSeconds};
  Emit(shooter_, events::kRequestMoveAction, turn);
  Emit(Opponent(shooter_), events::kRequestWaitAction, turn);
  // The devices are told turnSeconds while the server waits turnGrace longer, so a shot sent in
  // the last second can still arrive in time. This also replaces the deadline of the phase before.
  SetDeadline(std::chrono::seconds(ctx_.timings.turnSeconds) + ctx_.timings.turnGrace,
              &Match::PassTurn, "turn_deadline");
  // The AI opponent has no device to ask for its shot: it shoots by itself. A human seat left
  // empty by a dropped connection shoots nothing; its turn passes on the timer.
  if (IsAi(shooter_)) PlanAiShot([this](const PlayerActionModel& action) { TakeShot(action); });
}

// Asks the AI for a shot for the open turn and hands it to `then`, not before aiThinkTime has gone
// by. The answer comes on a worker thread, which only posts it on and touches nothing of the
// match. Turn and phase are checked twice, after the search and after the wait, because the turn
// may pass or the match end during either.
void Match::PlanAiShot(std::function<void(const PlayerActionModel&)> then) {
  const int serial = turnSerial_;
  const auto asked = std::chrono::steady_clock::now();
  std::weak_ptr<Match> weak = weak_from_this();
  boost::asio::io_context& io = ctx_.io;
  ctx_.ai->Choose(
      board_, shooter_, progress_.firstMove,
      [weak, serial, asked, &io, then](std::optional<AiShot> shot) {
        boost::asio::post(io, [weak, serial, asked, then, shot] {
          auto self = weak.lock();
          if (!self || self->turnSerial_ != serial || self->phase_ != Phase::TurnOpen) return;
          if (!shot) return self->Warn(self->shooter_, "the AI found no shot; the turn will pass");
          PlayerActionModel action;
          action.ai = true;
          action.pukId = shot->pukId;
          // In an AI shot X and Y carry the point aimed at, not a shot vector; TakeShot reads them
          // back as replay_.aiTarget.
          action.X = FormatNumberText(shot->target.x);
          action.Y = FormatNumberText(shot->target.y);
          // The AI never shoots faster than a person could follow.
          self->aiTimer_.expires_at(asked + self->ctx_.timings.aiThinkTime);
          self->aiTimer_.async_wait([weak, serial, then,
                                     action](const boost::system::error_code& ec) {
            auto match = weak.lock();
            if (ec || !match || match->turnSerial_ != serial || match->phase_ != Phase::TurnOpen)
              return;
            // The callers' `then` holds a bare pointer to the match; `match` keeps the object
            // alive while it runs.
            match->Guarded("AI's shot", [&] { then(action); });
          });
        });
      });
}

// Passes the shooter's aim on to the opponent. A report outside the sender's turn, or from a side
// the AI shoots for, is dropped without a warning, unlike a shot. Power may exceed the limit by
// one per cent: with a limit of 10, 10.1 is about the edge and 10.2 is refused.
void Match::OnAiming(Side side, const std::string& text) {
  if (phase_ != Phase::TurnOpen || side != shooter_ || SeatOf(side).player.aiShoots) return;
  const auto aim = FromJson<AimDataModel>(text);
  if (!aim) return Warn(side, "aim report that does not parse");
  const bool own = std::any_of(board_.puks.begin(), board_.puks.end(), [&](const PukState& p) {
    return p.id == aim->pukId && p.side == side;
  });
  if (!own || !FiniteWithin(aim->angle, -720, 720) ||
      !FiniteWithin(aim->power, 0, ctx_.pitch.maxShotPower * 1.01f))
    return Warn(side, "aim report out of bounds");
  Emit(Opponent(side), events::kOtherPlayerAiming, *aim);
}

void Match::OnAction(Side side, const std::string& text) {
  if (phase_ != Phase::TurnOpen || side != shooter_) return Warn(side, "shot out of turn");
  const auto action = FromJson<PlayerActionModel>(text);
  if (!action) return Warn(side, "shot that does not parse");
  if (SeatOf(side).player.aiShoots) {
    // The AI switch: the device plays the shot it was given, and only that one.
    if (!expectedAiShot_ || !action->ai || action->pukId != expectedAiShot_->pukId)
      return Warn(side, "shot that is not the AI's");
    // The server's own record of the shot is played. Of the device's record only the AI mark and
    // the puk are compared, so a different X or Y in it has no effect.
    return TakeShot(*expectedAiShot_);
  }
  const bool own = std::any_of(board_.puks.begin(), board_.puks.end(), [&](const PukState& p) {
    return p.id == action->pukId && p.side == side;
  });
  const auto vector = action->GetShotVector();
  if (action->ai || !own || !vector || !std::isfinite(vector->x) || !std::isfinite(vector->y) ||
      glm::length(*vector) > ctx_.pitch.maxShotPower * 1.01f ||
      action->X.size() > kLongestShotText || action->Y.size() > kLongestShotText)
    return Warn(side, "shot that is not a shot of one of its puks");
  // Only the checked fields are copied, so nothing else the device put in its record reaches the
  // opponent or the turn record.
  PlayerActionModel clean;
  clean.pukId = action->pukId;
  clean.X = action->X;
  clean.Y = action->Y;
  TakeShot(clean);
}

// Takes one report per shot from each device that was there when it began. An unreadable report
// still counts as given, so the match does not wait for another.
void Match::OnReport(Side side, const std::string& text) {
  Seat& seat = SeatOf(side);
  if (phase_ != Phase::Simulating || !seat.inShot || seat.reported)
    return Warn(side, "simulation result out of turn");
  seat.reported = true;
  const Seat& other = SeatOf(Opponent(side));
  // Devices run the same simulation of the same shot, so their reports are mostly the same text;
  // the second of two such is then neither read nor checked again.
  seat.sameReport = other.reported && other.report && text == other.reportText;
  if (!seat.sameReport) {
    seat.report = FromJson<SimulationResultModel>(text);
    if (!seat.report) Warn(side, "simulation result that does not parse");
    // Only the first report's text is kept, since only the second is compared with it. If the
    // first did not parse, the second is read by itself even when the texts are equal.
    if (!other.reported) seat.reportText = text;
  }
  Advance();
}

void Match::OnAiRequest(Side side) {
  Seat& seat = SeatOf(side);
  if (phase_ != Phase::TurnOpen || side != shooter_ || !seat.player.aiShoots || seat.askedAi)
    return Warn(side, "AI shot request out of place");
  seat.askedAi = true;
  // The AI plays from the server's positions, which the device has just been given.
  PlanAiShot([this](const PlayerActionModel& action) {
    // Stored before it is sent: OnAction accepts from this device only the shot held here.
    expectedAiShot_ = action;
    Emit(shooter_, events::kRequestedAiShot, action);
  });
}

// Closes the turn and sets up the shot: the board before it, cleared findings and reports, and
// what the server needs to play it again. The phase changes first, so a second shot or a late AI
// answer for this turn finds the turn closed.
void Match::TakeShot(const PlayerActionModel& action) {
  phase_ = Phase::Simulating;
  beforeShot_ = board_;
  shot_ = action;
  // Finder's callbacks carry this number, so an answer about an earlier shot cannot be taken for
  // one about this shot.
  ++shotSerial_;
  reportsDue_ = false;
  finding_ = Finding::Pending;
  ownResult_.reset();
  aiCheck_.reset();
  // The board as the devices hold it: the records they were sent, and the ball read back from
  // its text, as they read it.
  replay_.puks = PukModels(board_);
  replay_.ball = {ParseNumberText(FormatNumberText(board_.ball.x)).value_or(0),
                  ParseNumberText(FormatNumberText(board_.ball.y)).value_or(0)};
  replay_.pukId = action.pukId;
  const glm::vec2 vector = action.GetShotVector().value_or(glm::vec2(0));
  // A person's shot has a vector and no target; an AI shot has a target and a zero vector. From
  // here on, whether aiTarget is set is what tells the two apart.
  replay_.shotVector = action.ai ? glm::vec2(0) : vector;
  replay_.aiTarget = action.ai ? std::optional<glm::vec2>(vector) : std::nullopt;
  for (Side side : {Side::Home, Side::Away}) {
    Seat& seat = SeatOf(side);
    // Settled once, as the shot begins: a seat with no live device now owes no report for this
    // shot, even if its player returns before the verdict.
    seat.inShot = Live(side);
    seat.reported = false;
    seat.sameReport = false;
    seat.report.reset();
    seat.reportText.clear();  // keeps its room for the next shot's report
  }
  Emit(Opponent(shooter_), events::kOtherPlayerAction, action);
  SetDeadline(ctx_.timings.reportDeadline, &Match::ReportsDue, "report_deadline");
  // A person's shot can be replayed at once, while the devices still play it. The check of an AI
  // shot needs their reports, so its finding stays Pending until Advance has them or the deadline
  // passes.
  if (!ctx_.verifyShots) {
    finding_ = Finding::Ready;
  } else if (!replay_.aiTarget) {
    finding_ = Finding::Asked;
    ReplayShot();
  }
  // Has to stay the last step: with no live device and no checking, this call runs through the
  // verdict into the next turn before it returns.
  Advance();  // with no device to report, at once
}

// Stops the wait for reports and goes on with those that came. If the server's own finding is
// still under way the shot stays open, and the finding's arrival decides it.
void Match::ReportsDue() {
  if (phase_ != Phase::Simulating) return;
  reportsDue_ = true;
  Advance();
}

// Makes the callback for a job of the AI lane. It runs on a worker, or at once if the pool has
// stopped, so it only posts; on the match's side the answer goes into `slot` before the finding is
// marked Ready, because Advance may decide the shot from it straight away. An answer for another
// shot, or one after the phase is over, is dropped.
template <class Answer, class Slot>
std::function<void(Answer)> Match::Finder(Slot Match::*slot, const char* what) {
  return [weak = weak_from_this(), serial = shotSerial_, &io = ctx_.io, slot, what](Answer answer) {
    boost::asio::post(io, [weak, serial, slot, what, answer = std::move(answer)]() mutable {
      auto self = weak.lock();
      if (!self || self->shotSerial_ != serial || self->phase_ != Phase::Simulating) return;
      self->Guarded(what, [&] {
        (*self).*slot = std::move(answer);
        self->finding_ = Finding::Ready;
        self->Advance();
      });
    });
  };
}

void Match::ReplayShot() {
  ctx_.ai->Replay(
      replay_, Finder<std::optional<SimulationResultModel>>(&Match::ownResult_, "shot's replay"));
}

// Three cases: a null pointer when no report came, a pointer to an empty optional when one came
// that does not parse, and a pointer to the result. The callers need the difference, since only a
// report that came can be overruled. For a repeated text the result lies in the other seat.
const std::optional<SimulationResultModel>* Match::ReportOf(Side side) const {
  const Seat& seat = SeatOf(side);
  if (!seat.inShot || !seat.reported) return nullptr;
  return seat.sameReport ? &SeatOf(Opponent(side)).report : &seat.report;
}

void Match::CheckAiReports() {
  // Set before the job is given, so that a further call of Advance does not ask for the same check
  // again.
  finding_ = Finding::Asked;
  std::vector<std::optional<SimulationResultModel>> reports;  // home's, then away's
  for (Side side : {Side::Home, Side::Away}) {
    const auto* report = ReportOf(side);
    // A report that is missing and one that does not parse both go in as empty. Each side gets its
    // entry regardless, because DecideShot finds the answers by Index(side).
    reports.push_back(report ? *report : std::nullopt);
  }
  ctx_.ai->CheckAiShot(replay_, std::move(reports),
                       Finder<AiShotCheck>(&Match::aiCheck_, "AI shot's check"));
}

// Counts and logs a report that was not borne out; it does not touch the verdict. The count is
// stored with the match result. An infinite gap stands for a difference no distance can express
// and is logged as "in kind".
void Match::Overrule(Side side, float gap) {
  Seat& seat = SeatOf(side);
  ++seat.disagreements;
  const std::string by = std::isfinite(gap) ? "by " + FormatNumberText(gap) : "in kind";
  LogWarning("match " + id_ + ": the report of user " + seat.player.user.id +
             "'s device differs from the server's result " + by +
             (replay_.aiTarget ? " (an AI shot, whose power was searched for)" : "") +
             "; overruled");
}

// Picks the result the verdict rests on, by one of three routes: unchecked, a person's shot, or an
// AI shot. If none yields a basis, Judge is called without one.
void Match::DecideShot() {
  if (phase_ != Phase::Simulating) return;
  std::optional<ShotReport> basis;
  if (!ctx_.verifyShots) {
    // Unchecked: the shooting device's report, or the other's, whichever reads.
    const Side preferred = SeatOf(shooter_).inShot ? shooter_ : Opponent(shooter_);
    for (Side side : {preferred, Opponent(preferred)}) {
      const auto* report = ReportOf(side);
      if (!basis && report && *report) basis = CheckReport(beforeShot_, **report, ctx_.pitch);
    }
  } else if (!replay_.aiTarget) {
    // A person's shot: the server's own result is the verdict's basis, and a report that says
    // anything else, to the last digit, is overruled.
    if (ownResult_) basis = CheckReport(beforeShot_, *ownResult_, ctx_.pitch);
    for (Side side : {Side::Home, Side::Away}) {
      const auto* report = ReportOf(side);
      if (!report) continue;
      if (!*report || !ownResult_)
        Overrule(side, std::numeric_limits<float>::infinity());
      else if (!SameResult(**report, *ownResult_))
        Overrule(side, ResultGap(**report, *ownResult_));
    }
  } else if (aiCheck_) {
    // An AI shot: the shooting device's report when a power reproduces it, else the other
    // device's on the same terms, else the server's own at the middle power.
    const Side preferred = SeatOf(shooter_).inShot ? shooter_ : Opponent(shooter_);
    for (Side side : {preferred, Opponent(preferred)}) {
      const auto* report = ReportOf(side);
      if (!report) continue;
      const size_t at = Index(side);
      const bool reproduced = at < aiCheck_->reproduced.size() && aiCheck_->reproduced[at];
      // When both reports are reproduced, the preferred one is the basis and the other is not
      // counted against its device, even if the two differ.
      if (reproduced && *report && !basis) basis = CheckReport(beforeShot_, **report, ctx_.pitch);
      if (!reproduced) Overrule(side, aiCheck_->gaps[at]);
    }
    if (!basis && aiCheck_->middle) basis = CheckReport(beforeShot_, *aiCheck_->middle, ctx_.pitch);
  }
  if (!basis) LogWarning("match " + id_ + ": the shot could not be played; the bodies stay");
  const User& home = SeatOf(Side::Home).player.user;
  const User& away = SeatOf(Side::Away).player.user;
  SendVerdict(
      Judge(beforeShot_, progress_, shooter_, basis, ctx_.rules, ctx_.pitch, home.id, away.id),
      &shot_);
}

// The turn's time ran out. Judge gets the present board and no report, and the null shot tells the
// receipt and the turn record that nothing was played.
void Match::PassTurn() {
  if (phase_ != Phase::TurnOpen) return;
  LogInfo("match " + id_ + ": the turn passed unplayed");
  const User& home = SeatOf(Side::Home).player.user;
  const User& away = SeatOf(Side::Away).player.user;
  SendVerdict(
      Judge(board_, progress_, shooter_, std::nullopt, ctx_.rules, ctx_.pitch, home.id, away.id),
      nullptr);
}

void Match::SendVerdict(const Verdict& verdict, const PlayerActionModel* shot) {
  // Until the verdict, the board is where the turn began, shot or not.
  const GamePositionsModel before = BodiesModel(board_);
  board_ = verdict.board;
  progress_ = verdict.progress;
  verdictEnds_ = verdict.matchOver;
  TurnResultsModel results;
  results.ts = progress_.turns;
  results.result = PositionsModel(verdict);
  // The devices read only the scores here; the positions travel once, in `result`.
  results.game_info.current_turn = SeatOf(Opponent(shooter_)).player.user.id;
  results.game_info.home_score = std::to_string(progress_.score.home);
  results.game_info.away_score = std::to_string(progress_.score.away);
  results.game_info.game_state = verdictEnds_ ? "ended" : "playing";
  results.receipt = ShotReceipt(before, shot, results.result);
  if (ctx_.keepTurns) turns_.Add(before, shot, shooter_, results, progress_.score);
  phase_ = Phase::Verdict;
  for (Seat& seat : seats_) seat.readyNext = false;
  EmitToAll(events::kTurnSuccess, results);
  lastVerdict_ = std::move(results);
  // Has to come before Advance, which may open the next turn at once; set afterwards, this
  // deadline would replace that turn's own.
  SetDeadline(ctx_.timings.nextTurnDeadline, &Match::AfterVerdict, "next_turn_deadline");
  Advance();  // with no device to answer, at once
}

void Match::OnReadyForNextTurn(Side side) {
  Seat& seat = SeatOf(side);
  // The first answer uses the flag up in whatever phase it arrives, so a further answer out of
  // place is warned about again.
  const bool replayed = std::exchange(seat.replayAnswer, false);
  if (phase_ != Phase::Verdict || seat.readyNext) {
    if (replayed) return;  // the answer to the verdict sent again on rejoining
    return Warn(side, "ready_for_next_turn out of place");
  }
  seat.readyNext = true;
  Advance();
}

// Turns alternate strictly: after a verdict the other side shoots, whatever the shot brought,
// unless the verdict ended the match.
void Match::AfterVerdict() {
  if (phase_ != Phase::Verdict) return;
  if (verdictEnds_) return Finish(std::nullopt);
  shooter_ = Opponent(shooter_);
  StartTurn();
}

// Ends the match once, with a forfeit by the given side or by the score. The phase is set first,
// so a second call, or an event that arrives later, does nothing.
void Match::Finish(std::optional<Side> forfeitedBy) {
  if (phase_ == Phase::Ended) return;
  phase_ = Phase::Ended;
  deadline_.cancel();
  aiTimer_.cancel();
  for (boost::asio::steady_timer& hold : holds_) hold.cancel();
  const Score score = progress_.score;
  // A forfeit overrides the score for the outcome but leaves the goals alone: if home gives up at
  // 3:1, home gets Forfeit, away gets Win, and 3:1 is stored.
  auto outcome = [&](Side side) {
    if (forfeitedBy) return *forfeitedBy == side ? Outcome::Forfeit : Outcome::Win;
    const int own = side == Side::Home ? score.home : score.away;
    const int other = side == Side::Home ? score.away : score.home;
    return own > other ? Outcome::Win : own == other ? Outcome::Draw : Outcome::Loss;
  };
  GameEndInfo end;
  end.home_score = score.home;
  end.away_score = score.away;
  MatchResult result;
  result.matchId = id_;
  result.fieldId = fieldId_;
  if (forfeitedBy) result.forfeit = *forfeitedBy == Side::Home ? Forfeit::Home : Forfeit::Away;
  result.turns = turns_.Take();
  result.finishedAt = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  for (Side side : {Side::Home, Side::Away}) {
    const User& user = SeatOf(side).player.user;
    const bool ai = user.id == kAiUserId;
    const int goals = side == Side::Home ? score.home : score.away;
    const int oldExp = user.experience;
    // The AI gains nothing: it keeps its experience and level, and its side is stored with an
    // empty user id.
    const int newExp = ai ? oldExp : oldExp + ExperienceFor(outcome(side), goals);
    MatchSide& stored = side == Side::Home ? result.home : result.away;
    stored = {ai ? "" : user.id, goals, newExp, ai ? user.level : LevelFor(newExp),
              SeatOf(side).disagreements};
    if (side == Side::Home) {
      end.home_old_exp = oldExp, end.home_new_exp = newExp;
      end.home_old_lvl = user.level, end.home_new_lvl = stored.newLevel;
      end.home_is_winner = outcome(side) == Outcome::Win;
    } else {
      end.away_old_exp = oldExp, end.away_new_exp = newExp;
      end.away_old_lvl = user.level, end.away_new_lvl = stored.newLevel;
      end.away_is_winner = outcome(side) == Outcome::Win;
    }
  }
  // Neither side won, which happens only with equal scores and no forfeit, since a forfeit makes
  // the other side the winner.
  end.is_draw = !end.home_is_winner && !end.away_is_winner;
  end.game_state = forfeitedBy ? "forfeit" : "ended";
  // A failure to store the result is logged and goes no further, so the devices still hear that
  // the game ended and the owner is still told.
  try {
    ctx_.store.RecordMatchResult(result);
  } catch (const std::exception& failure) {
    LogError("match " + id_ + ": the result could not be stored: " + failure.what());
  }
  LogInfo("match " + id_ + ": ended " + std::to_string(score.home) + ":" +
          std::to_string(score.away) + (forfeitedBy ? " by forfeit" : "") + "; " +
          std::to_string(seats_[0].disagreements + seats_[1].disagreements) +
          " device reports overruled");
  EmitToAll(events::kGameEnded, OnGameEnded{end});
  if (onFinished_) std::exchange(onFinished_, nullptr)();
}

}  // namespace brindle::server
