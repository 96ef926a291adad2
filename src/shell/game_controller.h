#pragma once
// The application's life: the device settings at launch, the start-up chain (configuration,
// then authentication, then the avatar list, then the start screen), the network errors and a
// lost match server connection, the restart of the whole game without leaving the program, and
// the back button: it closes the leaderboard or a replay shown over a screen, and otherwise a
// second press within a few seconds exits.

#include "platform/component.h"

namespace brindle {

class GameController final : public MainComponent<GameController> {
 public:
  static constexpr float _backButtonQuitTime =
      3.0f;  // the exit toast and the second press's window

  GameController();
  ~GameController() override;

  void Awake() override;
  void Start() override { InitialiseGame(); }
  void Update() override;

  // Restarts the game without leaving the program: the start-up chain runs again after
  // `delaySeconds` of game time.
  void RestartGame(float delaySeconds);
  // A server failed: a web request failed or brought back an unusable answer, the match server
  // was lost during a match, or it sent nothing for longer than the device waits for it. Shows
  // the network error.
  void HandleNetworkError();
  // The match server's "disconnect": a network error unless the match has ended.
  void HandleDisconnect();
  // The match was shown as over ("on_game_ended"): closes the match server channel.
  void MatchEnded();

  int NetworkErrorCount() const { return networkErrorCount_; }
  bool GotAvatars() const { return _gotAvatars; }

 private:
  // Closes the view the back button should close first; false when none is open.
  bool CloseOpenView();
  void InitialiseGame();
  void GetConfig();
  void Authenticate();
  void SetupAvatars();
  void LoadMainMenu();
  void ResetQuitListener() { _showingCloseGameToast = false; }

  bool _gotAvatars = false;
  bool _showingCloseGameToast = false;
  int networkErrorCount_ = 0;
  int restartListener_ = 0;  // on the scene's AppRequests
};

}  // namespace brindle
