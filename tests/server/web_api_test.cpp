// The web API over real HTTP on loopback, with the store on disk: the game's start-up sequence,
// token rotation and its grace, a restart, and every kind of bad input.

#include <sqlite3.h>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#include <stb/stb_image.h>

#include <algorithm>
#include <future>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "database_lock.h"
#include "platform/log.h"
#include "scratch_postgres.h"
#include "server/server.h"
#include "server/store/queued_store.h"
#include "server/store/sqlite_store.h"
#include "server/store/tokens.h"
#include "server/web/web_api.h"
#include "server_fixture.h"
#include "sqlite_peek.h"
#include "wire/records.h"

namespace brindle::server::testing {
namespace {

struct Decoded {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

std::optional<Decoded> DecodePng(const std::string& file) {
  int width = 0, height = 0, channels = 0;
  stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(file.data()),
                                          int(file.size()), &width, &height, &channels, 4);
  if (!pixels) return std::nullopt;
  Decoded image{width, height, std::vector<uint8_t>(pixels, pixels + size_t(width * height * 4))};
  stbi_image_free(pixels);
  return image;
}

AuthenticationModel Authenticate(const std::string& base, const std::string& token = "") {
  const Reply reply = Post(base + "authenticate", token.empty() ? "" : "token=" + token);
  EXPECT_EQ(reply.status, 200) << reply.body;
  const std::optional<AuthenticationModel> auth = FromJson<AuthenticationModel>(reply.body);
  EXPECT_TRUE(auth) << reply.body;
  return auth.value_or(AuthenticationModel{});
}

// Every row of the user table, so a test can tell that nothing in it changed.
std::string UsersFingerprint(const std::filesystem::path& dataDirectory) {
  sqlite3* db = nullptr;
  std::string rows;
  const std::string file = (dataDirectory / "brindle.sqlite3").string();
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* query = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT id, name, hex(token_hash), experience, level, avatar_id FROM users "
                       "ORDER BY key",
                       -1, &query, nullptr);
    while (query && sqlite3_step(query) == SQLITE_ROW) {
      for (int column = 0; column < 6; ++column) {
        const auto* text = sqlite3_column_text(query, column);
        rows += text ? reinterpret_cast<const char*>(text) : "";
        rows += column == 5 ? "\n" : "|";
      }
    }
    sqlite3_finalize(query);
  }
  sqlite3_close(db);
  return rows;
}

class WebApiTest : public ::testing::Test {
 protected:
  TempDirectory data_;
};

