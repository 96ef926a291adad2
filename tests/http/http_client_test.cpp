// The platform HTTP client against a real server on loopback: methods and form bodies as they
// go on the wire, completions only from the frame loop, each way a transfer can fail, and the
// bounds a request can be given.

#include "platform/http/http_client.h"

#include <gtest/gtest.h>

#include "http/fixture_server.h"
#include "platform/preferences.h"

namespace brindle {
namespace {

using test::FixtureReply;
using test::FixtureRequest;
using test::FixtureServer;

// Gives each test its own scene and the client that belongs to it. Completions need frames of that
// scene, so a test has to keep running them while it waits.
class HttpClientTest : public ::testing::Test {
 protected:
  // Sends `request` and runs frames until it completed; the number of calls must be one.
  HttpResponse Complete(HttpRequest request) {
    int calls = 0;
    HttpResponse result;
    // The callback writes to locals of this function, so it has to run before Complete returns.
    http_.Send(std::move(request), [&](const HttpResponse& response) {
      ++calls;
      result = response;
    });
    // EXPECT is used because ASSERT returns without a value and would not compile here. If the
    // wait fails, the caller gets a default response.
    EXPECT_TRUE(test::RunFramesUntil(scene_, [&] { return calls > 0; }));
    // A few more frames give a wrongly repeated completion the chance to show up in the count.
    test::RunFrames(scene_, 3);
    EXPECT_EQ(calls, 1);
    return result;
  }

  // The order matters: the scene is built from the preferences, and the client is obtained from
  // the scene.
  MemoryPreferences prefs_;
  Scene scene_{prefs_};
  HttpClient& http_ = scene_.Service<HttpClient>();
};

TEST_F(HttpClientTest, MethodsAndFormsGoOnTheWireAsAsked) {
  // Echoing the method in the answer shows that the response belongs to the request that was sent.
  FixtureServer server([](const FixtureRequest& request) {
    return FixtureReply{.body = "answer to " + request.method};
  });
  const std::string url = server.Origin() + "/brindleapi/x";

  const HttpResponse get = Complete({HttpMethod::Get, url, std::nullopt});
  EXPECT_EQ(get.state, HttpState::Finished);
  EXPECT_EQ(get.status, 200);
  EXPECT_EQ(get.body, "answer to GET");

  // The first value holds characters that would break a form if sent as they are: "&" would start
  // a new field and "=" would split one. The space must become %20, not "+", and the accented
  // letter its two UTF-8 bytes, %C3%A9.
  Complete({HttpMethod::Post, url, HttpForm{{"token", "a b&c=d/é"}, {"avatar_id", "7"}}});
  Complete({HttpMethod::Post, url, HttpForm{}});
  Complete({HttpMethod::Get, url, HttpForm{{"token", "t"}, {"avatar_id", "3"}}});

  // Complete waits for each answer before the next request goes out, so the indexes follow the
  // order of the calls above.
  const std::vector<FixtureRequest> seen = server.Requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/brindleapi/x");
  EXPECT_EQ(seen[0].body, "");
  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[1].contentType, "application/x-www-form-urlencoded");
  EXPECT_EQ(seen[1].body, "token=a%20b%26c%3Dd%2F%C3%A9&avatar_id=7");
  EXPECT_EQ(seen[2].method, "POST");  // a POST with no field at all
  EXPECT_EQ(seen[2].body, "");
  EXPECT_EQ(seen[3].method, "GET");  // keeps its method and carries its fields
  EXPECT_EQ(seen[3].body, "token=t&avatar_id=3");
}

TEST_F(HttpClientTest, AnyStatusIsAFinishedRequest) {
  FixtureServer server([](const FixtureRequest&) {
    return FixtureReply{.status = 500, .body = R"({"error":"broken"})"};
  });
  // Finished only says that an answer arrived in full. A caller has to look at the status as well,
  // and the body of an error answer is kept for it.
  const HttpResponse response = Complete({HttpMethod::Get, server.Origin() + "/", std::nullopt});
  EXPECT_EQ(response.state, HttpState::Finished);
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.body, R"({"error":"broken"})");
}

