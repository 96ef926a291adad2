// The web API client against a fixture web API on loopback: the requests it sends, what it
// stores, its image caches, and how each kind of failure ends.

#include "net/network_manager.h"

#include <gtest/gtest.h>

#include "net/web_api_fixture.h"
#include "platform/log.h"

namespace brindle {
namespace {

using test::FixtureReply;
using test::FixtureWebApi;
using test::GameScene;

// Drives the web API client through the frames of a test scene against a fixture server on
// loopback, then checks the requests the server recorded, the stored user data, the log and the
// network error count. A test starts a request, runs frames until a callback or a count shows how
// it ended, and runs a few more to catch a second call. Image requests need the configuration
// fetched first, because their addresses are built from it. Tests that go through a table of cases
// build a new server and scene for each case, so nothing cached or counted carries over.
class NetworkManagerTest : public ::testing::Test {
 protected:
  std::string Host() const { return "127.0.0.1:" + std::to_string(api_.Server().Port()); }

  // Runs frames until `done`, then a few more, so a late second call would be seen.
  void RunUntil(const std::function<bool()>& done) {
    // A fatal assertion in a helper returns only from the helper. After a time-out the test is
    // marked as failed but its body goes on, which is why callers check a result again before they
    // dereference it.
    ASSERT_TRUE(test::RunFramesUntil(game_.scene, done));
    test::RunFrames(game_.scene, 5);
  }

  // Run this before asking for an image: the avatar and pitch addresses start with the ones the
  // configuration carries.
  void FetchConfig() {
    bool done = false;
    game_.network->GetConfigRequest([&] { done = true; });
    RunUntil([&] { return done; });
  }

  // Waits for a non-null image, so a placeholder ends the wait as well as a real picture. Returns
  // null if the wait timed out.
  std::shared_ptr<const Image> FetchAvatar(const std::string& name) {
    std::shared_ptr<const Image> image;
    game_.network->GetAvatarTexture(name, [&](const auto& got) { image = got; });
    RunUntil([&] { return image != nullptr; });
    return image;
  }

  // Must be declared before game_: members are initialised in order, and Host() reads the server's
  // port from api_ while game_ is being built. Destruction runs the other way, so the scene goes
  // before its server.
  FixtureWebApi api_;
  GameScene game_{Host()};
};

TEST_F(NetworkManagerTest, ConfigArrivesFromTheDevelopmentAddress) {
  LogCapture log;
  FetchConfig();
  ASSERT_TRUE(game_.network->CurrentConfig);
  EXPECT_EQ(game_.network->CurrentConfig->socketPort, 4003);
  // The fixture names its own origin as the image host, so later image requests reach the same
  // server and are counted there.
  EXPECT_EQ(game_.network->CurrentConfig->avatarUrl, api_.Origin() + "/img/avatars");
  ASSERT_EQ(api_.Requests().size(), 1u);
  EXPECT_EQ(api_.Requests()[0].method, "GET");
  EXPECT_EQ(api_.Requests()[0].target, "/brindleapi/getconfig");
  EXPECT_TRUE(log.Contains("INCOMING -- Getting the Config"));
  EXPECT_TRUE(log.Contains("INCOMING -- Got Config: {\"socketPort\":4003"));
}

TEST_F(NetworkManagerTest, FirstAuthenticationSendsNoFieldAndStoresTheAnswer) {
  LogCapture log;
  // A counter and not a flag, so that a second call in the extra frames would show.
  int calls = 0;
  game_.network->Authenticate([&] { ++calls; });
  RunUntil([&] { return calls > 0; });
  EXPECT_EQ(calls, 1);

  const auto sent = api_.RequestsFor("/brindleapi/authenticate");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  // With no stored token the body is empty; the field is left out altogether, not sent as "token="
  // with no value.
  EXPECT_EQ(sent[0].body, "");
  EXPECT_EQ(game_.prefs.GetString("user", ""),
            R"({"UserToken":"issued-token-0001","SelectedAvatar":0,"UserId":"u-1"})");
  // The level comes from "lvl" in the answer's "team" and is held apart from the stored text,
  // which has no level in it.
  EXPECT_EQ(game_.users->GetUserLevel(), 3);

  // The whole log is compared in order, so an added, missing or moved line fails the test. The
  // expected lines also keep the token's value out of the log: the result shows "token":""
  // although issued-token-0001 was received and stored.
  std::vector<std::string> lines;
  for (const auto& line : log.Lines()) lines.push_back(line.text);
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "INCOMING -- Starting authentication",
                "USERDATA -- Checking for existing user token: ",
                "USERDATA -- Found token: ",
                "USERDATA -- No token found, requesting a new one",
                R"(INCOMING -- Authentication Result: {"name":"guest","token":"","id":"u-1",)"
                R"("team":{"exp":5,"lvl":3}})",
                "USERDATA -- Saving User Token: ",
                "USERDATA -- Saving User Data: UserModel",
                "USERDATA -- Saving User Id: u-1",
                "USERDATA -- Saving User Data: UserModel",
            }));
}

