#include "platform/gl/font.h"

// The rasteriser is this file's alone.
#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#include <stb/stb_truetype.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <glm/common.hpp>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "platform/log.h"

namespace brindle {
namespace {

constexpr int kMaxPixelSize = 256;     // a glyph cell must fit in the atlas's width
constexpr int kMaxAtlasHeight = 4096;  // pixels; what OpenGL 3.3 drivers and phones' WebGL2 hold
// DejaVu Sans is 0.7 MB; a file much larger than any font we ship is not read whole.
constexpr std::streamsize kMaxFontBytes = 32 << 20;
// Transparent pixels around each glyph in the atlas, so that neither linear filtering nor the
// first mipmap levels mix in a neighbour.
constexpr int kPadding = 2;
// How far a quad reaches past its glyph's bitmap, in atlas pixels: the glyph's edge then fades
// to nothing inside the quad instead of being cut at its border.
constexpr int kQuadMargin = 1;
// Where glyphs the font lacks are kept: not a code point, so it never collides with one.
constexpr char32_t kMissingGlyph = 0xFFFFFFFF;
constexpr char32_t kReplacement = 0xFFFD;

const std::filesystem::path kDejaVuFolder = "/usr/share/fonts/truetype/dejavu";

// The code points of `text`, each invalid byte (RFC 3629: no overlong forms, no surrogates,
// nothing above U+10FFFF) as U+FFFD; control characters other than "\n" are dropped.
std::vector<char32_t> DecodeUtf8(std::string_view text) {
  std::vector<char32_t> codes;
  codes.reserve(text.size());
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const auto continuation = [&](size_t i, unsigned char low, unsigned char high) {
    return i < text.size() && byte(i) >= low && byte(i) <= high;
  };
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char first = byte(i);
    char32_t code = kReplacement;
    size_t length = 1;
    if (first < 0x80) {
      code = first;
    } else if (first >= 0xC2 && first <= 0xDF) {
      if (continuation(i + 1, 0x80, 0xBF)) {
        code = char32_t(first & 0x1F) << 6 | (byte(i + 1) & 0x3F);
        length = 2;
      }
    } else if (first >= 0xE0 && first <= 0xEF) {
      const unsigned char low = first == 0xE0 ? 0xA0 : 0x80;
      const unsigned char high = first == 0xED ? 0x9F : 0xBF;
      if (continuation(i + 1, low, high) && continuation(i + 2, 0x80, 0xBF)) {
        code =
            char32_t(first & 0x0F) << 12 | char32_t(byte(i + 1) & 0x3F) << 6 | (byte(i + 2) & 0x3F);
        length = 3;
      }
    } else if (first >= 0xF0 && first <= 0xF4) {
      const unsigned char low = first == 0xF0 ? 0x90 : 0x80;
      const unsigned char high = first == 0xF4 ? 0x8F : 0xBF;
      if (continuation(i + 1, low, high) && continuation(i + 2, 0x80, 0xBF) &&
          continuation(i + 3, 0x80, 0xBF)) {
        code = char32_t(first & 0x07) << 18 | char32_t(byte(i + 1) & 0x3F) << 12 |
               char32_t(byte(i + 2) & 0x3F) << 6 | (byte(i + 3) & 0x3F);
        length = 4;
      }
    }
    i += length;
    const bool control = code < 0x20 || (code >= 0x7F && code < 0xA0);
    if (!control || code == U'\n') codes.push_back(code);
  }
  return codes;
}

// The whole file at `path`, or nothing when it cannot be read or is too large to be a font.
std::optional<std::vector<unsigned char>> ReadFontFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<unsigned char> bytes;
  char chunk[64 * 1024];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    if (std::streamsize(bytes.size()) + in.gcount() > kMaxFontBytes) return std::nullopt;
    bytes.insert(bytes.end(), chunk, chunk + in.gcount());
  }
  return bytes;
}

// Whether every table that the file's directory lists lies inside the file: stb_truetype follows
// those offsets unchecked, so a cut-short file would have it read past the end.
bool TablesInside(const std::vector<unsigned char>& file) {
  const auto read = [&](size_t at, int bytes) {
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) value = value << 8 | file[at + size_t(i)];
    return value;
  };
  if (file.size() < 12) return false;
  const size_t tables = read(4, 2);
  if (tables == 0 || 12 + 16 * tables > file.size()) return false;
  for (size_t i = 0; i < tables; ++i) {
    const size_t record = 12 + 16 * i;
    const uint64_t offset = read(record + 8, 4), length = read(record + 12, 4);
    if (offset + length > file.size()) return false;
  }
  return true;
}

}  // namespace

