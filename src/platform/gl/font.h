#pragma once
// The UI font of both back-ends: glyphs rasterised by stb_truetype into one atlas image, and the
// layout of a widget's text into quads on that atlas. The renderer uploads the atlas and draws
// the quads; nothing here touches OpenGL, so layout is testable without a display.

#include <cstdint>
#include <filesystem>
#include <glm/vec2.hpp>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/http/image.h"
#include "platform/widgets.h"

namespace brindle {

struct GlyphQuad {
  // The glyph's box in layout units (y up, like the widget rects), with one atlas pixel of blank
  // margin all round so that its edges fade out inside the quad.
  glm::vec2 min, max;
  glm::vec2 uvMin, uvMax;  // in the atlas, (0,0) = top-left pixel, (1,1) = bottom-right corner
};

class Font {
 public:
  // The font at `path`, rasterised at `pixelSize` pixels per em (1..256) into an atlas; nothing
  // (and a warning) when it cannot be loaded. Printable ASCII is in the atlas already.
  static std::unique_ptr<Font> Load(const std::filesystem::path& path, int pixelSize);
  // The default UI font: $BRINDLE_FONT when set, else DejaVu Sans Bold from Debian's
  // fonts-dejavu-core, else DejaVu Sans.
  // The web module carries that file at the same path.
  static std::filesystem::path DefaultPath();

  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

 private:
  struct Face;
  struct Loaded {};  // only Load makes fonts

 public:
  Font(Loaded, std::unique_ptr<Face> face, int pixelSize);

  // White glyphs with their coverage in alpha (straight alpha), rows top to bottom. Glyphs are
  // added on first use, and the image grows taller when full.
  const Image& Atlas() const { return atlas_; }
  // Goes up whenever the atlas changed (never 0), so the renderer re-uploads it only then.
  uint64_t Version() const { return version_; }
  int PixelSize() const { return pixelSize_; }

  struct Layout {
    std::vector<GlyphQuad> quads;  // in reading order; blanks (spaces) have none
    // The baseline-left point just after the last character, or where an empty last line
    // starts: where a text field's caret stands.
    glm::vec2 caret{0};
    float lineHeight = 0;  // from one baseline to the next, layout units
  };
  // Lays out UTF-8 `text` in `rect` (layout units, y up) at an em size of `emSize` layout units.
  // "\n" breaks lines; words wrap at the rect's width (a rect of no width does not wrap) and a
  // word longer than the width breaks where it must. Spaces at a break, "\n" or wrap, are
  // neither drawn nor measured. `alignment` places the block of lines:
  // upper puts the first line's ascent at the top, lower the last line's descent at the bottom,
  // middle centres the block; left, centre and right place each line. Lines that do not fit in
  // height still draw (overflow). Each invalid UTF-8 byte draws as U+FFFD, a code point the font
  // lacks as its missing-glyph box, a control character not at all.
  Layout LayOut(std::string_view text, float emSize, TextAnchor alignment,
                RectTransform::Rect rect);

 private:
  struct Glyph {
    int index = 0;          // in the font file; 0 is its missing-glyph box
    int advance = 0;        // pixels, pen to next pen
    glm::ivec2 bearing{0};  // the bitmap's top-left corner from the pen on the baseline, y up
    glm::ivec2 size{0};     // of the bitmap, pixels; zero for a blank
    glm::ivec2 atlasAt{0};  // the bitmap's top-left pixel in the atlas
  };
  struct Shelf {
    int top = 0, height = 0, used = 0;  // pixels: a row of glyphs in the atlas
  };

  // The glyph drawn for `codePoint`, rasterised into the atlas on first use.
  const Glyph& GlyphFor(char32_t codePoint);
  // The font's glyph `index`, added to the atlas.
  Glyph Rasterise(int index);
  // The pair's kerning in atlas pixels (negative: closer).
  float Kerning(const Glyph& left, const Glyph& right) const;
  // Where a cell of `size` pixels goes in the atlas, growing it when needed; false when the
  // atlas has reached its largest size.
  bool Reserve(glm::ivec2 size, glm::ivec2& at);

  std::unique_ptr<Face> face_;
  int pixelSize_;
  Image atlas_;
  uint64_t version_ = 1;
  std::vector<Shelf> shelves_;
  std::unordered_map<char32_t, Glyph> glyphs_;
  bool warnedFull_ = false;
};

}  // namespace brindle
