// Our Socket.IO client against the stock npm socket.io server (tests/peers/sio_server.js), each
// test with its own server on an ephemeral loopback port.

#include "platform/socketio/client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <functional>
#include <thread>

#include "node_peer.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/scene.h"
#include "platform/socketio/transport.h"

namespace brindle {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::SioServerPeer;

// Every wait below ends in milliseconds when things work; the bound only stops a broken run.
constexpr std::chrono::milliseconds kBound = 10s;

// Records every event of the names it listens to, in the order the handlers ran.
struct Recorder {
  // Runs parallel to threads: entry i of both comes from the same handler call.
  std::vector<SocketIoEvent> events;
  std::vector<std::thread::id> threads;

  // The handlers capture this Recorder by address, so it must stay in place for as long as the
  // client may still be polled.
  void Listen(SocketIoClient& client, std::initializer_list<const char*> names) {
    for (const char* name : names) {
      client.On(name, [this](const SocketIoEvent& event) {
        events.push_back(event);
        threads.push_back(std::this_thread::get_id());
      });
    }
  }
  size_t Count(std::string_view name) const {
    return static_cast<size_t>(std::count_if(
        events.begin(), events.end(), [&](const SocketIoEvent& e) { return e.name == name; }));
  }
  // Searches from the back, so the latest event wins. The pointer goes into events, and a further
  // recorded event may reallocate that vector; use it before polling again.
  const SocketIoEvent* Last(std::string_view name) const {
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
      if (it->name == name) return &*it;
    }
    return nullptr;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const SocketIoEvent& event : events) names.push_back(event.name);
    return names;
  }
  // The first argument of the latest event of that name, or "" when there is none.
  std::string LastText(std::string_view name) const {
    // Text() is null for an event without arguments, so such an event reads as "" just like one
    // that never came. Tests that must tell the two apart use Count or Last.
    const SocketIoEvent* event = Last(name);
    return event && event->Text() ? *event->Text() : std::string();
  }
};

// Tests the condition before the first poll, so one that already holds returns true without
// running a handler. Otherwise handlers run inside PollFor on the calling thread, in slices of 5
// ms, until the condition holds or the bound has passed.
bool PollUntil(SocketIoClient& client, const std::function<bool()>& done,
               std::chrono::milliseconds bound = kBound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    client.PollFor(5ms);
  }
  return true;
}

// Polls the client while waiting for the server's line starting with `prefix`.
std::optional<std::string> PollForPeerLine(SocketIoClient* client, SioServerPeer& peer,
                                           std::string_view prefix) {
  // The two waits alternate in 2 ms slices because the server's line may depend on the client
  // being polled. A null client is allowed, for a test that has destroyed its own. On a timeout
  // the server's whole output is added as failures, so the caller's failed assertion comes with
  // its context.
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (std::chrono::steady_clock::now() < deadline) {
    if (client) client->PollFor(2ms);
    if (auto line = peer.Process().WaitForLine(prefix, 2ms)) return line;
  }
  for (const std::string& line : peer.Process().Lines()) ADD_FAILURE() << "peer said: " << line;
  return std::nullopt;
}

// With this a failed attempt or a lost connection is final, so a test can expect exactly one
// "error" or "disconnect" and Active() turning false.
SocketIoOptions NoReconnection() {
  SocketIoOptions options;
  options.reconnection = false;
  return options;
}

// Builds the text that tells the test server which event to send back and with what arguments.
// ("on_test", {"x"}) gives {"args":["x"],"event":"on_test"}: the braces make a JSON array, one
// entry per argument.
std::string EmitBackOrder(std::string_view event, const json& args) {
  return json{{"event", event}, {"args", args}}.dump();
}

// A port where nothing listens: one the server just gave back.
uint16_t DeadPort() {
  // The peer lives only in this function: its port is read first, then its destructor ends the
  // server as the function returns.
  SioServerPeer peer;
  return peer.Port();
}