// The font file, kept whole while the font lives (stb_truetype reads its tables in place), and
// its vertical metrics at the atlas's size.
struct Font::Face {
  std::vector<unsigned char> file;
  stbtt_fontinfo info{};
  float scale = 0;   // pixels per font unit
  int ascent = 0;    // pixels above the baseline
  int descent = 0;   // pixels, negative: below the baseline
  int lineSkip = 0;  // pixels from one baseline to the next
};

std::unique_ptr<Font> Font::Load(const std::filesystem::path& path, int pixelSize) {
  if (pixelSize < 1 || pixelSize > kMaxPixelSize) {
    LogWarning("font: " + std::to_string(pixelSize) + " pixels per em is out of range for " +
               path.string());
    return nullptr;
  }
  auto face = std::make_unique<Face>();
  std::optional<std::vector<unsigned char>> file = ReadFontFile(path);
  if (!file) {
    LogWarning("font: cannot read " + path.string());
    return nullptr;
  }
  face->file = std::move(*file);
  // One font, not a collection: the directory starts the file.
  if (!TablesInside(face->file) || stbtt_GetFontOffsetForIndex(face->file.data(), 0) != 0 ||
      !stbtt_InitFont(&face->info, face->file.data(), 0)) {
    LogWarning("font: " + path.string() + " is not a TrueType font");
    return nullptr;
  }
  // Pixels per em as FreeType counts them, so sizes match what other programs draw.
  face->scale = stbtt_ScaleForMappingEmToPixels(&face->info, float(pixelSize));
  int ascent = 0, descent = 0, lineGap = 0;
  stbtt_GetFontVMetrics(&face->info, &ascent, &descent, &lineGap);
  // Whole pixels, rounded outwards, so no glyph of the font pokes out of a line.
  face->ascent = int(std::ceil(float(ascent) * face->scale));
  face->descent = int(std::floor(float(descent) * face->scale));
  face->lineSkip = int(std::ceil(float(ascent - descent + lineGap) * face->scale));
  auto font = std::make_unique<Font>(Loaded{}, std::move(face), pixelSize);
  // The first frame of a menu then rasterises nothing.
  for (char32_t code = U' '; code <= U'~'; ++code) font->GlyphFor(code);
  return font;
}

std::filesystem::path Font::DefaultPath() {
  if (const char* chosen = std::getenv("BRINDLE_FONT"); chosen && *chosen) return chosen;
  const std::filesystem::path bold = kDejaVuFolder / "DejaVuSans-Bold.ttf";
  std::error_code error;
  if (std::filesystem::exists(bold, error)) return bold;
  return kDejaVuFolder / "DejaVuSans.ttf";
}

Font::Font(Loaded, std::unique_ptr<Face> face, int pixelSize)
    : face_(std::move(face)), pixelSize_(pixelSize) {
  // Square at first, large enough for Latin-1 at this size; only the height grows later.
  const int side = std::clamp(static_cast<int>(std::bit_ceil(unsigned(16 * pixelSize))), 128, 1024);
  atlas_.width = side;
  atlas_.height = side;
  // White everywhere, transparent where there is no glyph: filtering at a glyph's edge then
  // mixes in no dark colour (the atlas has straight, not premultiplied, alpha).
  atlas_.rgba.assign(size_t(side) * size_t(side) * 4, 255);
  for (size_t i = 3; i < atlas_.rgba.size(); i += 4) atlas_.rgba[i] = 0;
}

Font::~Font() = default;

bool Font::Reserve(glm::ivec2 size, glm::ivec2& at) {
  if (size.x > atlas_.width) return false;
  if (shelves_.empty() || shelves_.back().used + size.x > atlas_.width) {
    const int top = shelves_.empty() ? 0 : shelves_.back().top + shelves_.back().height;
    shelves_.push_back({top, 0, 0});
  }
  Shelf& shelf = shelves_.back();
  int height = atlas_.height;
  while (shelf.top + size.y > height) height *= 2;
  if (height > kMaxAtlasHeight) return false;
  if (height != atlas_.height) {
    // Rows run top to bottom, so the glyphs keep their pixels; only their uv change.
    const size_t oldBytes = atlas_.rgba.size();
    atlas_.rgba.resize(size_t(atlas_.width) * size_t(height) * 4, 255);
    for (size_t i = oldBytes + 3; i < atlas_.rgba.size(); i += 4) atlas_.rgba[i] = 0;
    atlas_.height = height;
  }
  at = {shelf.used, shelf.top};
  shelf.used += size.x;
  shelf.height = std::max(shelf.height, size.y);
  return true;
}

