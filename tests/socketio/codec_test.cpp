#include "platform/socketio/codec.h"

#include <gtest/gtest.h>

namespace brindle::sio {
namespace {

using nlohmann::json;

// ---- Socket.IO ----

struct SioCase {
  std::string text;
  SioType type;
  std::string nsp;
  std::optional<uint64_t> id;
  std::string data;  // JSON text, "" when the packet carries none
  uint32_t attachments;
};

// The packets of the protocol's own examples, each read and then written back unchanged.
TEST(SioCodec, DecodesAndReencodesTheProtocolExamples) {
  // clang-format off
  const std::vector<SioCase> cases = {
      {"0",                                          SioType::Connect,      "/",      {},  "",                                          0},
      {R"(0{"token":"123"})",                        SioType::Connect,      "/",      {},  R"({"token":"123"})",                        0},
      {R"(0/admin,{"sid":"oSO0OpakMV_3jnilAAAA"})",  SioType::Connect,      "/admin", {},  R"({"sid":"oSO0OpakMV_3jnilAAAA"})",         0},
      {"1",                                          SioType::Disconnect,   "/",      {},  "",                                          0},
      {"1/admin,",                                   SioType::Disconnect,   "/admin", {},  "",                                          0},
      {R"(2["hello",1])",                            SioType::Event,        "/",      {},  R"(["hello",1])",                            0},
      {R"(2/admin,456["project:delete",123])",       SioType::Event,        "/admin", 456, R"(["project:delete",123])",                 0},
      {R"(2[7,"numeric names are allowed"])",        SioType::Event,        "/",      {},  R"([7,"numeric names are allowed"])",        0},
      {"3/admin,456[]",                              SioType::Ack,          "/admin", 456, "[]",                                        0},
      {R"(4{"message":"Not authorized"})",           SioType::ConnectError, "/",      {},  R"({"message":"Not authorized"})",           0},
      {R"(4"Not authorized")",                       SioType::ConnectError, "/",      {},  R"("Not authorized")",                       0},
      {R"(51-["hello",{"_placeholder":true,"num":0}])",     SioType::BinaryEvent, "/",      {},  R"(["hello",{"_placeholder":true,"num":0}])", 1},
      {R"(61-/admin,456[{"_placeholder":true,"num":0}])",   SioType::BinaryAck,   "/admin", 456, R"([{"_placeholder":true,"num":0}])",         1},
  };
  // clang-format on
  for (const SioCase& c : cases) {
    SCOPED_TRACE(c.text);
    std::string_view dataText;
    auto packet = DecodeSio(c.text, &dataText);
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->type, c.type);
    EXPECT_EQ(packet->nsp, c.nsp);
    EXPECT_EQ(packet->id, c.id);
    EXPECT_EQ(packet->attachments, c.attachments);
    EXPECT_EQ(dataText, c.data);
    EXPECT_EQ(packet->data.has_value(), !c.data.empty());
    if (packet->data) {
      EXPECT_EQ(*packet->data, json::parse(c.data));
    }
    EXPECT_EQ(EncodeSio(*packet), c.text);
  }
}

TEST(SioCodec, RefusesWhatTheStockParserRefuses) {
  std::string tooMany = R"(2["name")";
  for (size_t i = 1; i < kMaxPayloadElements; ++i) tooMany += ",0";
  std::string justEnough = tooMany + "]";
  tooMany += ",0]";
  ASSERT_TRUE(DecodeSio(justEnough));

  const std::string deep =
      "2[\"a\"," + std::string(kMaxJsonDepth - 1, '[') + std::string(kMaxJsonDepth, ']');
  const std::string tooDeep =
      "2[\"a\"," + std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth + 1, ']');
  ASSERT_TRUE(DecodeSio(deep));

  const std::vector<std::string> refused = {
      "",
      "7",
      "x",
      "2",
      "2[]",
      "2{}",
      "2[null]",
      R"(2["connect"])",
      R"(2["disconnecting"])",
      R"(2["removeListener"])",
      "0[]",
      R"(0"x")",
      "1{}",
      R"(1"x")",
      "3{}",
      "3",
      "4",
      "4[]",
      R"(5-["a"])",
      R"(50-["a"])",
      R"(511-["a"])",
      R"(51["a"])",
      R"(2["a")",
      R"(2["a"]x)",
      R"(2/admin["a"])",  // the namespace runs to the comma, so no data is left
      R"(218446744073709551616["a"])",
      tooMany,
      tooDeep,
  };
  for (const std::string& text : refused) {
    EXPECT_FALSE(DecodeSio(text)) << text.substr(0, 60);
  }
  // Brackets inside strings are text, not depth.
  EXPECT_TRUE(DecodeSio("2[\"" + std::string(500, '[') + "\"]"));
}

