// The network half of the web back-end in a page of its own, for tests/web/net_test.js to drive in
// chromium: it sends HTTP requests, runs one Socket.IO client and keeps preferences when the test
// calls the functions below (Module.ccall), and notes every completion, event and warning in a
// journal the test reads. The browser's animation frame advances the clients, as the game's
// frame loop does.
#include <emscripten/emscripten.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/http/http_client.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/scene.h"
#include "platform/socketio/client.h"

namespace brindle {
namespace {

using nlohmann::json;

struct Probe {
  MemoryPreferences scenePrefs;
  Scene scene{scenePrefs};
  std::unique_ptr<HttpClient> http = std::make_unique<HttpClient>(scene);
  SocketIoService sioService{scene};  // polled once a frame, as the game's scene does
  std::unique_ptr<SocketIoClient> sio;
  std::unique_ptr<BrowserPreferences> prefs;
  json journal = json::array();
  int frames = 0;
};

Probe& TheProbe() {
  static Probe probe;
  return probe;
}

void Note(json entry) {
  entry["frame"] = TheProbe().frames;
  TheProbe().journal.push_back(std::move(entry));
}

const char* StateName(HttpState state) {
  switch (state) {
    case HttpState::Finished:
      return "finished";
    case HttpState::ConnectionError:
      return "connection error";
    case HttpState::ConnectionTimeout:
      return "connection timeout";
    case HttpState::RequestTimeout:
      return "request timeout";
  }
  return "?";
}

void Frame() {
  Probe& probe = TheProbe();
  ++probe.frames;
  probe.http->Advance(0.016f);
  probe.sioService.Advance(0.016f);
}

}  // namespace
}  // namespace brindle

using brindle::Note;
using brindle::Probe;
using brindle::TheProbe;
using nlohmann::json;

