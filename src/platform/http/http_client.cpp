/*
 * Runs HTTP requests side by side on libcurl's multi interface without blocking the caller. Send
 * configures an easy handle, adds it to the shared multi handle and files its Transfer in a map
 * keyed by that handle. TakeEnded moves the transfers on, takes the ended ones out of the map and
 * pairs each completion with its response, but calls none of them. Curl holds raw pointers into a
 * Transfer, so it must stay at one address until its handle has been removed and cleaned up.
 */
#include "platform/http/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <map>

#include "platform/log.h"

namespace brindle {
namespace {

// Everything one request needs while curl works on it. It lives behind a unique_ptr, so moving the
// owner into or out of the map leaves the addresses given to curl valid.
struct Transfer {
  CURL* easy = nullptr;
  std::string requestBody;  // curl reads it while the transfer runs
  std::string received;
  size_t maxBodyBytes = HttpClient::kMaxBodyBytes;
  bool tooLarge = false;
  HttpClient::Completion done;
  char error[CURL_ERROR_SIZE] = {};

  // This body runs before the members are destroyed, so the request body and error buffer still
  // exist while curl lets go of the handle.
  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
  }
};

// Curl's write callback, which may run several times for one answer. A block that would pass the
// bound is refused whole: with 90 bytes held and a bound of 100, 20 more fail while 10 more still
// fit.
size_t Receive(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  if (transfer.received.size() + bytes > transfer.maxBodyBytes) {
    transfer.tooLarge = true;
    return 0;  // curl ends the transfer with a write error
  }
  transfer.received.append(data, bytes);
  return bytes;
}

// Fractions of a millisecond are cut off: 1.2345 s becomes 1234.
long Milliseconds(float seconds) {
  return static_cast<long>(seconds * 1000.0f);
}

void InitialiseCurlOnce() {
  // A static local is initialised once per process, even with several clients; later calls only
  // look at the stored result.
  static const bool initialised = [] {
    return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  }();
  if (!initialised) LogError("HTTP: libcurl did not initialise");
}

// Must run before the Transfer is destroyed, since it queries the easy handle. It also moves the
// received body out, so it can be used once per transfer.
HttpResponse ResponseOf(Transfer& transfer, CURLcode result) {
  HttpResponse response;
  // CURLE_OK means an answer came through, not that the server was content: a 404 also ends up
  // here, as Finished with status 404.
  if (result == CURLE_OK) {
    response.state = HttpState::Finished;
    curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &response.status);
    response.body = std::move(transfer.received);
    return response;
  }
  if (result == CURLE_OPERATION_TIMEDOUT) {
    curl_off_t connectMicroseconds = 0;
    // Curl reports both kinds of time-out, and a too slow answer, with the same code. A connect
    // time of 0 means no connection was made, which tells them apart.
    curl_easy_getinfo(transfer.easy, CURLINFO_CONNECT_TIME_T, &connectMicroseconds);
    response.state =
        connectMicroseconds > 0 ? HttpState::RequestTimeout : HttpState::ConnectionTimeout;
  } else {
    response.state = HttpState::ConnectionError;
  }
  // An answer is too large either by count, flagged in Receive, or by its announced length,
  // reported by curl. The flag is checked first because curl itself would only speak of a write
  // error.
  const bool tooLarge = transfer.tooLarge || result == CURLE_FILESIZE_EXCEEDED;
  response.error = tooLarge            ? "the answer is larger than the client accepts"
                   : transfer.error[0] ? transfer.error
                                       : curl_easy_strerror(result);
  return response;
}

}  // namespace

struct HttpClient::Transfers {
  CURLM* multi = nullptr;
  std::map<CURL*, std::unique_ptr<Transfer>> running;

  Transfers() : multi(curl_multi_init()) {}
  ~Transfers() {
    // Easy handles have to leave the multi handle before they are cleaned up, and the multi handle
    // goes last. The completions are destroyed without being called.
    for (auto& [easy, transfer] : running) curl_multi_remove_handle(multi, easy);
    running.clear();
    if (multi) curl_multi_cleanup(multi);
  }
};

