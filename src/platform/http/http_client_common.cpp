// What both HTTP back-ends share: the form encoding they send, and the frame's completions.
#include <string_view>

#include "platform/http/http_client.h"

namespace brindle {

std::string EncodeForm(const HttpForm& form) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string body;
  auto encode = [&body](std::string_view text) {
    for (const char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                              (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                              byte == '_' || byte == '~';
      if (unreserved) {
        body.push_back(c);
      } else {
        body.push_back('%');
        body.push_back(kHex[byte >> 4]);
        body.push_back(kHex[byte & 15]);
      }
    }
  };
  for (const auto& [name, value] : form) {
    if (!body.empty()) body.push_back('&');
    encode(name);
    body.push_back('=');
    encode(value);
  }
  return body;
}

void HttpClient::Advance(float /*deltaTime*/) {
  Ended ended;
  for (Completion& done : failedToStart_) {
    HttpResponse response;
    response.error = "the request could not be started";
    ended.emplace_back(std::move(done), std::move(response));
  }
  failedToStart_.clear();
  TakeEnded(ended);
  // Completions run after the bookkeeping, so one that sends the next request (a start-up chain
  // does) finds the client in a consistent state.
  for (auto& [done, response] : ended) {
    if (done) done(response);
  }
}

}  // namespace brindle
