/*
 * Requests two pictures by avatar name and puts each into its raw image through a callback that
 * first checks the panel's life token.
 */
#include "ui/avatar_pictures.h"

#include "net/network_manager.h"
#include "platform/render.h"
#include "shell/user_manager.h"

namespace brindle {

void ShowMatchAvatars(const Component& panel, RawImage* user, RawImage* opponent) {
  if (!NetworkManager::Instance || !UserManager::Instance) return;
  // The images are raw pointers, so the token decides whether they may still be written; a null
  // image is skipped.
  auto into = [alive = panel.LifeToken()](RawImage* image) {
    return [alive, image](const std::shared_ptr<const Image>& picture) {
      if (!alive.expired() && image) image->Texture = picture;
    };
  };
  NetworkManager::Instance->GetAvatarTexture(UserManager::Instance->GetUsersAvatarName(),
                                             into(user));
  NetworkManager::Instance->GetAvatarTexture(UserManager::Instance->GetOpponentsAvatarName(),
                                             into(opponent));
}

}  // namespace brindle
