/*
 * Draws the scene's world into the frame buffer that is already bound. Each frame the active
 * entities are gathered into a list of items with their matrices and materials, soft shadows and
 * laid-on pictures among them. The list is drawn opaque first, then translucent from far to near,
 * and the particles come last, tested against the depth the solids left. Particles keep no state
 * between frames: each one's place, size and colour is worked out afresh from the system's
 * playback time and a hash. World up is -z throughout, which decides the signs in the lighting,
 * the view and the particles' flight.
 */
#include "platform/gl/scene_pass.h"

#include <algorithm>
#include <cmath>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <string_view>

#include "platform/camera.h"
#include "platform/gl/gpu_assets.h"
#include "platform/particles.h"
#include "platform/physics2d.h"
#include "platform/render.h"
#include "platform/scene.h"
#include "platform/widgets.h"

namespace brindle {
namespace {

// Towards the light: high above the table (up is -z) and a little behind the home end, so the
// pieces' shadows fall forwards and the bevels catch it.
const glm::vec3 kToLight = glm::normalize(glm::vec3(-0.3f, -0.45f, -1.0f));

// Positions and normals go on in world space, where the light's direction and the eye are given
// too.
constexpr const char* kLitVertex = R"(
layout(location = 0) in vec3 aPosition;
layout(location = 1) in vec3 aNormal;
layout(location = 2) in vec2 aUv;
uniform mat4 uModel;
uniform mat4 uNormalMatrix;
uniform mat4 uViewProjection;
out vec3 vWorld;
out vec3 vNormal;
out vec2 vUv;
void main() {
  vec4 world = uModel * vec4(aPosition, 1.0);
  vWorld = world.xyz;
  vNormal = mat3(uNormalMatrix) * aNormal;
  vUv = aUv;
  gl_Position = uViewProjection * world;
}
)";

// The ambient mix follows the normal's z: -1 (facing up) gives the full sky colour, +1 the darker
// bounce. Normals of back faces are turned round, so the net is lit from either side; this relies
// on the front-face setting DrawItems makes per item.
constexpr const char* kLitFragment = R"(
in vec3 vWorld;
in vec3 vNormal;
in vec2 vUv;
uniform sampler2D uTexture;
uniform vec4 uTint;
uniform vec3 uToLight;
uniform vec3 uEye;
uniform float uShine;     // specular strength
uniform float uRound;     // 1: only the disc inscribed in the texture shows (a picture on a puk)
uniform float uAlphaCut;  // fragments below this alpha are dropped (the net's gaps)
out vec4 fragColour;
void main() {
  vec4 colour = texture(uTexture, vUv) * uTint;
  if (uRound > 0.5) {
    float d = length(vUv - vec2(0.5));
    colour.a *= 1.0 - smoothstep(0.47, 0.5, d);
  }
  if (colour.a < uAlphaCut) discard;
  vec3 n = normalize(vNormal);
  if (!gl_FrontFacing) n = -n;
  float diffuse = max(dot(n, uToLight), 0.0);
  // Sky from above (-z), a darker bounce from the table below.
  vec3 ambient = mix(vec3(0.30, 0.30, 0.34), vec3(0.55, 0.58, 0.65), 0.5 - 0.5 * n.z);
  vec3 toEye = normalize(uEye - vWorld);
  float specular = pow(max(dot(n, normalize(uToLight + toEye)), 0.0), 48.0) * uShine;
  vec3 lit = colour.rgb * (ambient + 0.72 * diffuse * vec3(1.0, 0.97, 0.92)) + vec3(specular);
  fragColour = vec4(lit, colour.a);
}
)";

// There is no model matrix, because DrawParticles writes the corners in world space already.
constexpr const char* kParticleVertex = R"(
layout(location = 0) in vec3 aPosition;
layout(location = 1) in vec2 aUv;
layout(location = 2) in vec4 aColour;
uniform mat4 uViewProjection;
out vec2 vUv;
out vec4 vColour;
void main() {
  vUv = aUv;
  vColour = aColour;
  gl_Position = uViewProjection * vec4(aPosition, 1.0);
}
)";

