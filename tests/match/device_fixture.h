#pragma once
// The whole device scene with a known local user, for match tests on the virtual clock: matches
// set up from the records the match server would send, and fingers put down where the camera
// draws a puk. The scene has a NetworkManager but no match server channel, so every send shows
// as the warning "'EVENT' not sent: ..." and the tests read what went out from the log.

#include <gtest/gtest.h>

#include <functional>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/user_manager.h"
#include "match/match_controller.h"
#include "match/simulation_controller.h"
#include "platform/camera.h"
#include "platform/entity.h"
#include "platform/input.h"
#include "platform/log.h"
#include "platform/physics2d.h"
#include "platform/preferences.h"
#include "platform/scene.h"
#include "scene/device_scene.h"
#include "shell/game_controller.h"
#include "sim/ball.h"
#include "sim/puk_controller.h"
#include "sim/scene_data.h"
#include "ui/in_game_panel_controller.h"
#include "ui/main_ui_controller.h"
#include "wire/number_text.h"
#include "wire/records.h"

namespace brindle::test {

inline constexpr std::string_view kMe = "me-7";
inline constexpr std::string_view kOpponent = "them-3";
inline constexpr float kFrameSeconds = 1 / 60.0f;

inline PukModel PukRecord(std::string_view id, std::string_view owner, glm::vec2 at) {
  PukModel puk;
  puk.id = id;
  puk.player_id = owner;
  puk.x = FormatNumberText(at.x);
  puk.y = FormatNumberText(at.y);
  puk.xRot = "0";
  puk.yRot = "0";
  puk.zRot = "0";
  return puk;
}

inline TurnStartModel TurnOf(int seconds) {
  TurnStartModel turn;
  turn.turn_timout = seconds;
  return turn;
}

// Runs calls in the frame services slot of the next frame, where the socket client hands the
// match server's events to the game: what they destroy is gone at the end of that same frame,
// before any physics step sees it next to what they made.
class EventSlot final : public FrameService {
 public:
  explicit EventSlot(Scene&) {}
  void Post(std::function<void()> call) { calls_.push_back(std::move(call)); }
  void Advance(float) override {
    std::vector<std::function<void()>> calls = std::move(calls_);
    calls_.clear();
    for (const auto& call : calls) call();
  }

 private:
  std::vector<std::function<void()>> calls_;
};

class DeviceMatch : public ::testing::Test {
 protected:
  DeviceMatch() {
    data = *LoadSceneData();
    BuildDeviceScene(scene, data);
    scene.Main<UserManager>()->SetUserId(kMe);
    match = scene.Main<MatchController>();
    watch = scene.Main<SimulationController>();
    ui = scene.Main<MainUiController>();
    panel = ui->GetViewController<InGamePanelController>(GameState::InMatch);
    input = &scene.Service<Input>();
    // The match is what is tested: no start-up chain of web requests.
    scene.Main<GameController>()->SetEnabled(false);
    scene.Frame(kFrameSeconds);  // every component has started
  }

  // A match against an opponent as the match server sets it up: found, prepared, then started
  // once the matchmaking screen would have finished its reveal. Ends with the camera at rest at
  // the local player's end, so touches land where the puks are drawn.
  void StartLiveMatch(const std::vector<PukModel>& puks, glm::vec2 ball, bool home = true) {
    MatchFoundModel found;
    found.playerA.id = kOpponent;
    found.playerB.id = kMe;
    found.game_info.field_id = 3;
    match->MatchFound(found);
    OnGamePreparedModel prepared;
    prepared.is_playing_home = home;
    prepared.game_info.puks = puks;
    prepared.game_info.ball.x = FormatNumberText(ball.x);
    prepared.game_info.ball.y = FormatNumberText(ball.y);
    prepared.game_info.home_score = "0";
    prepared.game_info.away_score = "0";
    match->MatchPrepared(prepared);
    panel->SetupScoreBoard(prepared);
    match->ReadyToStartGame();
    EXPECT_EQ(Sent("ready_to_start"), 1u);
    EXPECT_EQ(ui->GetGameState(), GameState::InMatch);
    match->GameStarting();
    scene.Advance(2.5f);  // the camera's move to the pitch takes 2 s
  }

