#include "ui/avatar_pictures.h"

#include "net/network_manager.h"
#include "platform/render.h"
#include "shell/user_manager.h"

namespace brindle {

void ShowMatchAvatars(const Component& panel, RawImage* user, RawImage* opponent) {
  const Scene& scene = panel.GetScene();
  if (!scene.Main<NetworkManager>() || !scene.Main<UserManager>()) return;
  auto into = [alive = panel.LifeToken()](RawImage* image) {
    return [alive, image](const std::shared_ptr<const Image>& picture) {
      if (!alive.expired() && image) image->Texture = picture;
    };
  };
  scene.Main<NetworkManager>()->GetAvatarTexture(scene.Main<UserManager>()->GetUsersAvatarName(),
                                                 into(user));
  scene.Main<NetworkManager>()->GetAvatarTexture(
      scene.Main<UserManager>()->GetOpponentsAvatarName(), into(opponent));
}

}  // namespace brindle
