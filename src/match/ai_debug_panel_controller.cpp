/*
 * Carries out the developer panel's controls for an AI match. Each control first checks that the
 * controllers and fields it needs are there and otherwise does nothing, in some cases with a
 * warning. Pausing, pasted positions and typed shots go to the MatchController, while the request
 * for an AI shot goes to the NetworkManager.
 */
#include "match/ai_debug_panel_controller.h"

#include "match/match_controller.h"
#include "match/simulation_controller.h"
#include "net/network_manager.h"
#include "platform/entity.h"
#include "platform/log.h"
#include "platform/widgets.h"
#include "wire/number_text.h"

namespace brindle {

void AIDebugPanelController::Start() {
  if (!Main<MatchController>() || !Main<MatchController>()->AiRequested) {
    GetEntity().SetActive(false);
  }
}

// The caption names what the next press will do, so it changes together with the match state.
void AIDebugPanelController::TogglePauseGame() {
  MatchController* match = Main<MatchController>();
  if (!match) return;
  // The captions hold a slash and an n, not a line break.
  if (match->IsPaused()) {
    match->Resume();
    if (PauseButtonText) PauseButtonText->text = "Pause/nMatch";
  } else {
    match->Pause();
    if (PauseButtonText) PauseButtonText->text = "Resume/nMatch";
  }
}

void AIDebugPanelController::ApplyJson() {
  MatchController* match = Main<MatchController>();
  if (!match || !JsonInputField) return;
  std::string error;
  std::optional<GamePositionsModel> pasted =
      FromJson<GamePositionsModel>(JsonInputField->Text, &error);
  // Text that fails to parse stops here, before anything on the pitch has moved.
  if (!pasted) {
    LogWarning("AI debug: the pasted text is not a positions record (" + error + "); not applied");
    return;
  }
  // Without prepared data the match counts as having no puks, so a paste with even one puk is
  // refused below.
  const std::vector<PukModel> none;
  const std::vector<PukModel>& prepared =
      match->GamePreparedData ? match->GamePreparedData->game_info.puks : none;
  LogInfo(std::to_string(pasted->puks.size()));
  LogInfo(std::to_string(prepared.size()));
  // This check keeps prepared[k] in range in the loop below. Fewer puks than prepared are
  // accepted: three pasted puks take the owners of the first three prepared ones.
  if (pasted->puks.size() > prepared.size()) {
    LogWarning("AI debug: more pasted puks than the match has; not applied");
    return;
  }
  // Owners come from the match's starting layout, by place in the list, whatever was pasted.
  for (size_t k = 0; k < pasted->puks.size(); ++k)
    pasted->puks[k].player_id = prepared[k].player_id;
  // Logs the text as pasted, so the owners shown may differ from those applied.
  LogInfo("AI DEBUG DATA: " + JsonInputField->Text);
  match->RepositionObjects(*pasted);
}

void AIDebugPanelController::RequestAIShot() {
  if (!Main<NetworkManager>() || !Main<SimulationController>()) {
    LogWarning("AI debug: no NetworkManager or simulation watch to ask for an AI shot");
    return;
  }
  // The positions are fetched at the press, so the request describes the pitch as the simulation
  // watch reports it then.
  Main<NetworkManager>()->RequestAiShot(Main<SimulationController>()->GetSimulationResult());
}

void AIDebugPanelController::MakeShot() {
  if (!Main<MatchController>() || !XInput || !YInput || !IDinput) return;
  const std::optional<float> x = ParseNumberText(XInput->Text);
  const std::optional<float> y = ParseNumberText(YInput->Text);
  // Both components must parse, so a half-filled vector fires nothing. The puk id is not checked
  // here and goes on as typed.
  if (!x || !y) {
    LogWarning("AI debug: the shot's numbers are not numbers; no shot");
    return;
  }
  Main<MatchController>()->RegisterAction({*x, *y}, IDinput->Text);
}

}  // namespace brindle
