#pragma once
// An event without arguments that other components listen to.

#include <functional>
#include <utility>
#include <vector>

namespace brindle {

class GameEvent {
 public:
  using Listener = std::function<void()>;

  // Returns the handle that RemoveListener takes.
  int AddListener(Listener listener) {
    listeners_.emplace_back(++lastId_, std::move(listener));
    return lastId_;
  }
  void RemoveListener(int handle) {
    std::erase_if(listeners_, [handle](const auto& entry) { return entry.first == handle; });
  }
  bool HasListeners() const { return !listeners_.empty(); }

  // Calls every listener in the order they were added. A listener may add or remove listeners;
  // the change applies from the next raise on.
  void Raise() const {
    const auto listeners = listeners_;
    for (const auto& [handle, listener] : listeners) listener();
  }

 private:
  std::vector<std::pair<int, Listener>> listeners_;
  int lastId_ = 0;
};

}  // namespace brindle