// A 32-bit mix of two numbers, for the particles' fixed pattern per system.
uint32_t Hash(uint32_t a, uint32_t b) {
  // Unsigned arithmetic wraps by definition here. The constant added to b keeps the pair (0, 0)
  // from staying 0 through the shifts and multiplications below.
  uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u + (a << 6) + (a >> 2));
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  h *= 0xC2B2AE35u;
  return h ^ (h >> 16);
}

// A name outside this list counts as see-through, and is blended if its texture has translucent
// pixels; a new solid mesh has to be added here.
bool IsSolid(std::string_view mesh) {
  for (const char* solid : {"pitch", "puk", "sphere", "box", "post"}) {
    if (mesh == solid) return true;
  }
  return false;
}

// Only the low 24 bits are used, since a float holds every integer of that size exactly. The
// result runs from 0 to 1 with both ends included.
float Unit(uint32_t h) {
  return static_cast<float>(h & 0xFFFFFF) / float(0xFFFFFF);
}

}  // namespace

// One draw call's worth of state. The mesh and texture are borrowed from GpuAssets, which outlives
// the per-frame list.
struct ScenePass::Item {
  const GpuMesh* mesh;
  const GpuTexture* texture;
  glm::mat4 model;
  glm::vec4 tint{1};
  float shine = 0.25f;
  bool round = false;
  bool translucent = false;
  float depth = 0;  // distance from the eye, for sorting the translucent ones
};

// The field order and sizes must agree with the attribute list in the constructor and the
// locations in kParticleVertex.
struct ScenePass::ParticleVertex {
  glm::vec3 position;
  glm::vec2 uv;
  glm::vec4 colour;
};

// Scales, then rotates, then moves, and climbs through the parents so each one's matrix applies to
// its children. For a physics body x and y come from the body, while z stays the entity's own.
glm::mat4 WorldMatrix(const Entity& entity, float stepFraction) {
  glm::vec3 position = entity.LocalPosition();
  if (const auto* body = entity.GetComponent<Body2D>()) {
    position = glm::vec3(body->DrawnPosition(stepFraction), position.z);
  }
  const glm::mat4 local = glm::translate(glm::mat4(1), position) *
                          glm::mat4_cast(entity.LocalRotation()) *
                          glm::scale(glm::mat4(1), entity.LocalScale());
  return entity.Parent() ? WorldMatrix(*entity.Parent(), stepFraction) * local : local;
}

// The inverse of the camera's placement, leaving its scale out. With an unrotated camera at z =
// -10, the world's origin moves to z = 10 and is flipped to -10, which is in front of the eye for
// GL.
glm::mat4 ViewMatrix(const Camera& camera) {
  const Entity& entity = camera.GetEntity();
  // The camera looks along its +z; GL's eye space looks down -z, hence the flip of z.
  return glm::scale(glm::mat4(1), {1, 1, -1}) * glm::mat4_cast(glm::inverse(entity.Rotation())) *
         glm::translate(glm::mat4(1), -entity.Position());
}

// The field of view is vertical and in degrees. Anything nearer than 5 or farther than 2000 units
// along the view is clipped.
glm::mat4 ProjectionMatrix(const Camera& camera, glm::ivec2 size) {
  const float aspect = size.y > 0 ? float(size.x) / float(size.y) : 1.0f;
  return glm::perspective(glm::radians(camera.FieldOfView), aspect, 5.0f, 2000.0f);
}

ScenePass::ScenePass(GpuAssets& assets)
    : assets_(assets),
      lit_(gl::MakeProgram("lit", kLitVertex, kLitFragment)),
      particles_(gl::MakeProgram("particles", kParticleVertex, gl::kTintedTextureFragment)),
      particleArray_(gl::MakeVertexArray()),
      particleBuffer_(gl::MakeBuffer()) {
  // The array and buffer are bound before the layout is described, because GL records attribute
  // pointers in the bound vertex array together with the buffer bound at that moment.
  glBindVertexArray(particleArray_.get());
  glBindBuffer(GL_ARRAY_BUFFER, particleBuffer_.get());
  gl::DescribeVertices(sizeof(ParticleVertex), {{3, offsetof(ParticleVertex, position)},
                                                {2, offsetof(ParticleVertex, uv)},
                                                {4, offsetof(ParticleVertex, colour)}});
  glBindVertexArray(0);
}

