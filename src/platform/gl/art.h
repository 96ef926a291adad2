#pragma once
// The desktop game's own textures, painted by code (platform/canvas.h) on first use. Scene
// textures match the uv layouts of meshes.h; UI sprites are white on transparent, so the
// renderer's colour tints them, and their transparent pixels are white too, so filtering never
// darkens an edge.
//
//   scene   "pitch" (the stand-in until the match's pitch picture arrives), "puk_home",
//           "puk_away", "ball", "wall", "post", "net" (repeats), "shot_indicator", "aim_arrow",
//           "turn_indicator", "particle"
//   UI      "button", "bar", "toggle", "check", "sound_on", "sound_off"

#include <optional>
#include <string_view>

#include "platform/http/image.h"

namespace brindle {

// The texture of that name; nothing (and a warning) for an unknown name.
std::optional<Image> BuildTexture(std::string_view name);

// How many pixels of a sprite's corners the renderer keeps unstretched when it draws the sprite
// larger (nine slices); 0 for a sprite drawn whole and for unknown names.
int SpriteBorder(std::string_view name);

}  // namespace brindle
