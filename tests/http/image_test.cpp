// Decoding downloaded pictures: PNGs of every size up to the bounds decode; a larger one is
// refused from its header, before any pixel is decoded, whatever it says about itself.

#include "platform/http/image.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>

#include "http/fixture_server.h"

namespace brindle {
namespace {

void Put32(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}

void Chunk(std::string& png, const char* type, const std::string& data) {
  Put32(png, static_cast<uint32_t>(data.size()));
  const std::string typed = type + data;
  png += typed;
  Put32(png, static_cast<uint32_t>(
                 crc32(0, reinterpret_cast<const Bytef*>(typed.data()), typed.size())));
}

// A black 8-bit grey PNG written by hand, so that a large one costs only its compressed bytes.
// Without pixels it is the signature and the header alone.
std::string GreyPng(uint32_t width, uint32_t height, bool withPixels = true) {
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string header;
  Put32(header, width);
  Put32(header, height);
  header += std::string("\x08\x00\x00\x00\x00", 5);  // depth 8, grey, deflate, no interlace
  Chunk(png, "IHDR", header);
  if (!withPixels) return png;
  const std::string rows(static_cast<size_t>(height) * (width + 1), '\0');  // filter 0, black
  uLongf size = compressBound(rows.size());
  std::string packed(size, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
            reinterpret_cast<const Bytef*>(rows.data()), rows.size(), 9);
  packed.resize(size);
  Chunk(png, "IDAT", packed);
  Chunk(png, "IEND", "");
  return png;
}

struct Case {
  const char* what;
  std::string bytes;
  std::optional<std::pair<int, int>> decoded;  // the size, or none: refused
  std::string reason;                          // part of the reason for a refusal
};

TEST(ImageTest, PicturesWithinTheBoundsDecodeAndLargerOnesAreRefusedFromTheirHeader) {
  const Case cases[] = {
      {"a picture of the servers' size", GreyPng(576, 960), {{576, 960}}, ""},
      {"one side at the bound", GreyPng(kMaxImageSide, 1), {{kMaxImageSide, 1}}, ""},
      {"one side past the bound", GreyPng(kMaxImageSide + 1, 1), std::nullopt, "4097 x 1 pixels"},
      {"more pixels than the bound", GreyPng(2100, 2100), std::nullopt, "2100 x 2100 pixels"},
      // A header with no pixel data at all: a refusal that names the size was made from the
      // header, since decoding would fail for want of data instead.
      {"8000 x 8000, the header alone", GreyPng(8000, 8000, false), std::nullopt,
       "8000 x 8000 pixels"},
      {"60000 x 60000, the header alone", GreyPng(60000, 60000, false), std::nullopt, ""},
      {"60000 x 60000 with a tiny body", GreyPng(60000, 60000, false) + GreyPng(1, 1).substr(33),
       std::nullopt, ""},
      {"not an image", "<html>404</html>", std::nullopt, "not a PNG or JPEG"},
      {"nothing", "", std::nullopt, "no bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string why;
    const std::shared_ptr<const Image> image = DecodeImage(c.bytes, &why);
    if (c.decoded) {
      ASSERT_TRUE(image) << why;
      EXPECT_EQ(image->width, c.decoded->first);
      EXPECT_EQ(image->height, c.decoded->second);
      EXPECT_EQ(image->rgba.size(), size_t(image->width) * image->height * 4);
      continue;
    }
    EXPECT_FALSE(image);
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
  }
}

TEST(ImageTest, DecodesPngAndRefusesWhatIsNotAnImage) {
  const std::shared_ptr<const Image> image = DecodeImage(test::MakePng(3, 2, 10, 20, 30));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 3);
  EXPECT_EQ(image->height, 2);
  ASSERT_EQ(image->rgba.size(), 3u * 2u * 4u);
  EXPECT_EQ(image->rgba[0], 10);
  EXPECT_EQ(image->rgba[2], 30);
  EXPECT_EQ(image->rgba[3], 255);

  EXPECT_FALSE(DecodeImage(""));
  EXPECT_FALSE(DecodeImage("<html>404</html>"));
  const std::string png = test::MakePng(8, 8, 1, 2, 3);
  std::string why;
  EXPECT_FALSE(DecodeImage(std::string_view(png).substr(0, png.size() / 2), &why));  // cut short
  EXPECT_NE(why.find("not decoded"), std::string::npos) << why;
}

}  // namespace
}  // namespace brindle