TEST_F(NetworkManagerTest, StoredTokenIsSentAsTheOneFieldAndReplaced) {
  // Token and avatar are both set before the request, to show what the answer replaces and what it
  // leaves: the token becomes rotated-token-78, while the avatar stays 2.
  game_.users->SetUserToken("stored-token-77");
  game_.users->SetSelectedAvatar(2);
  api_.issuedToken = "rotated-token-78";
  LogCapture log;
  bool done = false;
  game_.network->Authenticate([&] { done = true; });
  RunUntil([&] { return done; });

  // Filtered by target, because choosing an avatar sends a request of its own to the same server.
  const auto sent = api_.RequestsFor("/brindleapi/authenticate");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, "token=stored-token-77");
  EXPECT_TRUE(log.Contains("USERDATA -- Sending Token For Authentication: "));
  EXPECT_EQ(game_.prefs.GetString("user", ""),
            R"({"UserToken":"rotated-token-78","SelectedAvatar":2,"UserId":"u-1"})");
}

TEST_F(NetworkManagerTest, AvatarSelectionTellsTheWebApi) {
  game_.users->SetUserToken("tok-5");
  int changes = 0;
  game_.users->OnAvatarChanged.AddListener([&] { ++changes; });
  game_.users->SetSelectedAvatar(5);
  // Checked before any frame runs, so listeners must be called within SetSelectedAvatar itself,
  // not when the web API answers.
  EXPECT_EQ(changes, 1);
  RunUntil([&] { return !api_.RequestsFor("/brindleapi/setavatar").empty(); });
  const auto sent = api_.RequestsFor("/brindleapi/setavatar");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  // The fixture reports the fields in the body even though the method is GET; token first, then
  // the avatar's id.
  EXPECT_EQ(sent[0].body, "token=tok-5&avatar_id=5");
}

TEST_F(NetworkManagerTest, AvatarListPreloadsEveryImageThenAnswersFromTheCache) {
  FetchConfig();
  std::optional<GetAvatarsModel> list;
  game_.network->GetAvatars([&](const GetAvatarsModel& avatars) { list = avatars; });
  // The list and its images finish separately, so the wait needs both: the callback's list and
  // three images in the cache.
  RunUntil([&] { return list && game_.network->GetAllAvatars().size() == 3; });
  ASSERT_EQ(list->avatars.size(), 3u);
  EXPECT_EQ(list->avatars[1].name, "fox");
  for (const char* name : {"owl", "fox", "elk"}) {
    // The name goes after the configured address and "/" unchanged, with no extension.
    EXPECT_EQ(api_.RequestsFor(std::string("/img/avatars/") + name).size(), 1u) << name;
  }

  // Every later request is answered within the call, with no request and no log line.
  const size_t requestsBefore = api_.Requests().size();
  LogCapture log;
  std::shared_ptr<const Image> fox;
  game_.network->GetAvatarTexture(std::string("fox"), [&](const auto& image) { fox = image; });
  ASSERT_TRUE(fox);
  EXPECT_TRUE(log.Lines().empty());
  // Compares pointers: the image handed out must be the cached object itself, not an equal copy.
  const auto all = game_.network->GetAllAvatars();
  EXPECT_NE(std::find(all.begin(), all.end(), fox), all.end());
  test::RunFrames(game_.scene, 5);
  EXPECT_EQ(api_.Requests().size(), requestsBefore);
}

TEST_F(NetworkManagerTest, PitchImageComesFromItsIdAndIsCached) {
  FetchConfig();
  LogCapture log;
  std::shared_ptr<const Image> first;
  game_.network->GetFieldTexture(3, [&](const auto& image) { first = image; });
  RunUntil([&] { return first != nullptr; });
  // A pitch image is addressed by its number with ".png" added, 3 giving "3.png", whereas an
  // avatar's name is used with no extension.
  EXPECT_EQ(api_.RequestsFor("/img/fields/3.png").size(), 1u);
  EXPECT_TRUE(log.Contains("OUTGOING -- Getting Field at: " + api_.Origin() + "/img/fields/3.png"));

  std::shared_ptr<const Image> again;
  // No frame runs between this call and the check, so the image can only have come from the cache,
  // within the call.
  game_.network->GetFieldTexture(3, [&](const auto& image) { again = image; });
  EXPECT_EQ(again, first);
  EXPECT_EQ(api_.RequestsFor("/img/fields/3.png").size(), 1u);
}

