#pragma once
// What the game writes for the renderer to draw; the headless back-end keeps it for tests.

#include <string>

#include "platform/component.h"

namespace brindle {

class MeshRenderer final : public Component {
 public:
  MeshRenderer(std::string mesh, std::string mainTexture)
      : Mesh(std::move(mesh)), MainTexture(std::move(mainTexture)) {}

  std::string Mesh;         // a mesh the renderer knows by name: "sphere", "puk", "box"
  std::string MainTexture;  // the material's main texture, by name
};

}  // namespace brindle
