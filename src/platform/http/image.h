#pragma once
// A decoded image, as the HTTP client hands out downloaded avatar and pitch pictures. Images are
// shared read-only by everyone who received them.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace brindle {

struct Image {
  int width = 0;              // pixels
  int height = 0;             // pixels
  std::vector<uint8_t> rgba;  // 4 bytes per pixel, rows top to bottom
};

// The PNG or JPEG in `bytes`, or nothing when it is neither or is larger than 8192 x 8192.
std::shared_ptr<const Image> DecodeImage(std::string_view bytes);

}  // namespace brindle
