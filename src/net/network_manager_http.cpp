// The web API half of NetworkManager.

#include <string>
#include <utility>
#include <vector>

#include "core/debugger.h"
#include "core/link_events.h"
#include "core/user_manager.h"
#include "net/network_config.h"
#include "net/network_manager.h"
#include "platform/http/http_client.h"
#include "platform/log.h"
#include "platform/scene.h"

namespace brindle {
namespace {

// The answer with every occurrence of the tokens left out, for the log.
std::string WithoutTokens(std::string text, std::initializer_list<std::string_view> tokens) {
  for (const std::string_view token : tokens) {
    if (token.empty()) continue;
    for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at)) {
      text.erase(at, token.size());
    }
  }
  return text;
}

// Why a request brought nothing to read; empty when it finished with a 2xx status. An error
// page or an error record under another status is the server failing, not an answer.
std::string FailureOf(const HttpResponse& response) {
  if (response.state != HttpState::Finished) return response.error;
  if (response.status < 200 || response.status > 299) {
    return "the server answered with status " + std::to_string(response.status);
  }
  return "";
}

// What an answer's record lacks for the game to use it; empty when it has it. A reader that
// takes every key as optional reads {"error":"..."} as a record of empty fields, which must
// not replace what the device holds.
std::string Lacks(const ConfigModel& config) {
  if (config.socketUrl.empty() || config.socketPort <= 0 || config.socketPort > 65535) {
    return "it names no match server";
  }
  if (config.avatarUrl.empty() || config.fieldUrl.empty()) return "it names no image addresses";
  return "";
}

std::string Lacks(const AuthenticationModel& authentication) {
  return authentication.token.empty() || authentication.id.empty() ? "it has no token and user id"
                                                                   : "";
}

std::string Lacks(const GetAvatarsModel& list) {
  return list.avatars.empty() ? "it lists no avatar" : "";
}

std::string Lacks(const GetMatchesModel& page) {
  if (page.matches.size() > kMaxListedMatches)
    return "it lists " + std::to_string(page.matches.size()) + " matches, over " +
           std::to_string(kMaxListedMatches);
  for (const MatchListingModel& match : page.matches)
    if (match.id.empty()) return "it lists a match without an id";
  return "";
}

std::string Lacks(const GetLeaderboardModel& board) {
  if (board.players.size() > kMaxLeaders)
    return "it lists " + std::to_string(board.players.size()) + " players, over " +
           std::to_string(kMaxLeaders);
  for (const RankedPlayerModel& player : board.players)
    if (player.id.empty()) return "it lists a player without an id";
  return "";
}

std::string Lacks(const GetMatchModel& match) {
  if (match.id.empty()) return "it names no match";
  if (match.turns.size() > kMaxStoredTurns)
    return "it has " + std::to_string(match.turns.size()) + " turns, over " +
           std::to_string(kMaxStoredTurns);
  return "";
}

}  // namespace

NetworkManager::NetworkManager()
    : _staticNetServerAddress(NetworkConfig::ApiHost()),
      _localHostAddress(NetworkConfig::LocalHostAddress()) {
  RegisterSocketMethods();
}

void NetworkManager::Awake() {
  // The profile is made before the link; a newly chosen avatar is told to the web API.
  if (UserManager* users = Main<UserManager>()) {
    _avatarListener = users->OnAvatarToTell.AddListener([this](int id) { SetAvatar(id); });
  }
}

NetworkManager::~NetworkManager() {
  if (UserManager* users = Main<UserManager>(); users && _avatarListener) {
    users->OnAvatarToTell.RemoveListener(*_avatarListener);
  }
}

HttpClient& NetworkManager::Http() const {
  return GetScene().Service<HttpClient>();
}

const std::shared_ptr<const Image>& NetworkManager::PlaceholderImage() {
  // A 2 x 2 mid-grey picture: visibly "no picture", and sized like any texture.
  static const std::shared_ptr<const Image> placeholder = [] {
    auto image = std::make_shared<Image>();
    image->width = 2;
    image->height = 2;
    image->rgba.assign(2 * 2 * 4, 128);
    return image;
  }();
  return placeholder;
}

void NetworkManager::Send(HttpRequest request, HttpClient::Completion done,
                          const HttpBounds& bounds) {
  HttpClient::Completion completion;
  if (done) {
    completion = [alive = std::weak_ptr<const bool>(alive_),
                  done = std::move(done)](const HttpResponse& response) {
      if (!alive.expired()) done(response);
    };
  }
  Http().Send(std::move(request), std::move(completion), bounds);
}