TEST_F(HttpClientTest, CompletionsArriveOnlyFromTheFrameLoop) {
  FixtureServer server([](const FixtureRequest&) { return FixtureReply{.body = "x"}; });
  bool called = false;
  http_.Send({HttpMethod::Get, server.Origin() + "/", std::nullopt},
             [&](const HttpResponse&) { called = true; });
  // The request counts as in flight as soon as Send returns, before any frame has run.
  EXPECT_EQ(http_.InFlight(), 1u);
  // However long the transfer takes, nothing arrives outside Scene::Frame.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(called);
  EXPECT_TRUE(test::RunFramesUntil(scene_, [&] { return called; }));
  // Delivering the completion also takes the request off the count.
  EXPECT_EQ(http_.InFlight(), 0u);
}

TEST_F(HttpClientTest, ACompletionMaySendTheNextRequest) {
  FixtureServer server(
      [](const FixtureRequest& request) { return FixtureReply{.body = request.target}; });
  std::vector<std::string> bodies;
  http_.Send({HttpMethod::Get, server.Origin() + "/first", std::nullopt},
             [&](const HttpResponse& first) {
               bodies.push_back(first.body);
               // Sends from inside a completion, while the client is still delivering, which must
               // neither upset it nor lose the new request.
               http_.Send({HttpMethod::Get, server.Origin() + "/second", std::nullopt},
                          [&](const HttpResponse& second) { bodies.push_back(second.body); });
             });
  EXPECT_TRUE(test::RunFramesUntil(scene_, [&] { return bodies.size() == 2; }));
  EXPECT_EQ(bodies, (std::vector<std::string>{"/first", "/second"}));
}

struct FailureCase {
  // Becomes part of the test's name, where gtest allows only letters, digits and underscores.
  const char* name;
  FixtureReply::Kind kind;
  HttpState state;
};