// What the game does at every start, in its order, then the avatar choice; no log line may
// carry a token.
TEST_F(WebApiTest, TheGamesStartUpSequence) {
  SharedLog log;
  RunningServer server(data_.Path());
  const std::string base = server.Base();

  const Reply configReply = Get(base + "getconfig");
  ASSERT_EQ(configReply.status, 200);
  EXPECT_EQ(configReply.Header("content-type"), "application/json; charset=utf-8");
  const std::optional<ConfigModel> config = FromJson<ConfigModel>(configReply.body);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->socketPort, server->MatchPort());
  EXPECT_NE(config->socketPort, 0);
  EXPECT_EQ(config->socketUrl, "http://127.0.0.1");
  EXPECT_EQ(config->avatarUrl, base + "avatars");
  EXPECT_EQ(config->fieldUrl, base + "pitches");
  EXPECT_EQ(config->defaultAvatar, 1);

  // No stored token: a new guest.
  const AuthenticationModel first = Authenticate(base);
  EXPECT_TRUE(IsWellFormedToken(first.token));
  EXPECT_EQ(first.id.size(), 32u);
  EXPECT_FALSE(first.name.empty());
  EXPECT_EQ(first.team.lvl, 1);
  EXPECT_EQ(first.team.exp, 0);

  // The stored token: the same user with a fresh token.
  const AuthenticationModel second = Authenticate(base, first.token);
  EXPECT_EQ(second.id, first.id);
  EXPECT_EQ(second.name, first.name);
  EXPECT_NE(second.token, first.token);
  EXPECT_TRUE(IsWellFormedToken(second.token));

  const Reply avatarsReply = Get(base + "getAvatars");
  ASSERT_EQ(avatarsReply.status, 200);
  const std::optional<GetAvatarsModel> avatars = FromJson<GetAvatarsModel>(avatarsReply.body);
  ASSERT_TRUE(avatars);
  ASSERT_GE(avatars->avatars.size(), 8u);
  std::set<int> ids;
  std::set<std::string> names, files;
  for (const AvatarListing& listing : avatars->avatars) {
    ids.insert(listing.id);
    names.insert(listing.name);
    // Every avatar, as the game pre-loads them: its address is avatarUrl + "/" + name.
    const Reply image = Get(config->avatarUrl + "/" + listing.name);
    ASSERT_EQ(image.status, 200) << listing.name;
    EXPECT_EQ(image.Header("content-type"), "image/png");
    EXPECT_NE(image.Header("cache-control").find("max-age="), std::string::npos);
    const std::optional<Decoded> picture = DecodePng(image.body);
    ASSERT_TRUE(picture) << listing.name;
    EXPECT_EQ(picture->width, picture->height);
    // A round badge: opaque in the middle, clear in the corner.
    EXPECT_EQ(
        picture->rgba[size_t((picture->height / 2 * picture->width + picture->width / 2) * 4 + 3)],
        255);
    EXPECT_EQ(picture->rgba[3], 0);
    files.insert(image.body);
  }
  EXPECT_EQ(ids.size(), avatars->avatars.size());
  EXPECT_EQ(names.size(), avatars->avatars.size());
  EXPECT_EQ(files.size(), avatars->avatars.size()) << "two avatars look the same";

  // A cache that holds the image is told so without the image.
  const std::string firstAvatarUrl = config->avatarUrl + "/" + avatars->avatars[0].name;
  const std::string etag = Get(firstAvatarUrl).Header("etag");
  ASSERT_FALSE(etag.empty());
  const Reply cached = Fetch({"GET", firstAvatarUrl, "", {"If-None-Match: " + etag}});
  EXPECT_EQ(cached.status, 304);
  EXPECT_TRUE(cached.body.empty());

  // The pitches, as ID.png, each as tall as the pitch is long.
  std::set<std::string> pitches;
  for (int id : {1, 2}) {
    const Reply pitch = Get(config->fieldUrl + "/" + std::to_string(id) + ".png");
    ASSERT_EQ(pitch.status, 200) << id;
    EXPECT_EQ(pitch.Header("content-type"), "image/png");
    const std::optional<Decoded> picture = DecodePng(pitch.body);
    ASSERT_TRUE(picture);
    const PitchGeometry geometry = ScenePitchGeometry();
    EXPECT_NEAR(float(picture->height) / float(picture->width),
                geometry.halfLength / geometry.halfWidth, 0.01f);
    pitches.insert(pitch.body);
  }
  EXPECT_EQ(pitches.size(), 2u);

  // The avatar choice, as the game sends it: a GET with the form in its body; then by query.
  const int chosen = avatars->avatars[3].id;
  const Reply set = Fetch({"GET",
                           base + "setavatar",
                           "token=" + second.token + "&avatar_id=" + std::to_string(chosen),
                           {}});
  EXPECT_EQ(set.status, 200) << set.body;
  EXPECT_EQ(server->GetStore().FindUserById(first.id)->avatarId, chosen);
  const int other = avatars->avatars[5].id;
  EXPECT_EQ(
      Get(base + "setavatar?token=" + second.token + "&avatar_id=" + std::to_string(other)).status,
      200);
  EXPECT_EQ(server->GetStore().FindUserById(first.id)->avatarId, other);

  const Reply privacy = Get(base + "privacy");
  EXPECT_EQ(privacy.status, 200);
  EXPECT_EQ(privacy.Header("content-type"), "text/html; charset=utf-8");
  EXPECT_NE(privacy.body.find("What the server stores"), std::string::npos);

  server.Stop();
  const std::vector<std::string> logLines = log.Lines();
  EXPECT_FALSE(logLines.empty());
  for (const std::string& line : logLines) {
    EXPECT_EQ(line.find(first.token), std::string::npos) << line;
    EXPECT_EQ(line.find(second.token), std::string::npos) << line;
  }
}

