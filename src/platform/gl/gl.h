#pragma once
// Owning handles for OpenGL objects, and the few helpers every pass uses. A handle deletes its
// object when it goes, so a renderer that is destroyed before its context leaks nothing.
//
// The renderer runs on OpenGL 3.3 core (the desktop, through libepoxy) and on OpenGL ES 3.0
// (WebGL2 in the browser): it calls only what both have, and its shaders are written once in the
// GLSL both accept, with the version and precision lines added by MakeProgram.

#ifdef __EMSCRIPTEN__
#include <GLES3/gl3.h>
#else
#include <epoxy/gl.h>
#endif

#include <glm/mat4x4.hpp>
#include <initializer_list>
#include <string_view>
#include <utility>

namespace brindle::gl {

template <void (*Delete)(GLuint)>
class Handle {
 public:
  Handle() = default;
  explicit Handle(GLuint id) : id_(id) {}
  ~Handle() {
    if (id_) Delete(id_);
  }
  Handle(Handle&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      if (id_) Delete(id_);
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  GLuint get() const { return id_; }
  explicit operator bool() const { return id_ != 0; }

 private:
  GLuint id_ = 0;
};

inline void DeleteBuffer(GLuint id) {
  glDeleteBuffers(1, &id);
}
inline void DeleteVertexArray(GLuint id) {
  glDeleteVertexArrays(1, &id);
}
inline void DeleteTexture(GLuint id) {
  glDeleteTextures(1, &id);
}
inline void DeleteFramebuffer(GLuint id) {
  glDeleteFramebuffers(1, &id);
}
inline void DeleteRenderbuffer(GLuint id) {
  glDeleteRenderbuffers(1, &id);
}
inline void DeleteProgram(GLuint id) {
  glDeleteProgram(id);
}

using Buffer = Handle<DeleteBuffer>;
using VertexArray = Handle<DeleteVertexArray>;
using Texture = Handle<DeleteTexture>;
using Framebuffer = Handle<DeleteFramebuffer>;
using Renderbuffer = Handle<DeleteRenderbuffer>;
using Program = Handle<DeleteProgram>;

Buffer MakeBuffer();
VertexArray MakeVertexArray();
Texture MakeTexture();

// A fragment stage that draws its texture times the interpolated vertex colour (the widgets,
// the particles), from `vUv` and `vColour`.
inline constexpr const char* kTintedTextureFragment = R"(
in vec2 vUv;
in vec4 vColour;
uniform sampler2D uTexture;
out vec4 fragColour;
void main() { fragColour = texture(uTexture, vUv) * vColour; }
)";

// What MakeProgram puts before each stage's source: "#version 330 core" on the desktop,
// "#version 300 es" and high float precision on the web.
extern const std::string_view kShaderPrelude;

// A linked program from the stages' sources, each after kShaderPrelude; an empty handle (and a
// warning naming `what`) when a stage does not compile or the program does not link.
Program MakeProgram(std::string_view what, std::string_view vertex, std::string_view fragment);

// Uploads RGBA8 pixels, rows top to bottom, so texture coordinate (0, 0) is the top-left pixel.
// With mipmaps the texture is filtered trilinearly (scene textures and text seen small).
void UploadRgba(GLuint texture, int width, int height, const void* rgba, bool mipmaps, bool repeat);

// One attribute of an interleaved vertex: `floats` floats at `offset` bytes into it.
struct Attribute {
  GLint floats;
  size_t offset;
};
// Describes the bound vertex array's buffer: the attributes at locations 0, 1, ... in order,
// each vertex `stride` bytes.
void DescribeVertices(size_t stride, std::initializer_list<Attribute> attributes);

void SetUniform(GLuint program, const char* name, const glm::mat4& value);
void SetUniform(GLuint program, const char* name, glm::vec4 value);
void SetUniform(GLuint program, const char* name, glm::vec3 value);
void SetUniform(GLuint program, const char* name, glm::vec2 value);
void SetUniform(GLuint program, const char* name, float value);
void SetUniform(GLuint program, const char* name, int value);

// A colour texture of `size` pixels with a depth buffer, to draw into and sample from.
struct RenderTarget {
  Framebuffer framebuffer;
  Texture colour;
  Renderbuffer depth;
  glm::ivec2 size{0};

  // (Re)makes the target when `size` differs from the current one.
  void Ensure(glm::ivec2 newSize, bool withDepth);
};

}  // namespace brindle::gl