TEST(SocketIoClient, CarriesOneJsonStringArgumentBothWaysInArrivalOrder) {
  SioServerPeer peer;
  ASSERT_TRUE(peer.Running());
  SocketIoClient client(peer.Url(), NoReconnection());
  Recorder recorder;
  recorder.Listen(client, {"connect", "error", "disconnect", "received", "on_turn_success", "seq"});

  // JSON text that travels as one string argument. Neither side may unpack it into an object,
  // which the comparisons below would show.
  const std::string record = R"({"ball":{"x":"1.5","y":"-0.25"},"puks":[{"id":"p1"}]})";
  // Emitted before the connection stands: it waits and goes out once connected.
  EXPECT_TRUE(client.Emit("simulation_run_result", record));
  EXPECT_FALSE(client.Connected());
  ASSERT_TRUE(PollUntil(client, [&] { return recorder.Count("received") == 1; }));
  EXPECT_TRUE(client.Connected());
  EXPECT_FALSE(client.Sid().empty());
  // The server's reply is itself JSON text, hence the parse. Inside it args holds the record as a
  // string, not as a nested object.
  EXPECT_EQ(json::parse(recorder.LastText("received")),
            (json{{"event", "simulation_run_result"}, {"args", {record}}}));

  // Sent back to back with the burst and without waiting, so that the recorded order below also
  // tests that replies are not reordered.
  client.Emit("emit_back", EmitBackOrder("on_turn_success", {record}));
  client.Emit("burst", "20");
  ASSERT_TRUE(PollUntil(client, [&] { return recorder.Count("seq") == 20; }));

  const SocketIoEvent* turn = recorder.Last("on_turn_success");
  ASSERT_TRUE(turn);
  ASSERT_EQ(turn->args.size(), 1u);
  EXPECT_EQ(recorder.LastText("on_turn_success"), record);
  // The payload is the raw text of the whole event array, name first, with the record's own quotes
  // escaped once more.
  EXPECT_EQ(turn->payload, json::array({"on_turn_success", record}).dump());

  std::vector<std::string> expected = {"connect", "received", "on_turn_success"};
  expected.insert(expected.end(), 20, "seq");
  EXPECT_EQ(recorder.Names(), expected);
  // connect, received and on_turn_success take indices 0 to 2, so the burst starts at 3: events[3]
  // carries "0" and events[22] carries "19".
  for (int i = 0; i < 20; ++i) EXPECT_EQ(*recorder.events[3 + i].Text(), std::to_string(i));
  // Handlers must run on the thread that polls, whatever threads the client uses inside; game code
  // may then touch its state from them without locks.
  for (std::thread::id thread : recorder.threads) EXPECT_EQ(thread, std::this_thread::get_id());
}

TEST(SocketIoClient, SendsAndReceivesEventsWithoutArguments) {
  SioServerPeer peer;
  ASSERT_TRUE(peer.Running());
  SocketIoClient client(peer.Url(), NoReconnection());
  Recorder recorder;
  recorder.Listen(client, {"received", "on_game_started"});

  client.Emit("ready_to_start");
  client.Emit("ready_for_next_turn");
  client.Emit("emit_back", EmitBackOrder("on_game_started", json::array()));
  ASSERT_TRUE(PollUntil(client, [&] {
    return recorder.Count("received") == 2 && recorder.Count("on_game_started") == 1;
  }));

  // The "received" replies follow the order of the emits, and the ordered event was asked for
  // last, so indices 0 and 1 belong to the two plain emits.
  EXPECT_EQ(json::parse(*recorder.events[0].Text()),
            (json{{"event", "ready_to_start"}, {"args", json::array()}}));
  EXPECT_EQ(json::parse(*recorder.events[1].Text()),
            (json{{"event", "ready_for_next_turn"}, {"args", json::array()}}));
  const SocketIoEvent* started = recorder.Last("on_game_started");
  EXPECT_TRUE(started->args.empty());
  // No argument gives a null pointer, not an empty string, so a handler has to check before it
  // dereferences.
  EXPECT_EQ(started->Text(), nullptr);
  EXPECT_EQ(started->payload, R"(["on_game_started"])");
}