// True when some line holds one of the tokens.
bool AnyLineHoldsAToken(const std::vector<std::string>& lines,
                        const std::vector<std::string>& tokens) {
  for (const std::string& line : lines)
    for (const std::string& token : tokens)
      if (line.find(token) != std::string::npos) return true;
  return false;
}

// An answer lost on its way (a dropped connection, a killed app) costs no account: the token the
// device still holds signs in the same user again, with level and experience, until the token
// that answer carried is first used.
TEST_F(WebApiTest, ALostAnswerKeepsTheAccount) {
  SharedLog log;
  RunningServer server(data_.Path());
  const std::string base = server.Base();
  const AuthenticationModel first = Authenticate(base);
  // The match server's write: the user has played, and is level 2.
  server->GetStore().RecordMatchResult({{first.id, 3, 310, 2}, {"", 1}, 1, 1000, "m-1"});

  const AuthenticationModel lost = Authenticate(base, first.token);  // never reaches the device
  const AuthenticationModel again = Authenticate(base, first.token);
  EXPECT_EQ(again.id, first.id);
  EXPECT_EQ(again.name, first.name);
  EXPECT_EQ(again.team.exp, 310);
  EXPECT_EQ(again.team.lvl, 2);
  EXPECT_NE(again.token, lost.token);
  EXPECT_NE(again.token, first.token);
  // Both answers' tokens cannot stay valid: the lost one was replaced before any use.
  EXPECT_NE(Authenticate(base, lost.token).id, first.id);
  // The device goes on with the answer it got, as from any sign-in.
  const AuthenticationModel next = Authenticate(base, again.token);
  EXPECT_EQ(next.id, first.id);
  EXPECT_EQ(next.team.exp, 310);
  EXPECT_EQ(Post(base + "setavatar", "token=" + next.token + "&avatar_id=4").status, 200);
  EXPECT_EQ(server->GetStore().FindUserById(first.id)->avatarId, 4);

  server.Stop();
  EXPECT_FALSE(AnyLineHoldsAToken(log.Lines(), {first.token, lost.token, again.token, next.token}));
}

// Once the successor has been used, the token before it is a replay: it signs in nobody (the
// device gets a new guest, the account is untouched), and the refusal is logged with the
// account's public id, never with a token.
TEST_F(WebApiTest, AReplayedTokenIsRefusedAndLoggedWithoutTheToken) {
  SharedLog log;
  RunningServer server(data_.Path());
  const std::string base = server.Base();
  const AuthenticationModel user = Authenticate(base);
  const AuthenticationModel renewed = Authenticate(base, user.token);
  ASSERT_EQ(renewed.id, user.id);
  // The successor's first use: the avatar choice.
  ASSERT_EQ(Post(base + "setavatar", "token=" + renewed.token + "&avatar_id=2").status, 200);

  const AuthenticationModel replay = Authenticate(base, user.token);
  EXPECT_NE(replay.id, user.id);
  EXPECT_EQ(replay.team.lvl, 1);
  EXPECT_EQ(replay.team.exp, 0);
  EXPECT_EQ(Fetch({"GET", base + "setavatar", "token=" + user.token + "&avatar_id=3", {}}).status,
            401);
  EXPECT_EQ(server->GetStore().FindUserById(user.id)->avatarId, 2);
  EXPECT_EQ(Authenticate(base, renewed.token).id, user.id);

  server.Stop();
  const std::vector<std::string> lines = log.Lines();
  const std::string refusal = "refused a retired token of user " + user.id;
  EXPECT_EQ(std::count_if(
                lines.begin(), lines.end(),
                [&](const std::string& line) { return line.find(refusal) != std::string::npos; }),
            2)
      << ::testing::PrintToString(lines);
  EXPECT_FALSE(AnyLineHoldsAToken(lines, {user.token, renewed.token, replay.token}));
}

