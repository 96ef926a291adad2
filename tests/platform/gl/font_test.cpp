// The UI font against the real DejaVu file and stb_truetype: where the laid-out glyphs sit
// for each alignment, how lines break and wrap, UTF-8 of every kind, the caret, and what the
// atlas holds as it fills and grows.
#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <glm/common.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gl/font.h"
#include "platform/log.h"

namespace brindle {
namespace {

using Rect = RectTransform::Rect;

const std::filesystem::path kBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
constexpr int kPixels = 64;  // atlas pixels per em, as the renderer uses
constexpr float kEm = 100;   // layout units per em in these tests
// A box far larger than the texts: a text at the wrong anchor misses by several em.
const Rect kBox{{100, 200}, {2000, 1000}};

struct Bounds {
  glm::vec2 min{1e9f}, max{-1e9f};
  glm::vec2 Centre() const { return (min + max) / 2.0f; }
};

Bounds InkBounds(const std::vector<GlyphQuad>& quads) {
  Bounds bounds;
  for (const GlyphQuad& quad : quads) {
    bounds.min = glm::min(bounds.min, quad.min);
    bounds.max = glm::max(bounds.max, quad.max);
  }
  return bounds;
}

// The atlas's alpha at uv `at`.
int AlphaAt(const Image& atlas, glm::vec2 at) {
  const int x = std::clamp(int(at.x * float(atlas.width)), 0, atlas.width - 1);
  const int y = std::clamp(int(at.y * float(atlas.height)), 0, atlas.height - 1);
  return atlas.rgba[(size_t(y) * size_t(atlas.width) + size_t(x)) * 4 + 3];
}

// A layout's quads by line, in order: a quad whose centre is more than half a line height from
// the current line's first one starts the next line.
std::vector<std::vector<GlyphQuad>> Lines(const Font::Layout& layout) {
  std::vector<std::vector<GlyphQuad>> lines;
  std::optional<float> lastCentre;
  for (const GlyphQuad& quad : layout.quads) {
    const float centre = (quad.min.y + quad.max.y) / 2;
    if (!lastCentre || std::abs(centre - *lastCentre) > layout.lineHeight / 2) {
      lines.emplace_back();
      lastCentre = centre;
    }
    lines.back().push_back(quad);
  }
  return lines;
}

class FontTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { font_ = Font::Load(kBold, kPixels); }
  static void TearDownTestSuite() { font_.reset(); }
  void SetUp() override { ASSERT_NE(font_, nullptr) << "DejaVu Sans Bold (fonts-dejavu-core)"; }

  static Font::Layout LayOut(std::string_view text, TextAnchor anchor = TextAnchor::UpperLeft,
                             Rect box = kBox, float em = kEm) {
    return font_->LayOut(text, em, anchor, box);
  }

