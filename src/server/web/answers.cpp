/*
 * Builds the HTTP answers that routes send and turns the raw text of requests into checked values.
 * Each answer goes through Respond, which sets the common headers. The readers of fields and
 * tokens hand back a ready refusal in place of a value, so a route can send it as it is:
 * RequestFields extends BodyFields, ReadToken works on the resulting form, and RefusedUse judges
 * what the store then said of the token. Nothing is kept between calls.
 */
#include "server/web/answers.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <nlohmann/json.hpp>

#include "platform/log.h"
#include "server/store/tokens.h"

namespace brindle::server {
namespace {

constexpr std::string_view kJson = "application/json; charset=utf-8";

// Beast of Boost 1.74 takes its own string_view.
boost::beast::string_view View(std::string_view text) {
  return {text.data(), text.size()};
}

template <class Number>
std::optional<Number> ParseDecimal(std::string_view text) {
  // The digits are checked first because from_chars would accept a minus sign and stop without an
  // error at a later stray character. "0" and "10" pass; "", "007" and "-1" do not.
  if (text.empty() || (text.size() > 1 && text.front() == '0') ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  Number value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits alone can still be out of range: "2147483648" read as a 32-bit int ends here.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

bool CacheHasIt(const HttpRequest& request, std::string_view etag) {
  const auto header = request.find(http::field::if_none_match);
  if (header == request.end()) return false;
  std::string_view list(header->value().data(), header->value().size());
  while (!list.empty()) {
    const size_t comma = list.find(',');
    // Without a comma the count is npos and substr takes the whole rest. Commas inside quotes
    // split as well, so `etag` must not contain one.
    std::string_view tag = list.substr(0, comma);
    while (!tag.empty() && (tag.front() == ' ' || tag.front() == '\t')) tag.remove_prefix(1);
    while (!tag.empty() && (tag.back() == ' ' || tag.back() == '\t')) tag.remove_suffix(1);
    // A weak tag counts as a match: W/"a" in the header equals "a" here. Only the header's side is
    // stripped, so `etag` is to be passed with its quotes but without W/.
    if (tag.starts_with("W/")) tag.remove_prefix(2);
    if (tag == etag || tag == "*") return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

HttpResponse Respond(http::status status, unsigned version, std::string_view contentType,
                     std::string body, std::string_view caching) {
  HttpResponse response(status, version);
  response.set(http::field::server, "brindle-server");
  response.set(http::field::content_type, View(contentType));
  response.set(http::field::cache_control, View(caching));
  response.set("X-Content-Type-Options", "nosniff");
  response.body() = std::move(body);
  // Derives Content-Length from the body, so it has to come after the body is set.
  response.prepare_payload();
  return response;
}

HttpResponse Json(std::string body, unsigned version) {
  return Respond(http::status::ok, version, kJson, std::move(body), kNoStore);
}

HttpResponse Refuse(http::status status, std::string_view message, unsigned version) {
  // The reason only: the request itself may carry a token anywhere.
  LogWarning("web: answered " + std::to_string(static_cast<unsigned>(status)) + ": " +
             std::string(message));
  // dump throws on text that is not valid UTF-8, so `message` must be.
  return Respond(status, version, kJson, nlohmann::json{{"error", message}}.dump(), kNoStore);
}

HttpResponse WrongMethod(unsigned version, std::string_view allowed) {
  HttpResponse response = Refuse(http::status::method_not_allowed, "method not allowed", version);
  // HTTP requires Allow on a 405. Adding it after prepare_payload is fine, as the body's length
  // stays the same.
  response.set(http::field::allow, View(allowed));
  return response;
}

HttpResponse Failed(const std::exception& failure, unsigned version) {
  // Neither the request (which may carry a token anywhere) nor a bound value is named: the
  // database's messages quote only the SQL.
  LogError(std::string("web: a request failed: ") + failure.what());
  // The client gets this fixed text; the exception's own words go to the log alone.
  return Refuse(http::status::internal_server_error, "the server could not complete the request",
                version);
}

std::optional<int> ParseId(std::string_view text) {
  return ParseDecimal<int>(text);
}

std::optional<int64_t> ParseWholeNumber(std::string_view text) {
  return ParseDecimal<int64_t>(text);
}

Fields BodyFields(const HttpRequest& request) {
  const unsigned version = request.version();
  // An empty body is an empty form whatever its Content-Type, so a request without a body is not
  // refused for that header.
  if (request.body().empty()) return {Form(), std::nullopt};
  const auto contentType = request.find(http::field::content_type);
  // A body without a Content-Type is read as a form too.
  if (contentType != request.end()) {
    std::string_view media(contentType->value().data(), contentType->value().size());
    // Drops parameters and then compares without case, so "Application/X-WWW-Form-Urlencoded;
    // charset=utf-8" is accepted.
    media = media.substr(0, media.find(';'));
    while (!media.empty() && media.back() == ' ') media.remove_suffix(1);
    std::string lower(media);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (lower != "application/x-www-form-urlencoded")
      return {std::nullopt, Refuse(http::status::unsupported_media_type,
                                   "the body must be a URL-encoded form", version)};
  }
  std::string error;
  std::optional<Form> form = Form::Parse(request.body(), &error);
  if (!form) return {std::nullopt, Refuse(http::status::bad_request, error, version)};
  return {std::move(form), std::nullopt};
}

Fields RequestFields(const HttpRequest& request, std::string_view query) {
  const unsigned version = request.version();
  Fields fields = BodyFields(request);
  // The body's refusal goes out before the query is looked at.
  if (!fields.form) return fields;
  std::string error;
  const std::optional<Form> queryForm = Form::Parse(query, &error);
  if (!queryForm) return {std::nullopt, Refuse(http::status::bad_request, error, version)};
  if (!fields.form->Merge(*queryForm))
    return {std::nullopt, Refuse(http::status::bad_request,
                                 "a field is in both the query and the body", version)};
  return fields;
}

TokenField ReadToken(const Form& form, bool required, unsigned version) {
  const std::optional<std::string_view> token = form.Get("token");
  // "token=" with no value counts as missing, not as malformed.
  if (!token || token->empty()) {
    if (!required) return {};
    return {std::nullopt, Refuse(http::status::bad_request, "missing token", version)};
  }
  if (!IsWellFormedToken(*token))
    return {std::nullopt, Refuse(http::status::bad_request, "malformed token", version)};
  // A view, not a copy: the storage that Form::Get points into must outlive the result.
  return {token, std::nullopt};
}

std::optional<HttpResponse> RefusedUse(const TokenUse& use, std::string_view route,
                                       unsigned version) {
  if (use.standing == TokenStanding::Retired)
    LogWarning("web: " + std::string(route) + " refused a retired token of user " +
               use.retiredUserId);
  // Unknown and retired tokens get the same answer; only the log tells them apart.
  if (!use.user) return Refuse(http::status::unauthorized, "unknown token", version);
  return std::nullopt;
}

// Wall-clock time cut to whole seconds; it can step back when the system clock is set.
int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace brindle::server
