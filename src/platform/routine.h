#pragma once
// Routines: C++20 coroutines owned by a component, resumed by the scene on later frames.
// A routine runs at once up to its first co_await; it ends when its body returns, or when its
// component is disabled or destroyed.
//
//   Routine Blink(Entity& e) { for (;;) { e.SetActive(!e.ActiveSelf()); co_await
//   WaitForSeconds{0.5f}; } }

#include <coroutine>
#include <utility>

namespace brindle {

struct WaitForSeconds {
  float seconds;
};
struct NextFrame {};
struct EndOfFrame {};

class Routine {
 public:
  struct promise_type;
  using Handle = std::coroutine_handle<promise_type>;

  enum class Wait { None, Seconds, NextFrame, EndOfFrame };

  struct promise_type {
    Wait wait = Wait::None;
    double resumeAt = 0;  // game time, for Wait::Seconds
    float seconds = 0;    // the pending wait, turned into resumeAt by the scene

    Routine get_return_object() { return Routine(Handle::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() { throw; }

    std::suspend_always await_transform(WaitForSeconds w) {
      wait = Wait::Seconds;
      seconds = w.seconds;
      return {};
    }
    std::suspend_always await_transform(NextFrame) {
      wait = Wait::NextFrame;
      return {};
    }
    std::suspend_always await_transform(EndOfFrame) {
      wait = Wait::EndOfFrame;
      return {};
    }
  };

  Routine() = default;
  Routine(Routine&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Routine& operator=(Routine&& other) noexcept {
    if (this != &other) {
      Reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  Routine(const Routine&) = delete;
  Routine& operator=(const Routine&) = delete;
  ~Routine() { Reset(); }

  bool Done() const { return !handle_ || handle_.done(); }
  promise_type& Promise() { return handle_.promise(); }
  void Resume() {
    handle_.promise().wait = Wait::None;
    handle_.resume();
  }

 private:
  explicit Routine(Handle handle) : handle_(handle) {}
  void Reset() {
    if (handle_) handle_.destroy();
    handle_ = nullptr;
  }
  Handle handle_;
};

}  // namespace brindle