// Sign-ins racing with one token all get the user, since any of them may be the answer that
// arrives; only the newest answer's token stays valid, and its first use retires the rest.
TEST_F(WebApiTest, RacingSignInsLeaveOneValidToken) {
  RunningServer server(data_.Path());
  const std::string base = server.Base();
  const AuthenticationModel racer = Authenticate(base);
  std::vector<std::future<AuthenticationModel>> racing;
  for (int i = 0; i < 6; ++i)
    racing.push_back(
        std::async(std::launch::async, [&] { return Authenticate(base, racer.token); }));
  std::vector<std::string> answers;
  for (auto& result : racing) {
    const AuthenticationModel answer = result.get();
    EXPECT_EQ(answer.id, racer.id);
    answers.push_back(answer.token);
  }
  int valid = 0;
  for (const std::string& token : answers)
    valid += Post(base + "setavatar", "token=" + token + "&avatar_id=5").status == 200 ? 1 : 0;
  EXPECT_EQ(valid, 1);
  EXPECT_NE(Authenticate(base, racer.token).id, racer.id);
}

// Web nodes on one PostgreSQL database keep nothing of their own: a device may reach any of
// them for each request. Sign-ins racing on different nodes with one token behave as on one.
TEST_F(WebApiTest, WebNodesOnOnePostgresDatabaseAnswerForEachOther) {
  const std::string url = ScratchPostgres::Shared().NewDatabase();
  std::vector<TempDirectory> data(3);
  std::vector<std::unique_ptr<RunningServer>> nodes;
  for (TempDirectory& directory : data) {
    ServerSettings settings = TestSettings(directory.Path());
    settings.store = url;
    nodes.push_back(std::make_unique<RunningServer>(settings));
  }
  auto base = [&nodes](size_t i) { return nodes[i % nodes.size()]->Base(); };

  const AuthenticationModel guest = Authenticate(base(0));
  (**nodes[1]).GetStore().RecordMatchResult({{guest.id, 3, 310, 2}, {"", 1}, 1, 1000, "m-1"});
  const AuthenticationModel again = Authenticate(base(2), guest.token);
  EXPECT_EQ(again.id, guest.id);
  EXPECT_EQ(again.team.exp, 310);
  EXPECT_EQ(again.team.lvl, 2);
  EXPECT_EQ(Post(base(1) + "setavatar", "token=" + again.token + "&avatar_id=4").status, 200);
  EXPECT_EQ((**nodes[0]).GetStore().FindUserById(guest.id)->avatarId, 4);
  // The successor was used on another node: the first token is a replay everywhere.
  for (size_t i = 0; i < nodes.size(); ++i)
    EXPECT_NE(Authenticate(base(i), guest.token).id, guest.id);

  std::vector<std::future<AuthenticationModel>> racing;
  for (size_t i = 0; i < 6; ++i)
    racing.push_back(
        std::async(std::launch::async, [&, i] { return Authenticate(base(i), again.token); }));
  std::vector<std::string> answers;
  for (auto& result : racing) {
    const AuthenticationModel answer = result.get();
    EXPECT_EQ(answer.id, guest.id);
    answers.push_back(answer.token);
  }
  int valid = 0;
  for (size_t i = 0; i < answers.size(); ++i)
    valid += Post(base(i) + "setavatar", "token=" + answers[i] + "&avatar_id=5").status == 200;
  EXPECT_EQ(valid, 1);
}

