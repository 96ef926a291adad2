/*
 * Turns a scene's UI trees into tinted, textured triangles over the bound frame buffer. Draw sets
 * the GL state once, then Walk goes down each tree with the alpha gathered so far and DrawWidgets
 * picks what an entity shows. Pictures, glyphs and the caret all end up in Quad, which only
 * appends to a shared vertex list. Use names the texture and clip for the quads that follow, so it
 * must be called before them; a change there makes Flush draw the waiting batch. Flush relies on
 * the program, vertex array and buffer that Draw has bound.
 */
#include "platform/gl/ui_pass.h"

#include <algorithm>
#include <cmath>
#include <glm/gtc/matrix_transform.hpp>

#include "platform/animator.h"
#include "platform/gl/font.h"
#include "platform/gl/gpu_assets.h"
#include "platform/render.h"
#include "platform/scene.h"
#include "platform/widgets.h"

namespace brindle {
namespace {

// Positions arrive in pixels, so the projection is the only transform. The inputs mirror the
// fields of Vertex: two floats, two floats and four.
constexpr const char* kVertex = R"(
layout(location = 0) in vec2 aPosition;
layout(location = 1) in vec2 aUv;
layout(location = 2) in vec4 aColour;
uniform mat4 uProjection;
out vec2 vUv;
out vec4 vColour;
void main() {
  vUv = aUv;
  vColour = aColour;
  gl_Position = uProjection * vec4(aPosition, 0.0, 1.0);
}
)";

// How the pointer's state shows on a widget.
constexpr float kHoverLighten = 0.15f;  // towards white
constexpr float kPressedDarken = 0.75f;
constexpr float kDisabledAlpha = 0.45f;
// Sprite corners are drawn at this many canvas units per sprite pixel.
constexpr float kSpriteCornerUnits = 1.5f;
constexpr float kFieldPadding = 18;  // canvas units between a text field's edge and its text
// Length of one half of the blink: 0.53 s shown, then 0.53 s hidden.
constexpr float kCaretBlinkSeconds = 0.53f;

// The alpha an animator gives its entity: what its "alpha" track last wrote, for an animator
// that has such a track; 1 for any other.
float AnimatedAlpha(const Entity& entity) {
  const auto* animator = entity.GetComponent<Animator>();
  // A disabled animator has no say, so its entity shows at full alpha even if the track last wrote
  // 0.
  if (!animator || !animator->Enabled()) return 1;
  for (const AnimatorState& state : animator->States) {
    for (const AnimationTrack& track : state.Tracks) {
      if (track.Property == "alpha") return std::clamp(animator->Value("alpha"), 0.0f, 1.0f);
    }
  }
  return 1;
}

}  // namespace

UiPass::UiPass(GpuAssets& assets, Font* font)
    : assets_(assets),
      font_(font),
      program_(gl::MakeProgram("ui", kVertex, gl::kTintedTextureFragment)),
      array_(gl::MakeVertexArray()),
      buffer_(gl::MakeBuffer()),
      atlas_(gl::MakeTexture()) {
  glBindVertexArray(array_.get());
  // The buffer must be bound before the attributes are described, because the vertex array records
  // which buffer each attribute reads from.
  glBindBuffer(GL_ARRAY_BUFFER, buffer_.get());
  gl::DescribeVertices(
      sizeof(Vertex),
      {{2, offsetof(Vertex, position)}, {2, offsetof(Vertex, uv)}, {4, offsetof(Vertex, colour)}});
  glBindVertexArray(0);
}

