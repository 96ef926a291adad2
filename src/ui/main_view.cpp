/*
 * Brings an animated view in by a chain of invokes: SetActiveDelay switches the entity on, then
 * ShowDelay polls DataLoaded and fires "in". Leaving fires "out", and a routine switches the
 * entity off later. Other views are switched directly.
 */
#include "ui/main_view.h"

#include "platform/animator.h"
#include "platform/entity.h"
#include "platform/log.h"
#include "platform/widgets.h"

namespace brindle {

MainView::MainView() {
  // Invoke refers to methods by these names, so they must match the strings passed to it below.
  RegisterMethod("SetActiveDelay", [this] { SetActiveDelay(); });
  RegisterMethod("ShowDelay", [this] { ShowDelay(); });
}

void MainView::ShowView() {
  if (Toggles && GetEntity().ActiveInHierarchy()) {
    HideView();
    return;
  }
  if (Animates) {
    Invoke("SetActiveDelay", 0);
  } else {
    GetEntity().SetActive(true);
  }
}

void MainView::SetActiveDelay() {
  // Switching the view on runs its panel's own start code (which sets DataLoaded).
  GetEntity().SetActive(true);
  Invoke("ShowDelay", 0);
}

void MainView::ShowDelay() {
  if (!DataLoaded) {
    Invoke("ShowDelay", DataPollSeconds);
    return;
  }
  Trigger("in");
}

void MainView::HideView() {
  if (!Animates) {
    GetEntity().SetActive(false);
    return;
  }
  Trigger("out");
  StartRoutine(HideDelay());
}

Routine MainView::HideDelay() {
  // Switching off at once would cut the exit animation short.
  co_await WaitForSeconds{HideSeconds};
  GetEntity().SetActive(false);
}

void MainView::Trigger(const char* name) {
  if (!ViewAnimator) {
    LogWarning(GetEntity().Name() + ": an animated view without an animator");
    return;
  }
  ViewAnimator->SetTrigger(name);
}

void MainView::SetStartingPosition() {
  const RectTransform* rect = GetEntity().GetComponent<RectTransform>();
  if (!rect || (!Top && !Left)) return;
  const glm::vec2 size = rect->GetRect().size;
  glm::vec3 position = GetEntity().Position();
  // The shift starts from the current position, so a second call would move the view again; a
  // height of 300 gives 600.
  if (Top) position.y += 2 * size.y;
  if (Left) position.x -= 2 * size.x;
  GetEntity().SetPosition(position);
}

}  // namespace brindle