// Many devices sign in at once, each with a token in another standing; the server groups them
// as it likes, and every answer is the one a sign-in alone would get: the account for a current
// token or one in grace, a new guest for a replay, an unknown token or none. Afterwards each
// answer's token is the one that signs its user in. On SQLite on disk and on PostgreSQL.
TEST_F(WebApiTest, SignInsAtOnceAnswerAsOneByOne) {
  const std::string postgres = ScratchPostgres::Shared().NewDatabase();
  for (const std::string& store : {std::string(), postgres}) {
    SCOPED_TRACE(store.empty() ? "SQLite" : "PostgreSQL");
    TempDirectory data;
    ServerSettings settings = TestSettings(data.Path());
    settings.store = store;
    settings.threads = 8;  // sign-ins side by side, as many connections at once bring them
    RunningServer server(settings);
    const std::string base = server.Base();

    enum class Kind { Current, Grace, Replay, Unknown, None };
    struct Device {
      Kind kind;
      std::string presented;
      std::string userId;      // whose the presented token is
      std::string unusedNext;  // Grace: the answer that never arrived, retired by the sign-in
    };
    std::vector<Device> devices;
    for (int i = 0; i < 6; ++i) {
      const AuthenticationModel user = Authenticate(base);
      devices.push_back({Kind::Current, user.token, user.id, ""});
      const AuthenticationModel graced = Authenticate(base);
      devices.push_back(
          {Kind::Grace, graced.token, graced.id, Authenticate(base, graced.token).token});
      const AuthenticationModel replayed = Authenticate(base);
      const std::string next = Authenticate(base, replayed.token).token;
      EXPECT_EQ(Post(base + "setavatar", "token=" + next + "&avatar_id=2").status, 200);
      devices.push_back({Kind::Replay, replayed.token, replayed.id, ""});
      devices.push_back({Kind::Unknown, NewToken(), "", ""});
      devices.push_back({Kind::None, "", "", ""});
    }

    std::vector<std::future<AuthenticationModel>> answers;
    for (const Device& device : devices)
      answers.push_back(std::async(
          std::launch::async, [&base, &device] { return Authenticate(base, device.presented); }));
    std::set<std::string> guests;
    for (size_t i = 0; i < devices.size(); ++i) {
      const Device& device = devices[i];
      SCOPED_TRACE("device " + std::to_string(i));
      const AuthenticationModel answer = answers[i].get();
      const bool account = device.kind == Kind::Current || device.kind == Kind::Grace;
      if (account) {
        EXPECT_EQ(answer.id, device.userId);
      } else {
        EXPECT_TRUE(guests.insert(answer.id).second);  // a guest of its own
        EXPECT_EQ(answer.team.lvl, 1);
      }
      // The answer's token is the user's current one: its first use is accepted.
      EXPECT_EQ(Post(base + "setavatar", "token=" + answer.token + "&avatar_id=5").status, 200);
      if (device.kind == Kind::Grace) {
        EXPECT_EQ(Post(base + "setavatar", "token=" + device.unusedNext + "&avatar_id=3").status,
                  401);
      }
      if (device.kind == Kind::Replay) {
        EXPECT_EQ(server->GetStore().FindUserById(device.userId)->avatarId, 2);
      }
    }
  }
}

