#pragma once
// The calls that reached entry points whose behaviour is still to be built (the match, the
// panels, parts of the application's life), in the order they arrived, one journal per scene.
// Those entry points record themselves here and do nothing else yet, so the dispatch that
// already exists can be watched whole, across components.

#include <string>
#include <utility>
#include <vector>

namespace brindle {

class Scene;

class CallJournal {
 public:
  struct Call {
    std::string name;      // "MatchController::MatchPrepared"
    std::string argument;  // the record's JSON text, a number, or "" for none
  };

  explicit CallJournal(Scene&) {}

  void Record(std::string name, std::string argument = {}) {
    calls_.push_back({std::move(name), std::move(argument)});
  }
  const std::vector<Call>& Calls() const { return calls_; }
  void Clear() { calls_.clear(); }

 private:
  std::vector<Call> calls_;
};

}  // namespace brindle