TEST(SocketIoClient, WithoutPayloadDecodingHandsOnlyTheRawText) {
  SioServerPeer peer;
  ASSERT_TRUE(peer.Running());
  SocketIoOptions options = NoReconnection();
  options.autoDecodePayload = false;
  SocketIoClient client(peer.Url(), options);
  Recorder recorder;
  recorder.Listen(client, {"on_test"});

  // The argument is a string that happens to hold JSON. With decoding off it stays escaped inside
  // payload, and args is left empty although the event did carry an argument.
  client.Emit("emit_back", EmitBackOrder("on_test", {"{\"a\":1}"}));
  ASSERT_TRUE(PollUntil(client, [&] { return recorder.Count("on_test") == 1; }));
  EXPECT_TRUE(recorder.events[0].args.empty());
  EXPECT_EQ(recorder.events[0].payload, R"(["on_test","{\"a\":1}"])");
}

TEST(SocketIoClient, TextSurvivesTheRoundTripUpToTheServersLimit) {
  SioServerPeer peer;
  ASSERT_TRUE(peer.Running());
  SocketIoClient client(peer.Url(), NoReconnection());
  Recorder recorder;
  recorder.Listen(client, {"connect", "echo", "disconnect"});
  ASSERT_TRUE(PollUntil(client, [&] { return client.Connected(); }));

  // The frame 42["echo","..."] takes 13 bytes around the text; the server takes 10^6 bytes.
  constexpr size_t kMaxPayload = 1000000;
  constexpr size_t kFraming = 13;
  // Each piece is 20 bytes of UTF-8, and the loop stops at the first size not below 999923, which
  // is 999940. That stays under the 999987 bytes left for text without cutting a character in
  // half.
  std::string mixed;
  while (mixed.size() < kMaxPayload - kFraming - 64) mixed += "Grüße 東京 🙂 ";
  // Sizes are counted in bytes, not characters. The NUL is appended as a char of its own because a
  // C string literal would end there when converted to std::string.
  const std::vector<std::string> texts = {
      "Grüße, 東京, Ελλάδα, 🙂⚽",
      std::string("quote \" backslash \\ newline \n tab \t nul ") + '\0' + " bell \a end",
      std::string(kMaxPayload - kFraming, 'x'),  // exactly at the limit
      mixed,
  };
  for (const std::string& text : texts) {
    // The recorder keeps the echoes of earlier rounds, so each round waits for one more than it
    // found. Waiting for a fixed count would be satisfied at once by an old echo.
    const size_t before = recorder.Count("echo");
    ASSERT_TRUE(client.Emit("echo", text));
    ASSERT_TRUE(PollUntil(client, [&] { return recorder.Count("echo") == before + 1; }))
        << text.size() << " bytes";
    // Compared as a bool, so a failure prints the size and not two texts of up to a megabyte.
    EXPECT_TRUE(recorder.LastText("echo") == text) << text.size() << " bytes came back changed";
  }

  // One byte over the limit would make the server drop the connection: it is not sent.
  {
    LogCapture log;
    // 999988 bytes of text and 13 of framing make 1000001. Emit refuses the message itself and
    // says so in the log, and the echo that follows shows that the connection survived.
    EXPECT_FALSE(client.Emit("echo", std::string(kMaxPayload - kFraming + 1, 'x')));
    EXPECT_TRUE(log.Contains("exceed the server's limit"));
  }
  ASSERT_TRUE(client.Emit("echo", "still here"));
  ASSERT_TRUE(PollUntil(client, [&] { return recorder.LastText("echo") == "still here"; }));
  EXPECT_EQ(recorder.Count("disconnect"), 0u);
}