// Sign-ins handed to the web API without waiting, as the HTTP layer may: those that arrive
// together are stored in one commit, and each answer comes only once its token is in the file.
// While another program holds the database they all fail, and none leaves a user or a token.
TEST_F(WebApiTest, SignInsAnsweredLaterComeOnlyOnceStored) {
  const std::filesystem::path file = data_.Path() / "brindle.sqlite3";
  SqliteStore direct(file);
  QueuedStore store(direct, std::make_unique<SqliteStore>(file, std::chrono::milliseconds(20)),
                    WriteQueueSettings{});
  const WebApi api(WithAdvertisedAddresses(TestSettings(data_.Path()), 7000), store, ProcessArt());
  // All at once from here; each answer: its status, and whether its token was in the file then.
  struct Answered {
    unsigned status = 0;
    std::string token;
    bool stored = false;
  };
  auto signInAll = [&](const std::vector<std::string>& presented) {
    std::vector<std::promise<Answered>> answers(presented.size());
    for (size_t i = 0; i < presented.size(); ++i) {
      HttpRequest request(http::verb::post, "/brindleapi/authenticate", 11);
      request.set(http::field::content_type, "application/x-www-form-urlencoded");
      request.body() = presented[i].empty() ? "" : "token=" + presented[i];
      request.prepare_payload();
      api.Handle(request, [&file, &answers, i](HttpResponse response) {
        Answered answered{response.result_int(), "", false};
        if (auto auth = FromJson<AuthenticationModel>(response.body())) {
          answered.token = auth->token;
          answered.stored = !QueryText(file, ("SELECT id FROM users WHERE token_hash = x'" +
                                              ToHex(HashToken(auth->token)) + "'")
                                                 .c_str())
                                 .empty();
        }
        answers[i].set_value(answered);
      });
    }
    std::vector<Answered> results;
    for (auto& answer : answers) results.push_back(answer.get_future().get());
    return results;
  };

  std::vector<std::string> tokens(8);
  for (Answered& guest : signInAll(tokens)) {
    EXPECT_EQ(guest.status, 200u);
    EXPECT_TRUE(guest.stored);
    tokens.push_back(guest.token);
  }
  const std::string before = UsersFingerprint(data_.Path());
  {
    DatabaseLock lock(file);
    ASSERT_TRUE(lock.Held());
    for (const Answered& refused : signInAll(tokens)) EXPECT_EQ(refused.status, 500u);
  }
  EXPECT_EQ(UsersFingerprint(data_.Path()), before);
  // The tokens the refusals presented are still current: their users sign in.
  for (const Answered& again : signInAll(tokens)) {
    EXPECT_EQ(again.status, 200u);
    EXPECT_TRUE(again.stored);
  }
  EXPECT_EQ(QueryText(file, "SELECT count(*) FROM users"), "16");
}

// A restart keeps every user with level, experience and avatar; tokens retired before it stay
// retired.
TEST_F(WebApiTest, RestartKeepsUsersLevelsAndAvatars) {
  AuthenticationModel alice, bob;
  std::string retired;
  {
    RunningServer server(data_.Path());
    const std::string base = server.Base();
    alice = Authenticate(base);
    retired = alice.token;
    alice = Authenticate(base, alice.token);
    bob = Authenticate(base);
    ASSERT_EQ(Post(base + "setavatar", "token=" + alice.token + "&avatar_id=7").status, 200);
    ASSERT_EQ(Post(base + "setavatar", "token=" + bob.token + "&avatar_id=3").status, 200);
    // The match server's write: Alice beat the AI, Bob beat Alice.
    server->GetStore().RecordMatchResult({{alice.id, 3, 120, 2}, {"", 1}, 1, 1000, "m-1"});
    server->GetStore().RecordMatchResult(
        {{bob.id, 2, 60, 1}, {alice.id, 1, 130, 2}, 2, 1001, "m-2"});
  }

  RunningServer server(data_.Path());
  const std::string base = server.Base();
  const AuthenticationModel aliceAgain = Authenticate(base, alice.token);
  EXPECT_EQ(aliceAgain.id, alice.id);
  EXPECT_EQ(aliceAgain.name, alice.name);
  EXPECT_EQ(aliceAgain.team.exp, 130);
  EXPECT_EQ(aliceAgain.team.lvl, 2);
  const AuthenticationModel bobAgain = Authenticate(base, bob.token);
  EXPECT_EQ(bobAgain.id, bob.id);
  EXPECT_EQ(bobAgain.team.exp, 60);
  EXPECT_EQ(bobAgain.team.lvl, 1);
  EXPECT_EQ(server->GetStore().FindUserById(alice.id)->avatarId, 7);
  EXPECT_EQ(server->GetStore().FindUserById(bob.id)->avatarId, 3);
  EXPECT_EQ(server->GetStore().MatchResultsOf(alice.id, 10).size(), 2u);

  const AuthenticationModel stale = Authenticate(base, retired);
  EXPECT_NE(stale.id, alice.id);
  EXPECT_EQ(stale.team.lvl, 1);
}