const Font::Glyph& Font::GlyphFor(char32_t codePoint) {
  if (auto found = glyphs_.find(codePoint); found != glyphs_.end()) return found->second;
  const int index = stbtt_FindGlyphIndex(&face_->info, int(codePoint));
  if (index != 0) return glyphs_.emplace(codePoint, Rasterise(index)).first->second;
  // Every code point the font lacks shares one missing-glyph box, the font's glyph 0.
  auto missing = glyphs_.find(kMissingGlyph);
  if (missing == glyphs_.end()) missing = glyphs_.emplace(kMissingGlyph, Rasterise(0)).first;
  return glyphs_.emplace(codePoint, missing->second).first->second;
}

Font::Glyph Font::Rasterise(int index) {
  const stbtt_fontinfo* const info = &face_->info;
  const float scale = face_->scale;
  Glyph glyph;
  glyph.index = index;
  int advance = 0, leftBearing = 0;
  stbtt_GetGlyphHMetrics(info, index, &advance, &leftBearing);
  glyph.advance = int(std::lround(float(advance) * scale));
  // The bitmap's box from the pen on the baseline, y down; empty for a blank (a space).
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  stbtt_GetGlyphBitmapBox(info, index, scale, scale, &x0, &y0, &x1, &y1);
  const glm::ivec2 size{x1 - x0, y1 - y0};
  if (size.x <= 0 || size.y <= 0) return glyph;
  glm::ivec2 cell{0};
  if (!Reserve(size + glm::ivec2(2 * kPadding), cell)) {
    if (!warnedFull_) LogWarning("font: the glyph atlas is full; new glyphs are not drawn");
    warnedFull_ = true;
    return glyph;
  }
  std::vector<unsigned char> coverage(size_t(size.x) * size_t(size.y));
  stbtt_MakeGlyphBitmap(info, coverage.data(), size.x, size.y, size.x, scale, scale, index);
  glyph.size = size;
  glyph.bearing = {x0, -y0};
  glyph.atlasAt = cell + glm::ivec2(kPadding);
  for (int y = 0; y < size.y; ++y) {
    for (int x = 0; x < size.x; ++x) {
      const size_t at =
          (size_t(glyph.atlasAt.y + y) * size_t(atlas_.width) + size_t(glyph.atlasAt.x + x)) * 4;
      atlas_.rgba[at + 3] = coverage[size_t(y) * size_t(size.x) + size_t(x)];
    }
  }
  ++version_;
  return glyph;
}

float Font::Kerning(const Glyph& left, const Glyph& right) const {
  // Whole pixels at the atlas's size, as the advances are.
  return std::round(float(stbtt_GetGlyphKernAdvance(&face_->info, left.index, right.index)) *
                    face_->scale);
}

