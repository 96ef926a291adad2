// Bad input from the match server at every incoming match event, against the stock npm socket.io
// server (tests/peers/match_peer.js): records with puks that have no id or share one, number texts
// that are not finite or far beyond the pitch, shots, aims and verdicts for puks that are not on
// the pitch or not the sender's, and events out of their order. Each bad event must leave a
// warning and a sane match (every body finite and on the pitch, one puk per id, only this match's
// puks, no shot waiting for a puk that is not there, no aim drawn beyond full power), and the next
// good event of the same kind must still be taken. The sanitizers abort on any undefined
// behaviour on the way. Runs in the configured build and again in a release build.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <glm/geometric.hpp>
#include <map>
#include <set>
#include <sstream>

#include "match/puk_aim.h"
#include "net_socket/match_peer.h"
#include "platform/physics2d.h"
#include "platform/widgets.h"
#include "sim/ball.h"
#include "sim/puk_controller.h"
#include "ui/end_game_panel_controller.h"

namespace brindle {
namespace {

using nlohmann::json;
using test::ChannelScene;
using test::MatchPeer;
using test::Puk;
using test::Turn;
using ::testing::AssertionFailure;
using ::testing::AssertionResult;
using ::testing::AssertionSuccess;

// --- Good records: a match of u-1 (the local user, home) against u-2 ---

MatchFoundModel FoundMatch() {
  MatchFoundModel data;
  data.playerA.id = "u-1";
  data.playerB.id = "u-2";
  data.game_info.field_id = 7;
  return data;
}

OnGamePreparedModel PreparedGame(std::vector<PukModel> puks, std::string ballX, std::string ballY) {
  OnGamePreparedModel data;
  data.is_playing_home = true;
  data.game_info.puks = std::move(puks);
  data.game_info.ball.x = std::move(ballX);
  data.game_info.ball.y = std::move(ballY);
  data.game_info.home_score = "0";
  data.game_info.away_score = "0";
  return data;
}

// The pitch every row starts from.
OnGamePreparedModel KickOff() {
  return PreparedGame({Puk("p1", "u-1", "0.5", "-5"), Puk("p2", "u-2", "-0.5", "5")}, "0", "0.25");
}

TurnResultsModel Verdict(std::vector<PukModel> puks, std::string ballX, std::string ballY) {
  TurnResultsModel data;
  data.result.puks = std::move(puks);
  data.result.ballX = std::move(ballX);
  data.result.ballY = std::move(ballY);
  data.game_info.home_score = "1";
  data.game_info.away_score = "0";
  return data;
}

PlayerActionModel Shot(std::string pukId, std::string x, std::string y, bool ai = false) {
  PlayerActionModel shot;
  shot.ai = ai;
  shot.pukId = std::move(pukId);
  shot.X = std::move(x);
  shot.Y = std::move(y);
  return shot;
}

OnGameEnded Ended(int home, int away) {
  OnGameEnded data;
  data.game_info.home_score = home;
  data.game_info.away_score = away;
  data.game_info.home_new_exp = 100 + 10 * home;
  data.game_info.home_is_winner = home > away;
  return data;
}

// A record's JSON text with `edit` applied, for damage the record types cannot hold.
std::string Edited(std::string_view text, const std::function<void(json&)>& edit) {
  json j = json::parse(text);
  edit(j);
  return j.dump();
}

// --- The match on one device, brought as far as a row needs ---

enum class Stage {
  Closed,         // no channel yet
  Found,          // "match_found" taken, nothing prepared
  OpponentsTurn,  // the pitch set up, the match started, the opponent's turn open
  LocalTurn,      // the local player's turn open
};

class MatchUnderTest {
 public:
  explicit MatchUnderTest(MatchPeer& peer) : peer_(peer), game_(peer.Port()) {
    game_.users->SetUserId("u-1");
    // Both players wear avatar 0, whose picture (like the pitch's) is asked of the stand-in
    // server, which never answers: the match waits for its pictures as on a slow network, with
    // no warning of its own, and the test starts it as the matchmaking screen would.
    game_.users->SetupAvatars(GetAvatarsModel{{AvatarListing{"a0", 0}}});
    const std::string pictures = "http://127.0.0.1:" + std::to_string(peer.Port()) + "/pictures";
    game_.network->CurrentConfig->avatarUrl = pictures;
    game_.network->CurrentConfig->fieldUrl = pictures;
    readyMark_ = peer_.CountLines("event ready_for_next_turn");
  }
  // Leaves the stand-in server with every event of this device read, so the next row's
  // counts of what the server received start clean.
  ~MatchUnderTest() {
    game_.network->CloseConnection();
    game_.RunUntil([&] { return peer_.CountLines("disconnect ") >= peer_.CountLines("connect "); });
  }

  ChannelScene& Game() { return game_; }
  MatchController& Match() { return *game_.match; }
  Stage CurrentStage() const { return stage_; }

