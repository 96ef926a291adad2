#pragma once
// One device against a running back-end, headless: the whole device scene, the web API's
// configuration, authentication and avatar list, then matches from "request_game" to
// "on_game_ended" with a DevicePlayer making every local shot through the input layer. Its game
// clock runs `speed` times faster than real time, so a whole match takes seconds, except while
// the device waits for the server (NetworkManager::AwaitingServer), which runs in real time.
//
// The session plays the start screen's part (connect, ask for a match) and the restart's (close,
// reset) itself, so the match is what it runs and measures; the client program plays through the
// screens.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/scene.h"
#include "wire/records.h"

namespace brindle::testing {

struct DeviceOptions {
  std::string apiHost;  // "127.0.0.1:PORT" of the web API
  uint64_t seed = 1;    // the device player's choices and the scene's random source
  bool requestAi = false;
  float speed = 10;      // game seconds per real second
  bool echoLog = false;  // every log line to standard error as well
  // PlayMatch leaves the end-of-match screen shown, with the match's records, as a player finds
  // it (the channel closed): a later PlayMatch is for a new session.
  bool keepEndScreen = false;
};

class DeviceSession {
 public:
  explicit DeviceSession(DeviceOptions options);
  ~DeviceSession();
  DeviceSession(const DeviceSession&) = delete;
  DeviceSession& operator=(const DeviceSession&) = delete;

  // Plays one match to its end; nothing when it did not end within `bound` of real time or a
  // network error showed. `eachFrame` runs after every frame.
  std::optional<OnGameEnded> PlayMatch(std::chrono::seconds bound,
                                       const std::function<void()>& eachFrame = {});

  Scene& GetScene() { return scene_; }
  // Every "simulation_run_result" this device sent in the last match, as its JSON text, in order.
  const std::vector<std::string>& ResultsSent() const { return results_; }
  int ShotsMade() const;
  // Runs `frames` frames with no match, as the game does between matches.
  void Idle(int frames);
  // From now on the CPU time of every frame (this thread's, in seconds) is added to `costs`.
  void MeasureFrames(std::vector<double>* costs) { frameCosts_ = costs; }

 private:
  // One frame of 1/60 s of game time, paced to the speed.
  void Frame();
  bool RunUntil(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline,
                const std::function<void()>& eachFrame);
  bool StartUp(std::chrono::steady_clock::time_point deadline);

  DeviceOptions options_;
  LogSink previousSink_;
  std::vector<std::string> results_;
  MemoryPreferences prefs_;
  Scene scene_;
  bool startedUp_ = false;
  std::chrono::steady_clock::time_point paceDue_;  // when the next frame is due
  std::vector<double>* frameCosts_ = nullptr;
};

}  // namespace brindle::testing
