#pragma once
// The game's link to its two servers. This half (network_manager_http.cpp) talks to the web API:
// configuration, authentication, the avatar list and selection, and the avatar and pitch images
// with their two caches (kept for the whole run, never emptied). The match server channel is the
// other half, in network_manager_socket.cpp.
//
// Every request completes on the main thread. A web API request that fails (in transport, with
// a status other than 2xx, or with an answer that is not its record or lacks what the game
// needs) shows the network error (LinkEvents::networkError), changes nothing stored and never
// calls its callback. An image request that fails only leaves that picture missing: its
// callback gets the placeholder. Images download a few at a time, each bounded in time and
// bytes.
//
// The match server channel speaks Socket.IO on the default namespace; every record travels as
// one string argument holding its JSON text. Each incoming event is parsed into its record and
// raised on the scene's LinkEvents (core/link_events.h) for whoever acts on it; an event whose
// first argument is missing or is not its record is dropped with a warning, except the two a
// match cannot go on without ("on_game_prepared", "on_game_ended"), which show the network
// error. Events arrive on the main thread in arrival order. During a match the device never
// waits for the server longer than kServerWaitSeconds: then it shows the network error.

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/component.h"
#include "platform/http/http_client.h"
#include "platform/http/image.h"
#include "platform/socketio/client.h"
#include "wire/records.h"

namespace brindle {

class LinkEvents;

class NetworkManager final : public MainComponent<NetworkManager> {
 public:
  using ImageCallback = std::function<void(const std::shared_ptr<const Image>&)>;

  NetworkManager();
  ~NetworkManager() override;
  void Awake() override;

  // Fetches the configuration into CurrentConfig, then calls `done`.
  void GetConfigRequest(std::function<void()> done);
  // Authenticates with the stored token (or asks for a new one when none is stored), stores the
  // answer's token and id and keeps the record in UserManager, then calls `done`.
  void Authenticate(std::function<void()> done);
  // Fetches the avatar list (its first kMaxAvatars entries), starts pre-loading every avatar
  // image, then calls `done` with it.
  void GetAvatars(std::function<void(const GetAvatarsModel&)> done);
  // Tells the web API the selected avatar; only a failure is looked at.
  void SetAvatar(int avatarId);
  // The reads a screen asks for (the history, the leaderboard) call this, when given, on a
  // failure instead of showing the network error, with why it failed: the screen tells the
  // player and stays.
  using FailedCallback = std::function<void(const std::string& why)>;
  // One page of the signed-in player's matches (getMatches), newest first, then `done` with it:
  // the newest, or with `before` (a page's `next`) those after that page. An answer that is not
  // such a page (over kMaxListedMatches among them) is a failure, and `done` is not called.
  void GetMatches(std::function<void(const GetMatchesModel&)> done, FailedCallback failed = {},
                  const std::string& before = {});
  // The signed-in player's whole history, page after page along each page's `next`, at most
  // kMaxHistoryPages pages; then `done` with the matches, newest first, and whether that was the
  // whole history. A page that fails, or a `next` that does not move on, fails the listing.
  void ListMatches(std::function<void(const std::vector<MatchListingModel>&, bool whole)> done,
                   FailedCallback failed = {});
  static constexpr size_t kMaxHistoryPages = 20;
  // One of the signed-in player's matches with its kept turns (getMatch), then `done` with it;
  // as for GetMatches, an unusable answer (over kMaxStoredTurns turns, another match) fails.
  void GetMatch(const std::string& matchId, std::function<void(const GetMatchModel&)> done,
                FailedCallback failed = {});
  // The leaderboard (getLeaderboard) with the signed-in player's own rank, then `done` with it;
  // an answer over kMaxLeaders players, or with a player without an id, fails.
  void GetLeaderboard(std::function<void(const GetLeaderboardModel&)> done,
                      FailedCallback failed = {});

  // From the cache within this call, else downloaded. No name (an avatar id that is not in the
  // list) is ignored: nothing is fetched and `done` is not called. A download that fails hands
  // `done` the placeholder.
  void GetAvatarTexture(const std::optional<std::string>& avatarName, ImageCallback done);
  void GetFieldTexture(int fieldId, ImageCallback done);
  // Queued behind the pictures someone waits for.
  void DownloadAllAvatars(const std::vector<AvatarListing>& avatars);
  // The cached avatar images in the order they entered the cache.
  std::vector<std::shared_ptr<const Image>> GetAllAvatars() const { return _avatarCache.order; }

  // None until the first configuration arrived; replaced by each later fetch.
  std::optional<ConfigModel> CurrentConfig;

