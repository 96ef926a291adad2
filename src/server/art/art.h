#pragma once
// The images the server hands out, all drawn by this program at start-up: the avatars the
// players choose from and the pitches a match is played on. Each is kept as a finished PNG
// file with its entity tag, so serving one is a lookup.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brindle::server {

struct ImageFile {
  std::string png;   // the whole file
  std::string etag;  // quoted, from a hash of the file: changes whenever the picture does
};

struct Avatar {
  int id = 0;        // what the profile stores and players carry as `avatar_id`
  std::string name;  // the image's name in its address, e.g. "ember.png"
  ImageFile image;
};

struct Pitch {
  int id = 0;  // `field_id`; the image is served as "<id>.png"
  ImageFile image;
};

// The playing area the pitch pictures cover, in world units (x across, y along).
struct PitchGeometry {
  float halfWidth = 0;
  float halfLength = 0;
  float goalHalfWidth = 0;  // half the goal mouth; the boxes in front of it scale with it
};

class ArtCatalog {
 public:
  explicit ArtCatalog(const PitchGeometry& pitch);

  const std::vector<Avatar>& Avatars() const { return avatars_; }
  const std::vector<Pitch>& Pitches() const { return pitches_; }
  const Avatar* AvatarByName(std::string_view name) const;
  const Avatar* AvatarById(int id) const;
  const Pitch* PitchById(int id) const;

 private:
  std::vector<Avatar> avatars_;
  std::vector<Pitch> pitches_;
};

// The drawings, also for tests that look at the pixels.
std::vector<Avatar> DrawAvatars();
std::vector<Pitch> DrawPitches(const PitchGeometry& pitch);
ImageFile MakeImageFile(std::string png);
// A strong entity tag for a file's bytes, quoted: a validator for caches, not a security measure.
std::string EntityTag(std::string_view bytes);

}  // namespace brindle::server