TEST_F(NetworkManagerTest, OverlappingRequestsBothFetchAndTheFirstToCompleteFillsTheCache) {
  FetchConfig();
  std::vector<std::shared_ptr<const Image>> delivered;
  // Both requests start before any frame runs. The cache is still empty at the second one, and a
  // request under way is not shared, so the server sees two.
  for (int i = 0; i < 2; ++i) {
    game_.network->GetAvatarTexture(std::string("owl"),
                                    [&](const auto& image) { delivered.push_back(image); });
  }
  RunUntil([&] { return delivered.size() == 2; });
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(api_.RequestsFor("/img/avatars/owl").size(), 2u);
  EXPECT_NE(delivered[0], delivered[1]);  // each got its own answer's image
  // The two answers carry images of different widths, which shows that they are separate answers
  // and not one image decoded twice.
  EXPECT_NE(delivered[0]->width, delivered[1]->width);

  std::shared_ptr<const Image> cached;
  game_.network->GetAvatarTexture(std::string("owl"), [&](const auto& image) { cached = image; });
  // The later answer does not replace the cached image: the entry stays the one delivered first,
  // and the name still has a single entry.
  EXPECT_EQ(cached, delivered[0]);
  EXPECT_EQ(game_.network->GetAllAvatars().size(), 1u);
}

TEST_F(NetworkManagerTest, AvatarRequestForNoNameIsIgnored) {
  FetchConfig();
  bool called = false;
  // With no name there is nothing to ask for, so the call ends without a request and without
  // calling back, not even with the placeholder.
  game_.network->GetAvatarTexture(std::nullopt, [&](const auto&) { called = true; });
  test::RunFrames(game_.scene, 5);
  EXPECT_FALSE(called);
  EXPECT_EQ(api_.Requests().size(), 1u);  // only the configuration
}

TEST_F(NetworkManagerTest, AnswerThatIsNotAnImageGetsThePlaceholderAndIsNotCached) {
  FetchConfig();
  // The status is left at its default of 200, so it is the body, not the status, that makes this
  // answer unusable.
  api_.Override("/img/avatars/owl", {.contentType = "text/html", .body = "<h1>oops</h1>"});
  LogCapture log;
  EXPECT_EQ(FetchAvatar("owl"), NetworkManager::PlaceholderImage());
  EXPECT_EQ(log.Count(LogLevel::Warning), 1u);
  // A bad image is logged as one warning but does not count as a network error.
  EXPECT_EQ(game_.game->NetworkErrorCount(), 0);
  EXPECT_TRUE(game_.network->GetAllAvatars().empty());
  // The returned image does not matter here; the second recorded request is what shows that the
  // placeholder was not cached.
  FetchAvatar("owl");  // asks the server again
  EXPECT_EQ(api_.RequestsFor("/img/avatars/owl").size(), 2u);
}

// Each web API request, with an answer that cannot be used.
struct Endpoint {
  // Forms the first half of the generated test name, so it may hold only letters, digits and
  // underscores.
  const char* name;
  // The path whose answer is overridden; it must match what `start` requests, or the fixture's
  // normal answer would be served instead.
  const char* target;
  const char* record;  // an answer the request takes when it comes with a 2xx status
  // The callback keeps a reference to `called`, so the caller's flag must outlive the frames in
  // which the answer can arrive.
  std::function<void(NetworkManager&, bool& called)> start;
};

// The records here are usable ones. Sent with status 503 or 404 they show that the status alone is
// enough to reject an answer.
const Endpoint kStartUp[] = {
    {"Config", "/brindleapi/getconfig",
     R"({"socketPort":4003,"socketUrl":"http://127.0.0.1","avatarUrl":"http://127.0.0.1/a",)"
     R"("defaultAvatar":1,"fieldUrl":"http://127.0.0.1/f"})",
     [](NetworkManager& network, bool& called) {
       network.GetConfigRequest([&called] { called = true; });
     }},
    {"Authenticate", "/brindleapi/authenticate",
     R"({"name":"guest","token":"tok-9","id":"u-9","team":{"exp":5,"lvl":3}})",
     [](NetworkManager& network, bool& called) {
       network.Authenticate([&called] { called = true; });
     }},
    {"Avatars", "/brindleapi/getAvatars", R"({"avatars":[{"name":"owl","id":1}]})",
     [](NetworkManager& network, bool& called) {
       network.GetAvatars([&called](const GetAvatarsModel&) { called = true; });
     }},
};
// The history: one page of the player's matches, and one match; and the leaderboard.
const Endpoint kHistory[] = {
    {"Matches", "/brindleapi/getMatches", R"({"matches":[{"id":"m-1"}]})",
     [](NetworkManager& network, bool& called) {
       network.GetMatches([&called](const GetMatchesModel&) { called = true; });
     }},
    {"Match", "/brindleapi/getMatch", R"({"id":"m-1","turns":[]})",
     [](NetworkManager& network, bool& called) {
       network.GetMatch("m-1", [&called](const GetMatchModel&) { called = true; });
     }},
    {"Leaderboard", "/brindleapi/getLeaderboard", R"({"players":[{"rank":1,"id":"u-1"}]})",
     [](NetworkManager& network, bool& called) {
       network.GetLeaderboard([&called](const GetLeaderboardModel&) { called = true; });
     }},
};
// Its answer is never read, so it has no callback: only its failures are seen.
const Endpoint kSetAvatar[] = {
    {"SetAvatar", "/brindleapi/setavatar", R"({"avatar_id":2})",
     [](NetworkManager& network, bool&) { network.SetAvatar(2); }},
};

