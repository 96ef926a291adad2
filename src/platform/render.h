#pragma once
// What the game writes for the renderer to draw; the headless back-end keeps it for tests.

#include <memory>
#include <string>

#include "platform/component.h"

namespace brindle {

struct Image;

class MeshRenderer final : public Component {
 public:
  MeshRenderer(std::string mesh, std::string mainTexture)
      : Mesh(std::move(mesh)), MainTexture(std::move(mainTexture)) {}

  std::string Mesh;         // a mesh the renderer knows by name: "sphere", "puk", "box"
  std::string MainTexture;  // the material's main texture, by name
  // A downloaded picture that replaces the named texture (the pitch image); shared with the
  // cache that fetched it.
  std::shared_ptr<const Image> MainTextureImage;
};

// A picture drawn flat on its entity (the owner's avatar on a puk); hidden with its entity.
class RawImage final : public Component {
 public:
  std::shared_ptr<const Image> Texture;  // none: nothing is drawn
};

}  // namespace brindle
