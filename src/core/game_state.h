#pragma once
// The application state; the view manager shows one view per state.

#include <string_view>

namespace brindle {

enum class GameState : int {
  None = 0,  // no view
  StartScreen = 1,
  InMatch = 2,
  EndMatch = 3,
  NetworkError = 4,
  Loading = 5,  // has a view type, but nothing enters it
  Matchmaker = 6,
};

// The state's name as it is spelled above; a value outside the enumeration gives "".
constexpr std::string_view GameStateName(GameState state) {
  switch (state) {
    case GameState::None:
      return "None";
    case GameState::StartScreen:
      return "StartScreen";
    case GameState::InMatch:
      return "InMatch";
    case GameState::EndMatch:
      return "EndMatch";
    case GameState::NetworkError:
      return "NetworkError";
    case GameState::Loading:
      return "Loading";
    case GameState::Matchmaker:
      return "Matchmaker";
  }
  return "";
}

}  // namespace brindle
