/*
 * Wires up an echo server for protocol checks: one raw Engine.IO endpoint, and two Socket.IO
 * namespaces that get identical handlers and answer from inside the event callback.
 */
#include "server/sio/conformance.h"

namespace brindle::sio {

EngineOptions ConformanceEngineOptions() {
  EngineOptions options;
  options.pingInterval = std::chrono::milliseconds(300);
  options.pingTimeout = std::chrono::milliseconds(200);
  options.maxPayload = 1000000;
  options.cors = true;
  return options;
}

void MountConformance(EngineServer& engine, SioServer& io) {
  engine.Mount("/engine.io/", [](std::shared_ptr<EngineSocket> socket) {
    // The socket stores this handler, so a shared pointer captured in it would make the socket own
    // itself; the weak one avoids that cycle.
    std::weak_ptr<EngineSocket> weak = socket;
    socket->OnMessage([weak](std::string_view data, bool binary) {
      if (auto self = weak.lock()) self->Send(std::string(data), binary);
    });
  });
  for (const char* nsp : {"/", "/custom"}) {
    io.Of(nsp, [](std::shared_ptr<SioSocket> socket) {
      socket->Emit("auth", {socket->Auth()});
      std::weak_ptr<SioSocket> weak = socket;
      socket->OnEvent([weak](const std::string& event, const Args& args, const AckFunction& ack) {
        auto self = weak.lock();
        if (!self) return;
        if (event == "message") self->Emit("message-back", args);
        if (event == "message-with-ack" && ack) ack(args);
      });
    });
  }
}

}  // namespace brindle::sio
