// BrowserPreferences: the preference store in the page's localStorage (web build only).
#include <emscripten/emscripten.h>

#include <cstdlib>
#include <memory>

#include "platform/log.h"
#include "platform/preferences.h"

namespace brindle {
namespace {

// clang-format off: the bodies are JavaScript, which it would take apart as C++. They are
// stringified by the preprocessor, which splits "===", so they use "==".
// The stored text, or null when there is none or storage cannot be read; freed by the caller.
EM_JS(char*, brindle_storage_get, (const char* key), {
  try {
    var text = window.localStorage.getItem(UTF8ToString(key));
    if (text == null) return 0;
    var bytes = lengthBytesUTF8(text) + 1;
    var copy = _malloc(bytes);
    stringToUTF8(text, copy, bytes);
    return copy;
  } catch (e) {
    return 0;
  }
});

// 1 when stored; 0 when the browser refused (quota, storage switched off).
EM_JS(int, brindle_storage_set, (const char* key, const char* text), {
  try {
    window.localStorage.setItem(UTF8ToString(key), UTF8ToString(text));
    return 1;
  } catch (e) {
    return 0;
  }
});
// clang-format on

std::optional<std::string> StoredText(const std::string& key) {
  std::unique_ptr<char, decltype(&std::free)> text(brindle_storage_get(key.c_str()), &std::free);
  if (!text) return std::nullopt;
  return std::string(text.get());
}

}  // namespace

BrowserPreferences::BrowserPreferences(std::string key) : key_(std::move(key)) {
  const std::optional<std::string> text = StoredText(key_);
  if (!text || Restore(*text)) return;
  brindle_storage_set((key_ + ".unreadable").c_str(), text->c_str());
  brindle_storage_set(key_.c_str(), "{}");
  LogWarning("preferences: the stored value does not parse; starting with empty preferences");
}

void BrowserPreferences::Changed() {
  if (brindle_storage_set(key_.c_str(), Serialise().c_str())) {
    warned_ = false;
    return;
  }
  if (!warned_) {
    LogWarning(
        "preferences: the browser refused to store them; they last only until the page "
        "closes");
  }
  warned_ = true;
}

}  // namespace brindle
