#include "platform/web/web_page.h"

#include <emscripten.h>

#include <algorithm>
#include <string>

#include "platform/audio.h"
#include "platform/device.h"
#include "platform/log.h"
#include "platform/scene.h"
#include "platform/web/web_audio_output.h"

namespace brindle {
namespace {

// The Screen Wake Lock: asked for while the game wants the screen on and the page shows. The
// browser lets it go when the page is hidden (the phone locked, another app), so it is asked
// for again once the page shows again.
EM_JS(void, brindle_keep_awake, (int wanted), {
  var lock = Module.brindleWakeLock || (Module.brindleWakeLock = {held : null, asking : false});
  if (!wanted) {
    if (lock.held) lock.held.release();
    lock.held = null;
    return;
  }
  if (lock.held || lock.asking || !navigator.wakeLock || document.visibilityState != "visible")
    return;
  lock.asking = true;
  navigator.wakeLock.request("screen")
      .then(function(held) {
        lock.held = held;
        lock.asking = false;
        held.addEventListener(
            "release", function() {
              if (lock.held == held) lock.held = null;
            });
      })
      .catch(function() { lock.asking = false; });
});

// A new tab for `address`; 0 when the browser refused to open one (a pop-up blocker).
EM_JS(int, brindle_open_tab, (const char* address), {
  var opened = window.open(UTF8ToString(address), "_blank");
  if (!opened) return 0;
  opened.opener = null;
  return 1;
});

// `text` over the canvas, in the page's notice (the one that said "Loading").
EM_JS(void, brindle_show_notice, (const char* text), {
  var notice = document.getElementById("status");
  if (!notice) {
    notice = document.createElement("div");
    notice.id = "status";
    document.body.appendChild(notice);
  }
  notice.textContent = UTF8ToString(text);
});

// The page's timeline gets a mark at the first drawn frame: the launch benchmark reads it.
EM_JS(void, brindle_mark_first_frame, (), { performance.mark("brindle-first-frame"); });

}  // namespace

void WebPage::ShowNotice(const std::string& text) {
  brindle_show_notice(text.c_str());
}

std::unique_ptr<WebPage> WebPage::Open(Scene& scene) {
  std::unique_ptr<PageCanvas> canvas = PageCanvas::Open();
  if (!canvas) return nullptr;
  std::unique_ptr<Renderer> renderer = Renderer::Create();
  if (!renderer) return nullptr;
  WebAudioOutput* sound = nullptr;
  if (auto output = WebAudioOutput::Open()) {
    output->Prepare(scene.Service<Audio>().Clips());
    sound = output.get();
    scene.Service<Audio>().SetOutput(std::move(output));
  }
  auto page = std::make_unique<WebPage>(scene, std::move(canvas), std::move(renderer));
  page->sound_ = sound;
  return page;
}

WebPage::WebPage(Scene& scene, std::unique_ptr<PageCanvas> canvas,
                 std::unique_ptr<Renderer> renderer)
    : scene_(scene),
      canvas_(std::move(canvas)),
      renderer_(std::move(renderer)),
      input_(scene, *canvas_) {
  input_.BeginFrame();
}

WebPage::~WebPage() {
  brindle_keep_awake(0);
  renderer_.reset();
  scene_.Service<Audio>().SetOutput(nullptr);
}

void WebPage::Run() {
  // 0: at the browser's own frame rate, which follows the display; never a blocking loop.
  emscripten_set_main_loop_arg(&WebPage::Tick, this, 0, false);
}

void WebPage::Tick(void* self) {
  auto& page = *static_cast<WebPage*>(self);
  const double now = emscripten_get_now();
  // A page that was hidden gets no frames; the game then goes on from where it was, one long
  // frame at most, as the desktop's does after a stall.
  const float deltaTime = page.lastTick_ > 0
                              ? std::min(float((now - page.lastTick_) / 1000), Scene::kMaxDeltaTime)
                              : 1.0f / Scene::kTargetFrameRate;
  page.lastTick_ = now;
  page.Frame(deltaTime);
}

void WebPage::Frame(float deltaTime) {
  if (stopped_) return;
  const double start = emscripten_get_now();
  const glm::ivec2 size = canvas_->Fit();
  input_.BeginFrame();
  scene_.Frame(deltaTime);
  if (sound_) sound_->Update();
  ServeDevice();
  if (stopped_) return;
  renderer_->Draw(scene_, size);
  if (++framesDrawn_ == 1) brindle_mark_first_frame();
  frameSeconds_ = (emscripten_get_now() - start) / 1000;
}

void WebPage::ServeDevice() {
  Device& device = scene_.Service<Device>();
  const std::vector<std::string>& urls = device.OpenedUrls();
  for (; urlsOpened_ < urls.size(); ++urlsOpened_) {
    const std::string& address = urls[urlsOpened_];
    // Only web pages: anything else (javascript:, data:) would run in or over our page.
    if (!address.starts_with("https://") && !address.starts_with("http://")) {
      LogWarning("page: not opening a non-web address");
      continue;
    }
    if (!brindle_open_tab(address.c_str())) {
      LogWarning("page: the browser did not open " + address);
      device.ReportNotOpened(address);
    }
  }
  brindle_keep_awake(device.ScreenKeptOn() && !device.QuitRequested());
  if (device.QuitRequested()) {
    // A page cannot close its own tab: it says so over the last picture.
    stopped_ = true;
    ShowNotice("The game has ended. Reload the page to play again.");
    emscripten_cancel_main_loop();
    if (sound_) scene_.Service<Audio>().SetOutput(nullptr);
    sound_ = nullptr;
  }
}

}  // namespace brindle
