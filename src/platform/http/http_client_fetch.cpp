// The web back-end of HttpClient: the browser's XMLHttpRequest through emscripten's fetch. The
// browser reports between frames; its reports are kept on the request and the completions run
// from Advance, as libcurl's do natively. The time-outs and the low-speed bound are checked in
// Advance on real time, since the browser's own time-out cannot tell a slow answer from none.
#include <emscripten/emscripten.h>
#include <emscripten/fetch.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>

#include "platform/http/http_client.h"
#include "platform/log.h"

namespace brindle {
namespace {

using Clock = std::chrono::steady_clock;

// emscripten_fetch_close forgets the browser's request but does not stop it (3.1.6), and the
// request's handlers would go on writing into the freed fetch; aborting first ends it for good.
// The abort reports the request as done (readyState 4), so the close calls no handler after it.
EM_JS(void, brindle_abort_fetch, (unsigned id), {
  var request = Fetch.xhrs[id - 1];
  if (request) request.abort();
});

constexpr unsigned short kHeadersReceived = 2;  // XMLHttpRequest.HEADERS_RECEIVED

Clock::duration Seconds(float seconds) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<float>(seconds));
}

struct Transfer {
  emscripten_fetch_t* fetch = nullptr;
  HttpClient::Completion done;
  std::string requestBody;  // the browser copies it when the request starts; kept for clarity
  size_t maxBodyBytes = HttpClient::kMaxBodyBytes;
  Clock::time_point connectBy;  // no answer's headers by then: a connection time-out
  Clock::time_point finishBy;   // the whole request
  size_t lowSpeedBytes = 0;     // bytes a low-speed window must bring, 0 without the bound
  Clock::duration lowSpeedWindow{};
  Clock::time_point windowStart;
  size_t windowStartBytes = 0;
  size_t received = 0;  // body bytes so far, as the browser counts them
  bool headers = false;
  std::optional<HttpResponse> result;  // set once, by the browser's report or a bound

  void End(HttpState state, std::string error) {
    if (result) return;
    HttpResponse response;
    response.state = state;
    response.error = std::move(error);
    result = std::move(response);
  }
  // Stops the browser's request; its report, if any comes, finds the result already set.
  void Abort(HttpState state, std::string error) {
    End(state, std::move(error));
    if (fetch) brindle_abort_fetch(fetch->id);
  }
  void Close() {
    if (!fetch) return;
    if (fetch->readyState != 4) brindle_abort_fetch(fetch->id);
    emscripten_fetch_close(fetch);
    fetch = nullptr;
  }
};

Transfer& TransferOf(emscripten_fetch_t* fetch) {
  return *static_cast<Transfer*>(fetch->userData);
}

void OnDone(emscripten_fetch_t* fetch) {
  Transfer& transfer = TransferOf(fetch);
  if (transfer.result) return;
  // Status 0: no answer at all (refused, unreachable, cut off, or not allowed by the browser).
  if (fetch->status == 0) {
    return transfer.End(HttpState::ConnectionError,
                        "the browser reached no answer from the server");
  }
  if (fetch->numBytes > transfer.maxBodyBytes) {
    return transfer.End(HttpState::ConnectionError, "the answer is larger than the client accepts");
  }
  HttpResponse response;
  response.state = HttpState::Finished;
  response.status = fetch->status;
  if (fetch->data && fetch->numBytes > 0) {
    response.body.assign(fetch->data, static_cast<size_t>(fetch->numBytes));
  }
  transfer.result = std::move(response);
}

void OnProgress(emscripten_fetch_t* fetch) {
  Transfer& transfer = TransferOf(fetch);
  if (transfer.result) return;
  transfer.headers = transfer.headers || fetch->readyState >= kHeadersReceived;
  // Without streaming, the offset is the count of body bytes arrived so far; the total is the
  // announced length (0 when none), which fails before the body as it does natively.
  transfer.received = static_cast<size_t>(fetch->dataOffset);
  if (transfer.received > transfer.maxBodyBytes || fetch->totalBytes > transfer.maxBodyBytes) {
    transfer.Abort(HttpState::ConnectionError, "the answer is larger than the client accepts");
  }
}

void OnReadyStateChange(emscripten_fetch_t* fetch) {
  Transfer& transfer = TransferOf(fetch);
  transfer.headers = transfer.headers || fetch->readyState >= kHeadersReceived;
}

