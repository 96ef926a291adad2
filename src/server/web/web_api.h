#pragma once
// The web API: one function from a parsed HTTP request to its response, so the same code serves
// every connection and thread. Routes, all under "/brindleapi/":
//   GET  getconfig        the configuration record with the advertised addresses
//   POST authenticate     form field "token" optional; answers the user with a fresh token
//   GET  getAvatars       the avatar list
//   GET|POST setavatar    fields "token" and "avatar_id", in the body (also with GET, as the
//                         game sends it) or the query
//   GET  avatars/NAME     an avatar image;  GET pitches/ID.png  a pitch image
//   GET  privacy          what the service stores, as a page
//   GET  getMatches, getMatch, getLeaderboard   the histories and ranks (history_api.h)
// and, outside it, the web client's files under "/play/" (client_files.h).
// Every refusal is a 4xx answer with a small JSON body {"error": "..."} and leaves the store
// as it was.

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "server/arrived_body.h"
#include "server/art/art.h"
#include "server/settings.h"
#include "server/store/store.h"
#include "server/web/answers.h"
#include "server/web/client_files.h"
#include "server/web/history_api.h"

namespace brindle::server {

inline constexpr std::string_view kApiBasePath = "/brindleapi/";

class WebApi {
 public:
  // `advertised` must have every address filled in (WithAdvertisedAddresses). Throws
  // std::invalid_argument when its default avatar is not one of `art`.
  WebApi(const ServerSettings& advertised, Store& store, const ArtCatalog& art);

  // Called once with the answer to a request.
  using Answer = std::function<void(HttpResponse)>;

  HttpResponse Handle(const HttpRequest& request) const;
  // The same without waiting for the store: `answer` is called once, at once on the caller's
  // thread, or for a sign-in from the store's thread once the new token is durable. The
  // request need not outlive the call.
  void Handle(const HttpRequest& request, Answer answer) const;

  // The JSON error answer, also for requests the HTTP parser refused before routing; logs a
  // warning with the status and the reason.
  static HttpResponse Error(http::status status, std::string_view message, unsigned version);

 private:
  // The answer, or none when it goes to `later`, which is null for a caller that waits.
  std::optional<HttpResponse> Route(const HttpRequest& request, const Answer* later) const;
  std::optional<HttpResponse> Authenticate(const HttpRequest& request, const Answer* later) const;
  HttpResponse SetAvatar(const HttpRequest& request, std::string_view query) const;
  HttpResponse Image(const HttpRequest& request, const ImageFile& image) const;

  int defaultAvatar_;
  Store& store_;
  const ArtCatalog& art_;
  std::string configJson_;  // fixed for the server's life, so written once
  std::string avatarsJson_;
  HistoryApi history_;
  ClientFiles client_;
};

}  // namespace brindle::server