// Bad input: a 4xx answer with a JSON error, the store untouched, the server still serving.
TEST_F(WebApiTest, BadInputIsRefusedWithoutChangingTheStore) {
  RunningServer server(data_.Path());
  const std::string base = server.Base();
  const std::string token = Authenticate(base).token;
  const std::string unknownToken = NewToken();
  const std::string bigBody = "token=" + std::string(64 * 1024, 'a');
  const std::string longHeader = "X-Filler: " + std::string(16 * 1024, 'b');

  struct Case {
    const char* what;
    Request request;
    long status;
  };
  const std::vector<Case> cases = {
      {"bad escape in a form", {"POST", base + "authenticate", "token=%zz", {}}, 400},
      {"form field without a name", {"POST", base + "authenticate", "=abc", {}}, 400},
      {"repeated form field", {"POST", base + "authenticate", "token=a&token=b", {}}, 400},
      {"invalid UTF-8 in a form", {"POST", base + "authenticate", "token=%C0%AF", {}}, 400},
      {"NUL in a form", {"POST", base + "authenticate", "token=ab%00cd", {}}, 400},
      {"token of the wrong form", {"POST", base + "authenticate", "token=abc", {}}, 400},
      {"SQL in the token", {"POST", base + "authenticate", "token=%27+OR+%271%27%3D%271", {}}, 400},
      {"JSON instead of a form",
       {"POST", base + "authenticate", R"({"token":"x"})", {"Content-Type: application/json"}},
       415},
      {"oversized body", {"POST", base + "authenticate", bigBody, {}}, 413},
      {"oversized header", {"GET", base + "getconfig", "", {longHeader}}, 431},
      {"unknown endpoint", {"GET", base + "getUsers", "", {}}, 404},
      {"outside the API", {"GET", server->Settings().publicUrl + "x/getconfig", "", {}}, 404},
      {"wrong method", {"GET", base + "authenticate", "", {}}, 405},
      {"posting to a reading endpoint", {"POST", base + "getconfig", "", {}}, 405},
      {"unknown avatar image", {"GET", base + "avatars/nobody.png", "", {}}, 404},
      {"dot-dot in an image path", {"GET", base + "avatars/../getconfig", "", {}}, 400},
      {"escaped traversal", {"GET", base + "avatars/..%2F..%2Fetc%2Fpasswd", "", {}}, 400},
      {"escaped dot-dot", {"GET", base + "pitches/%2e%2e/1.png", "", {}}, 400},
      {"invalid UTF-8 in a path", {"GET", base + "avatars/%FF%FE.png", "", {}}, 400},
      {"SQL in a pitch name", {"GET", base + "pitches/1%27%20OR%201%3D1.png", "", {}}, 404},
      {"pitch that does not exist", {"GET", base + "pitches/99.png", "", {}}, 404},
      {"pitch id with a sign", {"GET", base + "pitches/+1.png", "", {}}, 404},
      {"avatar id that is a word",
       {"GET", base + "setavatar", "token=" + token + "&avatar_id=abc", {}},
       400},
      {"avatar id with SQL",
       {"GET", base + "setavatar", "token=" + token + "&avatar_id=1%3BDROP+TABLE+users", {}},
       400},
      {"avatar id in exponent form",
       {"GET", base + "setavatar", "token=" + token + "&avatar_id=1e3", {}},
       400},
      {"avatar id with a leading zero",
       {"GET", base + "setavatar", "token=" + token + "&avatar_id=02", {}},
       400},
      {"negative avatar id",
       {"GET", base + "setavatar", "token=" + token + "&avatar_id=-1", {}},
       400},
      {"avatar id beyond int",
       {"GET", base + "setavatar", "token=" + token + "&avatar_id=99999999999", {}},
       400},
      {"avatar that does not exist",
       {"GET", base + "setavatar", "token=" + token + "&avatar_id=999", {}},
       400},
      {"avatar without a token", {"GET", base + "setavatar", "avatar_id=2", {}}, 400},
      {"avatar without an id", {"GET", base + "setavatar", "token=" + token, {}}, 400},
      {"avatar for an unknown token",
       {"GET", base + "setavatar", "token=" + unknownToken + "&avatar_id=2", {}},
       401},
      {"field in query and body",
       {"GET", base + "setavatar?avatar_id=2", "token=" + token + "&avatar_id=3", {}},
       400},
      {"invalid UTF-8 in a query", {"GET", base + "setavatar?token=%E0%80%80", "", {}}, 400},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = UsersFingerprint(data_.Path());
    const Reply reply = Fetch(c.request);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    EXPECT_EQ(reply.Header("content-type"), "application/json; charset=utf-8");
    const auto error = nlohmann::json::parse(reply.body, nullptr, false);
    EXPECT_TRUE(error.is_object() && error.contains("error") && error["error"].is_string())
        << reply.body;
    EXPECT_EQ(UsersFingerprint(data_.Path()), before);
  }

  // Requests that no HTTP client library would send.
  struct RawCase {
    const char* what;
    std::string bytes;
  };
  const std::vector<RawCase> raw = {
      {"no target", "GET\r\n\r\n"},
      {"garbage request line", "\x01\x02\x03 / HTTP/1.1\r\n\r\n"},
      {"unknown HTTP version", "GET /brindleapi/getconfig HTTP/9.9\r\n\r\n"},
      {"absolute target",
       "GET http://example.com/brindleapi/getconfig HTTP/1.1\r\nHost: x\r\nConnection: "
       "close\r\n\r\n"},
      {"bad chunked body",
       "POST /brindleapi/authenticate HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: "
       "chunked\r\n\r\nzz\r\n"},
  };
  for (const RawCase& c : raw) {
    SCOPED_TRACE(c.what);
    const std::string before = UsersFingerprint(data_.Path());
    const std::string answer = SendRaw(server.Port(), c.bytes).value_or("(still open)");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 400")) << answer;
    EXPECT_NE(answer.find("{\"error\":"), std::string::npos) << answer;
    EXPECT_EQ(UsersFingerprint(data_.Path()), before);
  }

  // Still serving, and the user from before is intact.
  EXPECT_EQ(Get(base + "getconfig").status, 200);
  EXPECT_EQ(Post(base + "setavatar", "token=" + token + "&avatar_id=2").status, 200);
}