TEST(SocketIoClient, ServerSideDisconnectEndsTheConnectionWithoutReconnecting) {
  SioServerPeer peer;
  ASSERT_TRUE(peer.Running());
  SocketIoOptions options;  // reconnection on: a server that sent us away is not tried again
  options.reconnectionDelay = 10ms;
  SocketIoClient client(peer.Url(), options);
  Recorder recorder;
  recorder.Listen(client, {"connect", "disconnect"});
  ASSERT_TRUE(PollUntil(client, [&] { return client.Connected(); }));
  // Kept while the connection stands, to recognise the server's own line about this client later.
  const std::string sid = client.Sid();

  client.Emit("disconnect_me");
  ASSERT_TRUE(PollUntil(client, [&] { return recorder.Count("disconnect") == 1; }));
  EXPECT_EQ(recorder.LastText("disconnect"), "io server disconnect");
  EXPECT_FALSE(client.Connected());
  // Not connected and not active together mean that no further attempt is planned, even though
  // reconnection is on in the options.
  EXPECT_FALSE(client.Active());
  // The extra polling here would also give a wrongly planned reconnection, due after 10 ms, a
  // chance to show up in the connect count below.
  EXPECT_TRUE(PollForPeerLine(&client, peer, "disconnect " + sid + " server namespace disconnect"));
  EXPECT_EQ(recorder.Count("connect"), 1u);
}

// The client's bound on one message: one just under it arrives whole, one over it ends the
// connection as a transport error before it is handed on.
TEST(SocketIoClient, AMessageOverTheClientsLimitEndsTheConnection) {
  SioServerPeer peer;
  ASSERT_TRUE(peer.Running());
  SocketIoClient client(peer.Url(), NoReconnection());
  Recorder recorder;
  recorder.Listen(client, {"big", "disconnect"});
  ASSERT_TRUE(PollUntil(client, [&] { return client.Connected(); }));
  // The frame around the text: 42["big","..."]
  constexpr size_t kFrame = 12;
  // The server answers "big" with a text of the asked size. Together with the 12 bytes of frame
  // this one fills kMaxMessageBytes exactly, and the next, one byte longer, goes past it.
  const size_t under = socketio_detail::kMaxMessageBytes - kFrame;
  client.Emit("big", std::to_string(under));
  ASSERT_TRUE(PollUntil(client, [&] { return recorder.Count("big") == 1; }));
  ASSERT_NE(recorder.Last("big")->Text(), nullptr);
  EXPECT_EQ(recorder.Last("big")->Text()->size(), under);

  client.Emit("big", std::to_string(under + 1));
  ASSERT_TRUE(PollUntil(client, [&] { return recorder.Count("disconnect") == 1; }));
  EXPECT_EQ(recorder.LastText("disconnect"), "transport error");
  // The count is still 1: the oversized message ended the connection and was not delivered in part
  // or in whole.
  EXPECT_EQ(recorder.Count("big"), 1u);
}

