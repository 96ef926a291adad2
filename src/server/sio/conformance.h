#pragma once
// The behaviours a Socket.IO conformance suite expects of a server, on our own implementation:
// namespaces "/" and "/custom" emit "auth" with the handshake's auth payload on connection,
// echo "message" as "message-back" and acknowledge "message-with-ack" with its arguments; a
// bare Engine.IO echo answers under "/engine.io/".

#include <boost/asio/io_context.hpp>
#include <memory>

#include "server/sio/engine_server.h"
#include "server/sio/sio_server.h"

namespace brindle::sio {

// The options of conformance mode: short heartbeats and time-outs, permissive CORS.
EngineOptions ConformanceEngineOptions();
inline constexpr std::chrono::milliseconds kConformanceConnectTimeout{1000};
inline constexpr uint16_t kConformancePort = 3000;

// Mounts the Engine.IO echo on `engine` and the two namespaces on `io`.
void MountConformance(EngineServer& engine, SioServer& io);

}  // namespace brindle::sio