  static inline std::unique_ptr<Font> font_;
};

struct AnchorCase {
  TextAnchor anchor;
  int column;  // 0 left, 1 centre, 2 right
  int row;     // 0 upper, 1 middle, 2 lower
};

TEST_F(FontTest, EveryAnchorPlacesTheBlockOfLinesWhereItSays) {
  const AnchorCase cases[] = {
      {TextAnchor::UpperLeft, 0, 0},    {TextAnchor::UpperCenter, 1, 0},
      {TextAnchor::UpperRight, 2, 0},   {TextAnchor::MiddleLeft, 0, 1},
      {TextAnchor::MiddleCenter, 1, 1}, {TextAnchor::MiddleRight, 2, 1},
      {TextAnchor::LowerLeft, 0, 2},    {TextAnchor::LowerCenter, 1, 2},
      {TextAnchor::LowerRight, 2, 2},
  };
  // Ink reaches from a descender to an ascender, so the ink box is close to the line box: the
  // side bearings are under 0.15 em, and the gap between ink and ascent under 0.25 em.
  const float across = 0.15f * kEm, up = 0.25f * kEm;
  const glm::vec2 boxMax = kBox.min + kBox.size;
  for (const char* text : {"Hdpy", "Hdpy\nHdpy Hdpy\nHdpy"}) {
    for (const AnchorCase& c : cases) {
      SCOPED_TRACE(std::string(text) + " at anchor " + std::to_string(int(c.anchor)));
      const Font::Layout layout = LayOut(text, c.anchor);
      ASSERT_FALSE(layout.quads.empty());
      const Bounds ink = InkBounds(layout.quads);
      // The point of the ink box the anchor names (left edge, centre, right edge; top, middle,
      // bottom) sits on the same point of the box.
      const glm::vec2 fraction{c.column / 2.0f, 1 - c.row / 2.0f};
      const glm::vec2 got = ink.min + (ink.max - ink.min) * fraction;
      const glm::vec2 want = kBox.min + kBox.size * fraction;
      EXPECT_NEAR(got.x, want.x, across);
      EXPECT_NEAR(got.y, want.y, up);
      EXPECT_LE(ink.max.y, boxMax.y);
      EXPECT_GE(ink.min.y, kBox.min.y);
    }
  }
}

TEST_F(FontTest, NewlinesBreakLinesOneLineHeightApart) {
  const Font::Layout one = LayOut("AB");
  const Font::Layout three = LayOut("AB\nCD\n\nEF");
  EXPECT_NEAR(one.lineHeight, kEm * 75 / 64, 0.5f);  // DejaVu's line skip is 1.17 em
  ASSERT_EQ(three.quads.size(), 6u);
  // The first line does not move when lines follow it in an upper-aligned text.
  EXPECT_FLOAT_EQ(three.quads[0].min.y, one.quads[0].min.y);
  EXPECT_FLOAT_EQ(three.quads[0].min.x, one.quads[0].min.x);
  // C starts a line at the box's left edge, one line below A; E two lines further (the empty
  // line between them counts).
  EXPECT_NEAR(three.quads[2].min.x, three.quads[0].min.x, 0.1f * kEm);
  const float aBottom = three.quads[0].min.y;
  EXPECT_NEAR(three.quads[2].min.y, aBottom - three.lineHeight, 0.02f * kEm);
  EXPECT_NEAR(three.quads[4].min.y, aBottom - 3 * three.lineHeight, 0.02f * kEm);
}

TEST_F(FontTest, WordsWrapAtTheBoxWidthAndLongWordsBreakWhereTheyMust) {
  const float aaaa = LayOut("aaaa").caret.x - kBox.min.x;
  // Room for "aaaa" and a bit, not for "aaaa bbbb".
  const Rect narrow{kBox.min, {aaaa * 1.3f, kBox.size.y}};

  const Font::Layout two = LayOut("aaaa bbbb", TextAnchor::UpperLeft, narrow);
  ASSERT_EQ(two.quads.size(), 8u) << "the break's space draws nothing, and no letter is lost";
  auto lines = Lines(two);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), 4u);
  EXPECT_FLOAT_EQ(lines[1][0].min.x, LayOut("bbbb").quads[0].min.x) << "b starts the next line";

  // Centred lines are centred without the space they broke at.
  const Font::Layout centred = LayOut("aaaa bbbb", TextAnchor::UpperCenter, narrow);
  lines = Lines(centred);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NEAR(InkBounds(lines[0]).Centre().x, narrow.min.x + narrow.size.x / 2, 0.1f * kEm);

  // Twenty a's are five "aaaa" wide: at least four lines, every letter drawn, none past the edge.
  const std::string word(20, 'a');
  const Font::Layout broken = LayOut(word, TextAnchor::UpperLeft, narrow);
  EXPECT_EQ(broken.quads.size(), 20u);
  EXPECT_GE(Lines(broken).size(), 4u);
  EXPECT_LE(InkBounds(broken.quads).max.x, narrow.min.x + narrow.size.x + 0.1f * kEm);

  // Wider boxes hold everything on one line; so does a box of no width.
  EXPECT_EQ(Lines(LayOut("aaaa bbbb")).size(), 1u);
  EXPECT_EQ(Lines(LayOut(word, TextAnchor::UpperLeft, {kBox.min, {0, 100}})).size(), 1u);

  // A long sentence wraps into lines that each fit.
  const Font::Layout sentence =
      LayOut("the quick brown fox jumps over the lazy dog", TextAnchor::UpperLeft, narrow);
  EXPECT_GE(Lines(sentence).size(), 5u);
  EXPECT_LE(InkBounds(sentence.quads).max.x, narrow.min.x + narrow.size.x + 0.1f * kEm);
}

