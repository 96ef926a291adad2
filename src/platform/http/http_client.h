#pragma once
// The platform's HTTP client: GET and POST with URL-encoded form fields, run in parallel by
// libcurl's multi interface natively and by the browser through emscripten's fetch on the web,
// and pumped from the frame loop, so every completion runs on the main thread during
// Scene::Frame, in the frame services slot. One per scene:
//   scene.Service<HttpClient>().Send(request, [](const HttpResponse& response) { ... });

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/scene.h"

namespace brindle {

enum class HttpMethod { Get, Post };

// How a request ended. Only Finished carries a response, whatever its status code.
enum class HttpState {
  Finished,
  ConnectionError,    // refused, unreachable, name not found, closed before or during the answer
  ConnectionTimeout,  // no connection within the connect time-out
  RequestTimeout,     // connected, but the whole answer did not arrive within the request time-out
};

using HttpForm = std::vector<std::pair<std::string, std::string>>;

// Bounds of one request, tighter than the client's own; a zero leaves the client's.
struct HttpBounds {
  float seconds = 0;     // the whole request, connection included
  size_t bodyBytes = 0;  // a longer answer fails, counted as it arrives
  // An answer arriving slower than this many bytes a second for `lowSpeedSeconds` in a row
  // fails: a server that dribbles is given up long before the whole time is over.
  size_t lowSpeedBytesPerSecond = 0;
  float lowSpeedSeconds = 0;
};

struct HttpRequest {
  HttpMethod method = HttpMethod::Get;
  std::string url;
  // Sent URL-encoded as the body (also with GET, which the web API accepts). A POST without a
  // form sends an empty body.
  // In a browser, which sends no body with a GET, a GET's fields go in the query instead.
  std::optional<HttpForm> form;
};

struct HttpResponse {
  HttpState state = HttpState::ConnectionError;
  long status = 0;    // the HTTP status code of a finished request
  std::string body;   // empty unless finished
  std::string error;  // what went wrong, for a warning line (never holds the request body)
};

class HttpClient final : public FrameService {
 public:
  struct Timeouts {
    float connectSeconds = 10.0f;
    float requestSeconds = 60.0f;  // the whole request, connection included
  };
  // No answer the game asks for comes near this; a server that sends more is cut off.
  static constexpr size_t kMaxBodyBytes = 32u << 20;
  using Completion = std::function<void(const HttpResponse&)>;

  explicit HttpClient(Scene& scene);
  ~HttpClient() override;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Starts the request at once; `done` (which may be empty) is called exactly once, from a later
  // Advance. Requests still running when the client is destroyed are dropped uncalled.
  void Send(HttpRequest request, Completion done, const HttpBounds& bounds = {});

  // Applies to requests sent from now on.
  void SetTimeouts(Timeouts timeouts) { timeouts_ = timeouts; }

  size_t InFlight() const;

  // Moves the transfers on and calls the completions of those that ended.
  void Advance(float deltaTime) override;

 private:
  using Ended = std::vector<std::pair<Completion, HttpResponse>>;
  // The back-end's part of Advance: moves its transfers on and hands over those that ended.
  void TakeEnded(Ended& ended);

  struct Transfers;
  std::unique_ptr<Transfers> transfers_;
  std::vector<Completion> failedToStart_;
  Timeouts timeouts_;
};

// The URL-encoded form body: "a=1&b=x%20y".
std::string EncodeForm(const HttpForm& form);

}  // namespace brindle