Font::Layout Font::LayOut(std::string_view text, float emSize, TextAnchor alignment,
                          RectTransform::Rect rect) {
  const float scale = emSize / float(pixelSize_);  // layout units per atlas pixel
  Layout layout;
  layout.lineHeight = float(face_->lineSkip) * scale;

  struct Placed {
    const Glyph* glyph;
    float x;  // the pen from the line's start, layout units
  };
  struct Line {
    size_t begin, end;  // in `placed`
    float width;        // of the advances, layout units
  };
  std::vector<Placed> placed;
  std::vector<Line> lines;
  const bool wrap = rect.size.x > 0;
  const float maxWidth = rect.size.x + 1e-3f * emSize;

  // Spaces at a "\n" go like spaces at a wrap: not drawn, not measured, so the lines of a
  // block align on their words. `afterBreak`: a "\n" comes before; `beforeBreak`: one follows.
  const auto layParagraph = [&](std::span<const char32_t> codes, bool afterBreak,
                                bool beforeBreak) {
    size_t lineBegin = placed.size();
    size_t lineFirstCode = 0;
    if (afterBreak) {
      while (lineFirstCode < codes.size() && codes[lineFirstCode] == U' ') ++lineFirstCode;
    }
    float x = 0;
    bool lineHasWord = false;
    // The last place this line may break: the spaces placed from `spacesAt` on, after a word
    // that ends at `wordWidth`, with the next word at code `nextWord`.
    bool canBreak = false;
    size_t spacesAt = 0, nextWord = 0;
    float wordWidth = 0;
    size_t i = lineFirstCode;
    while (i < codes.size()) {
      const char32_t code = codes[i];
      const Glyph& glyph = GlyphFor(code);
      const float kerning =
          i > lineFirstCode ? Kerning(GlyphFor(codes[i - 1]), glyph) * scale : 0.0f;
      const float pen = x + kerning;
      const float next = pen + float(glyph.advance) * scale;
      if (code == U' ') {
        if (lineHasWord && codes[i - 1] != U' ') {
          spacesAt = placed.size();
          wordWidth = x;
        }
        placed.push_back({&glyph, pen});
        x = next;
        ++i;
        if (lineHasWord) {
          canBreak = true;
          nextWord = i;
        }
        continue;
      }
      if (wrap && next > maxWidth && i > lineFirstCode) {
        if (canBreak) {
          lines.push_back({lineBegin, spacesAt, wordWidth});
          placed.resize(spacesAt);
          i = nextWord;
        } else {
          lines.push_back({lineBegin, placed.size(), x});
        }
        lineBegin = placed.size();
        lineFirstCode = i;
        x = 0;
        lineHasWord = canBreak = false;
        continue;
      }
      placed.push_back({&glyph, pen});
      x = next;
      lineHasWord = true;
      ++i;
    }
    if (beforeBreak && lineHasWord && codes.back() == U' ') {
      placed.resize(spacesAt);
      lines.push_back({lineBegin, spacesAt, wordWidth});
    } else {
      lines.push_back({lineBegin, placed.size(), x});
    }
  };
  const std::vector<char32_t> codes = DecodeUtf8(text);
  for (size_t start = 0;;) {
    const size_t stop =
        std::find(codes.begin() + ptrdiff_t(start), codes.end(), U'\n') - codes.begin();
    layParagraph(std::span(codes).subspan(start, stop - start), start > 0, stop < codes.size());
    if (stop == codes.size()) break;
    start = stop + 1;
  }

  // TextAnchor runs upper to lower, and left to right within each.
  const int anchor = std::clamp(static_cast<int>(alignment), 0, 8);
  const int column = anchor % 3, row = anchor / 3;
  const float ascent = float(face_->ascent) * scale;
  const float blockHeight =
      float(lines.size() - 1) * layout.lineHeight + float(face_->ascent - face_->descent) * scale;
  const float rectTop = rect.min.y + rect.size.y;
  const float blockTop = row == 0   ? rectTop
                         : row == 1 ? rect.min.y + (rect.size.y + blockHeight) / 2
                                    : rect.min.y + blockHeight;
  const glm::vec2 atlasSize{atlas_.width, atlas_.height};
  layout.quads.reserve(placed.size());
  for (size_t k = 0; k < lines.size(); ++k) {
    const Line& line = lines[k];
    const float baseline = blockTop - ascent - float(k) * layout.lineHeight;
    const float left = column == 0   ? rect.min.x
                       : column == 1 ? rect.min.x + (rect.size.x - line.width) / 2
                                     : rect.min.x + rect.size.x - line.width;
    for (size_t j = line.begin; j < line.end; ++j) {
      const Glyph& glyph = *placed[j].glyph;
      if (glyph.size.x == 0) continue;
      const glm::vec2 margin(kQuadMargin);
      // The bitmap's corners, y up, in atlas pixels from the pen on the baseline.
      const glm::vec2 low = glm::vec2(glyph.bearing.x, glyph.bearing.y - glyph.size.y) - margin;
      const glm::vec2 high = glm::vec2(glyph.bearing.x + glyph.size.x, glyph.bearing.y) + margin;
      const glm::vec2 pen{left + placed[j].x, baseline};
      const glm::vec2 uvTopLeft = glm::vec2(glyph.atlasAt) - margin;
      layout.quads.push_back({pen + low * scale, pen + high * scale, uvTopLeft / atlasSize,
                              (uvTopLeft + glm::vec2(glyph.size) + 2.0f * margin) / atlasSize});
    }
    if (k + 1 == lines.size()) layout.caret = {left + line.width, baseline};
  }
  return layout;
}

}  // namespace brindle
