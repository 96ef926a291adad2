#pragma once
// Draws the widgets over the world in their drawing order (platform/widgets.h): images with
// their sprites (nine-sliced, filled from the left), raw images, text fields with a caret,
// buttons and toggles that show hover and press, and texts in the UI font. (A toggle's check mark
// is an image the toggle switches on and off.) An animator's "alpha"
// fades its entity and everything below it.

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>
#include <optional>
#include <vector>

#include "platform/gl/gl.h"

namespace brindle {

class Entity;
class Font;
class GpuAssets;
class Scene;
struct GpuTexture;

class UiPass {
 public:
  // `font` may be null: texts are then not drawn.
  UiPass(GpuAssets& assets, Font* font);
  bool Ready() const { return static_cast<bool>(program_); }

  // Over the bound frame buffer of `size` pixels.
  void Draw(const Scene& scene, glm::ivec2 size);

 private:
  struct Vertex {
    glm::vec2 position;  // pixels from the bottom-left
    glm::vec2 uv;
    glm::vec4 colour;
  };
  struct Box {
    glm::vec2 min, max;
  };

  void Walk(const Entity& entity, float alpha);
  void DrawWidgets(const Entity& entity, float alpha);
  void DrawSprite(const GpuTexture& texture, Box box, glm::vec4 colour, float unitsToPixels);
  void DrawText(std::string_view text, float emPixels, int alignment, Box box, glm::vec4 colour,
                bool caret);
  void Quad(Box box, Box uv, glm::vec4 colour);
  void Use(GLuint texture, std::optional<Box> clip);
  void Flush();

  GpuAssets& assets_;
  Font* font_;
  gl::Program program_;
  gl::VertexArray array_;
  gl::Buffer buffer_;
  gl::Texture atlas_;
  uint64_t atlasVersion_ = 0;
  glm::ivec2 size_{0};
  float time_ = 0;
  std::vector<Vertex> vertices_;
  GLuint texture_ = 0;
  std::optional<Box> clip_;
};

}  // namespace brindle
