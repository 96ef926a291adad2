#pragma once
// The privacy page the game's start screen opens in the browser.

#include <string_view>

namespace brindle::server {

std::string_view PrivacyPage();

}  // namespace brindle::server
