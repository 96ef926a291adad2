#pragma once
// The base of every panel: the component on a view's root object that names the state it
// belongs to. Showing and hiding with the entry and exit animations come with the view manager.

#include "platform/component.h"
#include "ui/game_state.h"

namespace brindle {

class MainView : public Component {
 public:
  GameState ViewType = GameState::None;  // set by the scene
};

}  // namespace brindle