TEST(SioCodec, WritesEventsAsJavaScriptDoes) {
  const std::string_view args[] = {"Grüße, 東京 🙂 \"quoted\" \\ \n\t"};
  EXPECT_EQ(EncodeSio(MakeEvent("/", "on_test", args)),
            "2[\"on_test\",\"Grüße, 東京 🙂 \\\"quoted\\\" \\\\ \\n\\t\"]");
  EXPECT_EQ(EncodeSio(MakeEvent("/", "ready_to_start", {})), R"(2["ready_to_start"])");
  EXPECT_EQ(EncodeSio(MakeEvent("/admin", "x", {})), R"(2/admin,["x"])");

  // Bytes that are not UTF-8 become U+FFFD instead of throwing.
  const std::string_view broken[] = {
      "a\xff"
      "b"};
  EXPECT_EQ(EncodeSio(MakeEvent("/", "e", broken)),
            "2[\"e\",\"a\xEF\xBF\xBD"
            "b\"]");
}

// ---- Engine.IO ----

TEST(EioCodec, DecodesFramesAndPayloads) {
  EXPECT_EQ(DecodeFrame("4hello", false), (EioPacket{EioType::Message, "hello", false}));
  EXPECT_EQ(DecodeFrame("2", false), (EioPacket{EioType::Ping, "", false}));
  EXPECT_EQ(DecodeFrame("3probe", false), (EioPacket{EioType::Pong, "probe", false}));
  EXPECT_EQ(DecodeFrame("bAQIDBA==", false),
            (EioPacket{EioType::Message, "\x01\x02\x03\x04", true}));
  EXPECT_EQ(DecodeFrame(std::string_view("\0\xff", 2), true),
            (EioPacket{EioType::Message, std::string("\0\xff", 2), true}));
  for (std::string_view bad : {"", "7", "x", "b!!!!"}) EXPECT_FALSE(DecodeFrame(bad, false)) << bad;

  const std::string payload =
      "4hello\x1e"
      "2\x1e"
      "bAQIDBA==\x1e"
      "4€";
  const std::vector<EioPacket> packets = {{EioType::Message, "hello", false},
                                          {EioType::Ping, "", false},
                                          {EioType::Message, "\x01\x02\x03\x04", true},
                                          {EioType::Message, "€", false}};
  EXPECT_EQ(DecodePayload(payload), packets);
  EXPECT_EQ(EncodePayload(packets), payload);
  for (std::string_view bad : {"", "4a\x1e",
                               "4a\x1e\x1e"
                               "4b",
                               "\x1e"}) {
    EXPECT_FALSE(DecodePayload(bad)) << bad;
  }
}

TEST(EioCodec, ReadsTheOpenPacket) {
  auto handshake = DecodeHandshake(
      R"({"sid":"lv_VI97HAXpY6yYWAAAC","upgrades":["websocket"],"pingInterval":25000,"pingTimeout":5000,"maxPayload":1000000})");
  ASSERT_TRUE(handshake);
  EXPECT_EQ(handshake->sid, "lv_VI97HAXpY6yYWAAAC");
  EXPECT_EQ(handshake->upgrades, std::vector<std::string>{"websocket"});
  EXPECT_EQ(handshake->pingInterval, 25000);
  EXPECT_EQ(handshake->pingTimeout, 5000);
  EXPECT_EQ(handshake->maxPayload, 1000000);
  EXPECT_EQ(DecodeHandshake(EncodeHandshake(*handshake)), handshake);

  auto minimal = DecodeHandshake(R"({"sid":"a","pingInterval":1,"pingTimeout":2})");
  ASSERT_TRUE(minimal);
  EXPECT_EQ(minimal->maxPayload, 1000000);

  for (std::string_view bad :
       {R"({"upgrades":[],"pingInterval":1,"pingTimeout":1})",
        R"({"sid":"","pingInterval":1,"pingTimeout":1})",
        R"({"sid":"a","pingInterval":0,"pingTimeout":1})",
        R"({"sid":"a","pingInterval":-5,"pingTimeout":1})",
        R"({"sid":"a","pingInterval":2.5,"pingTimeout":1})",
        R"({"sid":"a","pingInterval":"25000","pingTimeout":1})", R"({"sid":"a","pingInterval":1})",
        R"({"sid":"a","pingInterval":3000000000,"pingTimeout":1})",
        R"({"sid":"a","pingInterval":1,"pingTimeout":1,"maxPayload":0})",
        R"({"sid":"a","pingInterval":1,"pingTimeout":1,"upgrades":[1]})", R"(["sid"])", "", "{"}) {
    EXPECT_FALSE(DecodeHandshake(bad)) << bad;
  }
}

TEST(EioCodec, Base64IsStrict) {
  const std::pair<std::string_view, std::string_view> pairs[] = {
      {"", ""},        {"f", "Zg=="},          {"fo", "Zm8="},
      {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {std::string_view("\xff\xfe\x00", 3), "//4A"}};
  for (auto [bytes, text] : pairs) {
    EXPECT_EQ(EncodeBase64(bytes), text);
    EXPECT_EQ(DecodeBase64(text), std::string(bytes));
  }
  for (std::string_view bad :
       {"Zg=", "Z===", "Zh==", "Zm9=", "Zm9v\n", "=Zg=", "Zg==Zg==", "Zm-v"}) {
    EXPECT_FALSE(DecodeBase64(bad)) << bad;
  }
}

}  // namespace
}  // namespace brindle::sio
