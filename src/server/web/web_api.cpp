/*
 * Turns one parsed HTTP request into one answer. Route parses the target, offers the path to the
 * web client's files first, then strips the API prefix and compares the rest with the known
 * routes, with a method check per route. Sign-in is the one route that can answer later: given a
 * callback, Authenticate hands the store a job and Route returns no answer, while the waiting
 * overload of Handle passes null and gets its answer back directly. Two JSON records are built
 * once in the constructor and then only read by the const request methods.
 */
#include "server/web/web_api.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "platform/log.h"
#include "server/store/tokens.h"
#include "server/web/answers.h"
#include "server/web/forms.h"
#include "server/web/privacy_page.h"
#include "wire/records.h"

namespace brindle::server {
namespace {

constexpr std::string_view kAvatarFolder = "avatars/";  // then the avatar's name
constexpr std::string_view kPitchFolder = "pitches/";   // then the pitch id and ".png"
constexpr std::string_view kPng = ".png";
// Images and the page change only with a new build of the server; the entity tag lets a cache
// check cheaply after that.
constexpr std::string_view kImageCaching = "public, max-age=86400";
// One hour, against the 86400 seconds (one day) of the images, so an edited page replaces a cached
// one sooner.
constexpr std::string_view kPageCaching = "public, max-age=3600";

AuthenticationModel AuthenticationOf(const User& user, std::string token) {
  return AuthenticationModel{user.name, std::move(token), user.id,
                             TeamModel{user.experience, user.level}};
}

// The answer to a sign-in that gave the device `token`.
HttpResponse SignedInAnswer(const SignInOutcome& outcome, unsigned version, std::string token) {
  // An exception_ptr cannot be inspected, so it is rethrown to reach the exception that Failed
  // needs. An outcome without signedIn must carry a failure: rethrowing a null pointer is
  // undefined.
  if (!outcome.signedIn) {
    try {
      std::rethrow_exception(outcome.failure);
    } catch (const std::exception& failure) {
      return Failed(failure, version);
    }
  }
  const SignedIn& signedIn = *outcome.signedIn;
  const TokenStanding standing = signedIn.presented.standing;
  if (standing == TokenStanding::Retired) {
    // Its successor was used, or its grace is over: whoever sends it now is not whoever holds
    // the account. The user's id says whose it was; the token itself is never logged.
    LogWarning("web: authenticate refused a retired token of user " +
               signedIn.presented.retiredUserId + "; answered with a new guest");
  }
  // A token this server does not know (from another server, or long forgotten) or a refused
  // one gets a new guest, so the device can go on playing.
  if (signedIn.newGuest) LogInfo("web: new guest user " + signedIn.user.id);
  if (standing == TokenStanding::Grace)
    LogInfo("web: user " + signedIn.user.id +
            " signed in with the token before the last one issued");
  // The store was given only the token's hash, so this answer is where the device learns the token
  // itself.
  return Json(ToJson(AuthenticationOf(signedIn.user, std::move(token))), version);
}

}  // namespace

// The store and the art catalog are kept by reference and must outlive this object.
WebApi::WebApi(const ServerSettings& advertised, Store& store, const ArtCatalog& art)
    : defaultAvatar_(advertised.defaultAvatar),
      store_(store),
      art_(art),
      history_(store),
      client_(advertised.webClient) {
  // New users get it, and "getconfig" names it: it must be one the server can show.
  if (!art.AvatarById(defaultAvatar_))
    throw std::invalid_argument("the default avatar " + std::to_string(defaultAvatar_) +
                                " is not among the avatars");
  configJson_ =
      ToJson(ConfigModel{advertised.socketPort, advertised.socketUrl, advertised.avatarUrl,
                         advertised.defaultAvatar, advertised.fieldUrl});
  GetAvatarsModel avatars;
  for (const Avatar& avatar : art.Avatars()) avatars.avatars.push_back({avatar.name, avatar.id});
  avatarsJson_ = ToJson(avatars);
}

HttpResponse WebApi::Error(http::status status, std::string_view message, unsigned version) {
  return Refuse(status, message, version);
}

HttpResponse WebApi::Handle(const HttpRequest& request) const {
  // Dereferencing is sound because Route returns no answer only when it was given a callback, and
  // here it gets null.
  return *Route(request, nullptr);
}

void WebApi::Handle(const HttpRequest& request, Answer answer) const {
  // The pointer is to this call's own parameter and dies with it, so code that answers later has
  // to copy the callback, as Authenticate does.
  std::optional<HttpResponse> response = Route(request, &answer);
  if (response) answer(std::move(*response));
}

std::optional<HttpResponse> WebApi::Route(const HttpRequest& request, const Answer* later) const {
  const unsigned version = request.version();
  const std::string_view rawTarget(request.target().data(), request.target().size());
  const std::optional<RequestTarget> target = ParseRequestTarget(rawTarget);
  if (!target) return Error(http::status::bad_request, "malformed request target", version);
  const http::verb method = request.method();
  const bool get = method == http::verb::get;

  // Exceptions from the work done during this call become an answer below. A sign-in finished
  // through the callback runs outside this block, which is why SignedInAnswer handles its failure
  // itself.
  try {
    if (ClientFiles::Serves(target->path)) return client_.Answer(request, target->path);
    if (!target->path.starts_with(kApiBasePath))
      return Error(http::status::not_found, "unknown path", version);
    // A view into target->path, valid while target lives. "/brindleapi/" has 12 characters, so
    // "/brindleapi/getMatch" leaves "getMatch". The comparisons below are exact and
    // case-sensitive.
    const std::string_view route = std::string_view(target->path).substr(kApiBasePath.size());
    if (route == "authenticate")
      return method == http::verb::post ? Authenticate(request, later)
                                        : WrongMethod(version, "POST");
    if (route == "setavatar") {
      return get || method == http::verb::post ? SetAvatar(request, target->query)
                                               : WrongMethod(version, "GET, POST");
    }
    if (route == "getconfig") return get ? Json(configJson_, version) : WrongMethod(version, "GET");
    if (route == "getMatches")
      return get ? history_.Matches(request, target->query) : WrongMethod(version, "GET");
    if (route == "getMatch")
      return get ? history_.Match(request, target->query) : WrongMethod(version, "GET");
    if (route == "getLeaderboard")
      return get ? history_.Leaderboard(request, target->query) : WrongMethod(version, "GET");
    if (route == "getAvatars")
      return get ? Json(avatarsJson_, version) : WrongMethod(version, "GET");
    if (route == "privacy") {
      return get ? Respond(http::status::ok, version, "text/html; charset=utf-8",
                           std::string(PrivacyPage()), kPageCaching)
                 : WrongMethod(version, "GET");
    }
    if (route.starts_with(kAvatarFolder)) {
      // The rest of the route is only a key into the catalog; no file path is made from it. The
      // lookup comes before the method check, so an unknown name is "not found" for every method.
      const Avatar* avatar = art_.AvatarByName(route.substr(kAvatarFolder.size()));
      if (!avatar) return Error(http::status::not_found, "unknown avatar image", version);
      return get ? Image(request, avatar->image) : WrongMethod(version, "GET");
    }
    if (route.starts_with(kPitchFolder) && route.ends_with(kPng)) {
      // For "pitches/7.png" the count is 13 - 8 - 4 = 1, giving "7". It cannot go below zero: the
      // prefix ends in a slash that ".png" lacks, so the two never overlap and the shortest match,
      // "pitches/.png", gives 0.
      const std::optional<int> id = ParseId(
          route.substr(kPitchFolder.size(), route.size() - kPitchFolder.size() - kPng.size()));
      const Pitch* pitch = id ? art_.PitchById(*id) : nullptr;
      if (!pitch) return Error(http::status::not_found, "unknown pitch image", version);
      return get ? Image(request, pitch->image) : WrongMethod(version, "GET");
    }
  } catch (const std::exception& failure) {
    return Failed(failure, version);
  }
  return Error(http::status::not_found, "unknown path", version);
}

std::optional<HttpResponse> WebApi::Authenticate(const HttpRequest& request,
                                                 const Answer* later) const {
  const unsigned version = request.version();
  // Unlike SetAvatar, this reads the body alone and ignores the query.
  const Fields fields = BodyFields(request);
  if (!fields.form) return *fields.refusal;
  // The false makes the token optional: a device without one is signed in as a new guest.
  // SetAvatar passes true, and so may dereference its token once no refusal came back.
  const TokenField token = ReadToken(*fields.form, false, version);
  if (token.refusal) return *token.refusal;
  const bool hasToken = token.token.has_value();

  // The device gets `fresh`: as its user's next token, or as a new guest's first.
  std::string fresh = NewToken();
  const int64_t now = Now();
  SignInRequest signIn;
  if (hasToken) signIn.presented = HashToken(*token.token);
  signIn.fresh = HashToken(fresh);
  // A guest is prepared even when a token was presented, since only the store can tell whether
  // that token is still good. Both the user and the guest would get the hash of the same fresh
  // token, so the answer can be built without knowing in advance which it will be.
  signIn.guest = NewUser{NewUserId(), NewGuestName(), signIn.fresh, defaultAvatar_, now};
  if (later) {
    // The lambda owns copies of all it needs and captures neither this nor the request, because it
    // may run on the store's thread after this call has returned.
    store_.SignInLater(std::move(signIn), now,
                       [answer = *later, version, fresh = std::move(fresh)](SignInOutcome outcome) {
                         answer(SignedInAnswer(outcome, version, fresh));
                       });
    return std::nullopt;
  }
  // The waiting path packs its result or exception into the same outcome the store passes to the
  // callback, so both paths share SignedInAnswer.
  SignInOutcome outcome;
  try {
    outcome.signedIn = store_.SignIn(signIn, now);
  } catch (...) {
    outcome.failure = std::current_exception();
  }
  return SignedInAnswer(outcome, version, std::move(fresh));
}

HttpResponse WebApi::SetAvatar(const HttpRequest& request, std::string_view query) const {
  const unsigned version = request.version();
  const Fields fields = RequestFields(request, query);
  if (!fields.form) return *fields.refusal;
  const TokenField token = ReadToken(*fields.form, true, version);
  if (token.refusal) return *token.refusal;
  const std::optional<std::string_view> avatarText = fields.form->Get("avatar_id");
  if (!avatarText) return Error(http::status::bad_request, "missing avatar_id", version);
  const std::optional<int> avatarId = ParseId(*avatarText);
  if (!avatarId) return Error(http::status::bad_request, "avatar_id is not a number", version);
  // Checked before the store is touched, so a refused id changes nothing and a stored one had an
  // image in the catalog.
  if (!art_.AvatarById(*avatarId))
    return Error(http::status::bad_request, "unknown avatar", version);

  const TokenUse use = store_.SetAvatar(HashToken(*token.token), *avatarId, Now());
  if (std::optional<HttpResponse> refused = RefusedUse(use, "setavatar", version)) return *refused;
  return Json(nlohmann::json{{"avatar_id", *avatarId}}.dump(), version);
}

HttpResponse WebApi::Image(const HttpRequest& request, const ImageFile& image) const {
  HttpResponse response =
      CacheHasIt(request, image.etag)
          ? Respond(http::status::not_modified, request.version(), "image/png", "", kImageCaching)
          : Respond(http::status::ok, request.version(), "image/png", image.png, kImageCaching);
  // Set on both answers, so a cache told "not modified" also sees which tag is current.
  response.set(http::field::etag, image.etag);
  return response;
}

}  // namespace brindle::server
