#pragma once
// Lists the signed-in player's match history in the headless client: once the start-up has
// signed the profile in (the start screen shows), every page of the web API's getMatches, one
// line a match, newest first, then a summary.

#include <functional>
#include <optional>
#include <string>

#include "platform/component.h"
#include "wire/records.h"

namespace brindle {

class HeadlessHistory final : public Component {
 public:
  // Called with one line for every match listed, then with the summary.
  std::function<void(const std::string&)> OnLine;

  void Update() override;
  // Once listed: true when the whole history was, false when a page failed.
  const std::optional<bool>& Listed() const { return listed_; }

 private:
  bool asked_ = false;
  std::optional<bool> listed_;
};

// One line for a match of the history: "ID: win 2-1 against NAME (AI), home, turns kept".
std::string HistoryLine(const MatchListingModel& match);

}  // namespace brindle
