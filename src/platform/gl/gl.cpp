/*
 * Wraps the OpenGL calls that make objects, build shader programs, upload pixels, describe
 * vertices, set uniforms and prepare off-screen targets. Everything acts on the current context,
 * and some of it on what is bound there: DescribeVertices needs its vertex array and buffer bound
 * first, and SetUniform needs its program in use. Ids end up in owning handles, except for
 * shaders, which are deleted by hand. Shader failures are logged and come back as an empty handle,
 * so callers must test for one.
 */
#include "platform/gl/gl.h"

#include <glm/gtc/type_ptr.hpp>
#include <string>

#include "platform/log.h"

namespace brindle::gl {
namespace {

// Returns 0 on failure, after logging the driver's message and deleting the shader; otherwise the
// caller owns the shader.
GLuint Compile(std::string_view what, GLenum stage, std::string_view source) {
  const GLuint shader = glCreateShader(stage);
  // The prelude goes first because GLSL wants #version ahead of all other code. Explicit lengths
  // let `source` be a view with no terminating zero.
  const char* texts[] = {kShaderPrelude.data(), source.data()};
  const GLint lengths[] = {static_cast<GLint>(kShaderPrelude.size()),
                           static_cast<GLint>(source.size())};
  glShaderSource(shader, 2, texts, lengths);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[1024] = {};
    glGetShaderInfoLog(shader, sizeof log, nullptr, log);
    LogWarning(std::string("renderer: ") + std::string(what) + " shader: " + log);
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

}  // namespace

#ifdef __EMSCRIPTEN__
// ES has no default float precision in fragment shaders; phones' mediump would band the lighting.
const std::string_view kShaderPrelude = "#version 300 es\nprecision highp float;\n";
#else
const std::string_view kShaderPrelude = "#version 330 core\n";
#endif

Buffer MakeBuffer() {
  GLuint id = 0;
  glGenBuffers(1, &id);
  return Buffer(id);
}

VertexArray MakeVertexArray() {
  GLuint id = 0;
  glGenVertexArrays(1, &id);
  return VertexArray(id);
}

Texture MakeTexture() {
  GLuint id = 0;
  glGenTextures(1, &id);
  return Texture(id);
}

Program MakeProgram(std::string_view what, std::string_view vertex, std::string_view fragment) {
  const GLuint vs = Compile(what, GL_VERTEX_SHADER, vertex);
  const GLuint fs = Compile(what, GL_FRAGMENT_SHADER, fragment);
  // Both stages are compiled before this test, so one run logs the errors of both.
  if (!vs || !fs) {
    if (vs) glDeleteShader(vs);
    if (fs) glDeleteShader(fs);
    return Program();
  }
  Program program(glCreateProgram());
  glAttachShader(program.get(), vs);
  glAttachShader(program.get(), fs);
  glLinkProgram(program.get());
  // A shader still attached is only marked for deletion here; the driver frees it along with the
  // program.
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = 0;
  glGetProgramiv(program.get(), GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[1024] = {};
    glGetProgramInfoLog(program.get(), sizeof log, nullptr, log);
    LogWarning(std::string("renderer: ") + std::string(what) + " program: " + log);
    // `program` still owns the failed object and deletes it on return.
    return Program();
  }
  return program;
}

void UploadRgba(GLuint texture, int width, int height, const void* rgba, bool mipmaps,
                bool repeat) {
  glBindTexture(GL_TEXTURE_2D, texture);
  // Four bytes per pixel make each row a multiple of 4, so rows need no padding at any width.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  const GLint wrap = repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  if (mipmaps) {
    // The smaller levels are computed from level 0, so this must come after glTexImage2D.
    glGenerateMipmap(GL_TEXTURE_2D);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  } else {
    // OpenGL's default minifying filter expects mipmaps; without this line a single-level texture
    // would be incomplete and would not sample properly.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  }
}

void DescribeVertices(size_t stride, std::initializer_list<Attribute> attributes) {
  GLuint location = 0;
  for (const Attribute& attribute : attributes) {
    glEnableVertexAttribArray(location);
    // The call records the buffer now bound to GL_ARRAY_BUFFER, and takes the byte offset into it
    // disguised as a pointer.
    glVertexAttribPointer(location++, attribute.floats, GL_FLOAT, GL_FALSE,
                          static_cast<GLsizei>(stride),
                          reinterpret_cast<const void*>(attribute.offset));
  }
}

// `program` serves only to look up the location; the value goes to the program in use. A name the
// linked program lacks gives location -1, which OpenGL silently ignores.
void SetUniform(GLuint program, const char* name, const glm::mat4& value) {
  glUniformMatrix4fv(glGetUniformLocation(program, name), 1, GL_FALSE, glm::value_ptr(value));
}
void SetUniform(GLuint program, const char* name, glm::vec4 value) {
  glUniform4fv(glGetUniformLocation(program, name), 1, glm::value_ptr(value));
}
void SetUniform(GLuint program, const char* name, glm::vec3 value) {
  glUniform3fv(glGetUniformLocation(program, name), 1, glm::value_ptr(value));
}
void SetUniform(GLuint program, const char* name, glm::vec2 value) {
  glUniform2fv(glGetUniformLocation(program, name), 1, glm::value_ptr(value));
}
void SetUniform(GLuint program, const char* name, float value) {
  glUniform1f(glGetUniformLocation(program, name), value);
}
// Samplers are set through this overload too, the value being the texture unit.
void SetUniform(GLuint program, const char* name, int value) {
  glUniform1i(glGetUniformLocation(program, name), value);
}

// Leaves the default framebuffer bound, so a caller binds the target after this call, not before.
// `withDepth` counts only when the target is made.
void RenderTarget::Ensure(glm::ivec2 newSize, bool withDepth) {
  if (framebuffer && newSize == size) return;
  size = newSize;
  GLuint id = 0;
  glGenFramebuffers(1, &id);
  framebuffer = Framebuffer(id);
  colour = MakeTexture();
  glBindTexture(GL_TEXTURE_2D, colour.get());
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, size.x, size.y, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer.get());
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour.get(), 0);
  // Drops the depth buffer of the previous size, even when no new one follows.
  depth = Renderbuffer();
  if (withDepth) {
    glGenRenderbuffers(1, &id);
    depth = Renderbuffer(id);
    glBindRenderbuffer(GL_RENDERBUFFER, depth.get());
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, size.x, size.y);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth.get());
  }
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    LogWarning("renderer: an off-screen target is incomplete");
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

}  // namespace brindle::gl