// One way for a request to fail. It knows nothing of the endpoint, so that any row can be combined
// with any endpoint; withRecord is how a row asks for the endpoint's own good body.
struct Failure {
  const char* name;
  std::optional<FixtureReply> reply;  // none: the connection is refused
  bool withRecord = false;            // the reply carries the endpoint's own record
};

// NeverAnswers ends through the short request time-out set in the test. The body cut off midway is
// 2000 spaces and then "{}", which would be valid JSON if it arrived whole, so the cut has to be
// noticed as such.
const Failure kTransportAndStatus[] = {
    {"Refused", std::nullopt},
    {"NeverAnswers", FixtureReply::Of(FixtureReply::Kind::NeverAnswer)},
    {"ClosesMidResponse",
     FixtureReply{.kind = FixtureReply::Kind::CloseMidBody, .body = std::string(2000, ' ') + "{}"}},
    {"NotJson", FixtureReply{.status = 502, .contentType = "text/html", .body = "<h1>502</h1>"}},
    // The server failing, whatever its body says.
    {"Status500WithAnError", FixtureReply{.status = 500, .body = R"({"error":"disk full"})"}},
    {"Status503WithItsRecord", FixtureReply{.status = 503, .body = ""}, true},
    {"Status404WithItsRecord", FixtureReply{.status = 404, .body = ""}, true},
};
// A finished answer of status 200 that reads as the record, but with nothing in it.
const Failure kEmptyRecords[] = {
    {"ErrorRecord", FixtureReply{.body = R"({"error":"disk full"})"}},
    {"EmptyObject", FixtureReply{.body = "{}"}},
};

// Failures name their rows, not their bytes.
void PrintTo(const Endpoint& endpoint, std::ostream* out) {
  *out << endpoint.name;
}
// GoogleTest finds these overloads by argument-dependent lookup, so they have to stay in the same
// namespace as Endpoint and Failure.
void PrintTo(const Failure& failure, std::ostream* out) {
  *out << failure.name;
}

// The tuple's order, endpoint and then failure, is relied on by the structured binding in the
// test, by FailureName and by the argument order of each Combine.
class NetworkFailureTest : public ::testing::TestWithParam<std::tuple<Endpoint, Failure>> {};

TEST_P(NetworkFailureTest, ShowsTheNetworkErrorAndNeverCallsTheCallback) {
  const auto& [endpoint, failure] = GetParam();
  FixtureWebApi api;
  if (failure.reply) {
    FixtureReply reply = *failure.reply;
    // Works on a copy of the reply, as the table of failures is shared by all endpoints.
    if (failure.withRecord) reply.body = endpoint.record;
    api.Override(endpoint.target, reply);
  }
  // For the refused case the scene is pointed at a port that refuses connections; the fixture
  // server still exists but is not asked.
  const int port = failure.reply ? api.Server().Port() : test::FixtureServer::RefusingPort();
  GameScene game("127.0.0.1:" + std::to_string(port));
  // The request limit of 0.3 seconds brings the unanswered case to its end quickly. It has to be
  // set before the request starts.
  game.scene.Service<HttpClient>().SetTimeouts({.connectSeconds = 2.0f, .requestSeconds = 0.3f});
  // Known values are stored first, so that a failed answer overwriting either of them would be
  // seen below.
  game.users->SetUserToken("before");
  game.users->SetUserId("u-before");

  LogCapture log;
  bool called = false;
  endpoint.start(*game.network, called);
  ASSERT_TRUE(test::RunFramesUntil(game.scene, [&] { return game.game->NetworkErrorCount() > 0; }));
  // Ten more frames, so that a second error or a late callback would be caught by the exact checks
  // that follow.
  test::RunFrames(game.scene, 10);
  EXPECT_EQ(game.game->NetworkErrorCount(), 1);
  EXPECT_FALSE(called);
  EXPECT_GE(log.Count(LogLevel::Warning), 1u);
  // Nothing of a failed answer was stored.
  EXPECT_FALSE(game.network->CurrentConfig);
  EXPECT_EQ(game.users->GetUserToken(), "before");
  EXPECT_EQ(game.users->GetUserId(), "u-before");
  // No level was set above, so an empty one shows that no authentication answer was taken in.
  EXPECT_EQ(game.users->GetUserLevel(), std::nullopt);
  EXPECT_TRUE(game.network->GetAllAvatars().empty());
}

