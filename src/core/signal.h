#pragma once
// A signal that other parts listen to: the way a lower part tells a higher one something without
// including it (the pitch its contacts, the profile its avatar change).

#include <functional>
#include <utility>
#include <vector>

namespace brindle {

template <class... Args>
class Signal {
 public:
  using Listener = std::function<void(Args...)>;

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
  void Raise(Args... args) const {
    const auto listeners = listeners_;
    for (const auto& [handle, listener] : listeners) listener(args...);
  }

 private:
  std::vector<std::pair<int, Listener>> listeners_;
  int lastId_ = 0;
};

// A signal without arguments.
using GameEvent = Signal<>;

}  // namespace brindle
