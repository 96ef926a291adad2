// Arbitrary bytes through every Engine.IO and Socket.IO decoder. Besides crashes, leaks and
// undefined behaviour, it checks that whatever decodes writes back to a text that decodes to the
// same thing: the client and the server may re-encode what they received; and that data the
// decoder reads on its own reads as the general JSON parser reads it.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/socketio/codec.h"

namespace {

using namespace brindle::sio;

void Require(bool condition) {
  if (!condition) std::abort();
}

void CheckFrame(std::string_view input, bool binary) {
  auto packet = DecodeFrame(input, binary);
  if (!packet) return;
  Require(DecodeFrame(EncodeFrame(*packet), packet->binary) == packet);
}

void CheckPayload(std::string_view input) {
  auto packets = DecodePayload(input);
  if (!packets) return;
  Require(DecodePayload(EncodePayload(*packets)) == packets);
}

void CheckHandshake(std::string_view input) {
  auto handshake = DecodeHandshake(input);
  if (!handshake) return;
  Require(DecodeHandshake(EncodeHandshake(*handshake)) == handshake);
}

void CheckSocketPacket(std::string_view input) {
  std::string_view dataText;
  auto packet = DecodeSio(input, &dataText);
  if (!packet) return;
  Require(input.ends_with(dataText));
  // Numbers may be rewritten once (1e400 becomes null, 1.0 becomes 1.0), then stay as they are.
  const std::string once = EncodeSio(*packet);
  auto again = DecodeSio(once);
  Require(again.has_value());
  Require(again->type == packet->type && again->nsp == packet->nsp && again->id == packet->id &&
          again->attachments == packet->attachments);
  Require(EncodeSio(*again) == once);
  // Event data takes a shortcut past the general JSON parser: it must read what that one reads.
  if (!dataText.empty()) {
    const auto general = nlohmann::json::parse(dataText, nullptr, false);
    Require(!general.is_discarded() && general == *packet->data);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  CheckFrame(input, false);
  CheckFrame(input, true);
  CheckPayload(input);
  CheckHandshake(input);
  CheckSocketPacket(input);
  if (auto bytes = DecodeBase64(input)) Require(EncodeBase64(*bytes) == input);
  // A Socket.IO packet normally arrives inside an Engine.IO message.
  if (auto frame = DecodeFrame(input, false); frame && frame->type == EioType::Message) {
    CheckSocketPacket(frame->data);
  }
  return 0;
}
