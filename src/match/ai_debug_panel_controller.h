#pragma once
// A developer's panel for trying the server's AI in a match with the AI switch on: pause and
// resume the match's turn handling, set the pitch to positions pasted as JSON, ask the server for
// an AI shot from the current positions, and fire a typed shot vector at a puk chosen by id.

#include "platform/component.h"

namespace brindle {

class InputField;
class Text;

class AIDebugPanelController final : public MainComponent<AIDebugPanelController> {
 public:
  Text* PauseButtonText = nullptr;
  InputField* JsonInputField = nullptr;  // a GamePositionsModel as JSON
  InputField* XInput = nullptr;          // a shot vector's components, as number text
  InputField* YInput = nullptr;
  InputField* IDinput = nullptr;  // the id of the puk to shoot

  // The panel stays only in a match whose local side the AI plays.
  void Start() override;

  // The controls.
  void TogglePauseGame();
  void ApplyJson();
  void RequestAIShot();
  void MakeShot();
};

}  // namespace brindle
