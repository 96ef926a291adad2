#include "platform/gl/post_pass.h"

#include <algorithm>
#include <cmath>

namespace brindle {
namespace {

// One triangle that covers the screen, made from the vertex number alone.
constexpr const char* kFullScreenVertex = R"(
out vec2 vUv;
void main() {
  vec2 corner = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
  vUv = corner;
  gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}
)";

constexpr const char* kCopyFragment = R"(
in vec2 vUv;
uniform sampler2D uTexture;
out vec4 fragColour;
void main() { fragColour = vec4(texture(uTexture, vUv).rgb, 1.0); }
)";

// Nine taps of a Gaussian along uStep, using linear filtering to read two texels per tap.
constexpr const char* kBlurFragment = R"(
in vec2 vUv;
uniform sampler2D uTexture;
uniform vec2 uStep;  // one spread unit, in texture coordinates
out vec4 fragColour;
void main() {
  const float weight[5] = float[](0.2270270, 0.1945946, 0.1216216, 0.0540541, 0.0162162);
  vec3 sum = texture(uTexture, vUv).rgb * weight[0];
  for (int i = 1; i < 5; ++i) {
    sum += texture(uTexture, vUv + uStep * float(i)).rgb * weight[i];
    sum += texture(uTexture, vUv - uStep * float(i)).rgb * weight[i];
  }
  fragColour = vec4(sum, 1.0);
}
)";

}  // namespace

PostPass::PostPass()
    : blur_(gl::MakeProgram("blur", kFullScreenVertex, kBlurFragment)),
      copy_(gl::MakeProgram("copy", kFullScreenVertex, kCopyFragment)),
      empty_(gl::MakeVertexArray()) {}

const gl::RenderTarget& PostPass::WorldTarget(glm::ivec2 size) {
  world_.Ensure(size, true);
  return world_;
}

void PostPass::Blit(GLuint texture, glm::ivec2 size) {
  glViewport(0, 0, size.x, size.y);
  glBindTexture(GL_TEXTURE_2D, texture);
  glBindVertexArray(empty_.get());
  glDrawArrays(GL_TRIANGLES, 0, 3);
}

void PostPass::Present(glm::ivec2 size, float radius) {
  GLint screen = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &screen);
  glDisable(GL_BLEND);
  glDisable(GL_DEPTH_TEST);
  glActiveTexture(GL_TEXTURE0);
  GLuint source = world_.colour.get();
  if (radius > 0) {
    // At half size, a horizontal then a vertical pass, repeated for wide radii: a sum of
    // Gaussians stays Gaussian, and each pass stays nine taps.
    const glm::ivec2 half = glm::max(size / 2, glm::ivec2(1));
    for (auto& target : half_) target.Ensure(half, false);
    const float pixels = radius * float(size.y) / 1080.0f / 2.0f;  // at half size
    const int passes = std::clamp(int(std::ceil(pixels / 4.0f)), 1, 4);
    const float spread = pixels / std::sqrt(float(passes)) / 2.0f;
    glUseProgram(blur_.get());
    gl::SetUniform(blur_.get(), "uTexture", 0);
    for (int pass = 0; pass < passes; ++pass) {
      glBindFramebuffer(GL_FRAMEBUFFER, half_[0].framebuffer.get());
      gl::SetUniform(blur_.get(), "uStep", glm::vec2(spread / float(half.x), 0));
      Blit(source, half);
      glBindFramebuffer(GL_FRAMEBUFFER, half_[1].framebuffer.get());
      gl::SetUniform(blur_.get(), "uStep", glm::vec2(0, spread / float(half.y)));
      Blit(half_[0].colour.get(), half);
      source = half_[1].colour.get();
    }
  }
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(screen));
  glUseProgram(copy_.get());
  gl::SetUniform(copy_.get(), "uTexture", 0);
  Blit(source, size);
}

}  // namespace brindle