// Spaces at a "\n" count as little as spaces at a wrap, so the end screen's "XP: 45 \n LEVEL: 2"
// reads as one block: its lines start together left-aligned and centre together centred.
TEST_F(FontTest, SpacesAtALineBreakNeitherShiftNorWidenTheirLines) {
  for (const TextAnchor anchor :
       {TextAnchor::UpperLeft, TextAnchor::UpperCenter, TextAnchor::UpperRight}) {
    SCOPED_TRACE(static_cast<int>(anchor));
    const auto spaced = Lines(LayOut("HH \n HHHH  \n  HH", anchor));
    const auto plain = Lines(LayOut("HH\nHHHH\nHH", anchor));
    ASSERT_EQ(spaced.size(), 3u);
    ASSERT_EQ(plain.size(), 3u);
    for (size_t line = 0; line < 3; ++line) {
      EXPECT_FLOAT_EQ(spaced[line].front().min.x, plain[line].front().min.x) << "line " << line;
    }
  }
  // A text's own first spaces and its last ones stay: a text field's caret follows them.
  EXPECT_GT(LayOut(" H").quads[0].min.x, LayOut("H").quads[0].min.x);
  EXPECT_GT(LayOut("H ").caret.x, LayOut("H").caret.x);
}

TEST_F(FontTest, AdvancesKerningAndEmSizeSetTheWidth) {
  const auto width = [](std::string_view text, float em = kEm) {
    return LayOut(text, TextAnchor::UpperLeft, kBox, em).caret.x - kBox.min.x;
  };
  EXPECT_GT(width("WWWW"), width("WWW"));
  EXPECT_GT(width("WWW"), width("iii"));
  EXPECT_GT(width("iii"), 0);
  // Equal letters sit at equal steps.
  const Font::Layout hhh = LayOut("HHH");
  ASSERT_EQ(hhh.quads.size(), 3u);
  EXPECT_NEAR(hhh.quads[1].min.x - hhh.quads[0].min.x, hhh.quads[2].min.x - hhh.quads[1].min.x,
              1e-3f);
  EXPECT_NEAR(hhh.quads[1].min.x - hhh.quads[0].min.x, width("H"), 1e-3f);
  // DejaVu kerns A and V together.
  EXPECT_LT(width("AV"), width("A") + width("V") - 0.02f * kEm);
  // Twice the em size, twice the width and line height.
  EXPECT_NEAR(width("Brindle", 2 * kEm), 2 * width("Brindle"), 1e-2f);
  EXPECT_NEAR(LayOut("x", TextAnchor::UpperLeft, kBox, 2 * kEm).lineHeight,
              2 * LayOut("x").lineHeight, 1e-3f);
}

TEST_F(FontTest, Utf8OfEveryLengthDrawsOneGlyphPerCodePoint) {
  struct Case {
    const char* name;
    std::string text;
    size_t quads;
  };
  const Case cases[] = {
      {"two bytes", "\xC3\xA9", 1},           // é
      {"combining accent", "e\xCC\x81", 2},   // e + U+0301
      {"three bytes", "\xE2\x82\xAC", 1},     // €
      {"four bytes", "\xF0\x9F\x98\x80", 1},  // U+1F600, which DejaVu has
      {"tab and return dropped", "a\tb\rc", 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LayOut(c.text).quads.size(), c.quads) << c.name;
  }
  // é is its own glyph, not e.
  const GlyphQuad e = LayOut("e").quads.at(0), eAcute = LayOut("\xC3\xA9").quads.at(0);
  EXPECT_NE(e.uvMin, eAcute.uvMin);
  EXPECT_GT(eAcute.max.y, e.max.y) << "the accent rises above the e";
}