  // Sends every web API request to the local machine's address instead (a developer switch;
  // the game itself never sets it).
  void SetUseLocalHost(bool useLocalHost) { _useLocalHost = useLocalHost; }
  bool UsesLocalHost() const { return _useLocalHost; }
  // The base address of the web API requests, ending in "/".
  const std::string& WebApiAddress() const { return _staticServerAddress(); }

  // The image handed on for a picture that could not be had; it is never cached.
  static const std::shared_ptr<const Image>& PlaceholderImage();

  // The avatar list is cut to this many entries: more than any start screen shows, and each is a
  // download.
  static constexpr size_t kMaxAvatars = 64;
  // Image downloads under way at once; the others wait their turn.
  static constexpr size_t kMaxImageDownloads = 4;
  // Every image download's bounds: a picture slower or larger than this is left missing.
  static constexpr HttpBounds kImageBounds{
      .seconds = 15, .bodyBytes = 4u << 20, .lowSpeedBytesPerSecond = 1024, .lowSpeedSeconds = 5};
  // A history answer's bounds: a match of kMaxStoredTurns turns is about 4 MB as JSON.
  static constexpr HttpBounds kHistoryBounds{
      .seconds = 30, .bodyBytes = 8u << 20, .lowSpeedBytesPerSecond = 1024, .lowSpeedSeconds = 5};
  // Applies to downloads started from now on (tests shorten the bounds).
  void SetImageBounds(HttpBounds bounds) { _imageBounds = bounds; }

  // --- The match server channel ---

  using ConnectCallback = std::function<void(bool connected)>;
  using GameFoundCallback = std::function<void(const MatchFoundModel&)>;

  // socketUrl, ":", socketPort and "/socket.io/" of CurrentConfig; nothing before the
  // configuration arrived.
  std::optional<std::string> SocketUrl() const;
  // Opens the connection: `callback` gets true once connected, or false for each of the first
  // maxRetries connection errors since the last successful connection (which also show the
  // network error). An attempt that neither connects nor reports within 10 s of game time
  // restarts the game. The caller closes an earlier connection first.
  void ConnectToMatchServer(ConnectCallback callback);
  // Keeps `onGameFound` for "match_found" and asks for a match with the stored token.
  void RequestAGame(GameFoundCallback onGameFound, bool requestAi);
  void ReadyToStart();
  void SendAimingData(const AimDataModel& data);
  void SendPlayerAction(const PlayerActionModel& data);
  // Without an open connection (a simulation that ended after the match was left) it only warns.
  void SendSimulationRunResult(const SimulationResultModel& data);
  void RequestAiShot(const SimulationResultModel& data);
  void SendReadyForNextTurn();
  // Closes and forgets the connection, if there is one, and ends the wait for the server. The
  // pending connection time-out stays.
  void CloseConnection();
  bool HasConnection() const { return _socketManager != nullptr; }

  // The address of the last request or connection that failed in transport, for the
  // network-error panel; empty until one failed.
  const std::string& UnreachedAddress() const { return _unreachedAddress; }
  // The longest the device waits for the match server during a match, in game seconds. Each
  // event from the server, and each send that asks for an answer, begins the wait anew; the
  // server's own longest waits (30 s for both devices' "ready_to_start", 20 s turns with a
  // little grace, 20 s for a dropped player to come back) stay well inside it, so only a
  // server that is gone or lost an event reaches it.
  static constexpr float kServerWaitSeconds = 90.0f;
  // The device waits for what only the match server can bring next (the start, a turn, the
  // opponent's or the AI's shot, a verdict), with no work of its own. A headless run paces its
  // clock in real time then: the server's waits are real time, and a clock running faster would
  // reach kServerWaitSeconds first.
  bool AwaitingServer() const { return _matchUnderWay && _awaitingServer; }

  int retryCount = 0;  // connection errors since the last successful connection
  int maxRetries = 3;  // connection errors reported after a successful connection