// Each acknowledgement reaches the handler of its own emit, in Poll, in arrival order with the
// events; one the server never sends is dropped with its connection, and an emit waiting for
// the connection keeps its handler until it goes out.
TEST(SocketIoClient, AcknowledgementsReachTheirOwnEmits) {
  SioServerPeer peer;
  ASSERT_TRUE(peer.Running());
  SocketIoClient client(peer.Url(), NoReconnection());
  std::vector<std::string> seen;  // events and acknowledgements in the order they ran
  client.On("echo", [&](const SocketIoEvent& event) { seen.push_back("echo " + *event.Text()); });
  // The tag is captured by copy because the returned handler outlives this call, while seen is
  // shared by reference. Each entry shows whose handler ran and with which arguments, as in A
  // ["acked","early"].
  auto ackOf = [&](std::string tag) {
    return [&seen, tag](const std::vector<json>& args) {
      seen.push_back(tag + " " + json(args).dump());
    };
  };
  // Emitted while connecting: its id and handler wait with it.
  ASSERT_TRUE(client.EmitWithAck("ack_me", "early", ackOf("A")));
  ASSERT_TRUE(PollUntil(client, [&] { return seen.size() == 1; }));
  EXPECT_TRUE(client.EmitWithAck("ack_me", "one", ackOf("B")));
  EXPECT_TRUE(client.EmitWithAck("ack_twice", "two", ackOf("C")));
  EXPECT_TRUE(client.EmitWithAck("echo", "never acknowledged", ackOf("D")));
  // Five entries: A, B, the echo and the acknowledgement of "two", and the echo of the emit whose
  // acknowledgement never comes. That last handler, D, stays pending.
  ASSERT_TRUE(PollUntil(client, [&] { return seen.size() == 5; }));
  EXPECT_EQ(seen,
            (std::vector<std::string>{R"(A ["acked","early"])", R"(B ["acked","one"])", "echo two",
                                      R"(C ["acked","two"])", "echo never acknowledged"}));
  // No more than the bound wait at a time; those never acknowledged go with their connection,
  // so a new one may ask again.
  for (size_t i = 1; i < SocketIoClient::kMaxPendingAcks; ++i) {
    ASSERT_TRUE(client.EmitWithAck("echo", "x", ackOf("D")));
  }
  {
    LogCapture log;
    // One more than the bound is refused at the emit, with false and a log line. Handlers already
    // waiting keep their slots.
    EXPECT_FALSE(client.EmitWithAck("ack_me", "over", ackOf("E")));
    EXPECT_TRUE(log.Contains("acknowledgements are awaited already"));
  }
  bool gone = false;
  client.On("disconnect", [&](const SocketIoEvent&) { gone = true; });
  client.Emit("disconnect_me");
  ASSERT_TRUE(PollUntil(client, [&] { return gone; }));
  // Reconnection is off in the options, so the same client has to be opened again by hand. Its
  // registered handlers stay in use.
  client.Open();
  ASSERT_TRUE(PollUntil(client, [&] { return client.Connected(); }));
  EXPECT_TRUE(client.EmitWithAck("ack_me", "again", ackOf("F")));
  // Looks at the latest entry rather than a count, since the echoes from the loop above add an
  // uncertain number of entries before this one.
  ASSERT_TRUE(PollUntil(client, [&] { return seen.back().starts_with("F "); }));
  EXPECT_EQ(seen.back(), R"(F ["acked","again"])");
  // The D handlers were dropped with the old connection: they are neither called with empty
  // arguments nor matched to an acknowledgement on the new one.
  EXPECT_EQ(
      std::count_if(seen.begin(), seen.end(), [](const std::string& s) { return s[0] == 'D'; }), 0);
}

TEST(SocketIoClient, CloseLeavesTheNamespaceInOrder) {
  SioServerPeer peer;
  ASSERT_TRUE(peer.Running());
  SocketIoClient client(peer.Url(), NoReconnection());
  Recorder recorder;
  recorder.Listen(client, {"disconnect"});
  ASSERT_TRUE(PollUntil(client, [&] { return client.Connected(); }));
  const std::string sid = client.Sid();

  // Close changes the client's state at once, but the disconnect handler waits for a later poll.
  // Code that calls Close therefore can't be re-entered by its own handler from within that call.
  client.Close();
  EXPECT_FALSE(client.Connected());
  EXPECT_FALSE(client.Active());
  EXPECT_EQ(recorder.Count("disconnect"), 0u) << "handlers run only inside Poll";
  // Polling here serves two ends: the leave packet reaches the server, and the pending disconnect
  // event is handed to the recorder.
  EXPECT_TRUE(PollForPeerLine(&client, peer, "disconnect " + sid + " client namespace disconnect"));
  EXPECT_EQ(recorder.LastText("disconnect"), "io client disconnect");

  LogCapture log;
  // After a close an emit is refused, unlike one made while still connecting, which is queued.
  EXPECT_FALSE(client.Emit("ready_for_next_turn"));
  EXPECT_TRUE(log.Contains("'ready_for_next_turn' not sent: the connection is closed"));
}