  // Runs the steps of a match from where it stands to `stage`; false when one did not come.
  bool Reach(Stage stage) {
    if (!game_.network->HasConnection()) stage_ = Stage::Closed;
    MatchController& match = Match();
    InGamePanelController& panel = *game_.panel;
    if (stage_ == Stage::Closed && stage > Stage::Closed) {
      if (!game_.Connect()) return false;
      if (!game_.driver && !game_.ConnectDriver(peer_)) return false;
      game_.network->RequestAGame(
          [this](const MatchFoundModel& data) { game_.match->MatchFound(data); }, false);
      // A match played before on this device keeps its records; the waits below are for this
      // match's.
      match.MatchFoundData.reset();
      match.GamePreparedData.reset();
      game_.Relay("match_found", json::array({ToJson(FoundMatch())}));
      if (!game_.RunUntil([&] { return match.MatchFoundData.has_value(); })) return false;
      stage_ = Stage::Found;
    }
    if (stage_ == Stage::Found && stage > Stage::Found) {
      const std::string kickOff = ToJson(KickOff());
      game_.Relay("on_game_prepared", json::array({kickOff}));
      if (!game_.RunUntil([&] {
            return match.GamePreparedData && ToJson(*match.GamePreparedData) == kickOff;
          })) {
        return false;
      }
      // The matchmaking screen starts the match once the pictures are in; none are served.
      match.ReadyToStartGame();
      game_.Relay("on_game_started");
      game_.Relay("on_request_wait_action", json::array({ToJson(Turn(8))}));
      if (!game_.RunUntil([&] {
            return !match.IsUserTurn && panel.TurnNotificationText->text == "OPPONENTS TURN";
          })) {
        return false;
      }
      stage_ = Stage::OpponentsTurn;
    }
    if (stage_ == Stage::OpponentsTurn && stage > Stage::OpponentsTurn) {
      game_.Relay("on_request_move_action", json::array({ToJson(Turn(15))}));
      if (!game_.RunUntil([&] { return match.IsUserTurn && !match.UserTurnTaken; })) return false;
      stage_ = Stage::LocalTurn;
    }
    return stage_ == stage;
  }

  // Sends `event` with each text as its one argument, and waits until the device has handled
  // them: "on_game_started" fills both turn bars, and events are handled in the order sent. A
  // channel that the events closed can take nothing more.
  bool Send(const std::string& event, const std::vector<std::string>& texts) {
    for (const std::string& text : texts) game_.Relay(event, json::array({text}));
    InGamePanelController& panel = *game_.panel;
    panel.UserTurnTimeImage->FillAmount = 0.5f;
    panel.OpponentTurnTimeImage->FillAmount = 0.5f;
    game_.Relay("on_game_started");
    if (!game_.RunUntil([&] {
          return !game_.network->HasConnection() || panel.UserTurnTimeImage->FillAmount == 1 ||
                 panel.OpponentTurnTimeImage->FillAmount == 1;
        })) {
      return false;
    }
    // The matchmaking screen would start the match after its reveal.
    if (event == "on_game_prepared") Match().ReadyToStartGame();
    Settle();
    return true;
  }

  // Long enough for a registered shot's physics step, a 0.5 s slide back and the end of frame
  // that removes destroyed entities.
  void Settle() { game_.scene.Advance(0.7f); }

  // The "ready_for_next_turn" answers the server has had from this device since the last mark.
  size_t ReadyForNextTurnSent() {
    Flush();
    return peer_.CountLines("event ready_for_next_turn") - readyMark_;
  }
  void MarkReadyForNextTurn() {
    Flush();
    readyMark_ = peer_.CountLines("event ready_for_next_turn");
  }

 private:
  // Waits until the server has read everything this device sent: it reads one connection in
  // order, so once an aim report sent now has arrived, so has all before it.
  void Flush() {
    if (!game_.network->HasConnection()) return;
    static int flushes = 0;
    const std::string tag = "flush-" + std::to_string(++flushes);
    game_.network->SendAimingData(AimDataModel(tag, 0, 0));
    game_.RunUntil([&] { return peer_.CountLines("event on_user_aiming", tag + "\\\"") > 0; });
  }

