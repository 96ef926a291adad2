#pragma once
// The device's services the game asks for: the screen's sleep time-out, the frame rate, quitting,
// and opening an address in the system browser. The headless back-end keeps what it was asked,
// for tests to read; the desktop back-end carries it out.

#include <string>
#include <string_view>
#include <vector>

#include "platform/scene.h"

namespace brindle {

class Device {
 public:
  explicit Device(Scene&) {}

  // The screen never dims while the game runs.
  void KeepScreenOn() { screenKeptOn_ = true; }
  bool ScreenKeptOn() const { return screenKeptOn_; }
  void SetTargetFrameRate(int framesPerSecond) { targetFrameRate_ = framesPerSecond; }
  int TargetFrameRate() const { return targetFrameRate_; }
  // The game asks to end; the back-end ends it once the frame is over.
  void Quit() { quitRequested_ = true; }
  bool QuitRequested() const { return quitRequested_; }
  void OpenUrl(std::string_view address) { openedUrls_.emplace_back(address); }
  const std::vector<std::string>& OpenedUrls() const { return openedUrls_; }
  // The back-end could not open `address` (no browser to start, or it gave up), so the game
  // can show it for the player to open elsewhere.
  void ReportNotOpened(std::string_view address) { notOpenedUrls_.emplace_back(address); }
  // Every address reported so, in order.
  const std::vector<std::string>& NotOpenedUrls() const { return notOpenedUrls_; }

 private:
  bool screenKeptOn_ = false;
  int targetFrameRate_ = 0;  // 0: the back-end's own
  bool quitRequested_ = false;
  std::vector<std::string> openedUrls_;
  std::vector<std::string> notOpenedUrls_;
};

}  // namespace brindle