TEST(SocketIoClient, BuiltInEventNamesAreTheClientsOwn) {
  SioServerPeer peer;
  ASSERT_TRUE(peer.Running());
  SocketIoClient client(peer.Url(), NoReconnection());
  Recorder recorder;
  recorder.Listen(client, {"error", "received"});
  ASSERT_TRUE(PollUntil(client, [&] { return client.Connected(); }));

  LogCapture log;
  for (const char* name : {"connect", "error", "disconnect", "connect_error"}) {
    // These names are refused on the way out as well as on the way in, so a handler for "error" or
    // "disconnect" hears from the client alone.
    EXPECT_FALSE(client.Emit(name, "x")) << name;
  }
  // The server may name an event "error"; that must not pass for a connection error.
  client.Emit("emit_back", EmitBackOrder("error", {"fake"}));
  // Acts as a fence: its reply arrives after the fake "error" would have, so once it is here a
  // count of 0 means dropped and not merely late.
  client.Emit("after");
  ASSERT_TRUE(PollUntil(client, [&] { return recorder.Count("received") == 1; }));
  EXPECT_EQ(recorder.Count("error"), 0u);
  EXPECT_TRUE(log.Contains("dropped a server event named 'error'"));
}

TEST(SocketIoClient, ServerNotThereIsReportedAsAnError) {
  SocketIoClient client("http://127.0.0.1:" + std::to_string(DeadPort()) + "/socket.io/",
                        NoReconnection());
  Recorder recorder;
  recorder.Listen(client, {"connect", "error"});
  // The attempt is still under way, so the client counts as active although it isn't connected.
  // Active turns false when the single allowed attempt has failed.
  EXPECT_TRUE(client.Active());
  ASSERT_TRUE(PollUntil(client, [&] { return recorder.Count("error") == 1; }));
  // Checked only for being non-empty, since the wording of a refused connection comes from the
  // system.
  EXPECT_FALSE(recorder.LastText("error").empty());
  EXPECT_FALSE(client.Active());
  EXPECT_EQ(recorder.Count("connect"), 0u);
}

TEST(SocketIoClient, ReconnectsWithBackOffUntilTheServerComesUp) {
  const uint16_t port = DeadPort();
  LogCapture log;
  SocketIoOptions options;
  options.reconnectionDelay = 20ms;
  options.reconnectionDelayMax = 80ms;
  // Without the random share the delays are exact: 20 ms doubles to 40 and 80, and the fourth,
  // which would be 160, is held at the maximum of 80.
  options.randomizationFactor = 0;
  SocketIoClient client("http://127.0.0.1:" + std::to_string(port) + "/socket.io/", options);
  Recorder recorder;
  recorder.Listen(client, {"connect", "error"});

  ASSERT_TRUE(PollUntil(client, [&] { return recorder.Count("error") >= 4; }));
  std::vector<std::string> delays;
  for (const auto& line : log.Lines()) {
    // The prefix is 27 characters long, so the cut leaves just the delay and the attempt, such as
    // "20 ms (attempt 1)".
    if (line.text.starts_with("socket.io: reconnecting in "))
      delays.push_back(line.text.substr(27));
  }
  ASSERT_GE(delays.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(delays.begin(), delays.begin() + 4),
            (std::vector<std::string>{"20 ms (attempt 1)", "40 ms (attempt 2)", "80 ms (attempt 3)",
                                      "80 ms (attempt 4)"}));
  EXPECT_TRUE(client.Active());

  // The server takes the very port the client has been trying, so the next attempt finds it
  // without the client being told anything.
  SioServerPeer peer({"--port", std::to_string(port)});
  ASSERT_TRUE(peer.Running());
  ASSERT_TRUE(PollUntil(client, [&] { return client.Connected(); }));
  EXPECT_EQ(recorder.Count("connect"), 1u);
}