  MatchPeer& peer_;
  ChannelScene game_;
  Stage stage_ = Stage::Closed;
  size_t readyMark_ = 0;
};

// --- What must hold ---

std::string Text(glm::vec3 p) {
  std::ostringstream out;
  out << "(" << p.x << ", " << p.y << ", " << p.z << ")";
  return out.str();
}

// The pitch from the scene data: its walls, with the goal boxes behind the lines.
struct PitchBounds {
  float halfWidth;
  float halfLength;
  bool Holds(glm::vec3 p) const {
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z) &&
           std::abs(p.x) <= halfWidth && std::abs(p.y) <= halfLength;
  }
};

PitchBounds Bounds() {
  const PitchData pitch = LoadSceneData()->pitch;
  return {pitch.halfWidth + pitch.wallThickness,
          pitch.halfLength + pitch.goalDepth + pitch.goalWallThickness};
}

// Full power draws the aim indicator at 2.5 times its size; nothing draws it larger.
constexpr float kFullPowerIndicatorScale = 2.5f;

// Whatever came in: the bodies finite and on the pitch, one puk per id and only the puks this
// match was prepared with, each puk entity held by the match, at most the one ball, no shot
// waiting for a puk that is not there, the AI's last aim on the pitch, no aim drawn beyond full
// power.
void ExpectSaneMatch(ChannelScene& game) {
  const PitchBounds pitch = Bounds();
  MatchController& match = *game.match;
  std::set<std::string> prepared;
  if (match.GamePreparedData) {
    for (const PukModel& puk : match.GamePreparedData->game_info.puks) prepared.insert(puk.id);
  }
  std::set<std::string> seen;
  for (PukController* puk : match.GetCurrentPucks()) {
    const glm::vec3 at = puk->GetEntity().Position();
    EXPECT_TRUE(pitch.Holds(at)) << "puk '" << puk->PukId << "' at " << Text(at);
    const glm::vec2 velocity = puk->PukBody->Velocity();
    EXPECT_TRUE(std::isfinite(velocity.x) && std::isfinite(velocity.y)) << puk->PukId;
    EXPECT_TRUE(seen.insert(puk->PukId).second) << "two puks with the id '" << puk->PukId << "'";
    EXPECT_TRUE(prepared.contains(puk->PukId))
        << "puk '" << puk->PukId << "' of '" << puk->OwnerUserId << "' is not of this match";
    const float scale = AimOf(*puk)->ShotPowerIndicator->LocalScale().x;
    EXPECT_TRUE(std::isfinite(scale) && scale > 0 && scale <= kFullPowerIndicatorScale)
        << "puk '" << puk->PukId << "' draws an aim at scale " << scale;
  }
  EXPECT_EQ(game.scene.FindAllWithTag("Puk").size(), match.GetCurrentPucks().size())
      << "puk entities that the match does not hold";
  EXPECT_EQ(game.scene.FindAllWithTag("Ball").size(), game.scene.Main<Ball>() ? 1u : 0u);
  if (game.scene.Main<Ball>()) {
    const glm::vec3 at = game.scene.Main<Ball>()->GetEntity().Position();
    EXPECT_TRUE(pitch.Holds(at)) << "ball at " << Text(at);
  }
  if (match.ActionPending()) {
    EXPECT_NE(match.GetPukById(match.PendingPuk()), nullptr)
        << "a shot waits for puk '" << match.PendingPuk() << "'";
  }
  const glm::vec2 impulse = match.PendingImpulse();
  EXPECT_TRUE(std::isfinite(impulse.x) && std::isfinite(impulse.y));
  EXPECT_TRUE(pitch.Holds(glm::vec3(match.AbsoluteAimPosition, 0)))
      << "AI aim at " << Text(glm::vec3(match.AbsoluteAimPosition, 0));
  EXPECT_TRUE(pitch.Holds(glm::vec3(match.PukAimPosition, 0)))
      << "AI puk at " << Text(glm::vec3(match.PukAimPosition, 0));
}

std::vector<std::string> Warnings(const LogCapture& log) {
  std::vector<std::string> lines;
  for (const LogCapture::Line& line : log.Lines()) {
    if (line.level == LogLevel::Warning) lines.push_back(line.text);
  }
  return lines;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "\n  " + line;
  return text.empty() ? " none" : text;
}

// Exactly these puks, each at its place.
AssertionResult PitchIs(MatchController& match,
                        const std::vector<std::pair<std::string, glm::vec2>>& puks) {
  if (match.GetCurrentPucks().size() != puks.size()) {
    return AssertionFailure() << match.GetCurrentPucks().size() << " puks, not " << puks.size();
  }
  for (const auto& [id, place] : puks) {
    const PukController* puk = match.GetPukById(id);
    if (!puk) return AssertionFailure() << "no puk '" << id << "'";
    const glm::vec3 at = puk->GetEntity().Position();
    if (glm::distance(glm::vec2(at), place) > 1e-4f) {
      return AssertionFailure() << "puk '" << id << "' at " << Text(at);
    }
  }
  return AssertionSuccess();
}

// The ball at that place, or no ball.
AssertionResult BallAt(const Scene& scene, std::optional<glm::vec2> place) {
  if (!place) {
    return scene.Main<Ball>() ? AssertionFailure()
                                    << "a ball at "
                                    << Text(scene.Main<Ball>()->GetEntity().Position())
                              : AssertionSuccess();
  }
  if (!scene.Main<Ball>()) return AssertionFailure() << "no ball";
  const glm::vec3 at = scene.Main<Ball>()->GetEntity().Position();
  if (glm::distance(glm::vec2(at), *place) > 1e-4f)
    return AssertionFailure() << "ball at " << Text(at);
  return AssertionSuccess();
}

AssertionResult All(std::initializer_list<AssertionResult> results) {
  for (const AssertionResult& result : results) {
    if (!result) return result;
  }
  return AssertionSuccess();
}

using Check = std::function<AssertionResult(MatchUnderTest&)>;

// A bad event: sent at a stage of the match, the warning it must leave (a part of the line; ""
// for any warning; none where the device cannot see the event) and what must hold afterwards
// besides the sane match.
struct BadInput {
  std::string what;
  Stage stage;
  std::string event;
  std::vector<std::string> texts;
  std::optional<std::string> warning;
  Check holds;
};

// The good event of each kind that must still be taken after a bad one, the stage it needs
// and its effect.
struct GoodInput {
  Stage needs;
  std::string text;
  std::function<bool(MatchUnderTest&)> taken;  // waited for
  Check effect;                                // after the device settled
};

class BadMatchInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer.Running()) << "node or tests/peers/node_modules missing";
  }
  MatchPeer peer;
};