void NetworkManager::ShowNetworkError() const {
  Link().networkError.Raise();
}

bool NetworkManager::HandleRequestState(const HttpResponse& response, std::string_view address) {
  const std::string failure = FailureOf(response);
  if (failure.empty()) return true;
  LogWarning("Web request to " + std::string(address) + " failed: " + failure);
  _unreachedAddress = address;
  ShowNetworkError();
  return false;
}

void NetworkManager::RejectAnswer(std::string_view endpoint, std::string_view error) const {
  // A finished answer that is not the record (an error page, a proxy's login page) leaves the
  // start-up chain with nothing to go on, so it is shown like a transport failure: the
  // network-error panel offers the restart. The callback is not called.
  LogWarning("The " + std::string(endpoint) +
             " answer is not the expected record: " + std::string(error));
  ShowNetworkError();
}

template <class Record>
std::optional<Record> NetworkManager::UsableAnswer(std::optional<Record> record, std::string error,
                                                   std::string_view endpoint) const {
  if (record) error = Lacks(*record);
  if (error.empty()) return record;
  RejectAnswer(endpoint, error);
  return std::nullopt;
}

template <class Record>
std::optional<Record> NetworkManager::ParseAnswer(const HttpResponse& response,
                                                  std::string_view endpoint) const {
  std::string error;
  std::optional<Record> record = FromJson<Record>(response.body, &error);
  return UsableAnswer(std::move(record), std::move(error), endpoint);
}

void NetworkManager::GetConfigRequest(std::function<void()> done) {
  Debugger::I("Getting the Config", LogType::INCOMING);
  std::string address = _staticServerAddress() + std::string(_staticConfigAddress);
  Send({HttpMethod::Get, address, std::nullopt},
       [this, address, done = std::move(done)](const HttpResponse& response) {
         if (!HandleRequestState(response, address)) return;
         Debugger::I("Got Config: " + response.body, LogType::INCOMING);
         std::optional<ConfigModel> config = ParseAnswer<ConfigModel>(response, "getconfig");
         if (!config) return;
         CurrentConfig = std::move(*config);
         if (UserManager* users = Main<UserManager>()) {
           users->SetDefaultAvatar(CurrentConfig->defaultAvatar);
         }
         if (done) done();
       });
}

void NetworkManager::Authenticate(std::function<void()> done) {
  Debugger::I("Starting authentication", LogType::INCOMING);
  UserManager* users = Main<UserManager>();
  if (users == nullptr) {
    LogWarning("Authenticate: no UserManager holds the profile");
    return;
  }
  Debugger::I("Checking for existing user token: ", LogType::USERDATA);
  std::string storedToken = users->GetUserToken();
  Debugger::I("Found token: ", LogType::USERDATA);
  HttpForm form;
  if (storedToken.empty()) {
    // No field at all asks the web API for a new token.
    Debugger::I("No token found, requesting a new one", LogType::USERDATA);
  } else {
    Debugger::I("Sending Token For Authentication: ", LogType::USERDATA);
    form.emplace_back("token", storedToken);
  }
  std::string address = _staticServerAddress() + std::string(_staticAuthenticateAddress);
  Send({HttpMethod::Post, address, std::move(form)},
       [this, address, storedToken = std::move(storedToken),
        done = std::move(done)](const HttpResponse& response) {
         if (!HandleRequestState(response, address)) return;
         std::string error;
         std::optional<AuthenticationModel> parsed =
             FromJson<AuthenticationModel>(response.body, &error);
         const std::string newToken = parsed ? parsed->token : std::string();
         Debugger::I(
             "Authentication Result: " + WithoutTokens(response.body, {storedToken, newToken}),
             LogType::INCOMING);
         // Without a token and an id the stored profile stays as it is: storing the empty ones
         // would make the next launch a new guest, and the player's account would be lost.
         const std::optional<AuthenticationModel> authentication =
             UsableAnswer(std::move(parsed), std::move(error), "authenticate");
         if (!authentication) return;
         UserManager* profile = Main<UserManager>();
         if (profile == nullptr) {
           LogWarning("Authenticate: no UserManager to store the answer");
           return;
         }
         // The answer's token always replaces the stored one: a server that issues a new token
         // at each authentication is followed.
         profile->SetUserToken(authentication->token);
         profile->SetUserId(authentication->id);
         profile->AddLatestAuthData(*authentication);
         if (done) done();
       });
}