extern "C" {

// Everything noted since the last call, as a JSON array.
EMSCRIPTEN_KEEPALIVE const char* probe_journal() {
  static std::string text;
  text = TheProbe().journal.dump();
  TheProbe().journal = json::array();
  return text.c_str();
}

// `order`: {"id", "method": "GET"|"POST", "url", "form": [[name, value]...] or absent,
//           "bounds": {"seconds", "bodyBytes", "lowSpeedBytesPerSecond", "lowSpeedSeconds"},
//           "timeouts": {"connectSeconds", "requestSeconds"}}
EMSCRIPTEN_KEEPALIVE void probe_http(const char* orderText) {
  const json order = json::parse(orderText);
  brindle::HttpRequest request;
  request.method =
      order.value("method", "GET") == "POST" ? brindle::HttpMethod::Post : brindle::HttpMethod::Get;
  request.url = order.at("url").get<std::string>();
  if (order.contains("form")) {
    request.form.emplace();
    for (const auto& field : order["form"]) request.form->emplace_back(field[0], field[1]);
  }
  brindle::HttpBounds bounds;
  const json limits = order.value("bounds", json::object());
  bounds.seconds = limits.value("seconds", 0.0f);
  bounds.bodyBytes = limits.value("bodyBytes", size_t{0});
  bounds.lowSpeedBytesPerSecond = limits.value("lowSpeedBytesPerSecond", size_t{0});
  bounds.lowSpeedSeconds = limits.value("lowSpeedSeconds", 0.0f);
  brindle::HttpClient::Timeouts timeouts;
  const json times = order.value("timeouts", json::object());
  timeouts.connectSeconds = times.value("connectSeconds", timeouts.connectSeconds);
  timeouts.requestSeconds = times.value("requestSeconds", timeouts.requestSeconds);
  TheProbe().http->SetTimeouts(timeouts);
  const std::string id = order.at("id").get<std::string>();
  const int sentAt = TheProbe().frames;
  TheProbe().http->Send(
      std::move(request),
      [id, sentAt](const brindle::HttpResponse& response) {
        Note({{"http", id},
              {"state", brindle::StateName(response.state)},
              {"status", response.status},
              {"body", response.body},
              {"error", response.error},
              {"sentAt", sentAt},
              {"inFlight", TheProbe().http->InFlight()}});
      },
      bounds);
}

EMSCRIPTEN_KEEPALIVE int probe_http_in_flight() {
  return static_cast<int>(TheProbe().http->InFlight());
}

// Drops the HTTP client with whatever it still runs, and makes a new one.
EMSCRIPTEN_KEEPALIVE void probe_http_reset() {
  Probe& probe = TheProbe();
  probe.http.reset();
  probe.http = std::make_unique<brindle::HttpClient>(probe.scene);
}

// `optionsText`: {"reconnection", "reconnectionDelay", "reconnectionDelayMax", "timeout",
//                 "events": [names noted besides the built-in ones and the test server's]}.
EMSCRIPTEN_KEEPALIVE void probe_sio_open(const char* url, const char* optionsText) {
  const json given = json::parse(optionsText);
  brindle::SocketIoOptions options;
  options.reconnection = given.value("reconnection", true);
  options.reconnectionDelay = std::chrono::milliseconds(given.value("reconnectionDelay", 1000));
  options.reconnectionDelayMax =
      std::chrono::milliseconds(given.value("reconnectionDelayMax", 5000));
  options.timeout = std::chrono::milliseconds(given.value("timeout", 20000));
  Probe& probe = TheProbe();
  probe.sio = probe.sioService.CreateClient(url, options);
  std::vector<std::string> names = {"connect", "disconnect", "error", "echo",
                                    "seq",     "received",   "many",  "big"};
  for (const auto& name : given.value("events", json::array())) names.push_back(name);
  for (const std::string& name : names) {
    probe.sio->On(name, [name](const brindle::SocketIoEvent& event) {
      if (name == "big") {  // its size is what counts, and the journal need not carry it
        const std::string* text = event.Text();
        Note({{"sio", name}, {"bytes", text ? text->size() : 0}});
        return;
      }
      Note({{"sio", name},
            {"args", event.args},
            {"payload", event.payload},
            {"sid", TheProbe().sio ? TheProbe().sio->Sid() : std::string()},
            {"connected", TheProbe().sio && TheProbe().sio->Connected()},
            {"active", TheProbe().sio && TheProbe().sio->Active()}});
    });
  }
}

// Returns 1 when the event was taken (sent or waiting for the connection).
EMSCRIPTEN_KEEPALIVE int probe_sio_emit(const char* event, const char* text) {
  Probe& probe = TheProbe();
  if (!probe.sio) return 0;
  return text ? probe.sio->Emit(event, text) : probe.sio->Emit(event);
}

// Emits asking for an acknowledgement, which is noted as {"ack": tag, "args": [...]}.
EMSCRIPTEN_KEEPALIVE int probe_sio_emit_ack(const char* event, const char* text, const char* tag) {
  Probe& probe = TheProbe();
  if (!probe.sio) return 0;
  return probe.sio->EmitWithAck(event, text,
                                [tag = std::string(tag)](const std::vector<json>& args) {
                                  Note({{"ack", tag}, {"args", args}});
                                });
}

EMSCRIPTEN_KEEPALIVE void probe_sio_close() {
  if (TheProbe().sio) TheProbe().sio->Close();
}

EMSCRIPTEN_KEEPALIVE const char* probe_sio_state() {
  static std::string text;
  const auto& sio = TheProbe().sio;
  text = json{{"connected", sio && sio->Connected()},
              {"active", sio && sio->Active()},
              {"sid", sio ? sio->Sid() : std::string()},
              {"frames", TheProbe().frames}}
             .dump();
  return text.c_str();
}

// Opens the browser's preference store under `key` (again), as a page load does.
EMSCRIPTEN_KEEPALIVE void probe_prefs_open(const char* key) {
  TheProbe().prefs = std::make_unique<brindle::BrowserPreferences>(key);
}

EMSCRIPTEN_KEEPALIVE void probe_prefs_set(const char* key, const char* text) {
  if (TheProbe().prefs) TheProbe().prefs->SetString(key, text);
}

EMSCRIPTEN_KEEPALIVE void probe_prefs_set_int(const char* key, int value) {
  if (TheProbe().prefs) TheProbe().prefs->SetInt(key, value);
}

EMSCRIPTEN_KEEPALIVE void probe_prefs_delete_all() {
  if (TheProbe().prefs) TheProbe().prefs->DeleteAll();
}

// The store's values as {"texts": {key: value}, "ints": {key: value}} for the keys asked for.
EMSCRIPTEN_KEEPALIVE const char* probe_prefs_read(const char* keysText) {
  static std::string text;
  json answer = {{"texts", json::object()}, {"ints", json::object()}};
  const auto& prefs = TheProbe().prefs;
  for (const auto& key : json::parse(keysText)) {
    const std::string name = key.get<std::string>();
    if (!prefs) break;
    if (auto value = prefs->GetString(name)) answer["texts"][name] = *value;
    if (auto value = prefs->GetInt(name)) answer["ints"][name] = *value;
  }
  text = answer.dump();
  return text.c_str();
}

}  // extern "C"

int main() {
  brindle::SetLogSink([](brindle::LogLevel level, std::string_view line) {
    if (level != brindle::LogLevel::Info) Note({{"log", std::string(line)}});
  });
  TheProbe();
  emscripten_set_main_loop(brindle::Frame, 0, false);
  EM_ASM({
    if (Module.probeReady) Module.probeReady();
  });
  return 0;
}