 private:
  // The base address of every web API request, ending in "/".
  const std::string& _staticServerAddress() const {
    return _useLocalHost ? _localHostAddress : _staticNetServerAddress;
  }
  HttpClient& Http() const;
  // Where this link reports what happened (the scene's LinkEvents).
  LinkEvents& Link() const;
  // False (after a warning and the network error) when the request failed: in transport or
  // with a status other than 2xx.
  bool HandleRequestState(const HttpResponse& response, std::string_view address);
  void ShowNetworkError() const;
  // Warns and shows the network error for a finished answer that is not the expected record.
  void RejectAnswer(std::string_view endpoint, std::string_view error) const;
  // The record when it parsed (`error` says why not) and has what the game needs; otherwise
  // nothing, after RejectAnswer.
  template <class Record>
  std::optional<Record> UsableAnswer(std::optional<Record> record, std::string error,
                                     std::string_view endpoint) const;
  template <class Record>
  std::optional<Record> ParseAnswer(const HttpResponse& response, std::string_view endpoint) const;
  // A GET of `endpoint` with the signed-in player's token and `fields` whose answer reads as
  // `Record` and has what the game needs (and what `check` asks: empty when it does), then
  // `done`. A failure is the network error, or `failed` when given.
  template <class Record>
  void ReadAnswer(std::string_view endpoint, HttpForm fields,
                  std::function<std::string(const Record&)> check,
                  std::function<void(const Record&)> done, FailedCallback failed);
  // Images by key, kept for the whole run; `order` is the order they entered.
  template <class Key>
  struct ImageCache {
    std::map<Key, std::shared_ptr<const Image>, std::less<>> images;
    std::vector<std::shared_ptr<const Image>> order;
  };
  // The image fetch both caches share: `base` is the configured base address, `path` what
  // follows it. A pre-load waits behind the pictures someone waits for.
  template <class Key>
  void GetImage(ImageCache<Key>& cache, Key key, std::string ConfigModel::*base,
                std::string_view path, std::string_view what, ImageCallback done,
                bool preload = false);
  // Sends a request whose completion (if any) runs only while this component still exists.
  void Send(HttpRequest request, HttpClient::Completion done, const HttpBounds& bounds = {});
  // Image downloads wait here for one of the kMaxImageDownloads places.
  struct ImageDownload {
    std::string address;
    HttpClient::Completion done;
  };
  void QueueImageDownload(ImageDownload download, bool preload);
  void StartQueuedImageDownloads();

  bool _useLocalHost = false;
  std::optional<int> _avatarListener;  // on the profile's OnAvatarToTell
  std::string _unreachedAddress;
  std::string _staticNetServerAddress;
  std::string _localHostAddress;
  static constexpr std::string_view _staticConfigAddress = "getconfig";
  static constexpr std::string_view _staticAuthenticateAddress = "authenticate";
  static constexpr std::string_view _staticAvatarsAddress = "getAvatars";
  static constexpr std::string_view _staticSetAvatarsAddress = "setavatar";
  static constexpr std::string_view _staticMatchesAddress = "getMatches";
  static constexpr std::string_view _staticMatchAddress = "getMatch";
  static constexpr std::string_view _staticLeaderboardAddress = "getLeaderboard";

  // The match server channel.
  static constexpr float _gameServiceTimeoutSeconds = 10.0f;
  void RegisterSocketMethods();
  void SubscribeMatchEvents(const ConnectCallback& callback);
  void HandleGameServiceTimeout();
  void OnConnectError(const ConnectCallback& callback);
  // What the device does after an event or a send: work of its own, or wait for the server.
  enum class Next { Work, Server, Same };
  // Writes the OUTGOING line and emits the event with `argument` as its one argument, or with
  // none; without a connection it warns and sends nothing. A send after which only the server
  // can move the match on (Next::Server) begins a new wait for it.
  void SendToMatchServer(std::string_view event, const std::optional<std::string>& argument,
                         std::string_view logLine, Next next = Next::Same);
  // The one bound on every wait for the match server: an event of a match marks the match under
  // way and begins the wait anew, as does a send that waits for an answer during one; the end
  // of the match and closing the channel stop it.
  void MatchEventArrived(Next next);
  void AnswerAwaited();
  void StopWaitingForServer();
  void HandleServerWaitTimeout();
  // "on_game_prepared" or "on_game_ended" without its record: the server will not send it
  // again, so the match cannot go on.
  void CriticalEventLost(std::string_view event);
  std::unique_ptr<SocketIoClient> _socketManager;  // none while the channel is closed
  GameFoundCallback _onGameFound;
  bool _matchUnderWay = false;   // an event of a match arrived on this channel, its end did not
  bool _awaitingServer = false;  // see AwaitingServer

  ImageCache<std::string> _avatarCache;  // by avatar name
  ImageCache<int> _fieldCache;           // by pitch id
  HttpBounds _imageBounds = kImageBounds;
  std::deque<ImageDownload> _wantedImages;   // someone waits for the picture
  std::deque<ImageDownload> _preloadImages;  // the avatar list's pre-loads
  size_t _imageDownloadsUnderWay = 0;

  // Completions check it, so an answer arriving after this component is gone is dropped.
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

}  // namespace brindle