TEST(SocketIoClient, AnswersTheServersPings) {
  SioServerPeer peer({"--ping-interval", "100", "--ping-timeout", "400", "--report-pongs"});
  ASSERT_TRUE(peer.Running());
  SocketIoClient client(peer.Url(), NoReconnection());
  Recorder recorder;
  recorder.Listen(client, {"pong_seen", "disconnect"});
  // Waits for several pings to be answered, because a single answer would not show that the client
  // keeps the connection alive from one interval to the next.
  ASSERT_TRUE(PollUntil(client, [&] { return recorder.LastText("pong_seen") == "5"; }));
  EXPECT_TRUE(client.Connected());
  EXPECT_EQ(recorder.Count("disconnect"), 0u);
}

TEST(SocketIoClient, DetectsAServerThatStopsPinging) {
  SioServerPeer peer({"--ping-interval", "100", "--ping-timeout", "400"});
  ASSERT_TRUE(peer.Running());
  SocketIoClient client(peer.Url(), NoReconnection());
  Recorder recorder;
  recorder.Listen(client, {"disconnect"});
  ASSERT_TRUE(PollUntil(client, [&] { return client.Connected(); }));

  // The server stops pinging but does not close the socket, so the client can notice it only by
  // its own clock. Under Engine.IO that is the interval plus the timeout, here 500 ms, far inside
  // kBound.
  client.Emit("go_silent");
  ASSERT_TRUE(PollUntil(client, [&] { return recorder.Count("disconnect") == 1; }));
  EXPECT_EQ(recorder.LastText("disconnect"), "ping timeout");
  EXPECT_FALSE(client.Active());
}

TEST(SocketIoClient, MiddlewareRefusalIsReportedAsAnError) {
  SioServerPeer peer({"--refuse", "not authorized"});
  ASSERT_TRUE(peer.Running());
  SocketIoOptions options;  // reconnection on: a refusal is final all the same
  options.reconnectionDelay = 10ms;
  SocketIoClient client(peer.Url(), options);
  Recorder recorder;
  recorder.Listen(client, {"connect", "error"});
  ASSERT_TRUE(PollUntil(client, [&] { return recorder.Count("error") == 1; }));
  // The refusal text given to the server on its command line comes through unchanged as the
  // error's text.
  EXPECT_EQ(recorder.LastText("error"), "not authorized");
  EXPECT_FALSE(client.Active());
  EXPECT_EQ(recorder.Count("connect"), 0u);
}

