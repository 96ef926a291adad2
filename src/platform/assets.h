#pragma once
// Where the game's data files live: $BRINDLE_ASSETS, else $BRINDLE_ROOT/assets, else the
// installed data beside the executable (../share/brindle/assets), else the assets/ folder found
// walking up from the executable, else ./assets, else the source tree's assets/ the program was
// built from; the first of these that holds scene.json, and ./assets when none does.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brindle {

std::filesystem::path AssetsDirectory();
std::filesystem::path AssetPath(std::string_view name);
// The whole file as text; nothing (and a warning) when it cannot be read.
std::optional<std::string> ReadTextFile(const std::filesystem::path& path);

}  // namespace brindle
