// The match server half of NetworkManager: the connection with its time-out and error count,
// the incoming events and the send operations.

#include <utility>

#include "core/debugger.h"
#include "core/link_events.h"
#include "core/user_manager.h"
#include "net/network_manager.h"
#include "platform/log.h"
#include "platform/scene.h"
#include "wire/event_names.h"

namespace brindle {
namespace {

constexpr std::string_view kTimeoutMethod = "HandleGameServiceTimeout";
constexpr std::string_view kServerWaitMethod = "HandleServerWaitTimeout";

// The text of the event's first argument; "" when it is missing or not a string.
std::string FirstText(const SocketIoEvent& event) {
  const std::string* text = event.Text();
  return text ? *text : std::string();
}

// The record in the event's first argument; nothing, after a warning, when the argument is
// missing, is not a string or does not hold that record.
template <class Record>
std::optional<Record> ReadRecord(const SocketIoEvent& event) {
  // Text() gives null for a missing or non-string argument, which is warned about separately from
  // text that fails to parse. Either way the handlers get nullopt and return before touching a
  // component.
  const std::string* text = event.Text();
  if (text == nullptr) {
    LogWarning("'" + event.name + "' came without its record as a text; ignored");
    return std::nullopt;
  }
  std::string error;
  std::optional<Record> record = FromJson<Record>(*text, &error);
  if (!record) LogWarning("'" + event.name + "' does not hold its record (" + error + "); ignored");
  return record;
}

// The game restarts this long after a connection attempt that came to nothing.
constexpr float kRestartAfterTimeoutSeconds = 1.0f;

}  // namespace

LinkEvents& NetworkManager::Link() const {
  return GetScene().Service<LinkEvents>();
}

void NetworkManager::RegisterSocketMethods() {
  RegisterMethod(std::string(kTimeoutMethod), [this] { HandleGameServiceTimeout(); });
  RegisterMethod(std::string(kServerWaitMethod), [this] { HandleServerWaitTimeout(); });
}

std::optional<std::string> NetworkManager::SocketUrl() const {
  if (!CurrentConfig) return std::nullopt;
  return CurrentConfig->socketUrl + ":" + std::to_string(CurrentConfig->socketPort) + "/socket.io/";
}

void NetworkManager::ConnectToMatchServer(ConnectCallback callback) {
  const std::optional<std::string> url = SocketUrl();
  if (!url) {
    LogWarning("ConnectToMatchServer: no configuration has arrived to name the match server");
    return;
  }
  Invoke(kTimeoutMethod, _gameServiceTimeoutSeconds);
  StopWaitingForServer();
  // A new channel brings a new match: losing it from now on is an error until that match ends.
  Link().channelOpening.Raise();
  Debugger::I("connecting to server: " + *url, LogType::OUTGOING);
  SocketIoOptions options;
  options.autoConnect = false;
  options.reconnection = false;
  options.autoDecodePayload = true;
  // Replacing an earlier manager closes it; the callers have closed it already.
  _socketManager = GetScene().Service<SocketIoService>().CreateClient(*url, options);
  SubscribeMatchEvents(callback);
  _socketManager->Open();
}

void NetworkManager::SubscribeMatchEvents(const ConnectCallback& callback) {
  SocketIoClient& socket = *_socketManager;
  // The handlers keep nothing: each parses its record and raises it at once.
  socket.On("connect", [this, callback](const SocketIoEvent&) {
    retryCount = 0;
    CancelInvoke(kTimeoutMethod);
    Debugger::I("connected to server", LogType::INCOMING);
    if (callback) callback(true);
  });
  socket.On("error", [this, callback](const SocketIoEvent&) { OnConnectError(callback); });
  // Every event of a match shows the server is there and begins the next wait for it; `next`
  // says whether the event hands the device work of its own.
  auto onMatchEvent = [this, &socket](std::string name, Next next,
                                      SocketIoClient::Handler handler) {
    socket.On(std::move(name),
              [this, next, handler = std::move(handler)](const SocketIoEvent& event) {
                MatchEventArrived(next);
                handler(event);
              });
  };
  onMatchEvent(std::string(events::kMatchFound), Next::Server, [this](const SocketIoEvent& event) {
    Debugger::I("on_match_found: " + FirstText(event), LogType::INCOMING);
    const std::optional<MatchFoundModel> data = ReadRecord<MatchFoundModel>(event);
    if (!data) return;
    if (!_onGameFound) {
      LogWarning("'match_found' arrived before any game was requested; ignored");
      return;
    }
    _onGameFound(*data);
  });
  onMatchEvent(std::string(events::kGamePrepared), Next::Work, [this](const SocketIoEvent& event) {
    const std::optional<OnGamePreparedModel> data = ReadRecord<OnGamePreparedModel>(event);
    if (!data) {
      CriticalEventLost(event.name);
      return;
    }
    Debugger::I("on_game_prepared: " + FirstText(event), LogType::INCOMING);
    Link().matchPrepared.Raise(*data);
  });
  onMatchEvent(std::string(events::kGameStarted), Next::Server, [this](const SocketIoEvent&) {
    Debugger::I("on_game_started", LogType::INCOMING);
    Link().matchStarted.Raise();
  });
  onMatchEvent(std::string(events::kRequestMoveAction), Next::Work,
               [this](const SocketIoEvent& event) {
                 Debugger::I("on_request_move_action: " + FirstText(event), LogType::INCOMING);
                 const std::optional<TurnStartModel> data = ReadRecord<TurnStartModel>(event);
                 if (!data) return;
                 Link().turnToTake.Raise(*data);
               });
  onMatchEvent(std::string(events::kRequestWaitAction), Next::Server,
               [this](const SocketIoEvent& event) {
                 Debugger::I("on_request_wait_action: " + FirstText(event), LogType::INCOMING);
                 const std::optional<TurnStartModel> data = ReadRecord<TurnStartModel>(event);
                 if (!data) return;
                 Link().turnToWait.Raise(*data);
               });
  onMatchEvent(std::string(events::kOtherPlayerAction), Next::Work,
               [this](const SocketIoEvent& event) {
                 Debugger::I("on_other_player_action: " + FirstText(event), LogType::INCOMING);
                 const std::optional<PlayerActionModel> data = ReadRecord<PlayerActionModel>(event);
                 if (!data) return;
                 Link().otherPlayerActed.Raise(*data);
               });
  onMatchEvent(std::string(events::kTurnSuccess), Next::Work, [this](const SocketIoEvent& event) {
    Debugger::I("on_turn_success: " + FirstText(event), LogType::INCOMING);
    const std::optional<TurnResultsModel> data = ReadRecord<TurnResultsModel>(event);
    if (!data) return;
    Link().turnVerdict.Raise(*data);
  });
  onMatchEvent(std::string(events::kGameEnded), Next::Work, [this](const SocketIoEvent& event) {
    Debugger::I("on_game_ended: " + FirstText(event), LogType::INCOMING);
    const std::optional<OnGameEnded> data = ReadRecord<OnGameEnded>(event);
    if (!data) {
      CriticalEventLost(event.name);
      return;
    }
    // The match is marked over before the channel closes, so the disconnect that follows is
    // not taken for an error.
    StopWaitingForServer();
    Link().matchEnded.Raise(*data);
  });
  onMatchEvent(std::string(events::kOtherPlayerAiming), Next::Same,
               [this](const SocketIoEvent& event) {
                 const std::optional<AimDataModel> data = ReadRecord<AimDataModel>(event);
                 if (!data) return;
                 Link().otherPlayerAimed.Raise(*data);
               });
  socket.On("disconnect", [this](const SocketIoEvent&) {
    Debugger::I("disconnect", LogType::INCOMING);
    _unreachedAddress = SocketUrl().value_or("");
    // Nothing more comes on a lost channel: its wait ends here, shown or not.
    StopWaitingForServer();
    Link().disconnected.Raise();
  });
  onMatchEvent(std::string(events::kRequestedAiShot), Next::Work,
               [this](const SocketIoEvent& event) {
                 Debugger::I("AI SHOT RECIVED: " + FirstText(event), LogType::INCOMING);
                 const std::optional<PlayerActionModel> data = ReadRecord<PlayerActionModel>(event);
                 if (!data) return;
                 Link().aiShot.Raise(*data);
               });
}

void NetworkManager::CriticalEventLost(std::string_view event) {
  LogWarning("'" + std::string(event) +
             "' could not be read, and the match cannot go on without it");
  StopWaitingForServer();
  ShowNetworkError();
}

void NetworkManager::MatchEventArrived(Next next) {
  _matchUnderWay = true;
  if (next != Next::Same) _awaitingServer = next == Next::Server;
  CancelInvoke(kServerWaitMethod);
  Invoke(kServerWaitMethod, kServerWaitSeconds);
}

void NetworkManager::AnswerAwaited() {
  if (_matchUnderWay) MatchEventArrived(Next::Server);
}

void NetworkManager::StopWaitingForServer() {
  _matchUnderWay = false;
  _awaitingServer = false;
  CancelInvoke(kServerWaitMethod);
}

void NetworkManager::HandleServerWaitTimeout() {
  // The match stays under way: an event that still comes begins a new wait.
  LogWarning("The match server sent nothing for " +
             std::to_string(static_cast<int>(kServerWaitSeconds)) +
             " s while the device waited for it; it is taken for lost");
  ShowNetworkError();
}

void NetworkManager::OnConnectError(const ConnectCallback& callback) {
  ++retryCount;
  // From the fourth error on nothing is reported and the time-out stays, so an attempt that
  // never connects restarts the game when it falls due.
  if (retryCount > maxRetries) return;
  CancelInvoke(kTimeoutMethod);
  _unreachedAddress = SocketUrl().value_or("");
  Debugger::W("Error connecting to server", LogType::OUTGOING);
  Link().connectError.Raise();
  if (callback) callback(false);
}

void NetworkManager::HandleGameServiceTimeout() {
  LogInfo("Should timeout");
  Link().connectTimedOut.Raise(kRestartAfterTimeoutSeconds);
}

void NetworkManager::CloseConnection() {
  StopWaitingForServer();
  if (!_socketManager) return;
  _socketManager->Close();
  _socketManager.reset();
}

void NetworkManager::SendToMatchServer(std::string_view event,
                                       const std::optional<std::string>& argument,
                                       std::string_view logLine, Next next) {
  if (!_socketManager) {
    LogWarning("'" + std::string(event) + "' not sent: the match server channel is closed");
    return;
  }
  if (!logLine.empty()) Debugger::I(logLine, LogType::OUTGOING);
  const bool sent = argument ? _socketManager->Emit(event, *argument) : _socketManager->Emit(event);
  if (sent && next == Next::Server) AnswerAwaited();
}

void NetworkManager::RequestAGame(GameFoundCallback onGameFound, bool requestAi) {
  _onGameFound = std::move(onGameFound);
  if (Main<UserManager>() == nullptr) {
    LogWarning("RequestAGame: no UserManager holds the token");
    return;
  }
  const RequestGameModel request(Main<UserManager>()->GetUserToken(), requestAi);
  // The line shows the request as sent, with the token's value left out.
  RequestGameModel shown = request;
  shown.token.clear();
  SendToMatchServer(events::kRequestGame, ToJson(request), "request game: " + ToJson(shown));
}

void NetworkManager::ReadyToStart() {
  SendToMatchServer(events::kReadyToStart, std::nullopt, "ready to start", Next::Server);
}

void NetworkManager::SendAimingData(const AimDataModel& data) {
  SendToMatchServer(events::kUserAiming, ToJson(data), "");
}

void NetworkManager::SendPlayerAction(const PlayerActionModel& data) {
  const std::string json = ToJson(data);
  SendToMatchServer(events::kActionPerformed, json, "send player action: " + json);
}

void NetworkManager::SendSimulationRunResult(const SimulationResultModel& data) {
  if (!_socketManager || !_socketManager->Active()) {
    LogWarning(
        "TRIED TO SEND A MESSAGE BUT THE SOCKET WAS CLOSED< THIS SHOULD BE CLEANED UPPPP!!!");
    return;
  }
  const std::string json = ToJson(data);
  SendToMatchServer(events::kSimulationRunResult, json, " simulation run result: " + json,
                    Next::Server);
}

void NetworkManager::RequestAiShot(const SimulationResultModel& data) {
  const std::string json = ToJson(data);
  SendToMatchServer(events::kRequestAiShot, json, "request ai shot: " + json, Next::Server);
}

void NetworkManager::SendReadyForNextTurn() {
  SendToMatchServer(events::kReadyForNextTurn, std::nullopt, "ready for next turn", Next::Server);
}

}  // namespace brindle
