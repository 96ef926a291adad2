#pragma once
// The key-value preference store: texts and integers by key, and delete-all.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace brindle {

class PreferenceStore {
 public:
  virtual ~PreferenceStore() = default;

  std::optional<std::string> GetString(std::string_view key) const;
  std::optional<int> GetInt(std::string_view key) const;
  std::string GetString(std::string_view key, std::string_view fallback) const;
  int GetInt(std::string_view key, int fallback) const;
  bool HasKey(std::string_view key) const;

  void SetString(std::string_view key, std::string_view value);
  void SetInt(std::string_view key, int value);
  void DeleteKey(std::string_view key);
  void DeleteAll();

 protected:
  using Value = std::variant<std::string, int>;
  std::map<std::string, Value, std::less<>> values_;

  // Called after every change, so a store can make it durable at once.
  virtual void Changed() {}
};

// Lives only as long as the process: for tests and the headless game.
class MemoryPreferences final : public PreferenceStore {};

// One JSON file, rewritten atomically (temp file, flush, rename) at every change, so a crash
// never leaves half a profile. A file that does not parse is set aside and the store starts empty.
class FilePreferences final : public PreferenceStore {
 public:
  explicit FilePreferences(std::filesystem::path file);
  const std::filesystem::path& File() const { return file_; }

 private:
  void Changed() override;
  void Load();

  std::filesystem::path file_;
};

// The user's data directory for the game: $XDG_DATA_HOME/brindle or ~/.local/share/brindle.
std::filesystem::path UserDataDirectory();

}  // namespace brindle