void UiPass::Draw(const Scene& scene, glm::ivec2 size) {
  size_ = size;
  time_ = scene.Time();
  // No Flush is needed before this upload, unlike in DrawText: the previous Draw ended with one,
  // so no quads are waiting on the old atlas.
  if (font_ && font_->Version() != atlasVersion_) {
    const Image& atlas = font_->Atlas();
    gl::UploadRgba(atlas_.get(), atlas.width, atlas.height, atlas.rgba.data(), true, false);
    atlasVersion_ = font_->Version();
  }
  // The roots of the UI trees, in the order their rects were made.
  std::vector<const RectTransform*> roots;
  for (const auto& entity : scene.Entities()) {
    const auto* rect = entity->GetComponent<RectTransform>();
    // Rects below another rect are reached by Walk from their root. The whole hierarchy is checked
    // here because Walk tests only ActiveSelf and never sees the entities above a root.
    if (rect && !rect->ParentRect() && entity->ActiveInHierarchy()) roots.push_back(rect);
  }
  std::sort(roots.begin(), roots.end(), [](const RectTransform* a, const RectTransform* b) {
    return a->Serial() < b->Serial();
  });

  glUseProgram(program_.get());
  // One unit is one pixel with the origin at the bottom left, the same space glScissor uses, so
  // boxes serve as clips unconverted.
  gl::SetUniform(program_.get(), "uProjection",
                 glm::ortho(0.0f, float(size.x), 0.0f, float(size.y)));
  gl::SetUniform(program_.get(), "uTexture", 0);
  glActiveTexture(GL_TEXTURE0);
  // Without a depth test, whatever is drawn later covers what came before, so the order of the
  // roots and of Walk is the layering.
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glEnable(GL_BLEND);
  // Alpha has its own factors so that coverage adds up: 0.5 over an opaque pixel gives 0.5 + 1 *
  // 0.5 = 1, where GL_SRC_ALPHA would leave 0.25 + 0.5 = 0.75.
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glBindVertexArray(array_.get());
  // The GL_ARRAY_BUFFER binding is not part of the vertex array's state, and Flush uploads through
  // it.
  glBindBuffer(GL_ARRAY_BUFFER, buffer_.get());
  for (const RectTransform* root : roots) Walk(root->GetEntity(), 1);
  Flush();
  // The last batch may have been clipped, and a scissor left on would also cut later drawing and
  // clears.
  glDisable(GL_SCISSOR_TEST);
  glBindVertexArray(0);
}

// Parents are drawn before their children, so children lie on top. Alpha multiplies on the way
// down: 0.5 on a parent and 0.5 on its child draw the child at 0.25. Reaching 0 skips the whole
// subtree. An entity without a rect draws nothing but still passes its alpha on.
void UiPass::Walk(const Entity& entity, float alpha) {
  if (!entity.ActiveSelf() || entity.Destroyed()) return;
  alpha *= AnimatedAlpha(entity);
  if (alpha <= 0) return;
  if (entity.GetComponent<RectTransform>()) DrawWidgets(entity, alpha);
  for (const Entity* child : entity.Children()) Walk(*child, alpha);
}

