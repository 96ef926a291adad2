/*
 * Fires named animator triggers for the fade and the toast, and fills the view shown when the
 * server is lost. A toast schedules its own hide through the method name registered in the
 * constructor. The error view's restart goes out as a signal, so whoever listens does the actual
 * restart.
 */
#include "ui/overlays.h"

#include "core/app_requests.h"
#include "net/network_manager.h"
#include "platform/animator.h"
#include "platform/entity.h"
#include "platform/log.h"
#include "platform/widgets.h"

namespace brindle {
namespace {

// A missing animator costs only the animation: the caller carries on, so a toast still gets its
// text and its timed hide.
void Fire(Animator* animator, const char* trigger, const Entity& owner) {
  if (!animator) {
    LogWarning(owner.Name() + ": no animator for '" + trigger + "'");
    return;
  }
  animator->SetTrigger(trigger);
}

}  // namespace

void FadeController::Awake() {
  if (auto* image = GetEntity().GetComponent<UiImage>()) image->SetEnabled(true);
}

void FadeController::FadeIn() {
  Fire(Animator, "fadein", GetEntity());
}

void FadeController::FadeOut() {
  Fire(Animator, "fadeout", GetEntity());
}

ToastManager::ToastManager() {
  RegisterMethod("HideToast", [this] { HideToast(); });
}

void ToastManager::ShowToast(const std::string& msg, float time) {
  if (ToastText) ToastText->text = msg;
  Fire(Animator, "in", GetEntity());
  // Each toast's own hide: a second toast within the first one's time goes with the first.
  Invoke("HideToast", time);
}

void ToastManager::HideToast() {
  Fire(Animator, "out", GetEntity());
}

void NetworkErrorPanelController::OnEnable() {
  // Brings back the button that RestartGame hid when the view was last used.
  if (RestartButton) RestartButton->SetActive(true);
  if (!MessageText) return;
  // With no known address the sentence just loses its "at" part.
  const std::string address =
      Main<NetworkManager>() ? Main<NetworkManager>()->UnreachedAddress() : "";
  MessageText->text = "The game lost its server" + (address.empty() ? "" : " at " + address) +
                      ". Check that it runs, then try again.";
}

void NetworkErrorPanelController::RestartGame() {
  if (RestartButton) RestartButton->SetActive(false);
  const Signal<float>& restart = GetScene().Service<AppRequests>().RestartGame;
  if (!restart.HasListeners()) {
    LogWarning("network error panel: no GameController to restart");
    return;
  }
  restart.Raise(1);
}

}  // namespace brindle
