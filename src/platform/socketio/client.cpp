/*
 * Runs a Socket.IO client over one transport at a time: incoming frames are decoded as Engine.IO
 * packets, and the messages among them as Socket.IO packets that become events, acknowledgements
 * or state changes. An attempt moves from Opening through Handshaking and Joining to Connected,
 * and Waiting covers the pause before a retry. Polling drives the work: it polls the transport
 * loop, runs posted events and fires the attempt, heartbeat and reconnect deadlines. What is
 * emitted before Connected is buffered as encoded frames and flushed on joining. The service
 * shares each client's state, so an orderly close can finish after the client object is gone.
 */
#include "platform/socketio/client.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "platform/log.h"
#include "platform/socketio/client_impl.h"

namespace brindle {
namespace {

using sio::EioPacket;
using sio::EioType;
using sio::SioPacket;
using sio::SioType;

// Only the client raises these; an event of that name from the server is not passed on.
bool IsBuiltInEvent(std::string_view name) {
  return name == "connect" || name == "error" || name == "disconnect";
}

std::string EngineMessage(const SioPacket& packet) {
  return sio::EncodeFrame(EioPacket{EioType::Message, sio::EncodeSio(packet), false});
}

// random_device gives 32 bits a draw, so one draw is shifted into the upper half and the other
// fills the lower.
uint64_t FreshSeed() {
  std::random_device device;
  return static_cast<uint64_t>(device()) << 32 | device();
}

}  // namespace

namespace socketio_detail {

// Starting again replaces both the time and the callback; the heartbeat relies on this to move its
// limit forward at each ping.
void Deadline::Start(std::chrono::milliseconds after, std::function<void()> fire) {
  due_ = Clock::now() + after;
  fire_ = std::move(fire);
}

void Deadline::Cancel() {
  due_.reset();
  fire_ = nullptr;
}

// Fires at most once per Start, also when the due time is exactly now. The result feeds RunDue's
// count.
bool Deadline::FireIfDue(Clock::time_point now) {
  if (!due_ || *due_ > now) return false;
  due_.reset();
  // Moved out first: the call may start this deadline again.
  const std::function<void()> fire = std::move(fire_);
  fire_ = nullptr;
  // Runs from the local copy because the callback may also cancel this deadline: a timed-out
  // attempt does so through ReleaseTransport, which would otherwise destroy the function while it
  // runs.
  fire();
  return true;
}

}  // namespace socketio_detail

// The pointer refers into args, so it is good only while the event lives unchanged. Server events
// have no args when autoDecodePayload is off, and this then gives nullptr.
const std::string* SocketIoEvent::Text(size_t index) const {
  if (index >= args.size() || !args[index].is_string()) return nullptr;
  return &args[index].get_ref<const std::string&>();
}

// ---- Impl ----

SocketIoClient::Impl::Impl(std::string url, SocketIoOptions options)
    : loop_(socketio_detail::MakeTransportLoop()),
      url_(std::move(url)),
      endpoint_(ParseSocketUrl(url_)),
      options_(std::move(options)),
      jitter_(options_.jitterSeed.value_or(FreshSeed())) {
  // OnMessage compares namespaces as plain text, so the leading slash is settled once here: "chat"
  // becomes "/chat" and an empty name becomes "/".
  if (options_.nsp.empty() || options_.nsp.front() != '/') options_.nsp = "/" + options_.nsp;
}

SocketIoClient::Impl::~Impl() {
  // No poll of this client follows that could carry an orderly close through, so a transport still
  // held is aborted.
  ReleaseTransport(/*orderly=*/false);
}

void SocketIoClient::Impl::On(std::string event, Handler handler) {
  if (!handler) return;
  // Shared pointers let Dispatch copy the list cheaply and keep a handler alive while it runs,
  // even if it removes itself.
  handlers_[std::move(event)].push_back(std::make_shared<const Handler>(std::move(handler)));
}

// Removes every handler of the event. A dispatch already under way works on its own copy, so the
// removed handlers may still run for that one event.
void SocketIoClient::Impl::Off(std::string_view event) {
  if (auto it = handlers_.find(event); it != handlers_.end()) handlers_.erase(it);
}

// From Waiting this cuts the backoff short; while an attempt or a connection is in progress it
// does nothing.
void SocketIoClient::Impl::Open() {
  if (state_ != State::Closed && state_ != State::Waiting) return;
  StartAttempt();
}

void SocketIoClient::Impl::Close() {
  const bool wasConnected = state_ == State::Connected;
  reconnectDeadline_.Cancel();
  DropBuffered();
  // Must go out before ReleaseTransport, which takes the transport away.
  if (wasConnected) SendPacket(SioPacket{SioType::Disconnect, options_.nsp, {}, {}, 0});
  ReleaseTransport(/*orderly=*/true);
  state_ = State::Closed;
  // Posted rather than dispatched, so handlers run in a later poll and not inside the caller's
  // Close. Closing an attempt that had not connected raises no event.
  if (wasConnected) PostBuiltIn("disconnect", "io client disconnect");
}

// True means sent or buffered, not delivered: a buffered event may still be dropped later. False
// means nothing was kept, and onAck will not be called.
bool SocketIoClient::Impl::Emit(std::string_view event, std::optional<std::string_view> text,
                                AckHandler onAck) {
  if (IsBuiltInEvent(event) || sio::IsReservedEventName(event)) {
    LogWarning("socket.io: '" + std::string(event) +
               "' is an event name the client raises itself; not sent");
    return false;
  }
  if (state_ == State::Closed) {
    LogWarning("socket.io: '" + std::string(event) + "' not sent: the connection is closed");
    return false;
  }
  if (onAck && acks_.size() >= kMaxPendingAcks) {
    LogWarning("socket.io: '" + std::string(event) + "' not sent: " + std::to_string(acks_.size()) +
               " acknowledgements are awaited already");
    return false;
  }
  // The span's length tells no argument from an empty one: without text it is 0 long, with an
  // empty text it is 1.
  std::string_view args[1];
  if (text) args[0] = *text;
  SioPacket packet =
      sio::MakeEvent(options_.nsp, event, std::span<const std::string_view>(args, text ? 1 : 0));
  std::optional<uint64_t> ackId;
  // The id has to be in the packet before it is encoded below. An id whose frame is then refused
  // is simply skipped, not reused.
  if (onAck) ackId = packet.id = nextAckId_++;
  PendingEmit pending{std::string(event), EngineMessage(packet), ackId};
  if (state_ != State::Connected) {
    // Registered while still buffered, so it counts towards kMaxPendingAcks; OnJoined and
    // DropBuffered remove it again if its event is not sent.
    if (ackId) acks_.emplace(*ackId, std::move(onAck));
    buffered_.push_back(std::move(pending));
    return true;
  }
  // The handler is registered only after this succeeds, so a frame over the size limit leaves no
  // acknowledgement waiting.
  if (!SendFrame(pending.event, std::move(pending.frame))) return false;
  if (ackId) acks_.emplace(*ackId, std::move(onAck));
  return true;
}

size_t SocketIoClient::Impl::Poll() {
  size_t ran = 0;
  // What arrived while the page was hidden comes first, as it arrived.
  for (std::deque<std::function<void()>> held = std::exchange(held_, {}); !held.empty();
       held.pop_front()) {
    held.front()();
    ++ran;
  }
  ran += loop_->Poll();
  return ran + RunDue();
}

// Lets the transport and the deadlines go on, so pings are answered and retries start, while
// holding_ makes Dispatch and OnAck queue their handler calls in held_ for the next Poll.
void SocketIoClient::Impl::KeepAlive() {
  // A full queue stops the polling itself, so nothing more is read until Poll empties it. The
  // bound is checked once per pass, not per event.
  if (held_.size() >= kMaxHeld) return;
  holding_ = true;
  loop_->Poll();
  RunDue();
  holding_ = false;
}

// Waits no longer than the next deadline allows, so a long wait does not delay a timeout or a
// retry.
size_t SocketIoClient::Impl::PollFor(std::chrono::milliseconds wait) {
  size_t ran = loop_->Wait(UntilDue(wait));
  return ran + RunDue();
}

size_t SocketIoClient::Impl::RunDue() {
  size_t ran = 0;
  // Only those posted before: one that posts another leaves it to the next poll.
  for (size_t count = posted_.size(); count > 0 && !posted_.empty(); --count) {
    // Taken off the queue before it runs, so a handler that polls again cannot run it twice; the
    // loop's check for an empty queue covers entries that such a nested poll used up.
    std::function<void()> run = std::move(posted_.front());
    posted_.pop_front();
    run();
    ++ran;
  }
  // Read once for all three deadlines: a reconnect delay started by the attempt deadline in this
  // loop is compared with a time before it began, so it normally waits for a later poll.
  const auto now = socketio_detail::Deadline::Clock::now();
  for (socketio_detail::Deadline* deadline :
       {&attemptDeadline_, &heartbeatDeadline_, &reconnectDeadline_}) {
    ran += deadline->FireIfDue(now);
  }
  return ran;
}

// The result shrinks to the nearest deadline: with longest 100 ms and deadlines 40 ms ahead and 5
// ms overdue, it goes from 100 to 40 to 0. A negative longest is not allowed, as clamp needs its
// bounds in order.
std::chrono::milliseconds SocketIoClient::Impl::UntilDue(std::chrono::milliseconds longest) const {
  if (!posted_.empty()) return std::chrono::milliseconds(0);
  const auto now = socketio_detail::Deadline::Clock::now();
  std::chrono::milliseconds wait = longest;
  for (const socketio_detail::Deadline* deadline :
       {&attemptDeadline_, &heartbeatDeadline_, &reconnectDeadline_}) {
    if (const auto due = deadline->Due()) {
      // Rounded up, so 0.4 ms left waits 1 ms; rounding down would give 0 and spin until the
      // deadline.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - now);
      wait = std::clamp(left, std::chrono::milliseconds(0), wait);
    }
  }
  return wait;
}

// The flag is set before Close, so the "disconnect" that Close posts reaches nobody: Dispatch
// returns at once for a detached client.
void SocketIoClient::Impl::Detach() {
  detached_ = true;
  handlers_.clear();
  Close();
}

// closing_ only observes its transports, so an expired entry is one that has finished and been
// freed. Until all have, the client still needs polling.
bool SocketIoClient::Impl::Finished() const {
  return detached_ && !transport_ &&
         std::all_of(closing_.begin(), closing_.end(), [](const auto& t) { return t.expired(); });
}

// ---- connection attempts ----

void SocketIoClient::Impl::StartAttempt() {
  // Open may come here during a backoff; a deadline left running would start a second attempt on
  // top of this one.
  reconnectDeadline_.Cancel();
  if (!endpoint_) {
    state_ = State::Closed;
    LogWarning("socket.io: '" + url_ + "' is not an http, https, ws or wss address");
    // Posted because the constructor may call Open before the caller could add any handler. There
    // is no retry, since the address stays the same.
    PostBuiltIn("error", "invalid address");
    return;
  }
  closing_.erase(
      std::remove_if(closing_.begin(), closing_.end(), [](const auto& t) { return t.expired(); }),
      closing_.end());
  state_ = State::Opening;
  // The transport's own bound on the upgrade is only a backstop: the attempt's deadline ends a
  // slow attempt first and reports it as "timeout".
  transport_ = loop_->Connect(*endpoint_, *this, options_.timeout + std::chrono::seconds(1));
  // Covers the whole way to Connected, not just the transport's opening: only OnJoined and
  // ReleaseTransport cancel it.
  attemptDeadline_.Start(options_.timeout, [this] { FailAttempt("timeout"); });
  // Comes last, so that a callback from the transport finds the state and the deadline already
  // set.
  transport_->Open();
}

void SocketIoClient::Impl::OnTransportOpen() {
  state_ = State::Handshaking;
}

void SocketIoClient::Impl::OnTransportFrame(std::string_view frame, bool binary) {
  auto packet = sio::DecodeFrame(frame, binary);
  // The first frame must open the Engine.IO session, and anything else ends the attempt. After
  // that, a frame that does not decode is only dropped.
  if (state_ == State::Handshaking) {
    if (!packet || packet->type != EioType::Open)
      return FailAttempt("the server opened no Engine.IO session");
    return OnEngineOpen(*packet);
  }
  if (!packet) {
    LogWarning("socket.io: dropped a frame that is not an Engine.IO packet (" +
               std::to_string(frame.size()) + " bytes)");
    return;
  }
  switch (packet->type) {
    // Only pings renew the heartbeat limit, other traffic does not. The pong carries the ping's
    // data back.
    case EioType::Ping:
      WatchHeartbeat();
      transport_->Send(sio::EncodeFrame(EioPacket{EioType::Pong, packet->data, false}));
      break;
    case EioType::Close:
      ConnectionEnded("transport close");
      break;
    case EioType::Message:
      OnMessage(*packet);
      break;
    case EioType::Open:
    case EioType::Pong:
    case EioType::Upgrade:
    case EioType::Noop:
      break;
  }
}

// The same failure is a "disconnect" once Connected and an "error" before that. With transport_
// reset first, ReleaseTransport has nothing left to abort.
void SocketIoClient::Impl::OnTransportFailed(std::string_view error, bool peerClosed) {
  transport_.reset();  // it has closed itself
  if (state_ == State::Connected)
    return ConnectionEnded(peerClosed ? "transport close" : "transport error");
  FailAttempt(peerClosed ? "the server closed the connection" : std::string(error));
}

void SocketIoClient::Impl::OnEngineOpen(const EioPacket& packet) {
  auto handshake = sio::DecodeHandshake(packet.data);
  if (!handshake) return FailAttempt("the server's Engine.IO handshake does not parse");
  // Supplies the heartbeat times and the payload limit that SendFrame checks, so it must be stored
  // before either is used.
  handshake_ = *handshake;
  state_ = State::Joining;
  WatchHeartbeat();
  // The Engine.IO session alone carries no events: the namespace must be joined, and the server's
  // Connect reply leads to OnJoined.
  SendPacket(SioPacket{SioType::Connect, options_.nsp, {}, {}, 0});
}

void SocketIoClient::Impl::OnMessage(const EioPacket& packet) {
  if (packet.binary) {
    // Attachments of a dropped binary packet are discarded quietly: after one that announces 2,
    // the next two binary messages vanish without a warning and a third is logged.
    if (pendingAttachments_ > 0) {
      --pendingAttachments_;
    } else {
      LogWarning("socket.io: dropped a binary message that belongs to no packet");
    }
    return;
  }
  std::string_view dataText;
  auto socketPacket = sio::DecodeSio(packet.data, &dataText);
  if (!socketPacket) {
    LogWarning("socket.io: dropped a packet that does not parse (" +
               std::to_string(packet.data.size()) + " bytes)");
    return;
  }
  if (socketPacket->nsp != options_.nsp) return;  // not the namespace we joined
  switch (socketPacket->type) {
    case SioType::Connect:
      // The state check keeps a repeated Connect from announcing the connection twice.
      if (state_ == State::Joining) OnJoined(*socketPacket);
      break;
    case SioType::ConnectError:
      if (state_ == State::Joining) OnRefused(*socketPacket);
      break;
    case SioType::Disconnect:
      if (state_ == State::Connected || state_ == State::Joining) OnServerDisconnect();
      break;
    case SioType::Event:
      if (state_ == State::Connected) OnEvent(std::move(*socketPacket), dataText);
      break;
    case SioType::BinaryEvent:
    case SioType::BinaryAck:
      pendingAttachments_ = socketPacket->attachments;
      LogWarning(
          "socket.io: dropped an event with binary arguments, which this client does not take");
      break;
    case SioType::Ack:
      if (state_ == State::Connected) OnAck(std::move(*socketPacket));
      break;
  }
}

void SocketIoClient::Impl::OnJoined(const SioPacket& packet) {
  const nlohmann::json& data = packet.data ? *packet.data : nlohmann::json::object();
  auto sid = data.find("sid");
  // find gives end() for data that is not an object, so a missing or odd sid leaves sid_ empty and
  // the join still succeeds.
  sid_ = sid != data.end() && sid->is_string() ? sid->get<std::string>() : std::string();
  state_ = State::Connected;
  // The next loss starts again with the shortest delay and the full number of retries.
  failures_ = 0;
  attemptDeadline_.Cancel();
  // Flushed before "connect" is raised, so events emitted earlier go out ahead of those that the
  // connect handlers emit.
  while (!buffered_.empty() && transport_) {
    PendingEmit pending = std::move(buffered_.front());
    buffered_.pop_front();
    if (!SendFrame(pending.event, std::move(pending.frame)) && pending.ackId) {
      acks_.erase(*pending.ackId);
    }
  }
  DispatchBuiltIn("connect", "");
}

void SocketIoClient::Impl::OnRefused(const SioPacket& packet) {
  std::string message = "the server refused the connection";
  // The reason may be a plain string or an object with a "message" string; any other shape keeps
  // the general text above.
  if (packet.data->is_string()) {
    message = packet.data->get<std::string>();
  } else if (auto it = packet.data->find("message"); it != packet.data->end() && it->is_string()) {
    message = it->get<std::string>();
  }
  // A refusal by the server's middleware stands until something changes: no retry.
  ReleaseTransport(/*orderly=*/true);
  state_ = State::Closed;
  DropBuffered();
  LogInfo("socket.io: the server refused the namespace " + options_.nsp + ": " + message);
  DispatchBuiltIn("error", message);
}

// The server ended this on purpose, so no retry is scheduled and the client stays Closed until
// Open is called.
void SocketIoClient::Impl::OnServerDisconnect() {
  const bool wasConnected = state_ == State::Connected;
  ReleaseTransport(/*orderly=*/true);
  state_ = State::Closed;
  DropBuffered();
  if (wasConnected) {
    DispatchBuiltIn("disconnect", "io server disconnect");
  } else {
    DispatchBuiltIn("error", "the server closed the namespace");
  }
}

void SocketIoClient::Impl::OnEvent(SioPacket packet, std::string_view dataText) {
  nlohmann::json& data = *packet.data;
  SocketIoEvent event;
  // A name that is not a string is used as its JSON text, so 7 is handled as "7". The data must be
  // a non-empty array here, which also keeps the size() - 1 below from wrapping.
  event.name = data[0].is_string() ? data[0].get<std::string>() : data[0].dump();
  if (IsBuiltInEvent(event.name)) {
    LogWarning("socket.io: dropped a server event named '" + event.name +
               "', a name the client raises itself");
    return;
  }
  // Copied, because the event may be held beyond this call while dataText is only a view.
  event.payload = std::string(dataText);
  if (options_.autoDecodePayload) {
    event.args.reserve(data.size() - 1);
    for (size_t i = 1; i < data.size(); ++i) event.args.push_back(std::move(data[i]));
  }
  Dispatch(event);
}

void SocketIoClient::Impl::OnAck(SioPacket packet) {
  auto it = packet.id ? acks_.find(*packet.id) : acks_.end();
  // Unknown: never asked for, answered already, or waiting still to be sent.
  const bool waiting = it != acks_.end() && std::none_of(buffered_.begin(), buffered_.end(),
                                                         [&](const PendingEmit& pending) {
                                                           return pending.ackId == packet.id;
                                                         });
  if (!waiting) {
    LogWarning("socket.io: dropped an acknowledgement that answers nothing sent");
    return;
  }
  // Taken out of acks_ before it runs, so a repeated acknowledgement counts as unknown and the
  // handler is free to emit or close.
  const AckHandler handler = std::move(it->second);
  acks_.erase(it);
  std::vector<nlohmann::json> args;
  for (nlohmann::json& arg : *packet.data) args.push_back(std::move(arg));
  if (holding_) {
    held_.push_back([this, handler, args = std::move(args)] {
      // Checked again when it runs, since the client may have been destroyed while the call was
      // held.
      if (!detached_) handler(args);
    });
  } else if (!detached_) {
    handler(args);
  }
}

// The acknowledgements of unsent events go with them; their handlers are not called.
void SocketIoClient::Impl::DropBuffered() {
  for (const PendingEmit& pending : buffered_) {
    if (pending.ackId) acks_.erase(*pending.ackId);
  }
  buffered_.clear();
}

// Only the connection an event was sent on can answer it. With ids 3 and 4 sent and 5 still
// buffered, 3 and 4 are dropped and 5 stays for the next connection.
void SocketIoClient::Impl::DropSentAcks() {
  const size_t before = acks_.size();
  std::erase_if(acks_, [this](const auto& entry) {
    return std::none_of(buffered_.begin(), buffered_.end(),
                        [&](const PendingEmit& pending) { return pending.ackId == entry.first; });
  });
  if (acks_.size() < before) {
    LogInfo("socket.io: " + std::to_string(before - acks_.size()) +
            " acknowledgements will not come: their connection ended");
  }
}

void SocketIoClient::Impl::ConnectionEnded(const std::string& reason) {
  if (state_ != State::Connected) return FailAttempt(reason);
  ReleaseTransport(/*orderly=*/false);
  LogInfo("socket.io: lost the connection: " + reason);
  // Settled before the handlers run, so one that calls Close or Open acts on the new state and its
  // choice is not overwritten.
  RetryOrStop();
  DispatchBuiltIn("disconnect", reason);
}

void SocketIoClient::Impl::FailAttempt(const std::string& reason) {
  ReleaseTransport(/*orderly=*/false);
  // endpoint_ is set here, because StartAttempt begins no attempt without one.
  LogInfo("socket.io: could not connect to " + endpoint_->HostHeader() + ": " + reason);
  RetryOrStop();
  DispatchBuiltIn("error", reason);
}

void SocketIoClient::Impl::RetryOrStop() {
  // failures_ counts the retries since the last join. With reconnectionAttempts at 3, three
  // retries are scheduled, and the failure of the third gives up.
  if (options_.reconnection && failures_ < options_.reconnectionAttempts) {
    const std::chrono::milliseconds delay = NextBackoff();
    ++failures_;
    state_ = State::Waiting;
    LogInfo("socket.io: reconnecting in " + std::to_string(delay.count()) + " ms (attempt " +
            std::to_string(failures_) + ")");
    reconnectDeadline_.Start(delay, [this] { StartAttempt(); });
    return;
  }
  if (options_.reconnection) {
    LogWarning("socket.io: gave up after " + std::to_string(failures_) + " reconnection attempts");
  }
  state_ = State::Closed;
  if (!buffered_.empty()) {
    LogWarning("socket.io: " + std::to_string(buffered_.size()) +
               " events emitted while connecting were dropped");
    DropBuffered();
  }
}

// Doubles the delay per failure up to the maximum: 1000 ms with a maximum of 5000 gives 1000,
// 2000, 4000, then 5000. With a factor of 0.5, a jitter value of 0.75 turns 2000 into 2500.
std::chrono::milliseconds SocketIoClient::Impl::NextBackoff() {
  const double longest = static_cast<double>(options_.reconnectionDelayMax.count());
  // The exponent stops at 62, since a huge count would make pow infinite, and a zero delay times
  // infinity is not a number.
  double delay = static_cast<double>(options_.reconnectionDelay.count()) *
                 std::pow(2.0, std::min(failures_, 62));
  delay = std::min(delay, longest);
  if (options_.randomizationFactor > 0) {
    delay += (2.0 * jitter_.Value() - 1.0) * options_.randomizationFactor * delay;
  }
  // Clamped again after the jitter, so at the maximum the jitter can only shorten the delay.
  return std::chrono::milliseconds(std::llround(std::clamp(delay, 0.0, longest)));
}

// Every connection or attempt ends through here, also when the transport is gone already. The
// caller sets the next state.
void SocketIoClient::Impl::ReleaseTransport(bool orderly) {
  DropSentAcks();
  attemptDeadline_.Cancel();
  heartbeatDeadline_.Cancel();
  pendingAttachments_ = 0;
  sid_.clear();
  if (!transport_) return;
  // Moved to a local first: transport_ is already empty if closing calls back, and the object
  // lives until this returns.
  std::shared_ptr<socketio_detail::Transport> transport = std::move(transport_);
  if (orderly) {
    closing_.push_back(transport);
    transport->Close();
  } else {
    transport->Abort();
  }
}

void SocketIoClient::Impl::WatchHeartbeat() {
  // The server pings every pingInterval and gives up after pingTimeout more; a silence longer
  // than both together means the connection is gone, whatever the socket says.
  const auto silence = std::chrono::milliseconds(handshake_.pingInterval + handshake_.pingTimeout);
  // With an interval of 25000 and a timeout of 20000, the connection counts as lost 45 seconds
  // after the last ping.
  heartbeatDeadline_.Start(silence, [this] { ConnectionEnded("ping timeout"); });
}

// ---- sending ----

void SocketIoClient::Impl::SendPacket(const SioPacket& packet) {
  if (transport_) transport_->Send(EngineMessage(packet));
}

bool SocketIoClient::Impl::SendFrame(const std::string& event, std::string frame) {
  // A frame of exactly maxPayload bytes still goes. Buffered frames are checked here too, as the
  // limit is known only after the handshake.
  if (static_cast<int64_t>(frame.size()) > handshake_.maxPayload) {
    // The server would drop the whole connection for it; losing this one event is the lesser harm.
    LogWarning("socket.io: '" + event + "' not sent: " + std::to_string(frame.size()) +
               " bytes exceed the server's limit of " + std::to_string(handshake_.maxPayload));
    return false;
  }
  // Needs a transport: OnJoined checks for one before each call, and Emit relies on the Connected
  // state.
  transport_->Send(std::move(frame));
  return true;
}

// ---- handlers ----

void SocketIoClient::Impl::Dispatch(const SocketIoEvent& event) {
  if (detached_) return;
  if (holding_) {
    // Goes through Dispatch again when released, so the handlers are looked up at that time and
    // not when the event arrived.
    held_.push_back([this, event] { Dispatch(event); });
    return;
  }
  auto it = handlers_.find(event.name);
  if (it == handlers_.end()) return;
  // A copy: a handler may add or remove handlers, close the client or destroy it.
  const std::vector<std::shared_ptr<const Handler>> handlers = it->second;
  for (const auto& handler : handlers) {
    // Checked before each handler, because the one before it may have destroyed the client.
    if (detached_) return;
    (*handler)(event);
  }
}

void SocketIoClient::Impl::DispatchBuiltIn(std::string name, std::string reason) {
  SocketIoEvent event;
  event.name = std::move(name);
  // Handlers read the reason with Text(0); "connect" has none and so no arguments.
  if (!reason.empty()) event.args.emplace_back(std::move(reason));
  Dispatch(event);
}

void SocketIoClient::Impl::PostBuiltIn(std::string name, std::string reason) {
  posted_.push_back([this, name = std::move(name), reason = std::move(reason)]() mutable {
    DispatchBuiltIn(std::move(name), std::move(reason));
  });
}

// ---- SocketIoClient ----

SocketIoClient::SocketIoClient(std::string url, SocketIoOptions options) {
  // Read before options is moved from on the next line.
  const bool autoConnect = options.autoConnect;
  impl_ = std::make_shared<Impl>(std::move(url), std::move(options));
  if (autoConnect) impl_->Open();
}

SocketIoClient::~SocketIoClient() {
  impl_->Detach();
}

void SocketIoClient::On(std::string event, Handler handler) {
  impl_->On(std::move(event), std::move(handler));
}
void SocketIoClient::Off(std::string_view event) {
  impl_->Off(event);
}
void SocketIoClient::Open() {
  impl_->Open();
}
void SocketIoClient::Close() {
  impl_->Close();
}
bool SocketIoClient::Emit(std::string_view event) {
  return impl_->Emit(event, std::nullopt);
}
bool SocketIoClient::Emit(std::string_view event, std::string_view text) {
  return impl_->Emit(event, text);
}
bool SocketIoClient::EmitWithAck(std::string_view event, std::string_view text, AckHandler onAck) {
  // Without a handler no id is used, so the event does not count against the limit on awaited
  // acknowledgements.
  if (!onAck) return impl_->Emit(event, text);
  return impl_->Emit(event, text, std::move(onAck));
}
bool SocketIoClient::Connected() const {
  return impl_->Connected();
}
bool SocketIoClient::Active() const {
  return impl_->Active();
}
const std::string& SocketIoClient::Sid() const {
  return impl_->Sid();
}
const std::string& SocketIoClient::Url() const {
  return impl_->Url();
}

// The copy keeps the state alive through handlers that destroy this client.
size_t SocketIoClient::Poll() {
  const std::shared_ptr<Impl> keep = impl_;
  return keep->Poll();
}
size_t SocketIoClient::PollFor(std::chrono::milliseconds wait) {
  // Keeps the state alive through handlers that destroy this client, as in Poll.
  const std::shared_ptr<Impl> keep = impl_;
  return keep->PollFor(wait);
}

// ---- SocketIoService ----

SocketIoService::SocketIoService(Scene&)
    : keepAlive_(socketio_detail::WhileHidden([this] {
        for (size_t i = 0; i < clients_.size(); ++i) {
          const std::shared_ptr<SocketIoClient::Impl> client = clients_[i];
          client->KeepAlive();
        }
      })) {}
SocketIoService::~SocketIoService() = default;

std::unique_ptr<SocketIoClient> SocketIoService::CreateClient(std::string url,
                                                              SocketIoOptions options) {
  auto client = std::make_unique<SocketIoClient>(std::move(url), std::move(options));
  // The caller owns the client and the service shares its state, which it goes on polling after
  // the client is destroyed.
  clients_.push_back(client->impl_);
  return client;
}

void SocketIoService::Advance(float) {
  // By index, with a copy of each: a handler may make new clients or destroy its own.
  for (size_t i = 0; i < clients_.size(); ++i) {
    const std::shared_ptr<SocketIoClient::Impl> client = clients_[i];
    client->Poll();
  }
  // Done after the loop, so the indexes above stay valid. A use count of 1 means only the service
  // still holds the state, and Finished that its transports have closed; dropping it earlier would
  // cut an orderly close short.
  std::erase_if(clients_,
                [](const auto& client) { return client.use_count() == 1 && client->Finished(); });
}

}  // namespace brindle