class HttpFailureTest : public HttpClientTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(HttpFailureTest, EndsWithItsStateAndNoBody) {
  FixtureServer server([](const FixtureRequest&) {
    return FixtureReply{.kind = GetParam().kind, .body = std::string(4000, 'x')};
  });
  // The short request limit keeps the silent server from holding up the test. Connecting on
  // loopback succeeds, so it is this limit that runs out and not the one for connecting.
  http_.SetTimeouts({.connectSeconds = 2.0f, .requestSeconds = 0.3f});
  const HttpResponse response = Complete({HttpMethod::Get, server.Origin() + "/", std::nullopt});
  EXPECT_EQ(response.state, GetParam().state);
  // When the server closes midway, 2000 of the 4000 bytes have been sent, yet the caller must not
  // see a partial body. The error text is there to say what happened.
  EXPECT_TRUE(response.body.empty());
  EXPECT_FALSE(response.error.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Network, HttpFailureTest,
    ::testing::Values(
        FailureCase{"NeverAnswers", FixtureReply::Kind::NeverAnswer, HttpState::RequestTimeout},
        FailureCase{"ClosesMidResponse", FixtureReply::Kind::CloseMidBody,
                    HttpState::ConnectionError},
        FailureCase{"ClosesAtOnce", FixtureReply::Kind::CloseAtOnce, HttpState::ConnectionError}),
    [](const auto& test) { return std::string(test.param.name); });

// A request's own bounds, tighter than the client's (whose time-outs stay long here): an answer
// over the byte bound, announced or not, and one that dribbles in past the time or below the
// speed bound all fail; an answer within them finishes.
TEST_F(HttpClientTest, ARequestsOwnBoundsCutItShort) {
  struct Bounded {
    const char* what;
    FixtureReply reply;
    HttpBounds bounds;
    HttpState state;
  };
  const std::string body(5000, 'x');
  // The byte bound is inclusive: 5000 bytes pass a bound of 5000 and fail one of 4999. Without an
  // announced length the excess shows only as the data comes in. A dribble sends one byte a
  // second, so it overruns half a second and stays far below 100 bytes per second; both count as a
  // time-out, while too many bytes count as a connection error.
  const Bounded cases[] = {
      {"within the bounds", {.body = body}, {.seconds = 5, .bodyBytes = 5000}, HttpState::Finished},
      {"more bytes than the bound",
       {.body = body},
       {.bodyBytes = 4999},
       HttpState::ConnectionError},
      {"more bytes than the bound, the length not announced",
       {.kind = FixtureReply::Kind::NoLength, .body = body + body},
       {.bodyBytes = 4999},
       HttpState::ConnectionError},
      {"dribbling past the time bound",
       {.kind = FixtureReply::Kind::Dribble, .body = body},
       {.seconds = 0.5f},
       HttpState::RequestTimeout},
      {"dribbling below the speed bound",
       {.kind = FixtureReply::Kind::Dribble, .body = body},
       {.lowSpeedBytesPerSecond = 100, .lowSpeedSeconds = 1},
       HttpState::RequestTimeout},
  };
  for (const Bounded& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case has its own server, destroyed at the end of the round. The handler refers to the
    // case, which lives in the array and so outlasts it.
    FixtureServer server([&](const FixtureRequest&) { return c.reply; });
    int calls = 0;
    HttpResponse result;
    // Sent directly, since Complete has no parameter for bounds.
    http_.Send(
        {HttpMethod::Get, server.Origin() + "/", std::nullopt},
        [&](const HttpResponse& response) {
          ++calls;
          result = response;
        },
        c.bounds);
    ASSERT_TRUE(test::RunFramesUntil(scene_, [&] { return calls > 0; }));
    // Prints the client's error text on a mismatch, since the state alone does not tell why a
    // transfer failed.
    EXPECT_EQ(result.state, c.state) << result.error;
    if (c.state == HttpState::Finished) {
      EXPECT_EQ(result.body, body);
    } else {
      EXPECT_TRUE(result.body.empty());
    }
  }
}

TEST_F(HttpClientTest, RefusedConnectionIsAConnectionError) {
  // The port is held by a socket that never listens, so the refusal does not depend on what else
  // runs on the machine.
  const std::string url = "http://127.0.0.1:" + std::to_string(FixtureServer::RefusingPort()) + "/";
  const HttpResponse response = Complete({HttpMethod::Get, url, std::nullopt});
  EXPECT_EQ(response.state, HttpState::ConnectionError);
}

TEST_F(HttpClientTest, OnlyWebAddressesAreFetched) {
  // An address with another scheme still completes once, through the frame loop like the rest, and
  // the empty body shows that no file content came back.
  const HttpResponse response = Complete({HttpMethod::Get, "file:///etc/hostname", std::nullopt});
  EXPECT_EQ(response.state, HttpState::ConnectionError);
  EXPECT_TRUE(response.body.empty());
}

TEST_F(HttpClientTest, RequestsStillRunningAtDestructionAreDroppedUncalled) {
  // Declared outside the inner block, as is the flag, so both outlive the scene: the server keeps
  // the connection open while the client is destroyed, and the flag can be read afterwards.
  FixtureServer server(
      [](const FixtureRequest&) { return FixtureReply::Of(FixtureReply::Kind::NeverAnswer); });
  bool called = false;
  {
    MemoryPreferences prefs;
    Scene scene(prefs);
    scene.Service<HttpClient>().Send({HttpMethod::Get, server.Origin() + "/", std::nullopt},
                                     [&](const HttpResponse&) { called = true; });
    // Waits until the server has the request, so the transfer is really under way when the scene
    // goes. The handler never answers, so no completion can come first.
    test::RunFramesUntil(scene, [&] { return !server.Requests().empty(); });
  }
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace brindle