// Joins the two row names, for example "Config" and "Refused" into "ConfigRefused". Names must be
// unique within a suite, so no two rows of a table may share one.
auto FailureName = [](const auto& test) {
  return std::string(std::get<0>(test.param).name) + std::get<1>(test.param).name;
};

// Three endpoints by seven failures, 21 tests.
INSTANTIATE_TEST_SUITE_P(StartUp, NetworkFailureTest,
                         ::testing::Combine(::testing::ValuesIn(kStartUp),
                                            ::testing::ValuesIn(kTransportAndStatus)),
                         FailureName);
// These bodies parse and come with status 200, so only a check of the record's content can reject
// them. The start-up requests all need such content, even the avatar list.
INSTANTIATE_TEST_SUITE_P(StartUpEmpty, NetworkFailureTest,
                         ::testing::Combine(::testing::ValuesIn(kStartUp),
                                            ::testing::ValuesIn(kEmptyRecords)),
                         FailureName);
INSTANTIATE_TEST_SUITE_P(History, NetworkFailureTest,
                         ::testing::Combine(::testing::ValuesIn(kHistory),
                                            ::testing::ValuesIn(kTransportAndStatus)),
                         FailureName);
// Only the match: a page that lists nothing reads as the empty history it may well be.
INSTANTIATE_TEST_SUITE_P(HistoryEmpty, NetworkFailureTest,
                         ::testing::Combine(::testing::Values(kHistory[1]),
                                            ::testing::ValuesIn(kEmptyRecords)),
                         FailureName);
// Not combined with the empty records: this answer is not read, so a body with nothing in it is no
// failure when the status is 200.
INSTANTIATE_TEST_SUITE_P(AvatarChoice, NetworkFailureTest,
                         ::testing::Combine(::testing::ValuesIn(kSetAvatar),
                                            ::testing::ValuesIn(kTransportAndStatus)),
                         FailureName);

// A history answer the web API would not give: over its bounds, or about another match. It is a
// network error and reaches no one; the same answer within them is handed on.
std::string Repeated(const std::string& item, size_t count) {
  // Joins with commas between the items only, so the result fits inside a JSON array: "a" three
  // times gives "a,a,a", and a count of 0 gives an empty string.
  std::string out;
  for (size_t i = 0; i < count; ++i) out += (i ? "," : "") + item;
  return out;
}

TEST(HistoryAnswers, OverTheBoundsOrAboutAnotherMatchIsANetworkError) {
  const std::string listing = R"({"id":"m-1"})";
  const std::string turn = R"({"turn":1,"kind":"pass"})";
  const std::string player = R"({"rank":1,"id":"u-1","name":"n","level":2,"experience":30})";
  struct Case {
    const char* name;
    // 0 is the list of matches, 1 the single match and 2 the leaderboard, so reordering kHistory
    // changes what these cases test.
    size_t endpoint;  // in kHistory
    std::string body;
    bool usable;
  };
  // Each bound is tried from both sides: exactly the maximum is usable, one more is refused whole
  // and not cut short. The request for a single match asks for "m-1", so an answer about "m-2" is
  // refused even though it is well formed. An empty leaderboard is a usable answer, but an entry
  // without an id is not.
  const Case cases[] = {
      {"FiftyMatches", 0, R"({"matches":[)" + Repeated(listing, kMaxListedMatches) + "]}", true},
      {"FiftyOneMatches", 0, R"({"matches":[)" + Repeated(listing, kMaxListedMatches + 1) + "]}",
       false},
      {"AMatchWithoutId", 0, R"({"matches":[{"result":"win"}]})", false},
      {"AllTurns", 1, R"({"id":"m-1","turns":[)" + Repeated(turn, kMaxStoredTurns) + "]}", true},
      {"OneTurnTooMany", 1, R"({"id":"m-1","turns":[)" + Repeated(turn, kMaxStoredTurns + 1) + "]}",
       false},
      {"AnotherMatch", 1, R"({"id":"m-2","turns":[]})", false},
      {"FiftyPlayers", 2, R"({"players":[)" + Repeated(player, kMaxLeaders) + "]}", true},
      {"FiftyOnePlayers", 2, R"({"players":[)" + Repeated(player, kMaxLeaders + 1) + "]}", false},
      {"APlayerWithoutId", 2, R"({"players":[{"rank":1,"name":"n"}]})", false},
      {"NoPlayerYet", 2, R"({"players":[]})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FixtureWebApi api;
    api.Override(kHistory[c.endpoint].target, FixtureReply{.body = c.body});
    GameScene game("127.0.0.1:" + std::to_string(api.Server().Port()));
    game.users->SetUserToken("tok");
    LogCapture log;
    bool called = false;
    kHistory[c.endpoint].start(*game.network, called);
    // Waits for either outcome, so that a case ending the wrong way fails on the checks below and
    // not on a time-out.
    ASSERT_TRUE(test::RunFramesUntil(game.scene,
                                     [&] { return called || game.game->NetworkErrorCount() > 0; }));
    test::RunFrames(game.scene, 5);
    EXPECT_EQ(called, c.usable);
    EXPECT_EQ(game.game->NetworkErrorCount(), c.usable ? 0 : 1);
    const auto sent = api.RequestsFor(kHistory[c.endpoint].target);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "GET");
    // Only the single match sends an id besides the token.
    EXPECT_EQ(sent[0].body, c.endpoint == 1 ? "token=tok&id=m-1" : "token=tok");
  }
}

