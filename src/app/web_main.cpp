// brindle in the browser: the game client built for WebAssembly, on the page that brindle-server
// serves at /play/. The page's own address names the server: the web API answers on the same
// origin, so a phone that opened the page needs nothing else set.

#include <emscripten.h>

#include <memory>
#include <optional>
#include <string>

#include "app/web_layout.h"
#include "net/network_config.h"
#include "net/network_manager.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/scene.h"
#include "platform/web/web_page.h"
#include "scene/device_scene.h"
#include "sim/scene_data.h"

namespace {

// The page's origin ("http://192.168.1.20:7000") or its host with the port, as UTF-8 in `out`;
// an address longer than `size` - 1 bytes is cut, and then names no web API.
EM_JS(void, brindle_page_address, (int origin, char* out, int size),
      { stringToUTF8(origin ? location.origin : location.host, out, size); });

std::string PageAddress(bool origin) {
  char text[512] = {};
  brindle_page_address(origin, text, sizeof text);
  return text;
}

// Everything the game needs for as long as the page lives; main returns at once and the
// browser's animation frames drive the game from then on.
struct Client {
  brindle::BrowserPreferences prefs;  // the profile and settings, kept in localStorage
  std::optional<brindle::SceneData> data;
  std::unique_ptr<brindle::Scene> scene;
  std::unique_ptr<brindle::WebPage> page;
};
Client* client = nullptr;

}  // namespace

// The page's tests read what is shown through this, never change it.
extern "C" EMSCRIPTEN_KEEPALIVE const char* brindle_layout() {
  static std::string json;
  if (!client || !client->page) return "";
  json = brindle::LayoutJson(*client->scene, *client->data, glm::vec2(client->page->ScreenSize()));
  return json.c_str();
}

extern "C" EMSCRIPTEN_KEEPALIVE long brindle_frames_drawn() {
  return client && client->page ? client->page->FramesDrawn() : 0;
}

extern "C" EMSCRIPTEN_KEEPALIVE double brindle_last_frame_ms() {
  return client && client->page ? client->page->LastFrameSeconds() * 1000 : 0;
}

int main() {
  using namespace brindle;
  static Client state;
  client = &state;
  const std::string origin = PageAddress(true);
  const std::string host = PageAddress(false);
  if (!NetworkConfig::SetApiHostName(host) ||
      !NetworkConfig::SetLocalHostAddress(origin + std::string(NetworkConfig::kApiPath))) {
    LogError("brindle: the page's address " + origin + " names no web API");
  }
  state.data = LoadSceneData();
  if (!state.data) {
    LogError("brindle: the scene data cannot be read from the module's files");
    WebPage::ShowNotice("The game's files are damaged. Reload the page.");
    return 1;
  }
  state.scene = std::make_unique<Scene>(state.prefs, 1);
  BuildDeviceScene(*state.scene, *state.data);
  // The API is on the page's own origin, over the page's own scheme.
  if (NetworkManager* network = state.scene->Main<NetworkManager>()) network->SetUseLocalHost(true);
  state.page = WebPage::Open(*state.scene);
  if (!state.page) {
    LogError("brindle: this browser cannot draw the game (no WebGL2)");
    WebPage::ShowNotice("This browser cannot draw the game: it has no WebGL2.");
    return 1;
  }
  state.page->Run();
  return 0;
}
