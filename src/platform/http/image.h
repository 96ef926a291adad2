#pragma once
// A decoded image, as the HTTP client hands out downloaded avatar and pitch pictures. Images are
// shared read-only by everyone who received them.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace brindle {

struct Image {
  int width = 0;              // pixels
  int height = 0;             // pixels
  std::vector<uint8_t> rgba;  // 4 bytes per pixel, rows top to bottom
};

// The largest picture decoded: no avatar or pitch comes near it (the servers' are at most about
// a thousand pixels a side), and it keeps a decoded picture within 16 MiB.
inline constexpr int kMaxImageSide = 4096;                        // pixels, either way
inline constexpr int64_t kMaxImagePixels = int64_t{2048} * 2048;  // width x height

// The PNG or JPEG in `bytes`, or nothing when it is neither or is larger than the bounds above.
// The size is read from the header first, so a picture beyond the bounds is refused without
// being decoded. `why`, when given, gets the reason for nothing.
std::shared_ptr<const Image> DecodeImage(std::string_view bytes, std::string* why = nullptr);

}  // namespace brindle