TEST_F(BadMatchInputTest, EveryIncomingEventWarnsStaysSaneAndTakesTheNextGoodOne) {
  auto prepared = [](const std::function<void(OnGamePreparedModel&)>& edit) {
    OnGamePreparedModel data = KickOff();
    edit(data);
    return ToJson(data);
  };
  // The kick-off with one number text of p1 replaced.
  auto preparedP1 = [&](std::string PukModel::*field, std::string text) {
    return prepared([&](OnGamePreparedModel& d) { d.game_info.puks[0].*field = text; });
  };
  // The verdict every bad one is a damaged copy of.
  auto verdict = [](const std::function<void(TurnResultsModel&)>& edit) {
    TurnResultsModel data =
        Verdict({Puk("p1", "u-1", "2", "-6"), Puk("p2", "u-2", "-2", "6")}, "0.75", "-3");
    edit(data);
    return ToJson(data);
  };
  auto verdictP1 = [&](std::string PukModel::*field, std::string text, bool goal = false) {
    return verdict([&](TurnResultsModel& d) {
      d.result.goalMade = goal;
      d.result.puks[0].*field = text;
    });
  };
  auto p1Twice = [](std::vector<PukModel>& puks) {
    puks.insert(puks.begin() + 1, Puk("p1", "u-1", "5", "5"));
  };
  auto shot = [](std::string pukId, std::string x, std::string y, bool ai = false) {
    return ToJson(Shot(std::move(pukId), std::move(x), std::move(y), ai));
  };
  auto aim = [](std::string pukId, float angle, float power) {
    return ToJson(AimDataModel(std::move(pukId), angle, power));
  };
  auto ended = [](const std::function<void(json&)>& edit) {
    return Edited(ToJson(Ended(2, 1)), edit);
  };

  // Checks shared by several rows.
  const Check kickOffPitch = [](MatchUnderTest& m) {
    return All({PitchIs(m.Match(), {{"p1", {0.5f, -5}}, {"p2", {-0.5f, 5}}}),
                BallAt(m.Game().scene, {{0, 0.25f}})});
  };
  const Check kickOffNoBall = [](MatchUnderTest& m) {
    return All(
        {PitchIs(m.Match(), {{"p1", {0.5f, -5}}, {"p2", {-0.5f, 5}}}), BallAt(m.Game().scene, {})});
  };
  const Check onlyP2Prepared = [](MatchUnderTest& m) {
    return All({PitchIs(m.Match(), {{"p2", {-0.5f, 5}}}), BallAt(m.Game().scene, {{0, 0.25f}})});
  };
  const Check verdictPitch = [](MatchUnderTest& m) {
    return All({PitchIs(m.Match(), {{"p1", {2, -6}}, {"p2", {-2, 6}}}),
                BallAt(m.Game().scene, {{0.75f, -3}})});
  };
  const Check onlyP2Placed = [](MatchUnderTest& m) {
    return All({PitchIs(m.Match(), {{"p2", {-2, 6}}}), BallAt(m.Game().scene, {{0.75f, -3}})});
  };
  const Check ballStays = [](MatchUnderTest& m) { return BallAt(m.Game().scene, {{0, 0.25f}}); };
  const Check nothingPlaced = [](MatchUnderTest& m) {
    if (!m.Match().GetCurrentPucks().empty()) return AssertionFailure() << "puks placed";
    if (m.Game().scene.Main<Ball>()) return AssertionFailure() << "a ball placed";
    if (m.ReadyForNextTurnSent() != 0) return AssertionFailure() << "'ready_for_next_turn' sent";
    return AssertionSuccess();
  };
  const Check p2ShowsNoAim = [](MatchUnderTest& m) {
    const PukController* p2 = m.Match().GetPukById("p2");
    return p2 && AimOf(*p2)->GettingAimData() ? AssertionFailure() << "p2 shows an aim"
                                              : AssertionSuccess();
  };
  const Check stillPlaying = [](MatchUnderTest& m) {
    auto* end = m.Game().ui->GetViewController<EndGamePanelController>(GameState::EndMatch);
    if (m.Match().MatchEnded || end->Data() || !m.Game().network->HasConnection()) {
      return AssertionFailure() << "the match ended";
    }
    return AssertionSuccess();
  };
  const std::string firstEnd = ToJson(Ended(2, 1));
  const Check endedOnce = [&](MatchUnderTest& m) {
    auto* end = m.Game().ui->GetViewController<EndGamePanelController>(GameState::EndMatch);
    if (!m.Match().MatchEnded || !end->Data()) return AssertionFailure() << "not ended";
    const std::string shown = ToJson(OnGameEnded{*end->Data()});
    if (shown != firstEnd) return AssertionFailure() << "the end shows " << shown;
    if (m.Game().network->HasConnection()) return AssertionFailure() << "the channel is open";
    return AssertionSuccess();
  };

  const std::string p1OffScale = "puk 'p1': its position is not a place on the pitch";
  const std::string p1NoSlide = "no slide for puk 'p1'";
  const std::string opponentsP2 = "the opponent's shot for puk 'p2'";
  const std::string aiP1 = "the AI's shot for puk 'p1'";
  const std::string aiTargetP1 = "an AI shot for puk 'p1'";
  const std::string noRecord = "does not hold its record";
  using P = PukModel;
  using S = Stage;
  // clang-format off
  const std::vector<BadInput> table = {
      // "on_game_prepared": the first pitch of the match, and a second one during it.
      {"one id twice", S::Found, "on_game_prepared",
       {prepared([&](auto& d) { p1Twice(d.game_info.puks); })},
       "a second puk record with the id 'p1'", kickOffPitch},
      {"a puk without an id", S::Found, "on_game_prepared",
       {Edited(ToJson(KickOff()), [](json& j) { j["game_info"]["puks"][0].erase("id"); })},
       "a puk record without an id", onlyP2Prepared},
      {"NaN", S::Found, "on_game_prepared", {preparedP1(&P::x, "NaN")}, p1OffScale, onlyP2Prepared},
      {"Infinity", S::Found, "on_game_prepared", {preparedP1(&P::y, "Infinity")}, p1OffScale,
       onlyP2Prepared},
      {"1e30", S::Found, "on_game_prepared", {preparedP1(&P::x, "1e30")}, p1OffScale,
       onlyP2Prepared},
      {"-3.4e38", S::Found, "on_game_prepared", {preparedP1(&P::y, "-3.4e38")}, p1OffScale,
       onlyP2Prepared},
      {"a turn of Infinity degrees", S::Found, "on_game_prepared",
       {preparedP1(&P::zRot, "Infinity")}, "puk 'p1': its rotation is not a number", kickOffPitch},
      {"the ball at NaN", S::Found, "on_game_prepared",
       {prepared([](auto& d) { d.game_info.ball.x = "NaN"; })},
       "the prepared ball's position is not a number", kickOffNoBall},
      {"the ball at 3.4e38", S::Found, "on_game_prepared",
       {prepared([](auto& d) { d.game_info.ball.y = "3.4e38"; })},
       "the ball's position is not a place on the pitch", kickOffNoBall},
      {"a second one during the match", S::OpponentsTurn, "on_game_prepared",
       {ToJson(PreparedGame({Puk("q1", "u-1", "1", "-8"), Puk("q2", "u-2", "-1", "8")}, "0", "0"))},
       "", nullptr},

      {"a turn time of 1e30", S::OpponentsTurn, "on_request_move_action",
       {R"({"turn_timout":1e30})"}, noRecord, nullptr},
      {"a turn time of NaN", S::OpponentsTurn, "on_request_move_action",
       {R"({"turn_timout":NaN})"}, noRecord, nullptr},
      {"a turn before the match is prepared", S::Found, "on_request_move_action",
       {ToJson(Turn(15))}, "", nullptr},

      {"a turn time of -1e30", S::LocalTurn, "on_request_wait_action",
       {R"({"turn_timout":-1e30})"}, noRecord, nullptr},
      {"a turn time past the int range", S::LocalTurn, "on_request_wait_action",
       {R"({"turn_timout":2147483648})"}, noRecord, nullptr},

      {"NaN", S::OpponentsTurn, "on_other_player_action", {shot("p2", "NaN", "1")}, opponentsP2,
       nullptr},
      {"Infinity", S::OpponentsTurn, "on_other_player_action", {shot("p2", "1", "Infinity")},
       opponentsP2, nullptr},
      {"1e30", S::OpponentsTurn, "on_other_player_action", {shot("p2", "1e30", "1")}, opponentsP2,
       nullptr},
      {"-3.4e38", S::OpponentsTurn, "on_other_player_action", {shot("p2", "1", "-3.4e38")},
       opponentsP2, nullptr},
      {"a puk not on the pitch", S::OpponentsTurn, "on_other_player_action",
       {shot("ghost", "1", "1")}, "the opponent's shot for puk 'ghost'", nullptr},
      {"the local player's puk", S::OpponentsTurn, "on_other_player_action",
       {shot("p1", "1", "1")}, "", nullptr},
      {"an AI target at NaN", S::OpponentsTurn, "on_other_player_action",
       {shot("p2", "NaN", "1", true)}, "an AI shot for puk 'p2'", nullptr},
      {"an AI target at 3.4e38", S::OpponentsTurn, "on_other_player_action",
       {shot("p2", "1", "3.4e38", true)}, "an AI shot for puk 'p2'", nullptr},
      {"a shot before the match is prepared", S::Found, "on_other_player_action",
       {shot("p2", "1", "1")}, opponentsP2, nullptr},

      {"a puk not on the pitch", S::OpponentsTurn, "on_other_player_aiming",
       {aim("ghost", 45, 2)}, "an aim report for puk 'ghost'", p2ShowsNoAim},
      {"an angle of NaN", S::OpponentsTurn, "on_other_player_aiming",
       {R"({"pukId":"p2","angle":NaN,"power":2})"}, noRecord, p2ShowsNoAim},
      {"an angle of \"Infinity\"", S::OpponentsTurn, "on_other_player_aiming",
       {R"({"pukId":"p2","angle":"Infinity","power":2})"}, noRecord, p2ShowsNoAim},
      {"a power of 3.4e38", S::OpponentsTurn, "on_other_player_aiming",
       {aim("p2", 45, 3.4e38f)}, "", nullptr},
      {"an aim before the match is prepared", S::Found, "on_other_player_aiming",
       {aim("p2", 45, 2)}, "an aim report for puk 'p2'", nullptr},

      // "requested_ai_shot": the AI's shot for the local side.
      {"a target at NaN", S::LocalTurn, "requested_ai_shot", {shot("p1", "NaN", "1", true)}, aiP1,
       nullptr},
      {"a target at Infinity", S::LocalTurn, "requested_ai_shot",
       {shot("p1", "1", "Infinity", true)}, aiP1, nullptr},
      {"a target at 1e30", S::LocalTurn, "requested_ai_shot", {shot("p1", "1e30", "1", true)},
       aiTargetP1, nullptr},
      {"a target at -3.4e38", S::LocalTurn, "requested_ai_shot",
       {shot("p1", "1", "-3.4e38", true)}, aiTargetP1, nullptr},
      {"a puk not on the pitch", S::LocalTurn, "requested_ai_shot",
       {shot("ghost", "3", "-4.5", true)}, "the AI's shot for puk 'ghost'", nullptr},
      {"the opponent's puk", S::LocalTurn, "requested_ai_shot", {shot("p2", "3", "-4.5", true)},
       "", nullptr},
      {"a shot before the match is prepared", S::Found, "requested_ai_shot",
       {shot("p1", "3", "-4.5", true)}, aiP1, nullptr},

      // "on_turn_success": the verdict on a shot, placed at once or, after a goal or for a puk
      // that was in a goal, by a slide back.
      {"one id twice", S::OpponentsTurn, "on_turn_success",
       {verdict([&](auto& d) { p1Twice(d.result.puks); })},
       "a second puk record with the id 'p1'", verdictPitch},
      {"one id twice after a goal", S::OpponentsTurn, "on_turn_success",
       {verdict([&](auto& d) { d.result.goalMade = true; p1Twice(d.result.puks); })},
       "a second puk record with the id 'p1'", verdictPitch},
      {"a puk without an id", S::OpponentsTurn, "on_turn_success",
       {Edited(verdict([](auto&) {}), [](json& j) { j["result"]["puks"][0].erase("id"); })},
       "a puk record without an id", onlyP2Placed},
      {"NaN", S::OpponentsTurn, "on_turn_success", {verdictP1(&P::x, "NaN")}, p1OffScale,
       onlyP2Placed},
      {"Infinity after a goal", S::OpponentsTurn, "on_turn_success",
       {verdictP1(&P::y, "Infinity", true)}, p1NoSlide, onlyP2Placed},
      {"1e30", S::OpponentsTurn, "on_turn_success", {verdictP1(&P::x, "1e30")}, p1OffScale,
       onlyP2Placed},
      {"-3.4e38 for a puk that was in a goal", S::OpponentsTurn, "on_turn_success",
       {verdict([](auto& d) {
         d.result.puks[0].was_in_goal = true;
         d.result.puks[0].y = "-3.4e38";
       })},
       p1NoSlide, onlyP2Placed},
      {"the ball at NaN", S::OpponentsTurn, "on_turn_success",
       {verdict([](auto& d) { d.result.ballX = "NaN"; })},
       "the verdict's ball position is not a number", ballStays},
      {"the ball at 3.4e38", S::OpponentsTurn, "on_turn_success",
       {verdict([](auto& d) { d.result.ballY = "3.4e38"; })},
       "the ball's position is not a place on the pitch", ballStays},
      {"a puk far off the pitch", S::OpponentsTurn, "on_turn_success", {verdictP1(&P::x, "500")},
       "", nullptr},
      {"a puk of an unknown player", S::OpponentsTurn, "on_turn_success",
       {verdict([](auto& d) { d.result.puks.push_back(Puk("p9", "u-9", "4", "4")); })}, "",
       nullptr},
      {"a verdict before the match is prepared", S::Found, "on_turn_success",
       {verdict([](auto&) {})}, "", nothingPlaced},

      {"a score of 1e30", S::OpponentsTurn, "on_game_ended",
       {ended([](json& j) { j["game_info"]["home_score"] = 1e30; })}, noRecord, stillPlaying},
      {"experience past the int range", S::OpponentsTurn, "on_game_ended",
       {ended([](json& j) { j["game_info"]["home_new_exp"] = 2147483648LL; })}, noRecord,
       stillPlaying},
      {"a winner flag of \"Infinity\"", S::OpponentsTurn, "on_game_ended",
       {ended([](json& j) { j["game_info"]["home_is_winner"] = "Infinity"; })}, noRecord,
       stillPlaying},
      // The first end closes the channel, so the second never reaches the game.
      {"twice", S::OpponentsTurn, "on_game_ended", {firstEnd, ToJson(Ended(0, 3))}, std::nullopt,
       endedOnce},
  };
  // clang-format on

  const std::string goodPrepared =
      ToJson(PreparedGame({Puk("p1", "u-1", "4", "-10"), Puk("p2", "u-2", "-4", "10")}, "1", "1"));
  const std::string goodVerdict =
      ToJson(Verdict({Puk("p1", "u-1", "1", "-1.5"), Puk("p2", "u-2", "-1", "1.5")}, "0.5", "-5"));
  const std::string goodEnd = ToJson(Ended(3, 1));
  const std::map<std::string, GoodInput> good = {
      {"on_game_prepared",
       {Stage::Found, goodPrepared,
        [&](MatchUnderTest& m) {
          return m.Match().GamePreparedData && ToJson(*m.Match().GamePreparedData) == goodPrepared;
        },
        [](MatchUnderTest& m) {
          return All({PitchIs(m.Match(), {{"p1", {4, -10}}, {"p2", {-4, 10}}}),
                      BallAt(m.Game().scene, {{1, 1}})});
        }}},
      {"on_request_move_action",
       {Stage::OpponentsTurn, ToJson(Turn(15)),
        [](MatchUnderTest& m) { return m.Match().IsUserTurn; },
        [](MatchUnderTest& m) {
          return m.Match().IsUserTurn && !m.Match().UserTurnTaken &&
                         m.Game().panel->TurnNotificationText->text == "YOUR TURN"
                     ? AssertionSuccess()
                     : AssertionFailure() << "no local turn";
        }}},
      {"on_request_wait_action",
       {Stage::LocalTurn, ToJson(Turn(8)), [](MatchUnderTest& m) { return !m.Match().IsUserTurn; },
        [](MatchUnderTest& m) {
          return !m.Match().IsUserTurn &&
                         m.Game().panel->TurnNotificationText->text == "OPPONENTS TURN"
                     ? AssertionSuccess()
                     : AssertionFailure() << "no opponent's turn";
        }}},
      // 60 times the shot vector, for the opponent's puk.
      {"on_other_player_action",
       {Stage::OpponentsTurn, ToJson(Shot("p2", "1.5", "-2.25")),
        [](MatchUnderTest& m) { return m.Match().PendingPuk() == "p2"; },
        [](MatchUnderTest& m) {
          return m.Match().PendingPuk() == "p2" && m.Match().PendingImpulse() == glm::vec2(90, -135)
                     ? AssertionSuccess()
                     : AssertionFailure() << "no shot registered for p2";
        }}},
      {"on_other_player_aiming",
       {Stage::OpponentsTurn, aim("p2", 90.5f, 3.25f),
        [](MatchUnderTest& m) {
          const PukController* p2 = m.Match().GetPukById("p2");
          return p2 && AimOf(*p2)->GettingAimData();
        },
        [](MatchUnderTest& m) {
          const PukController* p2 = m.Match().GetPukById("p2");
          const float scale = (3.25f / AimOf(*p2)->MaxShotPower + 1) * 1.25f;
          return std::abs(AimOf(*p2)->IndicatorAngle() - 90.5f) < 1e-3f &&
                         std::abs(AimOf(*p2)->ShotPowerIndicator->LocalScale().x - scale) < 1e-5f
                     ? AssertionSuccess()
                     : AssertionFailure() << "aim drawn at " << AimOf(*p2)->IndicatorAngle();
        }}},
      // The AI's target turned into an impulse of 150 to 180 for the local puk.
      {"requested_ai_shot",
       {Stage::LocalTurn, ToJson(Shot("p1", "3", "-4.5", true)),
        [](MatchUnderTest& m) { return m.Match().UserTurnTaken; },
        [](MatchUnderTest& m) {
          const float length = glm::length(m.Match().PendingImpulse());
          return m.Match().AbsoluteAimPosition == glm::vec2(3, -4.5f) &&
                         m.Match().PendingPuk() == "p1" && length >= 150 - 1e-3f &&
                         length <= 180 + 1e-3f
                     ? AssertionSuccess()
                     : AssertionFailure() << "no AI shot for p1 (impulse " << length << ")";
        }}},
      {"on_turn_success",
       {Stage::OpponentsTurn, goodVerdict,
        [](MatchUnderTest& m) {
          return bool(PitchIs(m.Match(), {{"p1", {1, -1.5f}}, {"p2", {-1, 1.5f}}}));
        },
        [](MatchUnderTest& m) {
          return All({PitchIs(m.Match(), {{"p1", {1, -1.5f}}, {"p2", {-1, 1.5f}}}),
                      BallAt(m.Game().scene, {{0.5f, -5}}),
                      m.ReadyForNextTurnSent() == 1
                          ? AssertionSuccess()
                          : AssertionFailure() << m.ReadyForNextTurnSent() << " answers"});
        }}},
      {"on_game_ended",
       {Stage::OpponentsTurn, goodEnd,
        [](MatchUnderTest& m) { return !m.Game().network->HasConnection(); },
        [&](MatchUnderTest& m) {
          auto* end = m.Game().ui->GetViewController<EndGamePanelController>(GameState::EndMatch);
          return m.Match().MatchEnded && end->Data() && ToJson(OnGameEnded{*end->Data()}) == goodEnd
                     ? AssertionSuccess()
                     : AssertionFailure() << "the end does not show the record";
        }}},
  };

  for (const BadInput& row : table) {
    SCOPED_TRACE(row.event + ": " + row.what);
    LogCapture log;
    MatchUnderTest match(peer);
    MatchController& controller = match.Match();
    InGamePanelController& panel = *match.Game().panel;
    ASSERT_TRUE(match.Reach(row.stage));

    // A bad event changes neither the turn nor the registered shot nor the notice.
    const bool userTurn = controller.IsUserTurn;
    const bool turnTaken = controller.UserTurnTaken;
    const std::string notice = panel.TurnNotificationText->text;
    log.Clear();
    ASSERT_TRUE(match.Send(row.event, row.texts));
    {
      SCOPED_TRACE("after the bad input");
      const std::vector<std::string> warnings = Warnings(log);
      if (row.warning) {
        const bool found = std::ranges::any_of(warnings, [&](const std::string& line) {
          return line.find(*row.warning) != std::string::npos;
        });
        EXPECT_TRUE(found) << "no warning holds '" << *row.warning
                           << "'; warnings:" << Joined(warnings);
      }
      ExpectSaneMatch(match.Game());
      EXPECT_EQ(controller.IsUserTurn, userTurn);
      EXPECT_EQ(controller.UserTurnTaken, turnTaken);
      EXPECT_EQ(panel.TurnNotificationText->text, notice);
      EXPECT_EQ(controller.PendingPuk(), "");
      EXPECT_EQ(controller.PendingImpulse(), glm::vec2(0));
      if (row.holds) {
        EXPECT_TRUE(row.holds(match));
      }
    }

    SCOPED_TRACE("the good event after it");
    const GoodInput& next = good.at(row.event);
    ASSERT_TRUE(match.Reach(std::max(next.needs, match.CurrentStage())));
    match.MarkReadyForNextTurn();
    log.Clear();
    match.Game().Relay(row.event, json::array({next.text}));
    ASSERT_TRUE(match.Game().RunUntil([&] { return next.taken(match); }));
    if (row.event == "on_game_prepared") controller.ReadyToStartGame();
    match.Settle();
    EXPECT_TRUE(next.effect(match));
    // A good pitch that replaces one still standing says so; that is its only warning.
    std::vector<std::string> warnings = Warnings(log);
    std::erase_if(warnings, [](const std::string& line) {
      return line.find("a new match was prepared while one is on the pitch") != std::string::npos;
    });
    EXPECT_TRUE(warnings.empty()) << "warnings:" << Joined(warnings);
    ExpectSaneMatch(match.Game());
  }
}