void NetworkManager::GetAvatars(std::function<void(const GetAvatarsModel&)> done) {
  std::string address = _staticServerAddress() + std::string(_staticAvatarsAddress);
  Send({HttpMethod::Get, address, std::nullopt},
       [this, address, done = std::move(done)](const HttpResponse& response) {
         if (!HandleRequestState(response, address)) return;
         Debugger::I("Got Avatars: " + response.body, LogType::INCOMING);
         std::optional<GetAvatarsModel> avatars =
             ParseAnswer<GetAvatarsModel>(response, "getAvatars");
         if (!avatars) return;
         std::vector<AvatarListing>& listed = avatars->avatars;
         if (listed.size() > kMaxAvatars) {
           LogWarning("The avatar list has " + std::to_string(listed.size()) +
                      " entries; only the first " + std::to_string(kMaxAvatars) + " are kept");
           listed.erase(listed.begin() + kMaxAvatars, listed.end());
         }
         DownloadAllAvatars(listed);
         if (done) done(*avatars);
       });
}

void NetworkManager::SetAvatar(int avatarId) {
  UserManager* users = Main<UserManager>();
  if (users == nullptr) {
    LogWarning("SetAvatar: no UserManager holds the token");
    return;
  }
  HttpForm form{{"token", users->GetUserToken()}, {"avatar_id", std::to_string(avatarId)}};
  // A GET that carries its fields in the body. Its answer says nothing the game needs, but a
  // failed one is the web API failing, shown like any other request's.
  std::string address = _staticServerAddress() + std::string(_staticSetAvatarsAddress);
  Send({HttpMethod::Get, address, std::move(form)},
       [this, address](const HttpResponse& response) { HandleRequestState(response, address); });
}

template <class Record>
void NetworkManager::ReadAnswer(std::string_view endpoint, HttpForm fields,
                                std::function<std::string(const Record&)> check,
                                std::function<void(const Record&)> done, FailedCallback failed) {
  UserManager* users = Main<UserManager>();
  if (users == nullptr) {
    LogWarning(std::string(endpoint) + ": no UserManager holds the token");
    if (failed) failed("no profile is signed in");
    return;
  }
  HttpForm form{{"token", users->GetUserToken()}};
  form.insert(form.end(), fields.begin(), fields.end());
  std::string address = _staticServerAddress() + std::string(endpoint);
  Send(
      {HttpMethod::Get, address, std::move(form)},
      [this, address, endpoint = std::string(endpoint), check = std::move(check),
       done = std::move(done), failed = std::move(failed)](const HttpResponse& response) {
        if (!failed) {
          if (!HandleRequestState(response, address)) return;
          std::optional<Record> record = ParseAnswer<Record>(response, endpoint);
          if (!record) return;
          if (const std::string lacks = check ? check(*record) : ""; !lacks.empty())
            return RejectAnswer(endpoint, lacks);
          if (done) done(*record);
          return;
        }
        // The screen that asked tells the player; the network error is not shown.
        if (const std::string failure = FailureOf(response); !failure.empty()) {
          LogWarning("Web request to " + address + " failed: " + failure);
          return failed(failure);
        }
        std::string error;
        std::optional<Record> record = FromJson<Record>(response.body, &error);
        if (record) error = Lacks(*record);
        if (record && error.empty() && check) error = check(*record);
        if (!error.empty()) {
          LogWarning("The " + endpoint + " answer is not the expected record: " + error);
          return failed(error);
        }
        if (done) done(*record);
      },
      kHistoryBounds);
}

void NetworkManager::GetMatches(std::function<void(const GetMatchesModel&)> done,
                                FailedCallback failed, const std::string& before) {
  HttpForm fields;
  if (!before.empty()) fields.emplace_back("before", before);
  ReadAnswer<GetMatchesModel>(_staticMatchesAddress, std::move(fields), {}, std::move(done),
                              std::move(failed));
}

void NetworkManager::ListMatches(
    std::function<void(const std::vector<MatchListingModel>&, bool whole)> done,
    FailedCallback failed) {
  struct Listing {
    std::vector<MatchListingModel> matches;
    std::string before;  // the cursor of the page asked for; empty for the first
    size_t pages = 0;
    std::function<void()> next;
  };
  auto listing = std::make_shared<Listing>();
  auto fail = [failed](const std::string& why) {
    if (failed) failed(why);
  };
  // The page callbacks hold the listing weakly: the request under way holds its only strong
  // reference, so nothing keeps itself alive.
  std::weak_ptr<Listing> weak = listing;
  listing->next = [this, weak, done, fail, failed]() {
    std::shared_ptr<Listing> held = weak.lock();
    if (!held) return;
    GetMatches(
        [held, done, fail](const GetMatchesModel& page) {
          held->matches.insert(held->matches.end(), page.matches.begin(), page.matches.end());
          ++held->pages;
          if (page.next.empty()) return done(held->matches, true);
          if (page.next == held->before) {
            LogWarning("getMatches: the page after " + held->before + " is the same page");
            return fail("the history does not move on");
          }
          if (held->pages >= kMaxHistoryPages) return done(held->matches, false);
          held->before = page.next;
          held->next();
        },
        failed ? FailedCallback([held, fail](const std::string& why) { fail(why); })
               : FailedCallback(),
        held->before);
  };
  listing->next();
}