void UiPass::DrawWidgets(const Entity& entity, float alpha) {
  const auto& rect = *entity.GetComponent<RectTransform>();
  const glm::vec2 screen(size_);
  const RectTransform::Rect r = rect.ScreenRect(screen);
  const Box box{r.min, r.min + r.size};
  const float unitsToPixels = rect.ScreenScale(screen).y;

  // Pointer feedback on the widget's own pictures: lighter under the pointer, darker while
  // pressed, faded when it cannot be pressed.
  float lighten = 0, darken = 1, fade = 1;
  // One state wins: disabled comes before pressed, and pressed before hovered.
  if (const auto* selectable = entity.GetComponent<Selectable>()) {
    if (!selectable->Interactable) {
      fade = kDisabledAlpha;
    } else if (selectable->Pressed()) {
      darken = kPressedDarken;
    } else if (selectable->Hovered()) {
      lighten = kHoverLighten;
    }
  }
  // Only the UiImage goes through this; raw images and texts take just the inherited alpha. A
  // channel of 0.4 becomes 0.4 + 0.6 * 0.15 = 0.49 under the pointer and 0.4 * 0.75 = 0.3 while
  // pressed.
  auto shaded = [&](glm::vec4 colour) {
    const glm::vec3 rgb = glm::mix(glm::vec3(colour), glm::vec3(1), lighten) * darken;
    return glm::vec4(rgb, colour.a * alpha * fade);
  };

  if (const auto* image = entity.GetComponent<UiImage>(); image && image->Enabled()) {
    const GpuTexture* sprite = image->Sprite.empty() ? nullptr : assets_.Texture(image->Sprite);
    // White times the tint gives a flat rectangle in the image's colour when there is no sprite to
    // show.
    const GpuTexture& texture = sprite ? *sprite : assets_.White();
    const float fill = image->FillAmount;
    if (fill > 0) {
      // A partial fill cuts the picture with a clip instead of narrowing the quad, which would
      // squeeze the sprite. A box from x 100 to 300 at 0.25 is cut at 150. A full image needs no
      // clip and can share a batch.
      Use(texture.texture.get(),
          fill < 1 ? std::optional<Box>(
                         Box{box.min, {box.min.x + (box.max.x - box.min.x) * fill, box.max.y}})
                   : std::nullopt);
      DrawSprite(texture, box, shaded(image->Color), unitsToPixels);
    }
  }
  if (const auto* raw = entity.GetComponent<RawImage>(); raw && raw->Enabled()) {
    if (const GpuTexture* texture = assets_.Texture(raw->Texture)) {
      Use(texture->texture.get(), std::nullopt);
      // The v range is reversed because texture rows run top to bottom while screen y runs
      // upwards.
      Quad(box, {{0, 1}, {1, 0}}, {1, 1, 1, alpha});
    }
  }
  const auto* text = entity.GetComponent<Text>();
  // An enabled field takes the place of the entity's Text, which then only lends its size, colour
  // and alignment, even when it is itself disabled.
  if (const auto* field = entity.GetComponent<InputField>(); field && field->Enabled()) {
    // The field's own text, in the style of its Text when it has one.
    const float pad = kFieldPadding * unitsToPixels;
    const Box inner{box.min + glm::vec2(pad, 0), box.max - glm::vec2(pad, 0)};
    const bool caretOn =
        field->Focused() && std::fmod(time_, 2 * kCaretBlinkSeconds) < kCaretBlinkSeconds;
    const float em = (text ? text->FontSize : 40.0f) * unitsToPixels;
    const glm::vec4 colour = text ? text->Color : glm::vec4(1);
    DrawText(field->Text, em, static_cast<int>(text ? text->Alignment : TextAnchor::MiddleLeft),
             inner, colour * glm::vec4(1, 1, 1, alpha), caretOn);
  } else if (text && text->Enabled() && !text->text.empty()) {
    DrawText(text->text, text->FontSize * unitsToPixels, static_cast<int>(text->Alignment), box,
             text->Color * glm::vec4(1, 1, 1, alpha), false);
  }
}

// Draws one stretched quad, or nine when the texture has a border and is wider than two of them.
// With a border of 10 and 2 pixels per unit a corner is 10 * 1.5 * 2 = 30 pixels; in a box 40 wide
// it is held to 20, so opposite corners meet without overlapping.
void UiPass::DrawSprite(const GpuTexture& texture, Box box, glm::vec4 colour, float unitsToPixels) {
  const glm::vec2 extent = box.max - box.min;
  if (texture.border <= 0 || texture.size.x <= 2 * texture.border) {
    Quad(box, {{0, 1}, {1, 0}}, colour);
    return;
  }
  // Nine slices: the corners keep their shape, the edges and the middle stretch.
  const float corner = std::min(
      {float(texture.border) * kSpriteCornerUnits * unitsToPixels, extent.x / 2, extent.y / 2});
  // The border as a share of the texture: 10 of 40 pixels is 0.25, whatever size the corner has on
  // screen.
  const glm::vec2 uvBorder = glm::vec2(float(texture.border)) / glm::vec2(texture.size);
  const float xs[4] = {box.min.x, box.min.x + corner, box.max.x - corner, box.max.x};
  const float ys[4] = {box.min.y, box.min.y + corner, box.max.y - corner, box.max.y};
  const float us[4] = {0, uvBorder.x, 1 - uvBorder.x, 1};
  // Rows run bottom to top on screen, and the texture's rows top to bottom.
  const float vs[4] = {1, 1 - uvBorder.y, uvBorder.y, 0};
  for (int j = 0; j < 3; ++j) {
    for (int i = 0; i < 3; ++i) {
      Quad({{xs[i], ys[j]}, {xs[i + 1], ys[j + 1]}}, {{us[i], vs[j]}, {us[i + 1], vs[j + 1]}},
           colour);
    }
  }
}