TEST_F(FontTest, InvalidBytesDrawAsReplacementCharacters) {
  const GlyphQuad replacement = LayOut("\xEF\xBF\xBD").quads.at(0);  // U+FFFD itself
  struct Case {
    const char* name;
    std::string text;
    size_t valid;    // letters that draw as themselves
    size_t invalid;  // bytes that draw as U+FFFD
  };
  const Case cases[] = {
      {"a byte that never starts UTF-8",
       "a\xFF"
       "b",
       2, 1},
      {"a stray continuation byte",
       "\x80"
       "a",
       1, 1},
      {"an overlong slash", "\xC0\xAF", 0, 2},
      {"a surrogate", "\xED\xA0\x80", 0, 3},
      {"above U+10FFFF", "\xF4\x90\x80\x80", 0, 4},
      {"cut short at the end", "a\xE2\x82", 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Font::Layout layout = LayOut(c.text);
    ASSERT_EQ(layout.quads.size(), c.valid + c.invalid);
    const size_t replaced =
        size_t(std::count_if(layout.quads.begin(), layout.quads.end(),
                             [&](const GlyphQuad& q) { return q.uvMin == replacement.uvMin; }));
    EXPECT_EQ(replaced, c.invalid);
  }
}

TEST_F(FontTest, CaretStandsAfterTheLastCharacterOrWhereAnEmptyLineStarts) {
  const glm::vec2 boxMax = kBox.min + kBox.size, boxCentre = kBox.min + kBox.size / 2.0f;
  // Empty text: on the baseline a one-line text would have, at the line's start.
  for (TextAnchor anchor :
       {TextAnchor::UpperLeft, TextAnchor::MiddleCenter, TextAnchor::LowerRight}) {
    SCOPED_TRACE(int(anchor));
    const Font::Layout empty = LayOut("", anchor);
    EXPECT_TRUE(empty.quads.empty());
    EXPECT_GT(empty.lineHeight, 0);
    EXPECT_FLOAT_EQ(empty.caret.y, LayOut("H", anchor).caret.y);
  }
  EXPECT_FLOAT_EQ(LayOut("", TextAnchor::UpperLeft).caret.x, kBox.min.x);
  EXPECT_FLOAT_EQ(LayOut("", TextAnchor::MiddleCenter).caret.x, boxCentre.x);
  EXPECT_FLOAT_EQ(LayOut("", TextAnchor::LowerRight).caret.x, boxMax.x);

  // After text: at its end, on its baseline, which H sits on.
  const Font::Layout h = LayOut("H", TextAnchor::MiddleLeft);
  const float pixel = kEm / kPixels;
  EXPECT_NEAR(h.quads.at(0).min.y + pixel, h.caret.y, 1.01f * pixel) << "H's foot on the baseline";
  EXPECT_GT(h.caret.x, h.quads[0].max.x - 2 * pixel);
  // So does a letter whose accents reach above the font's ascent (U+1EA4).
  EXPECT_FLOAT_EQ(LayOut("\xE1\xBA\xA4").quads.at(0).min.y, LayOut("A").quads.at(0).min.y);
  EXPECT_FLOAT_EQ(LayOut("abc", TextAnchor::MiddleRight).caret.x, boxMax.x);
  EXPECT_LT(LayOut("g").quads.at(0).min.y, LayOut("g").caret.y - 0.15f * kEm) << "g descends";
  // A typed space moves the caret; in a right-aligned field, the text moves instead.
  EXPECT_GT(LayOut("ab ").caret.x, LayOut("ab").caret.x + 0.2f * kEm);
  EXPECT_LT(LayOut("ab ", TextAnchor::UpperRight).quads.at(0).min.x,
            LayOut("ab", TextAnchor::UpperRight).quads.at(0).min.x - 0.2f * kEm);

  // A final "\n": the caret starts the empty line below.
  const Font::Layout ab = LayOut("ab", TextAnchor::LowerLeft);
  const Font::Layout abNewline = LayOut("ab\n", TextAnchor::LowerLeft);
  EXPECT_FLOAT_EQ(abNewline.caret.x, kBox.min.x);
  EXPECT_FLOAT_EQ(abNewline.caret.y, ab.caret.y);
  EXPECT_NEAR(abNewline.quads.at(0).min.y, ab.quads.at(0).min.y + ab.lineHeight, 1e-3f);
}

TEST_F(FontTest, AtlasHoldsTheGlyphsWithTransparentMargins) {
  const Image& atlas = font_->Atlas();
  ASSERT_GT(atlas.width, 0);
  ASSERT_EQ(atlas.rgba.size(), size_t(atlas.width) * size_t(atlas.height) * 4);
  const GlyphQuad h = LayOut("H").quads.at(0);
  const glm::vec2 size = h.uvMax - h.uvMin;
  const auto at = [&](float u, float v) {
    return AlphaAt(atlas, h.uvMin + size * glm::vec2(u, v));
  };
  EXPECT_GT(at(0.5f, 0.5f), 200) << "the crossbar";
  EXPECT_GT(at(0.2f, 0.2f), 200) << "the left stem near the top";
  EXPECT_EQ(at(0.5f, 0.2f), 0) << "the gap between the stems above the crossbar";
  EXPECT_EQ(at(0.5f, 0.85f), 0) << "the gap below it";
  // L tells top from bottom and left from right.
  const GlyphQuad l = LayOut("L").quads.at(0);
  const auto atL = [&](float u, float v) {
    return AlphaAt(atlas, l.uvMin + (l.uvMax - l.uvMin) * glm::vec2(u, v));
  };
  EXPECT_GT(atL(0.8f, 0.9f), 200) << "L's foot";
  EXPECT_EQ(atL(0.8f, 0.2f), 0) << "the space above the foot";
  EXPECT_GT(atL(0.2f, 0.2f), 200) << "L's stem";
  // The quad's outer ring of pixels is blank, so no neighbour bleeds in.
  const glm::vec2 texel = glm::vec2(1) / glm::vec2(atlas.width, atlas.height);
  EXPECT_EQ(AlphaAt(atlas, h.uvMin + texel * 0.5f), 0);
  EXPECT_EQ(AlphaAt(atlas, h.uvMax - texel * 0.5f), 0);
  // Glyphs are white; coverage is only in alpha.
  const size_t centre = (size_t((h.uvMin.y + size.y / 2) * float(atlas.height)) * atlas.width +
                         size_t((h.uvMin.x + size.x / 2) * float(atlas.width))) *
                        4;
  EXPECT_EQ(atlas.rgba[centre], 255);
  EXPECT_EQ(atlas.rgba[centre + 1], 255);
  EXPECT_EQ(atlas.rgba[centre + 2], 255);

  // A space takes room but draws nothing.
  const Font::Layout space = LayOut(" ");
  EXPECT_TRUE(space.quads.empty());
  EXPECT_GT(space.caret.x, kBox.min.x + 0.2f * kEm);
}

TEST(FontAtlas, VersionRisesOnlyWhenAGlyphIsAdded) {
  const auto font = Font::Load(kBold, kPixels);
  ASSERT_NE(font, nullptr);
  const uint64_t loaded = font->Version();
  EXPECT_GT(loaded, 0u) << "a renderer that starts at 0 uploads the first atlas";
  font->LayOut("Hello, World! ~{0123456789}", kEm, TextAnchor::MiddleCenter, kBox);
  EXPECT_EQ(font->Version(), loaded) << "printable ASCII was added at load";
  const std::vector<uint8_t> before = font->Atlas().rgba;

  font->LayOut("caf\xC3\xA9", kEm, TextAnchor::MiddleCenter, kBox);
  const uint64_t withE = font->Version();
  EXPECT_GT(withE, loaded);
  EXPECT_NE(font->Atlas().rgba, before);
  font->LayOut("\xC3\xA9t\xC3\xA9", kEm, TextAnchor::MiddleCenter, kBox);
  EXPECT_EQ(font->Version(), withE);

  // Code points the font lacks share its missing-glyph box: the first adds it, others do not.
  const Font::Layout han = font->LayOut("\xE4\xB8\xAD", kEm, TextAnchor::MiddleCenter, kBox);
  const uint64_t withBox = font->Version();
  EXPECT_GT(withBox, withE);
  const Font::Layout hangul = font->LayOut("\xEA\xB0\x80", kEm, TextAnchor::MiddleCenter, kBox);
  EXPECT_EQ(font->Version(), withBox);
  ASSERT_EQ(han.quads.size(), 1u);
  ASSERT_EQ(hangul.quads.size(), 1u);
  EXPECT_EQ(han.quads[0].uvMin, hangul.quads[0].uvMin);
}

TEST(FontAtlas, GrowsTallerWhenFullAndKeepsEveryGlyph) {
  // At 16 pixels per em the atlas starts small, so a few hundred glyphs fill it.
  const auto font = Font::Load(kBold, 16);
  ASSERT_NE(font, nullptr);
  const int width = font->Atlas().width, height = font->Atlas().height;
  const GlyphQuad before = font->LayOut("H", kEm, TextAnchor::UpperLeft, kBox).quads.at(0);

  std::string many;
  for (char32_t code = 0x100; code < 0x530; ++code) {  // Latin Extended, Greek, Cyrillic
    many += char(0xC0 | (code >> 6));
    many += char(0x80 | (code & 0x3F));
  }
  const Font::Layout layout = font->LayOut(many, kEm, TextAnchor::UpperLeft, kBox);
  const Image& atlas = font->Atlas();
  EXPECT_EQ(atlas.width, width);
  EXPECT_GE(atlas.height, 2 * height);
  EXPECT_EQ(atlas.height % height, 0);
  ASSERT_EQ(atlas.rgba.size(), size_t(atlas.width) * size_t(atlas.height) * 4);

  // H kept its pixels; its uv follow the taller atlas.
  const GlyphQuad after = font->LayOut("H", kEm, TextAnchor::UpperLeft, kBox).quads.at(0);
  EXPECT_FLOAT_EQ(after.uvMin.y * float(atlas.height), before.uvMin.y * float(height));
  EXPECT_FLOAT_EQ(after.uvMin.x, before.uvMin.x);
  EXPECT_GT(AlphaAt(atlas, (after.uvMin + after.uvMax) / 2.0f), 200);

  // No two glyphs share atlas pixels (their quads' margins are blank, so these may touch).
  std::vector<std::pair<glm::vec2, glm::vec2>> cells;
  const glm::vec2 texel = glm::vec2(1) / glm::vec2(atlas.width, atlas.height);
  for (const GlyphQuad& quad : layout.quads) {
    const std::pair<glm::vec2, glm::vec2> cell{quad.uvMin + texel, quad.uvMax - texel};
    if (std::find(cells.begin(), cells.end(), cell) == cells.end()) cells.push_back(cell);
  }
  ASSERT_GT(cells.size(), 500u);
  for (size_t i = 0; i < cells.size(); ++i) {
    EXPECT_LE(cells[i].second.y, 1.0f);
    for (size_t j = i + 1; j < cells.size(); ++j) {
      const bool apart = cells[i].second.x <= cells[j].first.x + 1e-6f ||
                         cells[j].second.x <= cells[i].first.x + 1e-6f ||
                         cells[i].second.y <= cells[j].first.y + 1e-6f ||
                         cells[j].second.y <= cells[i].first.y + 1e-6f;
      ASSERT_TRUE(apart) << "glyphs " << i << " and " << j << " overlap";
    }
  }
}

TEST(FontLoad, WhatIsNoFontGivesNothingAndAWarning) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("brindle_font_test_" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "empty.ttf").close();
  std::ofstream(folder / "text.ttf") << "not a font, just words\n";
  {
    // The real font cut short: its directory names tables past the end.
    std::ifstream whole(kBold, std::ios::binary);
    std::string head(4096, '\0');
    whole.read(head.data(), std::streamsize(head.size()));
    std::ofstream(folder / "cut.ttf", std::ios::binary) << head;
  }
  struct Case {
    const char* name;
    std::filesystem::path path;
    int pixels;
  };
  const Case cases[] = {
      {"no such file", folder / "missing.ttf", kPixels},
      {"a folder", folder, kPixels},
      {"an empty file", folder / "empty.ttf", kPixels},
      {"a text file", folder / "text.ttf", kPixels},
      {"a font cut short", folder / "cut.ttf", kPixels},
      {"no pixels per em", kBold, 0},
      {"more pixels than the atlas holds", kBold, 100000},
  };
  for (const Case& c : cases) {
    LogCapture log;
    EXPECT_EQ(Font::Load(c.path, c.pixels), nullptr) << c.name;
    EXPECT_EQ(log.Count(LogLevel::Warning), 1u) << c.name;
  }
  std::filesystem::remove_all(folder);
}