// A screen's read with its own failure callback: every failure calls it once, with a reason,
// and never the network error or the answer's callback; a later page of the history carries the
// cursor it was given.
TEST(ScreenReads, AFailureGoesToTheScreenNotToTheNetworkError) {
  using Start = std::function<void(NetworkManager&, bool& called, int& failed)>;
  // `failed` goes up only when the reason has text, so a failure reported with an empty reason
  // would leave it at 0 and the wait would time out.
  const std::pair<const char*, Start> reads[] = {
      {"/brindleapi/getMatches",
       [](NetworkManager& network, bool& called, int& failed) {
         network.GetMatches([&](const GetMatchesModel&) { called = true; },
                            [&](const std::string& why) { failed += !why.empty(); });
       }},
      {"/brindleapi/getMatch",
       [](NetworkManager& network, bool& called, int& failed) {
         network.GetMatch(
             "m-1", [&](const GetMatchModel&) { called = true; },
             [&](const std::string& why) { failed += !why.empty(); });
       }},
      {"/brindleapi/getLeaderboard",
       [](NetworkManager& network, bool& called, int& failed) {
         network.GetLeaderboard([&](const GetLeaderboardModel&) { called = true; },
                                [&](const std::string& why) { failed += !why.empty(); });
       }},
  };
  // The last body is one reply that is wrong for all three reads: its id is not the "m-1" asked
  // for, its 51 matches are one over the limit, and its player has no id.
  const std::pair<const char*, FixtureReply> failures[] = {
      {"status 500", FixtureReply{.status = 500, .body = R"({"error":"disk full"})"}},
      {"not json", FixtureReply{.body = "<h1>hi</h1>"}},
      {"another match or too many",
       FixtureReply{.body = R"({"id":"m-2","matches":[)" + Repeated(R"({"id":"m"})", 51) +
                            R"(],"players":[{"rank":1}]})"}},
  };
  for (const auto& [target, start] : reads) {
    for (const auto& [name, reply] : failures) {
      SCOPED_TRACE(std::string(target) + ": " + name);
      FixtureWebApi api;
      api.Override(target, reply);
      GameScene game("127.0.0.1:" + std::to_string(api.Server().Port()));
      game.users->SetUserToken("tok");
      LogCapture log;
      bool called = false;
      int failed = 0;
      start(*game.network, called, failed);
      ASSERT_TRUE(test::RunFramesUntil(game.scene, [&] { return failed > 0 || called; }));
      test::RunFrames(game.scene, 5);
      EXPECT_EQ(failed, 1);
      EXPECT_FALSE(called);
      // Giving a failure callback takes the place of the network error: the same kind of answer
      // without one raises the count to 1 in the tests above.
      EXPECT_EQ(game.game->NetworkErrorCount(), 0);
      EXPECT_EQ(log.Count(LogLevel::Warning), 1u);
    }
  }

  FixtureWebApi api;
  api.Override("/brindleapi/getMatches", FixtureReply{.body = R"({"matches":[]})"});
  GameScene game("127.0.0.1:" + std::to_string(api.Server().Port()));
  game.users->SetUserToken("tok");
  bool called = false;
  // The empty failure callback is there only to reach the third argument, the cursor, which is
  // sent after the token as "before".
  game.network->GetMatches([&](const GetMatchesModel&) { called = true; }, {}, "1799060517.4");
  ASSERT_TRUE(test::RunFramesUntil(game.scene, [&] { return called; }));
  const auto sent = api.RequestsFor("/brindleapi/getMatches");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, "token=tok&before=1799060517.4");
}

