#pragma once
// Engine.IO v4 and Socket.IO v5 framing, with no transport attached: the game's client and the
// back-end's server both speak through these functions.
//
// An Engine.IO packet is a type digit followed by its data; over WebSocket each frame holds one
// packet (a binary frame is a binary message), over HTTP long-polling packets are joined by the
// record separator 0x1e and binary messages travel as 'b' + base64. A Socket.IO packet rides in
// the data of an Engine.IO message:
//   <type>[<attachments>-][<namespace>,][<ack id>][<JSON data>]
// Decoders accept the packets the stock socket.io parsers accept, except data that is not JSON
// (the stock parser reads it as absent) or nests deeper than kMaxJsonDepth; they return nothing
// for everything else and never throw on input.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brindle::sio {

// ---- Engine.IO v4 ----

enum class EioType : char {
  Open = '0',
  Close = '1',
  Ping = '2',
  Pong = '3',
  Message = '4',
  Upgrade = '5',
  Noop = '6',
};

struct EioPacket {
  EioType type = EioType::Message;
  std::string data;     // text, or the raw bytes of a binary message
  bool binary = false;  // a binary message; only with EioType::Message

  bool operator==(const EioPacket&) const = default;
};

// A WebSocket frame: the text of a text frame, or the bytes of a binary frame (binary messages).
std::string EncodeFrame(const EioPacket& packet);
std::optional<EioPacket> DecodeFrame(std::string_view frame, bool binaryFrame);

// An HTTP long-polling body. An empty list encodes to an empty body, which does not decode.
std::string EncodePayload(std::span<const EioPacket> packets);
std::optional<std::vector<EioPacket>> DecodePayload(std::string_view payload);

// The data of the open packet, the first packet the server sends.
struct Handshake {
  std::string sid;
  std::vector<std::string> upgrades;
  int64_t pingInterval = 25000;  // milliseconds between the server's pings
  int64_t pingTimeout = 20000;   // milliseconds the server waits for a pong
  int64_t maxPayload = 1000000;  // bytes the server accepts in one message (or polling body)

  bool operator==(const Handshake&) const = default;
};

std::string EncodeHandshake(const Handshake& handshake);
std::optional<Handshake> DecodeHandshake(std::string_view data);

std::string EncodeBase64(std::string_view bytes);
// Strict: padded, standard alphabet, no whitespace.
std::optional<std::string> DecodeBase64(std::string_view text);

// ---- Socket.IO v5 ----

enum class SioType : uint8_t {
  Connect = 0,
  Disconnect = 1,
  Event = 2,
  Ack = 3,
  ConnectError = 4,
  BinaryEvent = 5,
  BinaryAck = 6,
};

// The stock parser's limits: EVENT and ACK hold at most this many elements, a binary packet at
// most this many attachments.
inline constexpr size_t kMaxPayloadElements = 100;
inline constexpr uint32_t kMaxAttachments = 10;
// JSON data nested deeper than this is refused: writing or comparing such a value recurses once
// per level, and a peer must not be able to exhaust our stack with a few kilobytes of brackets.
inline constexpr int kMaxJsonDepth = 100;

struct SioPacket {
  SioType type = SioType::Event;
  std::string nsp = "/";
  std::optional<uint64_t> id;          // acknowledgement id
  std::optional<nlohmann::json> data;  // absent when the packet carries none
  uint32_t attachments = 0;            // binary packets: how many binary frames follow
};

// Encodes one packet as the text of an Engine.IO message (without the '4' of the message).
// Strings that are not valid UTF-8 are written with U+FFFD in place of the bad bytes.
std::string EncodeSio(const SioPacket& packet);
// `dataText`, when given, receives the JSON data's text as it stood in `text` (empty if none).
std::optional<SioPacket> DecodeSio(std::string_view text, std::string_view* dataText = nullptr);

// The EVENT packet's data: the event name followed by its arguments.
SioPacket MakeEvent(std::string_view nsp, std::string_view name,
                    std::span<const std::string_view> stringArgs);

// Names the stock parsers never carry as events: the peers raise them themselves.
bool IsReservedEventName(std::string_view name);

}  // namespace brindle::sio