TEST(FontLoad, FontsOutliveEachOther) {
  // Each font keeps its own file and atlas, whichever goes first.
  auto first = Font::Load(kBold, 32);
  auto second = Font::Load(kBold, 32);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  first.reset();
  const uint64_t version = second->Version();
  const Font::Layout layout = second->LayOut("\xC3\x9F", kEm, TextAnchor::UpperLeft, kBox);  // ß
  EXPECT_EQ(layout.quads.size(), 1u);
  EXPECT_GT(second->Version(), version);
}

TEST(FontLoad, DefaultPathPrefersTheEnvironmentThenDejaVuBold) {
  const char* saved = std::getenv("BRINDLE_FONT");
  const std::optional<std::string> previous =
      saved ? std::optional<std::string>(saved) : std::nullopt;
  setenv("BRINDLE_FONT", "/somewhere/Else.ttf", 1);
  EXPECT_EQ(Font::DefaultPath(), std::filesystem::path("/somewhere/Else.ttf"));
  unsetenv("BRINDLE_FONT");
  EXPECT_EQ(Font::DefaultPath(), kBold);
  EXPECT_NE(Font::Load(Font::DefaultPath(), kPixels), nullptr);
  if (previous) setenv("BRINDLE_FONT", previous->c_str(), 1);
}

}  // namespace
}  // namespace brindle
