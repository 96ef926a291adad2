/*
 * Works the UI through touches, one small step a frame. Start launches the Play routine, which
 * calls Tick at the end of each frame; Tick either lifts the finger it put down before or reads
 * the game state and presses one widget. A click therefore spans two ticks, with pressing_
 * carrying it across. Once played_ reaches matches_, no further press is made.
 */
#include "app/headless_player.h"

#include "platform/input.h"
#include "platform/log.h"
#include "platform/widget_tree.h"
#include "platform/widgets.h"
#include "ui/end_game_panel_controller.h"
#include "ui/main_ui_controller.h"
#include "ui/start_screen_panel_controller.h"

namespace brindle {
namespace {

constexpr int kFinger = 9;  // apart from the device player's finger

}  // namespace

void HeadlessPlayer::Start() {
  StartRoutine(Play());
}

Routine HeadlessPlayer::Play() {
  for (;;) {
    co_await EndOfFrame{};
    Tick();
  }
}

bool HeadlessPlayer::Press(Entity* widget) {
  Input& input = GetScene().Service<Input>();
  const auto* rect = widget ? widget->GetComponent<RectTransform>() : nullptr;
  if (!rect) return false;
  const RectTransform::Rect on = rect->ScreenRect(input.ScreenSize());
  // Aims at the widget's centre: a corner at (100, 40) and a size of (200, 60) give (200, 70).
  input.TouchDown(kFinger, on.min + on.size * 0.5f);
  pressing_ = true;
  return true;
}

void HeadlessPlayer::Tick() {
  // A finger that went down at the end of the last frame lifts now, over the same widget.
  if (pressing_) {
    GetScene().Service<Input>().TouchUp(kFinger);
    pressing_ = false;
    return;
  }
  MainUiController* ui = Main<MainUiController>();
  if (!ui || Done()) return;
  const GameState state = ui->GetGameState();
  if (state == GameState::StartScreen) {
    auto* start = ui->GetViewController<StartScreenPanelController>(GameState::StartScreen);
    if (!start || !start->GetEntity().ActiveInHierarchy()) return;
    // Rearms the count for the next match's end screen.
    resultNoted_ = false;
    // The switch gets a tick of its own, and connect is pressed only when a later tick finds it as
    // requested.
    if (start->RequestAiToggle && start->RequestAiToggle->IsOn() != requestAi_) {
      Press(&start->RequestAiToggle->GetEntity());
      return;
    }
    Press(FindByPath(start->GetEntity(), "ConnectButton"));
    return;
  }
  if (state == GameState::EndMatch) {
    auto* end = ui->GetViewController<EndGamePanelController>(GameState::EndMatch);
    if (!end || !end->GetEntity().ActiveInHierarchy()) return;
    // The end screen can last several ticks, so the flag counts the match once while continue may
    // be pressed again.
    if (!resultNoted_) {
      resultNoted_ = true;
      ++played_;
      if (OnMatchEnded) OnMatchEnded(Summary());
      if (Done()) return;
    }
    Press(FindByPath(end->GetEntity(), "ContinueButton"));
  }
}

std::string HeadlessPlayer::Summary() const {
  // Needs the main controller to exist; Tick has already found it, and has raised played_, so the
  // first line says "match 1".
  const auto* end =
      Main<MainUiController>()->GetViewController<EndGamePanelController>(GameState::EndMatch);
  if (!end || !end->Data()) return "match " + std::to_string(played_) + ": no figures";
  const GameEndInfo& d = *end->Data();
  const bool home = end->IsHome();
  const int oldExp = home ? d.home_old_exp : d.away_old_exp;
  const int newExp = home ? d.home_new_exp : d.away_new_exp;
  const int oldLevel = home ? d.home_old_lvl : d.away_old_lvl;
  const int newLevel = home ? d.home_new_lvl : d.away_new_lvl;
  auto shown = [](const Text* text) { return text ? text->text : std::string("?"); };
  return "match " + std::to_string(played_) + ": " + shown(end->UserScoreText) + "-" +
         shown(end->OpponentScoreText) + " " + shown(end->ResultText) + ", experience " +
         std::to_string(oldExp) + " -> " + std::to_string(newExp) + ", level " +
         std::to_string(oldLevel) + " -> " + std::to_string(newLevel);
}

}  // namespace brindle
