#include "platform/http/image.h"

#include <limits>

// Only the formats the servers send, in this file alone. The size bounds are checked here, on
// the header, before anything is decoded.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#include <stb/stb_image.h>

namespace brindle {
namespace {

std::shared_ptr<const Image> Refused(std::string* why, std::string reason) {
  if (why) *why = std::move(reason);
  return nullptr;
}

}  // namespace

std::shared_ptr<const Image> DecodeImage(std::string_view bytes, std::string* why) {
  if (bytes.empty()) return Refused(why, "no bytes");
  if (bytes.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
    return Refused(why, "more bytes than an image may have");
  }
  const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  const int length = static_cast<int>(bytes.size());
  int width = 0;
  int height = 0;
  int channels = 0;
  // The header alone: a hostile one can announce a picture of gigabytes in a few bytes.
  if (!stbi_info_from_memory(data, length, &width, &height, &channels)) {
    return Refused(why, "not a PNG or JPEG image");
  }
  if (width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide ||
      int64_t{width} * height > kMaxImagePixels) {
    return Refused(why, std::to_string(width) + " x " + std::to_string(height) +
                            " pixels is larger than an image may be");
  }
  stbi_uc* pixels = stbi_load_from_memory(data, length, &width, &height, &channels, 4);
  if (pixels == nullptr) return Refused(why, std::string("not decoded: ") + stbi_failure_reason());
  auto image = std::make_shared<Image>();
  image->width = width;
  image->height = height;
  image->rgba.assign(pixels, pixels + static_cast<size_t>(width) * height * 4);
  stbi_image_free(pixels);
  return image;
}

}  // namespace brindle