  // Two puks each, the local user's "m1" and "m2", the opponent's "o1" and "o2", apart from
  // one another and from the ball in the middle.
  void StartTwoAside(bool home = true) {
    StartLiveMatch({PukRecord("m1", kMe, {0, -12}), PukRecord("o1", kOpponent, {8, 12}),
                    PukRecord("m2", kMe, {-12, -20}), PukRecord("o2", kOpponent, {-8, 12})},
                   {0, 0}, home);
  }

  PukController& Puk(std::string_view id) {
    PukController* puk = match->GetPukById(id);
    if (!puk) ADD_FAILURE() << "no live puk " << id;
    return *puk;
  }
  static glm::vec2 At(const PukController& puk) { return glm::vec2(puk.GetEntity().Position()); }

  // The pixel where the camera draws a point of the pitch plane.
  glm::vec2 ScreenPoint(glm::vec2 world) {
    const std::optional<glm::vec2> screen =
        Camera::Main(scene)->WorldToScreen({world, 0}, input->ScreenSize());
    const glm::vec2 size = input->ScreenSize();
    if (!screen || screen->x < 0 || screen->y < 0 || screen->x > size.x || screen->y > size.y) {
      ADD_FAILURE() << "(" << world.x << ", " << world.y << ") is not on the screen";
      return size / 2.0f;
    }
    return *screen;
  }
  // Where a finger at `screen` touches the pitch plane.
  glm::vec2 PitchPoint(glm::vec2 screen) {
    const std::optional<glm::vec3> world =
        Camera::Main(scene)->ScreenToWorldOnPlane(screen, input->ScreenSize(), 0);
    if (!world)
      ADD_FAILURE() << "screen point " << screen.x << ", " << screen.y << " sees no pitch";
    return world ? glm::vec2(*world) : glm::vec2(0);
  }

  // One frame, in which `event` arrives as the match server's events do.
  void Deliver(std::function<void()> event) {
    scene.Service<EventSlot>().Post(std::move(event));
    scene.Frame(kFrameSeconds);
  }

  // Each report is followed by one frame, as a device reports touches between frames.
  void Down(int finger, glm::vec2 screen) {
    input->TouchDown(finger, screen);
    scene.Frame(kFrameSeconds);
  }
  void Move(int finger, glm::vec2 screen) {
    input->TouchMove(finger, screen);
    scene.Frame(kFrameSeconds);
  }
  void Up(int finger) {
    input->TouchUp(finger);
    scene.Frame(kFrameSeconds);
  }

  // How often `event` would have gone to the match server so far.
  size_t Sent(std::string_view event) const {
    return Count("'" + std::string(event) + "' not sent: the match server channel is closed");
  }
  // Log lines that hold `fragment`.
  size_t Count(std::string_view fragment) const {
    size_t count = 0;
    for (const LogCapture::Line& line : log.Lines()) {
      count += line.text.find(fragment) != std::string::npos;
    }
    return count;
  }
  // The watcher's own reports: the result record goes out with each (and, with no channel,
  // only the network manager's warning shows).
  size_t Reports() const { return Count("MATCH -- Report simulation stop"); }
  size_t ResultSends() const { return Count("TRIED TO SEND A MESSAGE BUT THE SOCKET WAS CLOSED"); }

  // Runs frames until `done`, for at most `seconds` of game time; whether it came.
  bool RunUntil(const std::function<bool()>& done, float seconds = 10) {
    for (float t = 0; t < seconds; t += kFrameSeconds) {
      if (done()) return true;
      scene.Frame(kFrameSeconds);
    }
    return done();
  }

  LogCapture log;  // first made, last gone: it sees the whole scene's life
  MemoryPreferences prefs;
  Scene scene{prefs};
  SceneData data;
  MatchController* match = nullptr;
  SimulationController* watch = nullptr;
  MainUiController* ui = nullptr;
  InGamePanelController* panel = nullptr;
  Input* input = nullptr;
};

}  // namespace brindle::test
