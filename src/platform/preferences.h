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

  // The stored form, shared by every durable store: one JSON object of texts and integers.
  std::string Serialise() const;
  // Takes the values of a stored form; false, keeping nothing, when the text does not parse.
  bool Restore(std::string_view text);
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

#ifdef __EMSCRIPTEN__
// The browser's localStorage under one key, holding the same JSON as FilePreferences, written at
// every change. A value that does not parse is set aside under `key` + ".unreadable" and the
// store starts empty; when the browser refuses to store (full, or storage switched off) a
// warning says so and the game goes on with what it holds in memory.
class BrowserPreferences final : public PreferenceStore {
 public:
  explicit BrowserPreferences(std::string key = "brindle.preferences");
  const std::string& Key() const { return key_; }

 private:
  void Changed() override;

  std::string key_;
  bool warned_ = false;  // the refusal is said once, not at every change
};
#endif

// The user's data directory for the game: $XDG_DATA_HOME/brindle or ~/.local/share/brindle.
std::filesystem::path UserDataDirectory();

}  // namespace brindle