// Defined here because the particle vertex type, which the member vector must destroy, is complete
// only in this file.
ScenePass::~ScenePass() = default;

void ScenePass::Draw(const Scene& scene, const Camera& camera, glm::ivec2 size) {
  const glm::mat4 viewProjection = ProjectionMatrix(camera, size) * ViewMatrix(camera);
  const glm::vec3 eye = camera.GetEntity().Position();
  const GpuMesh* quad = assets_.Mesh("quad");
  const GpuTexture* shadow = assets_.Texture("particle");
  const float fraction = scene.StepFraction();

  std::vector<Item> items;
  for (const auto& owned : scene.Entities()) {
    const Entity& entity = *owned;
    if (!entity.ActiveInHierarchy() || entity.Destroyed()) continue;
    if (const auto* renderer = entity.GetComponent<MeshRenderer>();
        renderer && renderer->Enabled()) {
      const GpuMesh* mesh = assets_.Mesh(renderer->Mesh);
      const GpuTexture* texture = renderer->MainTextureImage
                                      ? assets_.Texture(renderer->MainTextureImage)
                                      : assets_.Texture(renderer->MainTexture);
      // Without a mesh the entity is left altogether, so a picture on it is not drawn either; a
      // missing texture only falls back to white.
      if (!mesh) continue;
      Item item{mesh, texture ? texture : &assets_.White(), WorldMatrix(entity, fraction)};
      // Solids hide what is behind them whatever their pictures' alpha; only the flat marks
      // (the indicators) and the net let the world through.
      item.translucent = item.texture->translucent && !IsSolid(renderer->Mesh);
      if (renderer->Mesh == "puk" || renderer->Mesh == "sphere") {
        item.shine = 0.45f;
        // A soft shadow under each piece and the ball, thrown away from the light.
        const float radius =
            glm::length(glm::vec3(item.model[0])) * (renderer->Mesh == "sphere" ? 0.55f : 1.05f);
        const glm::vec3 at = glm::vec3(item.model[3]);
        if (quad && shadow) {
          // The radius is the model's x scale times the mesh's own radius, plus a margin. A puk
          // scaled by 1.6 gives 1.68, so its shadow is a quad about 4.37 wide, shifted by about
          // (0.16, 0.23) away from the light.
          const glm::vec2 offset = -glm::vec2(kToLight) * 0.35f * radius;
          Item blob{quad, shadow,
                    glm::translate(glm::mat4(1), {glm::vec2(at) + offset, -0.01f}) *
                        glm::scale(glm::mat4(1), glm::vec3(2.6f * radius))};
          // Black tint wipes out the texture's colour and leaves only its alpha as the shadow's
          // shape; with no shine, the highlight cannot brighten it.
          blob.tint = {0, 0, 0, 0.55f};
          blob.shine = 0;
          blob.translucent = true;
          items.push_back(blob);
        }
      } else if (renderer->Mesh == "pitch") {
        item.shine = 0.05f;
      }
      items.push_back(item);
    }
    // A picture laid on a thing in the world (the owner's avatar on a puk); widgets draw their
    // own raw images.
    if (const auto* picture = entity.GetComponent<RawImage>();
        picture && picture->Enabled() && quad && !entity.GetComponent<RectTransform>()) {
      if (const GpuTexture* texture = assets_.Texture(picture->Texture)) {
        Item item{quad, texture, WorldMatrix(entity, fraction)};
        item.round = true;
        item.translucent = true;
        item.shine = 0.3f;
        items.push_back(item);
      }
    }
  }
  // Measured to each item's origin, not its nearest point, and only the translucent items are
  // sorted by it.
  for (Item& item : items) item.depth = glm::distance(eye, glm::vec3(item.model[3]));

  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  // Only depth is cleared, so the background colour already in the frame buffer stays.
  glClear(GL_DEPTH_BUFFER_BIT);
  DrawItems(items, viewProjection, eye);
  DrawParticles(scene, camera, viewProjection);
  glDisable(GL_DEPTH_TEST);
}