void NetworkManager::GetMatch(const std::string& matchId,
                              std::function<void(const GetMatchModel&)> done,
                              FailedCallback failed) {
  ReadAnswer<GetMatchModel>(
      _staticMatchAddress, {{"id", matchId}},
      [matchId](const GetMatchModel& match) {
        return match.id == matchId ? "" : "it is another match";
      },
      std::move(done), std::move(failed));
}

void NetworkManager::GetLeaderboard(std::function<void(const GetLeaderboardModel&)> done,
                                    FailedCallback failed) {
  ReadAnswer<GetLeaderboardModel>(_staticLeaderboardAddress, {}, {}, std::move(done),
                                  std::move(failed));
}

template <class Key>
void NetworkManager::GetImage(ImageCache<Key>& cache, Key key, std::string ConfigModel::*base,
                              std::string_view path, std::string_view what, ImageCallback done,
                              bool preload) {
  if (const auto cached = cache.images.find(key); cached != cache.images.end()) {
    if (done) done(cached->second);
    return;
  }
  if (!CurrentConfig) {
    LogWarning("No configuration has arrived to fetch an image from");
    return;
  }
  std::string address = (*CurrentConfig).*base + std::string(path);
  Debugger::I("Getting " + std::string(what) + " at: " + address, LogType::OUTGOING);
  auto completion = [&cache, key = std::move(key), address, what,
                     done = std::move(done)](const HttpResponse& response) {
    std::string why = FailureOf(response);
    std::shared_ptr<const Image> image = why.empty() ? DecodeImage(response.body, &why) : nullptr;
    if (!image) {
      // A missing picture is not a lost server: the placeholder goes on, uncached, so a later
      // request tries the server again, and the caller's chain (a match waiting for its
      // pictures) goes on instead of stalling.
      LogWarning(std::string(what) + " at " + address + " is left missing: " + why);
      if (done) done(PlaceholderImage());
      return;
    }
    // Of two overlapping requests for one key, the first to complete fills the cache; the
    // later one hands its own image to its own callback.
    if (cache.images.try_emplace(key, image).second) cache.order.push_back(image);
    if (done) done(image);
  };
  QueueImageDownload({std::move(address), std::move(completion)}, preload);
}

void NetworkManager::QueueImageDownload(ImageDownload download, bool preload) {
  (preload ? _preloadImages : _wantedImages).push_back(std::move(download));
  StartQueuedImageDownloads();
}

void NetworkManager::StartQueuedImageDownloads() {
  while (_imageDownloadsUnderWay < kMaxImageDownloads &&
         !(_wantedImages.empty() && _preloadImages.empty())) {
    std::deque<ImageDownload>& queue = _wantedImages.empty() ? _preloadImages : _wantedImages;
    ImageDownload download = std::move(queue.front());
    queue.pop_front();
    ++_imageDownloadsUnderWay;
    Send(
        {HttpMethod::Get, std::move(download.address), std::nullopt},
        [this, done = std::move(download.done)](const HttpResponse& response) {
          --_imageDownloadsUnderWay;
          done(response);
          StartQueuedImageDownloads();
        },
        _imageBounds);
  }
}

void NetworkManager::GetAvatarTexture(const std::optional<std::string>& avatarName,
                                      ImageCallback done) {
  if (!avatarName) return;
  GetImage(_avatarCache, *avatarName, &ConfigModel::avatarUrl, "/" + *avatarName, "Avatar",
           std::move(done));
}

void NetworkManager::GetFieldTexture(int fieldId, ImageCallback done) {
  GetImage(_fieldCache, fieldId, &ConfigModel::fieldUrl, "/" + std::to_string(fieldId) + ".png",
           "Field", std::move(done));
}

void NetworkManager::DownloadAllAvatars(const std::vector<AvatarListing>& avatars) {
  for (const AvatarListing& listing : avatars) {
    GetImage(
        _avatarCache, listing.name, &ConfigModel::avatarUrl, "/" + listing.name, "Avatar",
        [](const std::shared_ptr<const Image>&) {}, true);
  }
}

}  // namespace brindle