void UiPass::DrawText(std::string_view text, float emPixels, int alignment, Box box,
                      glm::vec4 colour, bool caret) {
  if (!font_ || emPixels <= 0) return;
  // Layout has to come before the version check, since laying out new glyphs can change the atlas.
  const Font::Layout layout = font_->LayOut(text, emPixels, static_cast<TextAnchor>(alignment),
                                            {box.min, box.max - box.min});
  if (font_->Version() != atlasVersion_) {
    // A glyph seen for the first time grew the atlas: draw what came before with the old one.
    Flush();
    const Image& atlas = font_->Atlas();
    gl::UploadRgba(atlas_.get(), atlas.width, atlas.height, atlas.rgba.data(), true, false);
    atlasVersion_ = font_->Version();
  }
  Use(atlas_.get(), std::nullopt);
  for (const GlyphQuad& glyph : layout.quads) {
    Quad({glyph.min, glyph.max}, {{glyph.uvMin.x, glyph.uvMax.y}, {glyph.uvMax.x, glyph.uvMin.y}},
         colour);
  }
  if (caret) {
    Use(assets_.White().texture.get(), std::nullopt);
    // The caret is 8% of the em wide but at least 2 pixels. At an em of 50 it is 4 wide and spans
    // x + 2 to x + 6, leaving a gap after the last glyph.
    const float width = std::max(2.0f, emPixels * 0.08f);
    const glm::vec2 at = layout.caret;
    Quad({{at.x + width * 0.5f, at.y - layout.lineHeight * 0.2f},
          {at.x + width * 1.5f, at.y + layout.lineHeight * 0.8f}},
         {{0, 0}, {1, 1}}, colour);
  }
}

// Two triangles sharing the diagonal from box.min to box.max. uv.min belongs to box.min, so a
// caller flips the picture by passing a uv.min.y above uv.max.y.
void UiPass::Quad(Box box, Box uv, glm::vec4 colour) {
  const Vertex a{box.min, uv.min, colour};
  const Vertex b{{box.max.x, box.min.y}, {uv.max.x, uv.min.y}, colour};
  const Vertex c{box.max, uv.max, colour};
  const Vertex d{{box.min.x, box.max.y}, {uv.min.x, uv.max.y}, colour};
  vertices_.insert(vertices_.end(), {a, b, c, a, c, d});
}

void UiPass::Use(GLuint texture, std::optional<Box> clip) {
  const bool sameClip = clip.has_value() == clip_.has_value() &&
                        (!clip || (clip->min == clip_->min && clip->max == clip_->max));
  if (texture == texture_ && sameClip) return;
  // The waiting quads belong to the old texture and clip, so they must be drawn before either is
  // replaced.
  Flush();
  texture_ = texture;
  clip_ = clip;
}

void UiPass::Flush() {
  if (vertices_.empty()) return;
  if (clip_) {
    glEnable(GL_SCISSOR_TEST);
    // Rounding outwards keeps partly covered pixels: 10.3 to 20.2 becomes 10 to 21. The sizes are
    // held at 0 or more because glScissor rejects negative ones.
    const glm::ivec2 min = glm::ivec2(glm::floor(clip_->min));
    const glm::ivec2 max = glm::ivec2(glm::ceil(clip_->max));
    glScissor(min.x, min.y, std::max(0, max.x - min.x), std::max(0, max.y - min.y));
  } else {
    glDisable(GL_SCISSOR_TEST);
  }
  glBindTexture(GL_TEXTURE_2D, texture_);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices_.size() * sizeof(Vertex)),
               vertices_.data(), GL_STREAM_DRAW);
  glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(vertices_.size()));
  // Clearing keeps the vector's capacity, so later batches seldom allocate.
  vertices_.clear();
}

}  // namespace brindle
