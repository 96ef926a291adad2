/*
 * Turns Engine.IO packets and the Socket.IO packets inside them into wire text and back, with the
 * JSON and base64 each layer needs. Incoming data passes through two steps: DecodeFrame or
 * DecodePayload splits off the Engine.IO type, then DecodeHandshake or DecodeSio reads the text
 * that is left. Sending goes the other way, from EncodeSio to EncodeFrame or EncodePayload. The
 * decoders reject a malformed input as a whole by returning nullopt, so a caller gets no half-read
 * packet. The functions keep no state between calls.
 */
#include "platform/socketio/codec.h"

#include <array>
#include <limits>

#include "platform/json/json_scanner.h"

namespace brindle::sio {
namespace {

using Json = nlohmann::json;

// Joins packets in a payload. JSON text escapes control characters and base64 has none, so this
// byte does not turn up inside either.
constexpr char kRecordSeparator = '\x1e';

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

std::optional<EioType> EioTypeOf(char c) {
  // The enum's values are the type characters themselves, so a cast converts both here and in
  // EncodeFrame. SioType differs: it holds plain numbers and needs '0' added or subtracted.
  if (c < '0' || c > '6') return std::nullopt;
  return static_cast<EioType>(c);
}

// One packet of text as engine.io-parser reads it: 'b' + base64 is a binary message.
std::optional<EioPacket> DecodeTextPacket(std::string_view text) {
  // An empty packet has no type character. This also makes DecodePayload refuse an empty payload
  // and a doubled or trailing separator.
  if (text.empty()) return std::nullopt;
  if (text[0] == 'b') {
    auto bytes = DecodeBase64(text.substr(1));
    if (!bytes) return std::nullopt;
    return EioPacket{EioType::Message, std::move(*bytes), true};
  }
  auto type = EioTypeOf(text[0]);
  if (!type) return std::nullopt;
  return EioPacket{*type, std::string(text.substr(1)), false};
}

// Bracket depth of a JSON text, counted without parsing; strings are skipped.
bool WithinDepth(std::string_view text, int maxDepth) {
  // Runs before the parser builds anything, so text nested too deeply costs only this scan. In
  // ["[[",[1]] the depth peaks at 2, because the brackets inside the string do not count.
  // Mismatched brackets are not detected here and may drive the depth below zero; the parser
  // rejects such text afterwards.
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > maxDepth) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

// The common event, a name and texts: ["name","text",...], read straight into the array without
// the general parser's document builder. Nothing for any other text, which then takes the
// general parser; the scanner accepts and decodes strings exactly as that one does.
std::optional<Json> ParseStringArray(std::string_view text) {
  JsonScanner scanner(text);
  if (!scanner.SkipByteOrderMark()) return std::nullopt;
  scanner.SkipWhitespace();
  if (!scanner.Consume('[')) return std::nullopt;
  Json array = Json::array();
  auto& items = array.get_ref<Json::array_t&>();
  while (true) {
    scanner.SkipWhitespace();
    std::string item;
    // A trailing comma as in ["a",] stops here, as does the empty array [], which the general
    // parser then accepts.
    if (scanner.Peek() != '"' || scanner.ReadString(item) != ScanResult::Ok) return std::nullopt;
    items.emplace_back(std::move(item));
    scanner.SkipWhitespace();
    if (scanner.Consume(']')) break;
    if (!scanner.Consume(',')) return std::nullopt;
  }
  scanner.SkipWhitespace();
  if (!scanner.AtEnd()) return std::nullopt;
  return array;
}

std::optional<Json> ParseJson(std::string_view text) {
  // An array of strings is only one level deep, so this path can go ahead of the depth check.
  if (auto strings = ParseStringArray(text)) return strings;
  if (!WithinDepth(text, kMaxJsonDepth)) return std::nullopt;
  // With exceptions off, a syntax error comes back as a discarded value. The text null is no
  // error: it gives an optional that holds a JSON null, which IsValidData tells apart from absent
  // data.
  Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::string WriteJson(const Json& value) {
  // The replace handler writes U+FFFD for invalid UTF-8, where the default handler would throw.
  return value.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

// Reads the decimal digits at text[pos...] into `value`; false on overflow or no digit.
bool ReadNumber(std::string_view text, size_t& pos, uint64_t& value) {
  const size_t start = pos;
  value = 0;
  while (pos < text.size() && IsDigit(text[pos])) {
    const uint64_t digit = static_cast<uint64_t>(text[pos] - '0');
    // Tests before multiplying, since unsigned overflow would wrap silently. With
    // 1844674407370955161 read so far, a next digit of 5 gives exactly the 64-bit maximum and
    // passes; a 6 lowers the limit to 1844674407370955160 and fails.
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return false;
    value = value * 10 + digit;
    ++pos;
  }
  return pos > start;
}

// Checks the shape of the data per packet type, after the JSON itself has parsed. An event needs
// at least its name, and the name counts towards kMaxPayloadElements; an acknowledgement may be an
// empty array. Refusing reserved names keeps a peer from sending an event that looks like one of
// the built-in ones.
bool IsValidData(SioType type, const std::optional<Json>& data) {
  switch (type) {
    case SioType::Connect:
      return !data || data->is_object();
    case SioType::Disconnect:
      return !data;
    case SioType::ConnectError:
      return data && (data->is_string() || data->is_object());
    case SioType::Event:
    case SioType::BinaryEvent: {
      if (!data || !data->is_array() || data->empty() || data->size() > kMaxPayloadElements) {
        return false;
      }
      const Json& name = data->front();
      return name.is_number() ||
             (name.is_string() && !IsReservedEventName(name.get_ref<const std::string&>()));
    }
    case SioType::Ack:
    case SioType::BinaryAck:
      return data && data->is_array() && data->size() <= kMaxPayloadElements;
  }
  return false;
}

bool IsBinaryType(SioType type) {
  return type == SioType::BinaryEvent || type == SioType::BinaryAck;
}

// Gives nullopt both for a missing key and for a bad value, so a caller with an optional key must
// test its presence first. A number written as 25000.0 is a float to the parser and is refused.
std::optional<int64_t> PositiveInteger(const Json& object, const char* key, int64_t max) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  // The parser stores non-negative integers as unsigned. They are compared as unsigned before the
  // cast, because a value above the int64_t range would turn negative.
  if (it->is_number_unsigned()) {
    const auto value = it->get<uint64_t>();
    if (value == 0 || value > static_cast<uint64_t>(max)) return std::nullopt;
    return static_cast<int64_t>(value);
  }
  const auto value = it->get<int64_t>();
  if (value <= 0 || value > max) return std::nullopt;
  return value;
}

constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// '=' gives -1 like any other foreign character, which is how DecodeBase64 catches padding in the
// wrong place.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string EncodeFrame(const EioPacket& packet) {
  // Binary data goes out bare, without its type, so it must travel in a binary WebSocket frame for
  // DecodeFrame to recognise it. A text packet of type 4 with data 2["hi"] becomes 42["hi"].
  if (packet.binary) return packet.data;
  std::string frame;
  frame.reserve(packet.data.size() + 1);
  frame.push_back(static_cast<char>(packet.type));
  frame += packet.data;
  return frame;
}

std::optional<EioPacket> DecodeFrame(std::string_view frame, bool binaryFrame) {
  if (binaryFrame) return EioPacket{EioType::Message, std::string(frame), true};
  return DecodeTextPacket(frame);
}

std::string EncodePayload(std::span<const EioPacket> packets) {
  std::string payload;
  for (size_t i = 0; i < packets.size(); ++i) {
    if (i > 0) payload.push_back(kRecordSeparator);
    // A payload is one text, so binary packets need the 'b' and base64 form here instead of
    // EncodeFrame's raw bytes.
    if (packets[i].binary) {
      payload.push_back('b');
      payload += EncodeBase64(packets[i].data);
    } else {
      payload += EncodeFrame(packets[i]);
    }
  }
  return payload;
}

std::optional<std::vector<EioPacket>> DecodePayload(std::string_view payload) {
  std::vector<EioPacket> packets;
  size_t start = 0;
  while (true) {
    const size_t end = payload.find(kRecordSeparator, start);
    // For the last packet `end` is npos, and substr cuts the oversized length down to what
    // remains. After a trailing separator `start` equals the size, which substr still allows,
    // giving an empty packet.
    auto packet = DecodeTextPacket(payload.substr(start, end - start));
    if (!packet) return std::nullopt;
    packets.push_back(std::move(*packet));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return packets;
}

std::string EncodeHandshake(const Handshake& handshake) {
  // The ordered variant writes the keys in the order they are set below; plain nlohmann::json
  // would sort them by name.
  nlohmann::ordered_json object;
  object["sid"] = handshake.sid;
  object["upgrades"] = handshake.upgrades;
  object["pingInterval"] = handshake.pingInterval;
  object["pingTimeout"] = handshake.pingTimeout;
  object["maxPayload"] = handshake.maxPayload;
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<Handshake> DecodeHandshake(std::string_view data) {
  auto object = ParseJson(data);
  if (!object || !object->is_object()) return std::nullopt;
  Handshake handshake;

  auto sid = object->find("sid");
  if (sid == object->end() || !sid->is_string() || sid->get_ref<const std::string&>().empty()) {
    return std::nullopt;
  }
  handshake.sid = sid->get<std::string>();

  if (auto upgrades = object->find("upgrades"); upgrades != object->end()) {
    if (!upgrades->is_array()) return std::nullopt;
    for (const Json& upgrade : *upgrades) {
      if (!upgrade.is_string()) return std::nullopt;
      handshake.upgrades.push_back(upgrade.get<std::string>());
    }
  }

  // Timer values stay within what a 32-bit millisecond timer holds, as in the browsers.
  constexpr int64_t kMaxMilliseconds = std::numeric_limits<int32_t>::max();
  auto interval = PositiveInteger(*object, "pingInterval", kMaxMilliseconds);
  auto timeout = PositiveInteger(*object, "pingTimeout", kMaxMilliseconds);
  if (!interval || !timeout) return std::nullopt;
  handshake.pingInterval = *interval;
  handshake.pingTimeout = *timeout;
  // Absent, the field keeps the value Handshake starts with; present but invalid, it fails the
  // whole handshake.
  if (object->contains("maxPayload")) {
    auto maxPayload = PositiveInteger(*object, "maxPayload", std::numeric_limits<int64_t>::max());
    if (!maxPayload) return std::nullopt;
    handshake.maxPayload = *maxPayload;
  }
  return handshake;
}

std::string EncodeBase64(std::string_view bytes) {
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts to uint8_t stop bytes from 0x80 up from being sign-extended over their neighbours
    // where char is signed. "Man" packs to 0x4D616E, which splits into 19, 22, 5, 46 and gives
    // "TWFu".
    const uint32_t chunk = static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << 16 |
                           static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1])) << 8 |
                           static_cast<uint8_t>(bytes[i + 2]);
    text.push_back(kBase64Alphabet[chunk >> 18 & 63]);
    text.push_back(kBase64Alphabet[chunk >> 12 & 63]);
    text.push_back(kBase64Alphabet[chunk >> 6 & 63]);
    text.push_back(kBase64Alphabet[chunk & 63]);
  }
  const size_t rest = bytes.size() - i;
  // One or two left-over bytes fill the chunk from the top, with zeros below: "M" gives "TQ==" and
  // "Ma" gives "TWE=".
  if (rest > 0) {
    uint32_t chunk = static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << 16;
    if (rest == 2) chunk |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1])) << 8;
    text.push_back(kBase64Alphabet[chunk >> 18 & 63]);
    text.push_back(kBase64Alphabet[chunk >> 12 & 63]);
    text.push_back(rest == 2 ? kBase64Alphabet[chunk >> 6 & 63] : '=');
    text.push_back('=');
  }
  return text;
}