// A score is shown as the server wrote it, and a goal seen on the device adds one to the text
// at once. A score text at the int limit must not make that addition overflow.
TEST_F(BadMatchInputTest, AScoreAtTheIntLimitThenAGoalOnTheDevice) {
  LogCapture log;
  MatchUnderTest match(peer);
  ASSERT_TRUE(match.Reach(Stage::OpponentsTurn));
  InGamePanelController& panel = *match.Game().panel;

  // The ball just before the goal the local (home) side attacks, the opponent's puk behind it.
  TurnResultsModel verdict =
      Verdict({Puk("p1", "u-1", "10", "-20"), Puk("p2", "u-2", "0", "24")}, "0", "27.5");
  verdict.game_info.home_score = "2147483647";
  ASSERT_TRUE(match.Send("on_turn_success", {ToJson(verdict)}));
  ASSERT_EQ(panel.UserScoreText->text, "2147483647");

  log.Clear();
  const int notices = panel.NotificationsShown();
  match.Game().Relay("on_other_player_action", json::array({ToJson(Shot("p2", "0", "6"))}));
  ASSERT_TRUE(match.Game().RunUntil([&] { return panel.NotificationsShown() > notices; }));
  EXPECT_EQ(panel.TurnNotificationText->text, "GOALLL!!!");
  EXPECT_EQ(panel.UserScoreText->text, "2147483647");
  EXPECT_FALSE(Warnings(log).empty());
  ExpectSaneMatch(match.Game());
}

}  // namespace
}  // namespace brindle
