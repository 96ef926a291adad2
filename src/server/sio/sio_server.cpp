/*
 * Speaks Socket.IO on top of Engine.IO sessions. Incoming messages are decoded by the session's
 * connection object, joined with their binary attachments, and routed by namespace to a socket,
 * which runs the application's handler or settles an acknowledgement. Outgoing events take the
 * reverse path: the socket builds the packet, lifts binary values out into attachments, and passes
 * it to its connection, or to a relay when the client is on another server. The engine session
 * owns the connection through its handlers, and the connection owns its sockets, so references the
 * other way are weak. Sockets end once, whether by either side's disconnect or the session's
 * close.
 */
#include "server/sio/sio_server.h"

#include <algorithm>
#include <boost/container/small_vector.hpp>

#include "platform/json/json_writer.h"
#include "platform/log.h"

namespace brindle::sio {

using nlohmann::json;

namespace {

// What a namespace's handler sends first follows the CONNECT answer this much later, in a write
// of its own, as the stock server's next write waits for the one before to complete: a client
// that takes one message per read of its socket (the conformance suites' clients do) would lose
// the second of two messages that came in one read.
constexpr std::chrono::microseconds kAfterConnectPause{1000};

}  // namespace

// Walks the document depth first and replaces each binary value with a placeholder, moving
// nothing: the bytes are copied to `buffers`, the rest into the result. Values are numbered in the
// order met, which is the order their attachments must be sent in.
json DeconstructBinary(const json& data, std::vector<std::string>& buffers) {
  if (data.is_binary()) {
    const auto& bytes = data.get_binary();
    buffers.emplace_back(bytes.begin(), bytes.end());
    // The bytes were appended just before, so their index is the size less one: the first binary
    // value gets num 0, the second num 1.
    return json{{"_placeholder", true}, {"num", buffers.size() - 1}};
  }
  if (data.is_array()) {
    json out = json::array();
    for (const json& item : data) out.push_back(DeconstructBinary(item, buffers));
    return out;
  }
  if (data.is_object()) {
    json out = json::object();
    for (const auto& [key, value] : data.items()) out[key] = DeconstructBinary(value, buffers);
    return out;
  }
  return data;
}

// The inverse of DeconstructBinary, for data from a client. One bad placeholder at any depth makes
// the whole result nullopt, so a handler is not given a half-filled document.
std::optional<json> ReconstructBinary(const json& data, const std::vector<std::string>& buffers) {
  if (data.is_object()) {
    const auto placeholder = data.find("_placeholder");
    if (placeholder != data.end() && *placeholder == true) {
      const auto num = data.find("num");
      // The index comes from the client and must be checked before use: with two buffers, 0 and 1
      // pass, while 2, -1, "0" or a missing num are refused.
      if (num == data.end() || !num->is_number_unsigned() || *num >= buffers.size())
        return std::nullopt;
      const std::string& bytes = buffers[num->get<size_t>()];
      return json::binary(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    }
    json out = json::object();
    for (const auto& [key, value] : data.items()) {
      auto item = ReconstructBinary(value, buffers);
      if (!item) return std::nullopt;
      out[key] = std::move(*item);
    }
    return out;
  }
  if (data.is_array()) {
    json out = json::array();
    for (const json& value : data) {
      auto item = ReconstructBinary(value, buffers);
      if (!item) return std::nullopt;
      out.push_back(std::move(*item));
    }
    return out;
  }
  return data;
}

// ---- one Engine.IO session seen as Socket.IO: its namespaces and the binary reassembly ----

class SioConnection : public std::enable_shared_from_this<SioConnection> {
 public:
  // Keeps the session as a weak reference, since the session holds this connection through its
  // handlers: a strong one would form a cycle and neither would be freed.
  SioConnection(std::shared_ptr<EngineSocket> engine, const SioServer& server)
      : engine_(engine),
        server_(server),
        maxPayload_(engine->MaxPayload()),
        connectTimer_(engine->Io()) {}

  // Needs the connection to be owned by a shared_ptr already. Once the handlers are set they keep
  // it alive, so the caller may drop its own pointer.
  void Start() {
    auto engine = engine_.lock();
    if (!engine) return;
    std::weak_ptr<SioConnection> weak = weak_from_this();
    // The handlers hold the connection; the engine drops them when it ends.
    engine->OnMessage([self = shared_from_this()](std::string_view data, bool binary) {
      self->OnMessage(data, binary);
    });
    engine->OnClose(
        [self = shared_from_this()](const std::string& reason) { self->OnClose(reason); });
    connectTimer_.expires_after(server_.ConnectTimeout());
    // Closes a session that has joined no namespace in time. The timer holds a weak reference so
    // as not to prolong the connection's life, and the list is checked again because a cancel
    // cannot recall a wait that has already completed.
    connectTimer_.async_wait([weak](const boost::system::error_code& ec) {
      auto self = weak.lock();
      if (!self || ec || !self->sockets_.empty()) return;
      if (auto owner = self->engine_.lock()) owner->Close();
    });
  }

  void Send(const SioPacket& packet, const std::vector<std::string>& buffers) {
    auto engine = engine_.lock();
    if (!engine) return;
    engine->Send(EncodeSio(packet));
    // Attachments follow their packet at once and in index order: the receiver matches them to
    // placeholders by position alone.
    for (const std::string& buffer : buffers) engine->Send(buffer, true);
  }

  void SendText(std::string packetText) {
    if (auto engine = engine_.lock()) engine->Send(std::move(packetText));
  }

  void Leave(const std::string& nsp) {
    auto it = Find(nsp);
    if (it == sockets_.end()) return;
    // Copied before the erase, which destroys the list's own pointer. The entry goes first so that
    // callbacks run by Ended already find the namespace left.
    auto socket = it->second;
    sockets_.erase(it);
    Send(SioPacket{SioType::Disconnect, nsp, std::nullopt, std::nullopt, 0}, {});
    socket->Ended("server namespace disconnect");
  }

  void CloseEngine() {
    if (auto engine = engine_.lock()) engine->Close();
  }

  void Warn(std::string_view kind, std::string_view line) { warnings_.Warn(kind, line); }

 private:
  void OnMessage(std::string_view data, bool binary) {
    // A pending packet turns the connection into a collecting state: until the announced number of
    // attachments has come, the next messages must all be binary.
    if (pending_) {
      if (!binary) return Fail("text packet while attachments were due");
      // A binary packet's attachments together may hold what one message may, no more: what a
      // connection keeps for a packet must not grow with the number of attachments announced.
      bufferedBytes_ += data.size();
      // With a limit of 1000000, attachments of 600000 and 500000 bytes fail at the second, before
      // it is stored.
      if (bufferedBytes_ > maxPayload_) return Fail("attachments over the payload limit");
      buffers_.emplace_back(data);
      if (buffers_.size() < pending_->attachments) return;
      // The collecting state is cleared before the packet is handled, so the next message starts
      // afresh, with no bytes counted from this one.
      SioPacket complete = std::move(*pending_);
      pending_.reset();
      auto reconstructed = ReconstructBinary(complete.data.value_or(json()), buffers_);
      buffers_.clear();
      bufferedBytes_ = 0;
      if (!reconstructed) return Fail("bad attachment placeholder");
      complete.data = std::move(*reconstructed);
      return Handle(complete);
    }
    if (binary) return Fail("unexpected binary packet");
    auto decoded = DecodeSio(data);
    if (!decoded) return Fail("undecodable packet");
    // The packet waits here for its attachments. One that announces none is complete and handled
    // at once, even if its type is a binary one.
    if (decoded->attachments > 0) {
      pending_ = std::move(decoded);
      return;
    }
    Handle(*decoded);
  }

  // Takes the packet's data apart: the event's arguments are moved out, not copied.
  void Handle(SioPacket& packet) {
    switch (packet.type) {
      case SioType::Connect:
        return Join(packet);
      case SioType::Disconnect: {
        auto it = Find(packet.nsp);
        if (it == sockets_.end()) return;
        auto socket = it->second;
        sockets_.erase(it);
        // No DISCONNECT goes back, as the client asked for it; the other namespaces of the
        // connection go on.
        socket->Ended("client namespace disconnect");
        return;
      }
      case SioType::Event:
      case SioType::BinaryEvent:
        return Dispatch(packet);
      case SioType::Ack:
      case SioType::BinaryAck: {
        auto it = Find(packet.nsp);
        if (it == sockets_.end() || !packet.id) return;
        auto socket = it->second;
        socket->HandleAck(*packet.id, std::move(packet.data->get_ref<json::array_t&>()));
        return;
      }
      case SioType::ConnectError:
        return Fail("CONNECT_ERROR from a client");
    }
  }

  void Join(const SioPacket& packet) {
    // A repeated CONNECT is ignored: the joined socket keeps its id and handlers.
    if (Find(packet.nsp) != sockets_.end()) return;
    const NamespaceHandler* handler = server_.FindNamespace(packet.nsp);
    if (!handler) {
      // The connect timer keeps running after a refusal, so a client that asks just for unknown
      // namespaces is still closed when it expires.
      Send(SioPacket{SioType::ConnectError, packet.nsp, std::nullopt,
                     json{{"message", "Invalid namespace"}}, 0},
           {});
      return;
    }
    connectTimer_.cancel();
    auto engine = engine_.lock();
    if (!engine) return;
    auto socket = std::make_shared<SioSocket>(engine->Io(), weak_from_this(), packet.nsp,
                                              NewSessionId(), packet.data.value_or(json::object()));
    // Listed before the handler runs, so that a handler which disconnects at once finds the entry
    // to remove.
    sockets_.emplace_back(packet.nsp, socket);
    Send(SioPacket{SioType::Connect, packet.nsp, std::nullopt, json{{"sid", socket->Id()}}, 0}, {});
    // The order matters: the CONNECT answer is queued, then written apart, and the handler runs
    // last, so what it emits falls after the pause.
    engine->WriteApart(kAfterConnectPause);
    (*handler)(socket);
  }

  // Takes an event such as ["chat", "hi", 3] apart into the name "chat" and the arguments "hi" and
  // 3. Data that is not an array beginning with a string is dropped without closing the
  // connection.
  void Dispatch(SioPacket& packet) {
    auto it = Find(packet.nsp);
    if (it == sockets_.end() || !packet.data || !packet.data->is_array() || packet.data->empty() ||
        !(*packet.data)[0].is_string())
      return;
    json& data = *packet.data;
    const std::string event = std::move(data[0].get_ref<std::string&>());
    Args args;
    args.reserve(data.size() - 1);
    for (auto arg = data.begin() + 1; arg != data.end(); ++arg) args.push_back(std::move(*arg));
    AckFunction ack;
    if (packet.id) {
      // Shared, not captured by value: copies of the acknowledgement function then see one flag,
      // and the client gets at most one answer.
      auto answered = std::make_shared<bool>(false);
      // The application may keep the function for long; a weak reference lets the socket go
      // meanwhile, and a late answer then does nothing.
      std::weak_ptr<SioSocket> weak = it->second;
      ack = [weak, answered, id = *packet.id](Args reply) {
        auto socket = weak.lock();
        if (*answered || !socket || !socket->Connected()) return;
        *answered = true;
        socket->SendPacket(SioType::Ack, id, json(std::move(reply)));
      };
    }
    // Holds the socket while its handler runs: the handler may disconnect it, which erases the
    // entry `it` points to.
    auto socket = it->second;
    socket->Deliver(event, args, ack);
  }

  // Ends the whole Engine.IO session, and with it all namespaces joined on it, since a broken
  // packet stream cannot be blamed on one of them.
  void Fail(const char* why) {
    LogWarning(std::string("socket.io: closing a connection: ") + why);
    CloseEngine();
  }

  void OnClose(const std::string& reason) {
    connectTimer_.cancel();
    // The list is emptied before the callbacks run, so a callback that looks for a namespace here
    // finds none and cannot disturb the loop.
    auto sockets = std::move(sockets_);
    sockets_.clear();
    for (auto& [nsp, socket] : sockets) socket->Ended(reason);
  }

  // A client joins a namespace or two: a list searched in order beats a tree at every event, and
  // the first one held in the connection itself is found without a trip to the heap.
  using Sockets =
      boost::container::small_vector<std::pair<std::string, std::shared_ptr<SioSocket>>, 1>;
  Sockets::iterator Find(std::string_view nsp) {
    return std::find_if(sockets_.begin(), sockets_.end(),
                        [nsp](const auto& joined) { return joined.first == nsp; });
  }

  std::weak_ptr<EngineSocket> engine_;
  // A plain reference: the server must outlive its connections.
  const SioServer& server_;
  size_t maxPayload_;
  boost::asio::steady_timer connectTimer_;
  Sockets sockets_;
  std::optional<SioPacket> pending_;  // a binary packet waiting for its attachments
  std::vector<std::string> buffers_;
  size_t bufferedBytes_ = 0;  // in `buffers_`
  LogLimiter warnings_;       // of every socket of this connection
};

// ---- SioSocket ----

SioSocket::SioSocket(boost::asio::io_context& io, std::weak_ptr<SioConnection> connection,
                     std::string nsp, std::string id, json auth)
    : io_(io),
      connection_(std::move(connection)),
      nsp_(std::move(nsp)),
      id_(std::move(id)),
      auth_(std::move(auth)) {}

// A socket whose client is connected to another server. `connection_` stays empty and `relay_` is
// set, which is what the sending methods test to choose their path.
SioSocket::SioSocket(boost::asio::io_context& io, std::shared_ptr<SocketRelay> relay,
                     std::string nsp, std::string id)
    : io_(io),
      relay_(std::move(relay)),
      nsp_(std::move(nsp)),
      id_(std::move(id)),
      auth_(json::object()) {}

// The name becomes the first element of the event's array: Emit("chat", {"hi"}) sends
// ["chat","hi"].
void SioSocket::Emit(std::string_view event, Args args) {
  json data = json::array({std::string(event)});
  for (json& arg : args) data.push_back(std::move(arg));
  SendPacket(SioType::Event, std::nullopt, std::move(data));
}

// The callback gets the client's arguments, or nullopt on timeout, at the socket's end, or at once
// when it is not connected. Whoever removes the entry from `pendingAcks_` calls it, which keeps it
// to one call.
void SioSocket::EmitWithAck(std::string_view event, Args args, AckCallback callback,
                            std::chrono::milliseconds timeout) {
  if (!connected_) return callback(std::nullopt);
  const uint64_t id = nextAckId_++;
  auto timer = std::make_unique<boost::asio::steady_timer>(io_, timeout);
  timer->async_wait([weak = weak_from_this(), id](const boost::system::error_code& ec) {
    auto self = weak.lock();
    if (ec || !self) return;
    auto it = self->pendingAcks_.find(id);
    // The answer may have come after the timer expired but before this handler ran; the missing
    // entry shows it.
    if (it == self->pendingAcks_.end()) return;
    auto late = std::move(it->second.callback);
    // Erased before the call, so the callback may itself emit and change the map.
    self->pendingAcks_.erase(it);
    late(std::nullopt);
  });
  pendingAcks_.emplace(id, PendingAck{std::move(callback), std::move(timer)});
  json data = json::array({std::string(event)});
  for (json& arg : args) data.push_back(std::move(arg));
  // Sent after the entry is in place. If SendPacket drops the packet, as it does with binary data
  // for a relayed client, the timeout still answers the callback.
  SendPacket(SioType::Event, id, std::move(data));
}

void SioSocket::HandleAck(uint64_t id, Args args) {
  auto it = pendingAcks_.find(id);
  // An id that is unknown, already answered or timed out is ignored.
  if (it == pendingAcks_.end()) return;
  auto answered = std::move(it->second.callback);
  pendingAcks_.erase(it);  // cancels its timer
  answered(std::move(args));
}

namespace {
bool ContainsBinary(const json& data) {
  if (data.is_binary()) return true;
  if (data.is_array() || data.is_object())
    for (const json& item : data)
      if (ContainsBinary(item)) return true;
  return false;
}
}  // namespace

// Sends an event or acknowledgement by the relay or the local connection. Callers pass the plain
// type; it is changed to the binary one here when the data needs it.
void SioSocket::SendPacket(SioType type, std::optional<uint64_t> id, json data) {
  if (!connected_) return;
  if (relay_) {
    if (ContainsBinary(data)) {
      LogWarning("socket.io: a binary packet for a client on another server dropped");
      return;
    }
    return relay_->Send(EncodeSio(SioPacket{type, nsp_, id, std::move(data), 0}));
  }
  auto connection = connection_.lock();
  if (!connection) return;
  if (!ContainsBinary(data)) {  // the usual case: no copy
    connection->Send(SioPacket{type, nsp_, id, std::move(data), 0}, {});
    return;
  }
  std::vector<std::string> buffers;
  json plain = DeconstructBinary(data, buffers);
  if (!buffers.empty()) type = type == SioType::Ack ? SioType::BinaryAck : SioType::BinaryEvent;
  // The attachment count in the packet must equal the buffers sent after it, as the receiver waits
  // for just that many.
  connection->Send(SioPacket{type, nsp_, id, std::move(plain), uint32_t(buffers.size())}, buffers);
}

// Returns an unfinished packet: for "/chat" and "msg" it is 2/chat,["msg", and the caller must add
// at least one argument and the closing bracket before SendEncoded.
std::string SioSocket::BeginEventPacket(std::string_view nsp, std::string_view event,
                                        size_t argumentSize) {
  // Every relayed event passes here: write the packet directly rather than through a document.
  std::string packet;
  // An estimate to avoid regrowth, not a limit: the event's length is doubled to leave room for
  // escapes. A namespace of 5, an event of 3 and 20 bytes of arguments reserve 39.
  packet.reserve(8 + nsp.size() + 2 * event.size() + argumentSize);
  packet.push_back('0' + static_cast<int>(SioType::Event));
  // The protocol leaves out the root namespace, so a packet without one belongs to "/".
  if (!nsp.empty() && nsp != "/") {
    packet += nsp;
    packet.push_back(',');
  }
  packet.push_back('[');
  AppendJsonString(packet, event);
  packet.push_back(',');
  return packet;
}

// The text goes out as it is, so it must be a complete packet already encoded for this socket's
// namespace.
void SioSocket::SendEncoded(std::string packetText) {
  if (!connected_) return;
  if (relay_) return relay_->Send(std::move(packetText));
  if (auto connection = connection_.lock()) connection->SendText(std::move(packetText));
}

void SioSocket::Disconnect() {
  if (!connected_) return;
  if (relay_) {
    relay_->Leave();
    // With a relay no connection here will end the socket, so it is done directly; on the local
    // path Leave does it.
    return Ended("server namespace disconnect");
  }
  if (auto connection = connection_.lock()) connection->Leave(nsp_);
}

// Sockets of one connection share its limiter, so joining more namespaces does not earn a client
// more log lines. A socket without a connection uses its own.
void SioSocket::Warn(std::string_view kind, std::string_view line) {
  if (auto connection = connection_.lock()) return connection->Warn(kind, line);
  warnings_.Warn(kind, line);
}

void SioSocket::CloseConnection() {
  if (relay_) return relay_->Close();
  if (auto connection = connection_.lock()) connection->CloseEngine();
}

void SioSocket::Deliver(const std::string& event, const Args& args, const AckFunction& ack) {
  if (connected_ && onEvent_) onEvent_(event, args, ack);
}

// May be reached by several paths; the flag lets the first one through and makes the rest do
// nothing.
void SioSocket::Ended(const std::string& reason) {
  if (!connected_) return;
  // Cleared before any callback runs: an Emit from a callback is then dropped, and an EmitWithAck
  // answers nullopt at once instead of adding to the map.
  connected_ = false;
  onEvent_ = nullptr;
  // No answer can come any more; nor may a callback find this socket's map half torn down.
  auto unanswered = std::move(pendingAcks_);
  pendingAcks_.clear();
  for (auto& [id, pending] : unanswered) pending.callback(std::nullopt);
  // Taken out of the member before the call, so it cannot run twice and what it captured is
  // released afterwards.
  if (onDisconnect_) std::exchange(onDisconnect_, nullptr)(reason);
}

// ---- SioServer ----

SioServer::SioServer(EngineServer& engine, std::string path,
                     std::chrono::milliseconds connectTimeout)
    : connectTimeout_(connectTimeout) {
  // The handler keeps `this`, so this object must live as long as the engine may report new
  // sessions. The new connection survives the statement through the handlers that Start sets.
  engine.Mount(std::move(path), [this](std::shared_ptr<EngineSocket> socket) {
    std::make_shared<SioConnection>(std::move(socket), *this)->Start();
  });
}

SioServer::~SioServer() = default;

void SioServer::Of(std::string nsp, NamespaceHandler onConnection) {
  // Naming a namespace again replaces its handler for later joins; sockets already joined are
  // untouched.
  namespaces_[std::move(nsp)] = std::move(onConnection);
}

// Matches the name exactly and returns null for an unknown one, which Join answers with an error.
// The pointer is to the stored handler, not a copy.
const NamespaceHandler* SioServer::FindNamespace(const std::string& nsp) const {
  const auto it = namespaces_.find(nsp);
  return it == namespaces_.end() ? nullptr : &it->second;
}

}  // namespace brindle::sio
