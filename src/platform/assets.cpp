#include "platform/assets.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/log.h"

namespace brindle {

namespace {

bool HoldsScene(const std::filesystem::path& dir) {
  std::error_code ec;
  return std::filesystem::is_regular_file(dir / "scene.json", ec);
}

}  // namespace

std::filesystem::path AssetsDirectory() {
  namespace fs = std::filesystem;
  if (const char* dir = std::getenv("BRINDLE_ASSETS"); dir && *dir) return dir;
  if (const char* root = std::getenv("BRINDLE_ROOT"); root && *root)
    return fs::path(root) / "assets";
  std::error_code ec;
  if (const fs::path program = fs::read_symlink("/proc/self/exe", ec).parent_path(); !ec) {
    // Installed by cmake --install: PREFIX/bin/<program> beside PREFIX/share/brindle/assets.
    if (fs::path installed = program.parent_path() / "share" / "brindle" / "assets";
        HoldsScene(installed))
      return installed;
    // A build folder inside the source tree.
    for (fs::path dir = program; !dir.empty(); dir = dir.parent_path()) {
      if (HoldsScene(dir / "assets")) return dir / "assets";
      if (dir == dir.root_path()) break;
    }
  }
  fs::path here = fs::current_path(ec) / "assets";
  if (HoldsScene(here)) return here;
#ifdef BRINDLE_SOURCE_ASSETS
  // A build folder anywhere else: the source tree it was built from, while that is still there.
  if (HoldsScene(BRINDLE_SOURCE_ASSETS)) return BRINDLE_SOURCE_ASSETS;
#endif
  return here;
}

std::filesystem::path AssetPath(std::string_view name) {
  return AssetsDirectory() / name;
}

std::optional<std::string> ReadTextFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    LogWarning("cannot read " + path.string());
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace brindle