// The whole history, page after page along each page's cursor: within the bound, a cursor that
// repeats itself, more pages than the bound, a later page that fails.
TEST(HistoryPages, TheListingFollowsEachPagesCursorWithinItsBounds) {
  // The page after `before` ("" for the first), as the fixture answers it.
  using Pages = std::function<FixtureReply(const std::string& before)>;
  // Builds one page of the listing. An empty `next` leaves the field out, which marks the last
  // page: page({"m-1"}, "1.1") gives {"matches":[{"id":"m-1"}],"next":"1.1"}.
  auto page = [](std::vector<std::string> ids, std::string next) {
    std::string body = R"({"matches":[)";
    for (size_t i = 0; i < ids.size(); ++i)
      body += std::string(i ? "," : "") + R"({"id":")" + ids[i] + "\"}";
    body += "]" + (next.empty() ? std::string() : R"(,"next":")" + next + "\"") + "}";
    return FixtureReply{.body = body};
  };
  struct Case {
    const char* name;
    Pages pages;
    std::vector<std::string> ids;  // listed, in order; none when the listing fails
    // The flag handed over with the matches: true only when the last page was reached. Stopping at
    // the page bound still delivers what was read, with false. In that case each cursor is the
    // previous one with "1.1" added, so no cursor repeats and only the bound can end the listing.
    bool whole;
    size_t requests;
  };
  const Case cases[] = {
      {"three pages",
       [&](const std::string& before) {
         // The first request has no cursor and gets m-1 and m-2 with "10.2"; that cursor gets m-3
         // with "5.3"; that one gets m-4 and no cursor, which ends the listing after three
         // requests.
         return before.empty()     ? page({"m-1", "m-2"}, "10.2")
                : before == "10.2" ? page({"m-3"}, "5.3")
                                   : page({"m-4"}, "");
       },
       {"m-1", "m-2", "m-3", "m-4"},
       true,
       3},
      {"a cursor that repeats itself",
       [&](const std::string& before) {
         // The first page points to "1.1" and the page after "1.1" points to itself. The listing
         // fails at the second answer, where following the cursor would go round without end.
         return page({"m-" + before}, before.empty() ? "1.1" : before);
       },
       {},
       false,
       2},
      {"more pages than kept",
       [&](const std::string& before) { return page({"m"}, before + "1.1"); },
       std::vector<std::string>(NetworkManager::kMaxHistoryPages, "m"), false,
       NetworkManager::kMaxHistoryPages},
      {"a later page fails",
       [&](const std::string& before) {
         // The first page did arrive, but a later failure discards it: the listing reports a
         // failure and hands over no partial history.
         return before.empty() ? page({"m-1"}, "1.1") : FixtureReply{.status = 500, .body = ""};
       },
       {},
       false,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FixtureWebApi api;
    api.AnswerWith("/brindleapi/getMatches", [&](const test::FixtureRequest& request) {
      // Recovers the cursor from the request body: "token=tok&before=10.2" gives "10.2", while the
      // plain "token=tok" of the first request gives an empty string.
      const std::string prefix = "token=tok&before=";
      return c.pages(request.body.starts_with(prefix) ? request.body.substr(prefix.size()) : "");
    });
    GameScene game("127.0.0.1:" + std::to_string(api.Server().Port()));
    game.users->SetUserToken("tok");
    LogCapture log;
    // Optional, so that a callback with no matches can be told from a callback that was not
    // called.
    std::optional<std::vector<std::string>> listed;
    bool whole = false;
    bool failed = false;
    game.network->ListMatches(
        [&](const std::vector<MatchListingModel>& matches, bool all) {
          listed.emplace();
          for (const MatchListingModel& match : matches) listed->push_back(match.id);
          whole = all;
        },
        [&](const std::string&) { failed = true; });
    ASSERT_TRUE(test::RunFramesUntil(game.scene, [&] { return listed || failed; }));
    test::RunFrames(game.scene, 5);
    // An empty expected list stands for a failed listing, so a case for a successful but empty
    // history would need its own field.
    EXPECT_EQ(failed, c.ids.empty());
    EXPECT_EQ(listed.value_or(std::vector<std::string>{}), c.ids);
    EXPECT_EQ(whole, c.whole);
    EXPECT_EQ(api.RequestsFor("/brindleapi/getMatches").size(), c.requests);
    EXPECT_EQ(game.game->NetworkErrorCount(), 0);
  }
}