// A request that trickles in, or a connection left idle, is closed after the request time-out,
// without an answer and without holding anything up.
TEST_F(WebApiTest, SlowAndIdleConnectionsAreClosed) {
  ServerSettings settings = TestSettings(data_.Path());
  settings.requestTimeout = std::chrono::seconds(1);
  RunningServer server(settings);
  const uint16_t port = server.Port();
  // All three at once: each waits for the time-out.
  auto trickling = std::async(std::launch::async, [port] {
    return SendRaw(port, "GET /brindleapi/getconfig HTTP/1.1\r\nHost: x\r\n");
  });
  auto silent = std::async(std::launch::async, [port] { return SendRaw(port, ""); });
  // Kept alive after an answer, then closed for idling.
  auto kept = std::async(std::launch::async, [port] {
    return SendRaw(port, "GET /brindleapi/getconfig HTTP/1.1\r\nHost: x\r\n\r\n");
  });
  EXPECT_EQ(trickling.get(), "");
  EXPECT_EQ(silent.get(), "");
  const std::optional<std::string> answered = kept.get();
  ASSERT_TRUE(answered);
  EXPECT_TRUE(answered->starts_with("HTTP/1.1 200")) << *answered;
  EXPECT_EQ(Get(server.Base() + "getconfig").status, 200);
}

}  // namespace
}  // namespace brindle::server::testing
