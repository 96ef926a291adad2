/*
 * Requests both pictures through callbacks that may run after the panel is gone; without a network
 * or user manager, neither is requested.
 */
#include "ui/avatar_pictures.h"

#include "core/user_manager.h"
#include "match/match_controller.h"
#include "net/network_manager.h"
#include "platform/render.h"

namespace brindle {

void ShowMatchAvatars(const Component& panel, RawImage* user, RawImage* opponent) {
  const Scene& scene = panel.GetScene();
  if (!scene.Main<NetworkManager>() || !scene.Main<UserManager>()) return;
  // Captures the panel's life token, tested before `image` is touched, since the raw pointer is
  // not to be used once the panel has gone.
  auto into = [alive = panel.LifeToken()](RawImage* image) {
    return [alive, image](const std::shared_ptr<const Image>& picture) {
      if (!alive.expired() && image) image->Texture = picture;
    };
  };
  scene.Main<NetworkManager>()->GetAvatarTexture(scene.Main<UserManager>()->GetUsersAvatarName(),
                                                 into(user));
  scene.Main<NetworkManager>()->GetAvatarTexture(OpponentsAvatarName(scene), into(opponent));
}

}  // namespace brindle
