#pragma once
// Replays a stored match in the headless client: once the start-up has signed the profile in
// (the start screen shows), it fetches the match from the web API, plays every stored turn
// again on a headless pitch (sim/match_replay.h) and hands on one line a turn.

#include <functional>
#include <optional>
#include <string>

#include "platform/component.h"
#include "sim/scene_data.h"

namespace brindle {

class HeadlessReplayer final : public Component {
 public:
  HeadlessReplayer(std::string matchId, SceneData scene)
      : matchId_(std::move(matchId)), scene_(std::move(scene)) {}

  // Called with one line for every turn replayed, then with the summary.
  std::function<void(const std::string&)> OnLine;

  void Update() override;
  // Once the match is replayed: whether every turn agreed.
  const std::optional<bool>& AllAgree() const { return allAgree_; }

 private:
  std::string matchId_;
  SceneData scene_;
  bool asked_ = false;
  std::optional<bool> allAgree_;
};

}  // namespace brindle
