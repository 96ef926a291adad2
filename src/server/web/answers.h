#pragma once
// What the web API's routes share: the answers with the server's headers, the reading of a
// request's fields, of ids and of tokens. Each refusal comes back as the answer to send.

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/arrived_body.h"
#include "server/store/store.h"
#include "server/web/forms.h"

namespace brindle::server {

namespace http = boost::beast::http;
using HttpResponse = http::response<http::string_body>;

// Answers that carry a token or depend on the user must never be kept by a cache.
inline constexpr std::string_view kNoStore = "no-store";

HttpResponse Respond(http::status status, unsigned version, std::string_view contentType,
                     std::string body, std::string_view caching);
// True when the request's If-None-Match names this entity tag (or "*").
bool CacheHasIt(const HttpRequest& request, std::string_view etag);
// A JSON answer that no cache keeps.
HttpResponse Json(std::string body, unsigned version);
// The JSON refusal {"error": MESSAGE}; logs a warning with the status and the message only.
HttpResponse Refuse(http::status status, std::string_view message, unsigned version);
HttpResponse WrongMethod(unsigned version, std::string_view allowed);
// A 500 for a request the store could not serve, logged without the request.
HttpResponse Failed(const std::exception& failure, unsigned version);

// An id or count as it is written: decimal digits only, no sign, space or leading zero, and
// within int's (int64's) range. So each has one spelling, and each image one address.
std::optional<int> ParseId(std::string_view text);
std::optional<int64_t> ParseWholeNumber(std::string_view text);

// A form or its refusal.
struct Fields {
  std::optional<Form> form;
  std::optional<HttpResponse> refusal;  // set when `form` is not
};
// The request's body as a form; a body in another encoding is refused rather than misread.
Fields BodyFields(const HttpRequest& request);
// The body's form and the query's together; a field in both is refused.
Fields RequestFields(const HttpRequest& request, std::string_view query);

// The form's "token": refused when it is malformed, or missing and `required`; nothing (and
// no refusal) when it is missing and not required.
struct TokenField {
  std::optional<std::string_view> token;
  std::optional<HttpResponse> refusal;
};
TokenField ReadToken(const Form& form, bool required, unsigned version);
// The refusal of a token's use that signed in no one (401), with a warning for a retired
// one's replay; nothing when it signed its user in. `route` names the request in the log.
std::optional<HttpResponse> RefusedUse(const TokenUse& use, std::string_view route,
                                       unsigned version);

int64_t Now();  // seconds since the Unix epoch

}  // namespace brindle::server