// Ends the transfer when a bound is over at `now`.
void CheckBounds(Transfer& transfer, Clock::time_point now) {
  if (transfer.result) return;
  if (!transfer.headers && now >= transfer.connectBy) {
    return transfer.Abort(HttpState::ConnectionTimeout, "no answer within the connect time-out");
  }
  if (now >= transfer.finishBy) {
    return transfer.Abort(
        transfer.headers ? HttpState::RequestTimeout : HttpState::ConnectionTimeout,
        "the whole answer did not arrive in time");
  }
  if (transfer.lowSpeedBytes > 0 && now - transfer.windowStart >= transfer.lowSpeedWindow) {
    if (transfer.received - transfer.windowStartBytes < transfer.lowSpeedBytes) {
      return transfer.Abort(HttpState::RequestTimeout, "the answer arrives too slowly");
    }
    transfer.windowStart = now;
    transfer.windowStartBytes = transfer.received;
  }
}

}  // namespace

struct HttpClient::Transfers {
  std::vector<std::unique_ptr<Transfer>> running;

  ~Transfers() {
    for (auto& transfer : running) {
      transfer->done = nullptr;
      transfer->Close();
    }
  }
};

HttpClient::HttpClient(Scene& /*scene*/) : transfers_(std::make_unique<Transfers>()) {}

HttpClient::~HttpClient() = default;

size_t HttpClient::InFlight() const {
  return transfers_->running.size();
}

void HttpClient::Send(HttpRequest request, Completion done, const HttpBounds& bounds) {
  auto transfer = std::make_unique<Transfer>();
  transfer->done = std::move(done);
  const Clock::time_point now = Clock::now();
  const float seconds = bounds.seconds > 0 ? std::min(bounds.seconds, timeouts_.requestSeconds)
                                           : timeouts_.requestSeconds;
  transfer->finishBy = now + Seconds(seconds);
  transfer->connectBy = now + Seconds(timeouts_.connectSeconds);
  if (bounds.bodyBytes > 0) transfer->maxBodyBytes = std::min(bounds.bodyBytes, kMaxBodyBytes);
  if (bounds.lowSpeedBytesPerSecond > 0 && bounds.lowSpeedSeconds > 0) {
    const float window = std::max(1.0f, bounds.lowSpeedSeconds);
    transfer->lowSpeedWindow = Seconds(window);
    transfer->lowSpeedBytes =
        static_cast<size_t>(static_cast<float>(bounds.lowSpeedBytesPerSecond) * window);
    transfer->windowStart = now;
  }

  emscripten_fetch_attr_t attributes;
  emscripten_fetch_attr_init(&attributes);
  const bool post = request.method == HttpMethod::Post;
  std::strcpy(attributes.requestMethod, post ? "POST" : "GET");
  attributes.attributes = EMSCRIPTEN_FETCH_LOAD_TO_MEMORY;
  attributes.onsuccess = OnDone;
  attributes.onerror = OnDone;
  attributes.onprogress = OnProgress;
  attributes.onreadystatechange = OnReadyStateChange;
  attributes.userData = transfer.get();
  std::string url = std::move(request.url);
  // The form's type is one a page may send anywhere without asking the server first.
  static const char* const kFormHeaders[] = {"Content-Type", "application/x-www-form-urlencoded",
                                             nullptr};
  if (request.form && !post) {
    // A browser sends no body with a GET, so its fields go in the query, where the web API
    // reads them as it reads the body's.
    const std::string fields = EncodeForm(*request.form);
    if (!fields.empty()) url += (url.find('?') == std::string::npos ? '?' : '&') + fields;
  } else if (post) {
    transfer->requestBody = request.form ? EncodeForm(*request.form) : std::string();
    attributes.requestHeaders = kFormHeaders;
    attributes.requestData = transfer->requestBody.data();
    attributes.requestDataSize = transfer->requestBody.size();
  }

  Transfer* started = transfer.get();
  transfers_->running.push_back(std::move(transfer));
  // The browser may report a failure at once, from inside this call; it is kept like any other.
  started->fetch = emscripten_fetch(&attributes, url.c_str());
  if (started->fetch == nullptr) {
    LogWarning("HTTP: could not start a request");
    started->End(HttpState::ConnectionError, "the request could not be started");
  }
}

void HttpClient::TakeEnded(Ended& ended) {
  const Clock::time_point now = Clock::now();
  auto& running = transfers_->running;
  for (auto& transfer : running) CheckBounds(*transfer, now);
  for (auto it = running.begin(); it != running.end();) {
    if (!(*it)->result) {
      ++it;
      continue;
    }
    std::unique_ptr<Transfer> transfer = std::move(*it);
    it = running.erase(it);
    transfer->Close();
    ended.emplace_back(std::move(transfer->done), std::move(*transfer->result));
  }
}

}  // namespace brindle
