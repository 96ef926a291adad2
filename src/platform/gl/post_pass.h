#pragma once
// The camera's blur behind the menus: the world is drawn off screen, then put on the screen
// through a full-screen Gaussian blur.

#include "platform/gl/gl.h"

namespace brindle {

class PostPass {
 public:
  PostPass();
  bool Ready() const { return blur_ && copy_; }

  // The target the world is drawn into this frame: `size` pixels, with depth.
  const gl::RenderTarget& WorldTarget(glm::ivec2 size);
  // Draws the world target over the whole bound frame buffer of `size` pixels, blurred by
  // `radius` pixels at 1080 lines (0: as it is).
  void Present(glm::ivec2 size, float radius);

 private:
  void Blit(GLuint texture, glm::ivec2 size);

  gl::Program blur_;
  gl::Program copy_;
  gl::VertexArray empty_;  // the full-screen triangle needs no vertex data
  gl::RenderTarget world_;
  gl::RenderTarget half_[2];
};

}  // namespace brindle