void ScenePass::DrawItems(std::vector<Item>& items, const glm::mat4& viewProjection,
                          glm::vec3 eye) {
  // Opaque in any order; then the translucent ones far to near over them, without writing
  // depth, so the shadows, the net and the indicators blend with what lies behind.
  std::stable_partition(items.begin(), items.end(), [](const Item& i) { return !i.translucent; });
  auto firstTranslucent =
      std::find_if(items.begin(), items.end(), [](const Item& i) { return i.translucent; });
  // A stable sort keeps items at equal distance in scene order, so they do not swap from frame to
  // frame. With nothing translucent the range is empty.
  std::stable_sort(firstTranslucent, items.end(),
                   [](const Item& a, const Item& b) { return a.depth > b.depth; });

  const GLuint program = lit_.get();
  glUseProgram(program);
  gl::SetUniform(program, "uViewProjection", viewProjection);
  gl::SetUniform(program, "uToLight", kToLight);
  gl::SetUniform(program, "uEye", eye);
  gl::SetUniform(program, "uTexture", 0);
  glActiveTexture(GL_TEXTURE0);
  // Alpha has its own factors so that an opaque target stays opaque: 0.5 over 1 gives 0.5 + 0.5 =
  // 1, where the colour factors would give 0.25 + 0.5 = 0.75.
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  for (const Item& item : items) {
    // Negative when an odd number of axes have a negative scale.
    const bool mirrored = glm::determinant(glm::mat3(item.model)) < 0;
    // The view flips z, which turns every winding round: front faces are clockwise on screen,
    // unless the model mirrors them back.
    glFrontFace(mirrored ? GL_CCW : GL_CW);
    if (item.mesh->twoSided) {
      glDisable(GL_CULL_FACE);
    } else {
      glEnable(GL_CULL_FACE);
    }
    glDepthMask(item.translucent ? GL_FALSE : GL_TRUE);
    if (item.translucent) {
      glEnable(GL_BLEND);
    } else {
      glDisable(GL_BLEND);
    }
    gl::SetUniform(program, "uModel", item.model);
    // The inverse transpose keeps normals at right angles to surfaces under uneven scales: a puk
    // stretched 1.6 across has its normals' x and y divided by 1.6, not multiplied. The shader
    // normalizes the result.
    gl::SetUniform(program, "uNormalMatrix", glm::transpose(glm::inverse(item.model)));
    gl::SetUniform(program, "uTint", item.tint);
    gl::SetUniform(program, "uShine", item.shine);
    gl::SetUniform(program, "uRound", item.round ? 1.0f : 0.0f);
    // The net drops its nearly clear texels, other translucent items only those of alpha 1/255 or
    // less, and -1 lets every fragment of an opaque item through.
    const float alphaCut = item.mesh->twoSided ? 0.02f : item.translucent ? 0.004f : -1.0f;
    gl::SetUniform(program, "uAlphaCut", alphaCut);
    glBindTexture(GL_TEXTURE_2D, item.texture->texture.get());
    glBindVertexArray(item.mesh->vertexArray.get());
    glDrawElements(GL_TRIANGLES, item.mesh->indexCount, GL_UNSIGNED_INT, nullptr);
  }
  glBindVertexArray(0);
  // Clearing depth obeys this mask, so leaving it off would keep the next frame's clears from
  // working. Culling goes off for the particles that follow.
  glDepthMask(GL_TRUE);
  glDisable(GL_CULL_FACE);
}