std::optional<std::string> DecodeBase64(std::string_view text) {
  // Empty text passes and decodes to no bytes, so a lone 'b' is a valid empty binary message.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // Padding counts only in the last group, and at most two characters of it. In "A===" the
    // second character is still looked up as a digit and fails.
    const int padding =
        last ? (text[i + 3] == '=') + (text[i + 2] == '=' && text[i + 3] == '=') : 0;
    std::array<int, 4> values{};
    for (int k = 0; k < 4 - padding; ++k) {
      values[k] = Base64Value(text[i + k]);
      if (values[k] < 0) return std::nullopt;
    }
    // Padded positions stay zero in `values`. "TQ==" gives 0x4D0000 and yields the one byte 'M',
    // while "TR==" gives 0x4D1000 and is refused below for its stray bits.
    const uint32_t chunk = static_cast<uint32_t>(values[0]) << 18 |
                           static_cast<uint32_t>(values[1]) << 12 |
                           static_cast<uint32_t>(values[2]) << 6 | static_cast<uint32_t>(values[3]);
    bytes.push_back(static_cast<char>(chunk >> 16 & 0xff));
    if (padding < 2) bytes.push_back(static_cast<char>(chunk >> 8 & 0xff));
    if (padding < 1) bytes.push_back(static_cast<char>(chunk & 0xff));
    // Bits that the padding drops must be zero, so every byte string has one encoding.
    if ((padding == 1 && (chunk & 0xff) != 0) || (padding == 2 && (chunk & 0xffff) != 0)) {
      return std::nullopt;
    }
  }
  return bytes;
}

