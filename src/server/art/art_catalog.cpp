/*
 * Tags finished images by their content and looks them up in lists drawn once, when the catalogue
 * is built.
 */
#include <cinttypes>
#include <cstdio>

#include "server/art/art.h"

namespace brindle::server {

std::string EntityTag(std::string_view bytes) {
  // FNV-1a over the file.
  uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char byte : bytes) hash = (hash ^ byte) * 0x100000001b3ull;
  // Two quotes, 16 zero-padded hex digits and the terminator take 19 bytes.
  char etag[24];
  std::snprintf(etag, sizeof etag, "\"%016" PRIx64 "\"", hash);
  return etag;
}

ImageFile MakeImageFile(std::string png) {
  // Hashed before the move below empties `png`.
  std::string etag = EntityTag(png);
  return {std::move(png), std::move(etag)};
}

ArtCatalog::ArtCatalog(const PitchGeometry& pitch)
    : avatars_(DrawAvatars()), pitches_(DrawPitches(pitch)) {}

// The pointer leads into the catalogue's own vector, so it must not outlive the catalogue; null
// means no such name.
const Avatar* ArtCatalog::AvatarByName(std::string_view name) const {
  for (const Avatar& avatar : avatars_)
    if (avatar.name == name) return &avatar;
  return nullptr;
}

const Avatar* ArtCatalog::AvatarById(int id) const {
  for (const Avatar& avatar : avatars_)
    if (avatar.id == id) return &avatar;
  return nullptr;
}

const Pitch* ArtCatalog::PitchById(int id) const {
  for (const Pitch& pitch : pitches_)
    if (pitch.id == id) return &pitch;
  return nullptr;
}

}  // namespace brindle::server