void ScenePass::DrawParticles(const Scene& scene, const Camera& camera,
                              const glm::mat4& viewProjection) {
  constexpr float kPerSecond = 60;  // emission rate while a system emits
  const glm::quat rotation = camera.GetEntity().Rotation();
  // The camera's own right and up axes span each particle's quad, so it always faces the view
  // squarely.
  const glm::vec3 right = rotation * glm::vec3(1, 0, 0);
  const glm::vec3 up = rotation * glm::vec3(0, 1, 0);
  particleVertices_.clear();
  for (const auto& owned : scene.Entities()) {
    const Entity& entity = *owned;
    if (!entity.ActiveInHierarchy()) continue;
    const auto* system = entity.GetComponent<ParticleSystem>();
    if (!system || !system->IsPlaying()) continue;
    const float time = system->PlaybackTime();
    // The floor keeps the division by lifetime below from dividing by zero.
    const float lifetime = std::max(system->StartLifetime(), 1e-3f);
    // Most of a burst leaves at once, the rest over the first half of the duration.
    const int count = std::clamp(int(system->Duration() * kPerSecond), 6, 120);
    const glm::vec3 origin = entity.Position();
    // The address stays the same while the system lives, so every frame hashes to the same
    // particles and they move smoothly. The shift drops low bits that alignment tends to leave
    // equal.
    const auto seed = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(system) >> 4);
    for (int i = 0; i < count; ++i) {
      const uint32_t h = Hash(seed, static_cast<uint32_t>(i));
      // The product of two fractions leans towards 0: with a duration of 1, fractions 0.5 and 0.4
      // give a birth at 0.1.
      const float born = system->Duration() * 0.5f * Unit(h) * Unit(Hash(h, 1));
      const float age = time - born;
      // Skips particles not yet born and those whose life is over.
      if (age < 0 || age >= lifetime) continue;
      const float life = age / lifetime;
      const float angle = 6.2831853f * Unit(Hash(h, 2));
      const float rise = 0.2f + 0.6f * Unit(Hash(h, 3));
      // Makes the direction unit length: a rise of 0.6 goes with a spread of 0.8. The rise is
      // negated below because up is -z.
      const float spread = std::sqrt(1 - rise * rise);
      const glm::vec3 direction{spread * std::cos(angle), spread * std::sin(angle), -rise};
      const float speed = system->StartSpeed() * (0.5f + Unit(Hash(h, 4)));
      // Slowing as it goes: the distance grows as (2 - life) * life of the full run.
      const glm::vec3 at = origin + direction * speed * lifetime * life * (1 - 0.5f * life);
      // Half the side of the quad, shrinking to 40% of its starting size at the end of life. By
      // then the particle has covered half of speed times lifetime, as 1 * (1 - 0.5) = 0.5.
      const float half = 0.5f * system->StartSizeMultiplier() * (1 - 0.6f * life);
      glm::vec4 colour = system->StartColor();
      colour.a *= 1 - life;
      const glm::vec3 a = at + (-right - up) * half, b = at + (right - up) * half;
      const glm::vec3 c = at + (right + up) * half, d = at + (-right + up) * half;
      // Two triangles, a-b-c and a-c-d. The upper corners take v = 0, the image's top row.
      for (const auto& [p, uv] : {std::pair{a, glm::vec2(0, 1)},
                                  {b, {1, 1}},
                                  {c, {1, 0}},
                                  {a, {0, 1}},
                                  {c, {1, 0}},
                                  {d, {0, 0}}}) {
        particleVertices_.push_back({p, uv, colour});
      }
    }
  }
  const GpuTexture* texture = assets_.Texture("particle");
  if (particleVertices_.empty() || !texture) return;
  glUseProgram(particles_.get());
  gl::SetUniform(particles_.get(), "uViewProjection", viewProjection);
  gl::SetUniform(particles_.get(), "uTexture", 0);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture->texture.get());
  // Depth is still tested, so solids hide the particles behind them, but particles do not hide one
  // another.
  glDepthMask(GL_FALSE);
  glEnable(GL_BLEND);
  // Adding gives the same sum in any order, so the particles need no sorting.
  glBlendFunc(GL_SRC_ALPHA, GL_ONE);  // light adds up: sparks glow where they crowd
  glBindVertexArray(particleArray_.get());
  glBindBuffer(GL_ARRAY_BUFFER, particleBuffer_.get());
  // The whole buffer is replaced each frame, as the number of vertices changes with the particles
  // alive.
  glBufferData(GL_ARRAY_BUFFER,
               static_cast<GLsizeiptr>(particleVertices_.size() * sizeof(ParticleVertex)),
               particleVertices_.data(), GL_STREAM_DRAW);
  glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(particleVertices_.size()));
  glBindVertexArray(0);
  glDepthMask(GL_TRUE);
}

}  // namespace brindle
