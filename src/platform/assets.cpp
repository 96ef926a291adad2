#include "platform/assets.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/log.h"

namespace brindle {

std::filesystem::path AssetsDirectory() {
  namespace fs = std::filesystem;
  if (const char* dir = std::getenv("BRINDLE_ASSETS"); dir && *dir) return dir;
  if (const char* root = std::getenv("BRINDLE_ROOT"); root && *root)
    return fs::path(root) / "assets";
  std::error_code ec;
  for (fs::path dir = fs::read_symlink("/proc/self/exe", ec).parent_path(); !ec && !dir.empty();
       dir = dir.parent_path()) {
    if (fs::exists(dir / "assets" / "scene.json")) return dir / "assets";
    if (dir == dir.root_path()) break;
  }
  return fs::current_path() / "assets";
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
