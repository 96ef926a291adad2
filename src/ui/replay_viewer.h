#pragma once
// A match played again on the device, drawn on the pitch as a match is: the end-of-match screen's
// "watch again" (the stored match, from the web API's history) and the in-match panel's "last
// goal" (the turn of the last goal, from what this device holds of the match under way, which
// the server stores only once it has ended). The turns are played on a headless pitch of their
// own (sim/match_replay.h: each turn's board from the verdict before it) and drawn by stand-ins,
// so a replay never touches the live match, never sends anything to the match server and
// changes neither the match nor the profile. Every turn's rest is compared with its stored
// verdict; the status line says whether it agrees, and a difference is never shown as agreeing.
//
// At 1x, 2x or 4x the pitch's speed. BACK returns to the view the player left, as it was. During
// a match the replay gives way to the live pitch as soon as the match needs it: a shot is taken,
// the local player's turn opens, or the game leaves the view the replay was started from.

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/game_state.h"
#include "platform/component.h"
#include "sim/match_replay.h"
#include "sim/scene_data.h"
#include "wire/records.h"

namespace brindle {

class Entity;
class Text;

class ReplayViewer final : public MainComponent<ReplayViewer> {
 public:
  static constexpr std::array<float, 3> kSpeeds{1, 2, 4};
  static constexpr float kTurnPause = 0.8f;  // pitch seconds a decided turn stays before the next
  // Looking for the match that just ended: the store's writer may not have stored it yet.
  static constexpr int kLookups = 10;
  static constexpr float kLookupPause = 0.5f;  // game seconds between lookups
  // The notices, shown as toasts.
  static constexpr const char* kNoGoalNotice = "NO GOAL TO SEE YET";
  static constexpr const char* kAfterShotNotice = "AFTER THIS SHOT";
  static constexpr const char* kNotStoredNotice = "THE MATCH IS NOT STORED YET";
  static constexpr const char* kNotKeptNotice = "THIS MATCH'S TURNS ARE NOT KEPT";
  static constexpr const char* kFetchFailedNotice = "THE REPLAY COULD NOT BE LOADED";
  static constexpr const char* kBackNotice = "BACK TO THE MATCH";

  SceneData Data;              // the scene's own: the replays' pitch, the stand-ins' looks
  Entity* Bar = nullptr;       // the replay's controls, shown while one plays
  Text* StatusText = nullptr;  // which turn, and whether it agrees with its stored verdict
  Text* SpeedLabel = nullptr;

  ReplayViewer();

  // The end-of-match screen's button: the match that has just ended, as the server stored it.
  void WatchMatchAgain();
  // The in-match panel's button: the turn of the last goal, as this device holds it.
  void WatchLastGoal();
  // Plays the turns [first, end) of `match` from the view now shown.
  void Play(GetMatchModel match, size_t first = 0, size_t end = MatchPlayback::kAll);
  void CycleSpeed();
  // The BACK button: to the view the player left.
  void Back();
  // The live match needs the pitch: a replay under way ends with a notice.
  void GiveWay();

  bool Playing() const { return playback_ != nullptr; }
  bool Fetching() const { return lookupsLeft_ > 0; }
  const MatchPlayback* Playback() const { return playback_.get(); }
  float Speed() const { return kSpeeds[speed_]; }
  // Every turn is decided and the last one's pause is over.
  bool Finished() const;

  void Update() override;

 private:
  void LookUp();
  void Found(const GetMatchModel& match);
  void Notice(const std::string& text);
  void StepPitch(float seconds);
  // One step of the playback; the status follows a turn that begins or is decided.
  void StepOnce();
  void DrawStandIns();
  void ShowLiveBodies(bool shown);
  void ShowStatus();

  std::unique_ptr<MatchPlayback> playback_;
  size_t speed_ = 0;
  float due_ = 0;    // pitch seconds to run, carried between frames
  float pause_ = 0;  // pitch seconds left of a decided turn's pause
  GameState from_ = GameState::None;
  Entity* fromView_ = nullptr;  // hidden while the replay plays
  int lookupsLeft_ = 0;
  GameState askedFrom_ = GameState::None;  // where WATCH AGAIN was pressed
  std::vector<Entity*> puks_;              // the stand-ins, in the replay pitch's puk order
  Entity* ball_ = nullptr;
  Entity* ballLook_ = nullptr;
};

}  // namespace brindle