TEST(SocketIoClient, AnAttemptThatNeverCompletesTimesOut) {
  // A listener that never answers: the kernel accepts the connection, nobody speaks.
  boost::asio::io_context io;
  // Port 0 lets the kernel pick a free one. accept() isn't called and io isn't run: the connection
  // waits in the listen backlog, so connecting succeeds and the handshake after it hangs.
  boost::asio::ip::tcp::acceptor silent(
      io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  SocketIoOptions options = NoReconnection();
  // Covers the attempt as a whole and not just the TCP connect, which succeeds here at once.
  options.timeout = 200ms;
  SocketIoClient client("http://127.0.0.1:" + std::to_string(silent.local_endpoint().port()),
                        options);
  Recorder recorder;
  recorder.Listen(client, {"error"});
  ASSERT_TRUE(PollUntil(client, [&] { return recorder.Count("error") == 1; }));
  EXPECT_EQ(recorder.LastText("error"), "timeout");
  EXPECT_FALSE(client.Active());
}

TEST(SocketIoClient, AnAddressThatDoesNotParseIsReportedAsAnError) {
  LogCapture log;
  SocketIoClient client("match.example:4003", NoReconnection());
  Recorder recorder;
  recorder.Listen(client, {"error"});
  // The address is already known to be bad in the constructor, yet the error is delivered in a
  // poll, so a handler registered after construction still hears it.
  ASSERT_TRUE(PollUntil(client, [&] { return recorder.Count("error") == 1; }));
  EXPECT_EQ(recorder.LastText("error"), "invalid address");
  EXPECT_FALSE(client.Active());
  EXPECT_TRUE(log.Contains("'match.example:4003' is not an http, https, ws or wss address"));
}

TEST(SocketIoClient, HandlersMayCloseTheirClient) {
  SioServerPeer peer;
  ASSERT_TRUE(peer.Running());
  SocketIoClient client(peer.Url(), NoReconnection());
  Recorder recorder;
  recorder.Listen(client, {"seq", "disconnect"});
  // Registered after the recorder's handler for the same event, so "2" is recorded before this one
  // closes the client. That makes three seq events; the rest of the burst of ten must not be
  // delivered after the close.
  client.On("seq", [&](const SocketIoEvent& event) {
    if (*event.Text() == "2") client.Close();
  });
  client.Emit("burst", "10");
  ASSERT_TRUE(PollUntil(client, [&] { return recorder.Count("disconnect") == 1; }));
  EXPECT_EQ(recorder.Names(), (std::vector<std::string>{"seq", "seq", "seq", "disconnect"}));
  EXPECT_EQ(recorder.LastText("disconnect"), "io client disconnect");
}

TEST(SocketIoClient, HandlersMayDestroyTheirClient) {
  SioServerPeer peer;
  ASSERT_TRUE(peer.Running());
  // Held by pointer so that a handler can destroy the client in the middle of a poll.
  auto client = std::make_unique<SocketIoClient>(peer.Url(), NoReconnection());
  bool laterHandlerRan = false;
  std::string sid;
  // The sid is copied out first, as the client is gone after reset(). Nothing may follow the reset
  // here that uses the client.
  client->On("connect", [&](const SocketIoEvent&) {
    sid = client->Sid();
    client.reset();
  });
  // Registered for the same event, this handler must be skipped: once the first has destroyed the
  // client, going on through its handler list would touch freed memory.
  client->On("connect", [&](const SocketIoEvent&) { laterHandlerRan = true; });
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (client && std::chrono::steady_clock::now() < deadline) client->PollFor(5ms);
  EXPECT_FALSE(client);
  EXPECT_FALSE(laterHandlerRan);
  // Even with nobody left to poll, the leave went out before the socket closed.
  EXPECT_TRUE(PollForPeerLine(nullptr, peer, "disconnect " + sid + " client namespace disconnect"));
}

TEST(SocketIoService, PollsItsClientsInTheFrameAndFinishesTheirClose) {
  SioServerPeer peer;
  ASSERT_TRUE(peer.Running());
  MemoryPreferences prefs;
  Scene scene(prefs);
  SocketIoService& service = scene.Service<SocketIoService>();
  std::unique_ptr<SocketIoClient> client = service.CreateClient(peer.Url(), NoReconnection());

  // True just while scene.Frame runs, so the connect handler copying it tells whether the service
  // called it from within a frame.
  bool inFrame = false;
  bool connectedInFrame = false;
  client->On("connect", [&](const SocketIoEvent&) { connectedInFrame = inFrame; });
  // The client is not polled by hand in this test; the frames have to do it. The short sleep
  // between them leaves the network time to make progress.
  auto frameUntil = [&](const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      inFrame = true;
      scene.Frame(1.0f / 60.0f);
      inFrame = false;
      std::this_thread::sleep_for(1ms);
    }
    return done();
  };
  ASSERT_TRUE(frameUntil([&] { return client->Connected(); }));
  EXPECT_TRUE(connectedInFrame);
  const std::string sid = client->Sid();

  // Destroyed at once, as the game forgets a channel it closed; the service lets the close finish.
  client.reset();
  // The caller's pointer is gone, but the service still counts the connection until its close has
  // finished.
  EXPECT_EQ(service.ClientCount(), 1u);
  std::optional<std::string> line;
  // The two conditions can come true in either order. A line once found is kept, so later rounds
  // just run frames until the count falls to 0.
  ASSERT_TRUE(frameUntil([&] {
    if (!line) line = peer.Process().WaitForLine("disconnect " + sid, 1ms);
    return line && service.ClientCount() == 0;
  }));
  // The wait matched only the start of the line, so the reason is checked here: the client has to
  // have left the namespace properly, not just dropped its socket.
  EXPECT_EQ(*line, "disconnect " + sid + " client namespace disconnect");
}

}  // namespace
}  // namespace brindle
