#pragma once
// Socket.IO v5 on top of the Engine.IO server: namespaces, events, acknowledgements and binary
// attachments. Like the Engine.IO layer it runs on one thread, the io_context's only one.
//
// A client joins a namespace with CONNECT (optionally with an auth object); an unknown namespace
// is answered with CONNECT_ERROR {"message":"Invalid namespace"}. Over WebSocket the CONNECT
// answer leaves in a write of its own, and what the namespace's handler sends follows it a
// moment (1 ms) later, in the next. An Engine.IO session that joins no namespace within the
// connect time-out is closed; one that leaves every namespace stays open. Binary values travel
// inside the arguments as nlohmann::json binary values, both ways; the attachments of one packet
// may hold the engine's maxPayload together, and a connection that sends more is closed.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/log.h"
#include "server/sio/engine_server.h"

namespace brindle::sio {

using Args = std::vector<nlohmann::json>;
// Answers an event that asked for an acknowledgement; does nothing when it did not, or twice.
using AckFunction = std::function<void(Args)>;
// Receives the client's answer to an emit that asked for one: its arguments, or nothing when the
// client left or did not answer in time.
using AckCallback = std::function<void(std::optional<Args>)>;

class SioConnection;

// The far end of a socket whose client is connected to another server of a cluster: that
// server writes the packets to the client's connection, and leaves or closes it when told.
class SocketRelay {
 public:
  virtual ~SocketRelay() = default;
  virtual void Send(std::string packetText) = 0;
  virtual void Leave() = 0;  // the server's namespace disconnect
  virtual void Close() = 0;  // the whole connection
};

// One client in one namespace.
class SioSocket : public std::enable_shared_from_this<SioSocket> {
 public:
  using EventHandler =
      std::function<void(const std::string& event, const Args& args, const AckFunction& ack)>;
  using DisconnectHandler = std::function<void(const std::string& reason)>;

  SioSocket(boost::asio::io_context& io, std::weak_ptr<SioConnection> connection, std::string nsp,
            std::string id, nlohmann::json auth);
  // A client on another server, reached through `relay`: its events come in through Deliver
  // and its departure through Ended, as the relay hears of them. Carries no binary values.
  SioSocket(boost::asio::io_context& io, std::shared_ptr<SocketRelay> relay, std::string nsp,
            std::string id);

  const std::string& Id() const { return id_; }
  const std::string& Nsp() const { return nsp_; }
  // The handshake's auth payload (an empty object when the client sent none).
  const nlohmann::json& Auth() const { return auth_; }
  bool Connected() const { return connected_; }

  // Every event of this client, in arrival order.
  void OnEvent(EventHandler handler) { onEvent_ = std::move(handler); }
  void OnDisconnect(DisconnectHandler handler) { onDisconnect_ = std::move(handler); }

  void Emit(std::string_view event, Args args = {});
  // Emits an event the client is asked to acknowledge; `callback` runs exactly once.
  void EmitWithAck(std::string_view event, Args args, AckCallback callback,
                   std::chrono::milliseconds timeout);
  // An event with one string argument, encoded once and sent (SendEncoded) to any sockets of
  // the same namespace: the packet up to that argument, with room for `argumentSize` bytes more.
  // The caller appends the argument as a JSON string, then ']'.
  static std::string BeginEventPacket(std::string_view nsp, std::string_view event,
                                      size_t argumentSize);
  void SendEncoded(std::string packetText);
  // Leaves the namespace from the server's side ("server namespace disconnect").
  void Disconnect();
  // Closes the whole Engine.IO connection the socket rides on.
  void CloseConnection();
  // A warning about what this client sent: of each kind, the first few are written, then fewer
  // and fewer (LogLimiter), so a client that keeps sending what is refused cannot flood the log.
  // Outside text in `line` must be quoted (LogQuote). Every socket of one connection draws on
  // the connection's counts: leaving the namespace and joining again starts none afresh.
  void Warn(std::string_view kind, std::string_view line);

  // ---- for the connection ----
  void Deliver(const std::string& event, const Args& args, const AckFunction& ack);
  // The client's answer to EmitWithAck; an id not asked for (or answered already) is ignored.
  void HandleAck(uint64_t id, Args args);
  void Ended(const std::string& reason);
  // Sends a packet whose data may hold binary values (attachments are split off here).
  void SendPacket(SioType type, std::optional<uint64_t> id, nlohmann::json data);

 private:
  struct PendingAck {
    AckCallback callback;
    std::unique_ptr<boost::asio::steady_timer> timer;
  };

  boost::asio::io_context& io_;
  std::weak_ptr<SioConnection> connection_;
  std::shared_ptr<SocketRelay> relay_;  // instead of the connection, for a client elsewhere
  std::string nsp_;
  std::string id_;
  nlohmann::json auth_;
  bool connected_ = true;
  EventHandler onEvent_;
  DisconnectHandler onDisconnect_;
  uint64_t nextAckId_ = 0;
  std::map<uint64_t, PendingAck> pendingAcks_;
  LogLimiter warnings_;  // for a client elsewhere, and once the connection is gone
};

using NamespaceHandler = std::function<void(std::shared_ptr<SioSocket>)>;

class SioServer {
 public:
  // `connectTimeout`: how long an Engine.IO session may stay without joining a namespace.
  SioServer(EngineServer& engine, std::string path, std::chrono::milliseconds connectTimeout);
  ~SioServer();

  // Accepts clients in `nsp` ("/" or "/name"). Before the engine starts.
  void Of(std::string nsp, NamespaceHandler onConnection);

  // ---- for the connections ----
  const NamespaceHandler* FindNamespace(const std::string& nsp) const;
  std::chrono::milliseconds ConnectTimeout() const { return connectTimeout_; }

 private:
  std::chrono::milliseconds connectTimeout_;
  std::map<std::string, NamespaceHandler> namespaces_;
};

// Replaces binary values by placeholders, appending the bytes to `buffers`; and back.
nlohmann::json DeconstructBinary(const nlohmann::json& data, std::vector<std::string>& buffers);
std::optional<nlohmann::json> ReconstructBinary(const nlohmann::json& data,
                                                const std::vector<std::string>& buffers);

}  // namespace brindle::sio