// An image that cannot be had is a missing picture, not a lost server: its callback gets the
// placeholder, nothing is cached (the next request asks again), and no network error shows.
// The image bounds are short here, the client's own time-outs long.
struct ImageFailure {
  const char* name;
  FixtureReply reply;
};

TEST(NetworkImageFailureTest, AFailedImageLeavesThePictureMissing) {
  // A valid picture, used as the body of several failures so that the status or the transfer is
  // what fails, and again as the good answer at the end.
  const std::string png = test::MakePng(4, 4, 0, 0, 0);
  std::string tooLarge = test::MakePng(64, 64, 9, 9, 9);
  // 100,000 bytes is over the bound of 64 << 10, or 65,536, set below, so the size has to be what
  // rejects it.
  tooLarge.resize(100'000, '\0');  // trailing bytes after the image: still a PNG
  const ImageFailure failures[] = {
      {"never answers", FixtureReply::Of(FixtureReply::Kind::NeverAnswer)},
      {"closes mid-body", {.kind = FixtureReply::Kind::CloseMidBody, .body = png}},
      {"dribbles", {.kind = FixtureReply::Kind::Dribble, .body = png}},
      {"not found", {.status = 404, .body = R"({"error":"unknown pitch image"})"}},
      {"a picture with status 500", {.status = 500, .contentType = "image/png", .body = png}},
      {"larger than the bound", {.contentType = "image/png", .body = tooLarge}},
  };
  for (const ImageFailure& failure : failures) {
    SCOPED_TRACE(failure.name);
    FixtureWebApi api;
    GameScene game("127.0.0.1:" + std::to_string(api.Server().Port()));
    // The total time ends the answer that does not come, and the low-speed limit, under 100 bytes
    // a second for 1 second, is there for a body that trickles in.
    game.network->SetImageBounds({.seconds = 1.5f,
                                  .bodyBytes = 64 << 10,
                                  .lowSpeedBytesPerSecond = 100,
                                  .lowSpeedSeconds = 1});
    bool configured = false;
    // The configuration is fetched while the server still answers normally, as the pitch address
    // depends on it.
    game.network->GetConfigRequest([&] { configured = true; });
    ASSERT_TRUE(test::RunFramesUntil(game.scene, [&] { return configured; }));
    api.Override("/img/fields/2.png", failure.reply);

    LogCapture log;
    // A list, so that a placeholder followed by a second delivery in the extra frames would be
    // noticed.
    std::vector<std::shared_ptr<const Image>> delivered;
    game.network->GetFieldTexture(2, [&](const auto& image) { delivered.push_back(image); });
    ASSERT_TRUE(test::RunFramesUntil(game.scene, [&] { return !delivered.empty(); }));
    test::RunFrames(game.scene, 10);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0], NetworkManager::PlaceholderImage());
    EXPECT_EQ(game.game->NetworkErrorCount(), 0);
    EXPECT_TRUE(log.Contains("Field at " + api.Origin() + "/img/fields/2.png is left missing"));

    // Not cached: once the server mends, the next request brings the picture.
    api.Override("/img/fields/2.png", {.contentType = "image/png", .body = png});
    std::shared_ptr<const Image> again;
    game.network->GetFieldTexture(2, [&](const auto& image) { again = image; });
    ASSERT_TRUE(test::RunFramesUntil(game.scene, [&] { return again != nullptr; }));
    EXPECT_NE(again, NetworkManager::PlaceholderImage());
    // The width of the 4 by 4 picture made above, which shows that the new answer was decoded.
    EXPECT_EQ(again->width, 4);
  }
}

// Destroys the component while its request is under way. Holding the answers fixes the order: the
// request reaches the server, the component is confirmed gone, and only then is the answer let
// out. The wait for the request after Destroy also shows that the transfer goes on without the
// component, so the answer does have to be dropped on arrival.
TEST(NetworkManagerLifetimeTest, AnswerArrivingAfterTheComponentIsGoneIsDropped) {
  FixtureWebApi api;
  GameScene game("127.0.0.1:" + std::to_string(api.Server().Port()));
  api.HoldAnswers();
  bool called = false;
  game.network->GetConfigRequest([&] { called = true; });
  game.scene.Destroy(game.network->GetEntity());
  ASSERT_TRUE(test::RunFramesUntil(game.scene, [&] { return !api.Requests().empty(); }));
  ASSERT_EQ(game.scene.Main<NetworkManager>(), nullptr);
  api.ReleaseAnswers();
  // Nothing signals a dropped answer, so a fixed number of frames gives it time to arrive before
  // the flag is checked.
  test::RunFrames(game.scene, 20);
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace brindle
