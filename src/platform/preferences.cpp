/*
 * Keeps texts and integers in a map and mirrors them to disk as one JSON object. Lookups read only
 * the map; a set or delete edits it and then calls the virtual Changed, where FilePreferences
 * rewrites the whole file. Loading happens once, in the constructor, and fills the map through
 * Restore without calling Changed.
 */
#include "platform/preferences.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/log.h"

namespace brindle {

// A key of the other type counts as missing: after SetInt("a", 5), HasKey("a") is true, yet this
// gives nullopt and the overload below gives its fallback.
std::optional<std::string> PreferenceStore::GetString(std::string_view key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  if (const auto* text = std::get_if<std::string>(&it->second)) return *text;
  return std::nullopt;
}

std::optional<int> PreferenceStore::GetInt(std::string_view key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  if (const auto* number = std::get_if<int>(&it->second)) return *number;
  return std::nullopt;
}

std::string PreferenceStore::GetString(std::string_view key, std::string_view fallback) const {
  return GetString(key).value_or(std::string(fallback));
}

int PreferenceStore::GetInt(std::string_view key, int fallback) const {
  return GetInt(key).value_or(fallback);
}

bool PreferenceStore::HasKey(std::string_view key) const {
  return values_.contains(key);
}

void PreferenceStore::SetString(std::string_view key, std::string_view value) {
  values_.insert_or_assign(std::string(key), Value(std::string(value)));
  Changed();
}

void PreferenceStore::SetInt(std::string_view key, int value) {
  values_.insert_or_assign(std::string(key), Value(value));
  Changed();
}

void PreferenceStore::DeleteKey(std::string_view key) {
  auto it = values_.find(key);
  // Returning before Changed spares a file rewrite when there was nothing to delete.
  if (it == values_.end()) return;
  values_.erase(it);
  Changed();
}

void PreferenceStore::DeleteAll() {
  values_.clear();
  Changed();
}

std::string PreferenceStore::Serialise() const {
  nlohmann::json document = nlohmann::json::object();
  for (const auto& entry : values_) {
    std::visit([&](const auto& v) { document[entry.first] = v; }, entry.second);
  }
  return document.dump(2);
}

bool PreferenceStore::Restore(std::string_view text) {
  // With exceptions off, bad text gives a discarded value, which fails the object check just as a
  // valid array does.
  nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  if (!document.is_object()) return false;
  // Values of other types, such as 1.5 or true, are skipped, so the next save drops them from the
  // file.
  for (const auto& [key, value] : document.items()) {
    if (value.is_string()) {
      values_.emplace(key, value.get<std::string>());
    } else if (value.is_number_integer()) {
      values_.emplace(key, value.get<int>());
    }
  }
  return true;
}

FilePreferences::FilePreferences(std::filesystem::path file) : file_(std::move(file)) {
  Load();
}

void FilePreferences::Load() {
  std::ifstream in(file_);
  if (!in) return;
  std::stringstream text;
  text << in.rdbuf();
  if (!Restore(text.str())) {
    std::error_code ignored;
    std::filesystem::rename(file_, file_.string() + ".unreadable", ignored);
    LogWarning("preferences: stored file does not parse; starting with empty preferences");
  }
}

void FilePreferences::Changed() {
  const std::string text = Serialise();

  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  // Beside the target, so the rename stays within one filesystem and replaces the old file in one
  // step.
  const std::string temp = file_.string() + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    LogWarning("preferences: cannot write " + temp);
    return;
  }
  // A short write counts as a failure too.
  bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  written = ::fsync(fd) == 0 && written;
  ::close(fd);
  // On failure the old file stays and the map keeps the new values, so the next change tries to
  // save them all again.
  if (!written || std::rename(temp.c_str(), file_.c_str()) != 0) {
    ::unlink(temp.c_str());
    LogWarning("preferences: cannot save " + file_.string());
  }
}

std::filesystem::path UserDataDirectory() {
  // A variable set to an empty text counts as unset.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
    return std::filesystem::path(xdg) / "brindle";
  }
  if (const char* home = std::getenv("HOME"); home && *home) {
    return std::filesystem::path(home) / ".local" / "share" / "brindle";
  }
  return std::filesystem::current_path() / ".brindle";
}

}  // namespace brindle