// Writes the fields in the fixed order DecodeSio reads them: type, attachment count, namespace,
// id, data. Type 2 in "/chat" with id 7 and data ["hi"] becomes 2/chat,7["hi"]. Nothing separates
// id from data, which works because the data IsValidData accepts starts with a bracket, a brace or
// a quote.
std::string EncodeSio(const SioPacket& packet) {
  std::string text(1, static_cast<char>('0' + static_cast<int>(packet.type)));
  if (IsBinaryType(packet.type)) {
    text += std::to_string(packet.attachments);
    text.push_back('-');
  }
  if (!packet.nsp.empty() && packet.nsp != "/") {
    text += packet.nsp;
    text.push_back(',');
  }
  if (packet.id) text += std::to_string(*packet.id);
  if (packet.data) text += WriteJson(*packet.data);
  return text;
}

std::optional<SioPacket> DecodeSio(std::string_view text, std::string_view* dataText) {
  if (dataText) *dataText = {};
  if (text.empty() || text[0] < '0' || text[0] > '6') return std::nullopt;
  SioPacket packet;
  packet.type = static_cast<SioType>(text[0] - '0');
  size_t pos = 1;

  if (IsBinaryType(packet.type)) {
    uint64_t attachments = 0;
    // The count must be followed by '-', as in 51-[...], and the size test has to come before
    // text[pos] is read.
    if (!ReadNumber(text, pos, attachments) || pos >= text.size() || text[pos] != '-') {
      return std::nullopt;
    }
    if (attachments < 1 || attachments > kMaxAttachments) return std::nullopt;
    packet.attachments = static_cast<uint32_t>(attachments);
    ++pos;
  }

  // A namespace other than "/" runs up to the next comma (or to the end of the packet).
  if (pos < text.size() && text[pos] == '/') {
    const size_t comma = text.find(',', pos);
    const size_t end = comma == std::string_view::npos ? text.size() : comma;
    packet.nsp = std::string(text.substr(pos, end - pos));
    pos = comma == std::string_view::npos ? text.size() : comma + 1;
  }

  // In 2/chat,7["hi"] the comma is at 6, so the id is read from 7 and the data starts at 8. Digits
  // here are taken as an id whatever the packet type.
  if (pos < text.size() && IsDigit(text[pos])) {
    uint64_t id = 0;
    if (!ReadNumber(text, pos, id)) return std::nullopt;
    packet.id = id;
  }

  if (pos < text.size()) {
    const std::string_view json = text.substr(pos);
    packet.data = ParseJson(json);
    if (!packet.data) return std::nullopt;
    // The view points into the caller's text and is set before the final check, so it should be
    // read only on success and while that buffer lives.
    if (dataText) *dataText = json;
  }

  if (!IsValidData(packet.type, packet.data)) return std::nullopt;
  return packet;
}

SioPacket MakeEvent(std::string_view nsp, std::string_view name,
                    std::span<const std::string_view> stringArgs) {
  // The name goes first, where IsValidData looks for it. It is not checked against the reserved
  // names here, though DecodeSio would refuse such a packet.
  Json data = Json::array();
  data.push_back(name);
  for (std::string_view arg : stringArgs) data.push_back(arg);
  return SioPacket{SioType::Event, std::string(nsp), std::nullopt, std::move(data), 0};
}

bool IsReservedEventName(std::string_view name) {
  // The comparison is exact, so "Connect" is not reserved.
  constexpr std::array<std::string_view, 6> kReserved = {
      "connect", "connect_error", "disconnect", "disconnecting", "newListener", "removeListener"};
  for (std::string_view reserved : kReserved) {
    if (name == reserved) return true;
  }
  return false;
}

}  // namespace brindle::sio