HttpClient::HttpClient(Scene& /*scene*/) {
  // Global initialisation has to come before Transfers, whose constructor already creates a multi
  // handle.
  InitialiseCurlOnce();
  transfers_ = std::make_unique<Transfers>();
}

// Defined here because Transfers is a complete type only in this file, and the unique_ptr needs
// that to delete it.
HttpClient::~HttpClient() = default;

size_t HttpClient::InFlight() const {
  return transfers_->running.size();
}

void HttpClient::Send(HttpRequest request, Completion done, const HttpBounds& bounds) {
  auto transfer = std::make_unique<Transfer>();
  transfer->easy = curl_easy_init();
  transfer->done = std::move(done);
  // The raw handle is kept for use as the map key once the Transfer has been moved away.
  CURL* easy = transfer->easy;
  if (easy == nullptr || transfers_->multi == nullptr) {
    // Reported like any other failed transfer, on the next Advance, so callers see one path.
    LogWarning("HTTP: could not start a request");
    failedToStart_.push_back(std::move(transfer->done));
    return;
  }
  // Curl copies the URL, so the request may go away when Send returns.
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  // Only web addresses, also after a redirect: never file:// or other schemes.
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // A request can only tighten the limit: with a client limit of 60 s, 5 gives 5, 90 gives 60 and
  // 0 gives 60.
  const float seconds = bounds.seconds > 0 ? std::min(bounds.seconds, timeouts_.requestSeconds)
                                           : timeouts_.requestSeconds;
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, Milliseconds(timeouts_.connectSeconds));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, Milliseconds(seconds));
  if (bounds.bodyBytes > 0) transfer->maxBodyBytes = std::min(bounds.bodyBytes, kMaxBodyBytes);
  // An announced length over the bound fails before the body; one not announced is counted.
  curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE,
                   static_cast<curl_off_t>(transfer->maxBodyBytes));
  if (bounds.lowSpeedBytesPerSecond > 0 && bounds.lowSpeedSeconds > 0) {
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT,
                     static_cast<long>(bounds.lowSpeedBytesPerSecond));
    // Curl takes whole seconds and reads 0 as no check, so 0.5 is raised to 1 instead of switching
    // the check off.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME,
                     std::max(1L, static_cast<long>(bounds.lowSpeedSeconds)));
  }
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, Receive);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->error);
  if (request.form || request.method == HttpMethod::Post) {
    transfer->requestBody = request.form ? EncodeForm(*request.form) : std::string();
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(transfer->requestBody.size()));
    // Curl does not copy these bytes, which is why the body is stored in the Transfer and not in a
    // local.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, transfer->requestBody.c_str());
    // Form fields make curl POST; a GET keeps its method and still carries the fields.
    if (request.method == HttpMethod::Get) curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "GET");
  }
  if (curl_multi_add_handle(transfers_->multi, easy) != CURLM_OK) {
    LogWarning("HTTP: could not start a request");
    failedToStart_.push_back(std::move(transfer->done));
    return;
  }
  // Filed before the first perform, which can already call Receive. Even a transfer that ends at
  // once stays in the map until TakeEnded, so its completion never runs inside Send.
  transfers_->running.emplace(easy, std::move(transfer));
  int stillRunning = 0;
  curl_multi_perform(transfers_->multi, &stillRunning);  // starts it now, not next frame
}

void HttpClient::TakeEnded(Ended& ended) {
  if (transfers_->multi && !transfers_->running.empty()) {
    int stillRunning = 0;
    curl_multi_perform(transfers_->multi, &stillRunning);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(transfers_->multi, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      // The handle and result are copied out first, because the message is no longer valid once
      // the handle is removed from the multi handle.
      CURL* easy = message->easy_handle;
      const CURLcode result = message->data.result;
      auto found = transfers_->running.find(easy);
      if (found == transfers_->running.end()) continue;
      // Taking ownership keeps the Transfer alive after the erase, until its response is built;
      // its handle is cleaned up at the end of this pass.
      std::unique_ptr<Transfer> transfer = std::move(found->second);
      transfers_->running.erase(found);
      curl_multi_remove_handle(transfers_->multi, easy);
      ended.emplace_back(std::move(transfer->done), ResponseOf(*transfer, result));
    }
  }
}

}  // namespace brindle
