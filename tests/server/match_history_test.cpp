// Whole matches on brindle-server as a process, with the stock socket.io-client as the devices
// and the store on disk: every turn is kept with its verdict and receipt, the receipts the
// devices were sent are the stored ones, each one follows from the stored texts, and the
// retention keeps only what it is told to.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "matching_server.h"
#include "wire/shot_receipt.h"

namespace brindle::server::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

json Answer(const std::string& url) {
  const Reply reply = Get(url);
  EXPECT_EQ(reply.status, 200) << url << ": " << reply.body;
  return json::parse(reply.body, nullptr, false);
}

// The receipts a bot was sent, in order.
std::vector<std::string> Receipts(const brindle::testing::NodeProcess& bot) {
  std::vector<std::string> receipts;
  for (const std::string& line : bot.Lines())
    if (line.starts_with("receipt ")) receipts.push_back(line.substr(8));
  return receipts;
}

GamePositionsModel Positions(const json& record) {
  return FromJson<GamePositionsModel>(record.dump()).value_or(GamePositionsModel{});
}

// Every stored turn's receipt computed again from the stored texts: the bodies before it (the
// start, then each verdict), its shot and its verdict, with the stored physics version.
void ExpectReceiptsFollow(const json& match) {
  ASSERT_TRUE(match["start"].is_object());
  GamePositionsModel before = Positions(match["start"]);
  ASSERT_FALSE(before.puks.empty());
  for (const json& turn : match["turns"]) {
    SCOPED_TRACE(turn.dump());
    std::optional<PlayerActionModel> shot;
    if (turn["kind"] != "pass") {
      shot.emplace();
      shot->ai = turn["kind"] == "ai";
      shot->pukId = turn["puk_id"];
      shot->X = turn["x"];
      shot->Y = turn["y"];
    }
    const GamePositionsModel after = Positions(turn["verdict"]);
    ASSERT_EQ(after.puks.size(), before.puks.size());
    EXPECT_EQ(turn["receipt"], ShotReceipt(before, shot ? &*shot : nullptr, after,
                                           match["physics"].get<std::string>()));
    before = after;
  }
}

TEST(MatchHistoryTest, EveryTurnIsKeptWithTheReceiptTheDevicesWereSent) {
  TempDirectory data;
  // Each player keeps the turns of their newest match only.
  MatchingServer server(data.Path(), {"--turn-limit", "6", "--history-per-player", "1"});
  ASSERT_TRUE(server.Started()) << server.Output();
  const AuthenticationModel alice = Player(server.Base()), bob = Player(server.Base());

  auto aliceBot = Bot(server, alice, {});
  auto bobBot = Bot(server, bob, {});
  ASSERT_TRUE(PlayToEnd(*aliceBot)) << ::testing::PrintToString(aliceBot->Lines());
  ASSERT_TRUE(PlayToEnd(*bobBot)) << ::testing::PrintToString(bobBot->Lines());
  const std::vector<std::string> seen = Receipts(*aliceBot);
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(Receipts(*bobBot), seen);

  // The result is written by the store's writer thread, a moment after the end.
  json history;
  for (int tries = 0; tries < 200; ++tries) {
    history = Answer(server.Base() + "getMatches?token=" + alice.token);
    if (!history["matches"].empty()) break;
    std::this_thread::sleep_for(25ms);
  }
  ASSERT_EQ(history["matches"].size(), 1u) << history.dump();
  const std::string first = history["matches"][0]["id"];
  EXPECT_EQ(history["matches"][0]["opponent"]["id"], bob.id);
  EXPECT_EQ(history["matches"][0]["turns_kept"], true);
  for (const AuthenticationModel& player : {alice, bob}) {
    const json match = Answer(server.Base() + "getMatch?token=" + player.token + "&id=" + first);
    ASSERT_EQ(match["turns"].size(), seen.size()) << match.dump();
    for (size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(match["turns"][i]["turn"], i + 1);
      EXPECT_EQ(match["turns"][i]["receipt"], seen[i]);
      EXPECT_EQ(match["turns"][i]["kind"], "shot");  // the bots shoot every turn themselves
    }
    EXPECT_EQ(match["physics"], std::string(kPhysicsVersion));
    ExpectReceiptsFollow(match);
  }

  // Alice's next match, with the AI playing for her against the AI: her first one's turns go.
  auto again = Bot(server, alice);
  ASSERT_TRUE(PlayToEnd(*again)) << ::testing::PrintToString(again->Lines());
  for (int tries = 0; tries < 200 && history["matches"].size() < 2; ++tries) {
    std::this_thread::sleep_for(25ms);
    history = Answer(server.Base() + "getMatches?token=" + alice.token);
  }
  ASSERT_EQ(history["matches"].size(), 2u);
  EXPECT_EQ(history["matches"][0]["opponent"]["is_ai"], true);
  EXPECT_EQ(history["matches"][0]["turns_kept"], true);
  EXPECT_EQ(history["matches"][1]["turns_kept"], false);
  const json latest = Answer(server.Base() + "getMatch?token=" + alice.token +
                             "&id=" + history["matches"][0]["id"].get<std::string>());
  EXPECT_EQ(latest["turns"].size(), Receipts(*again).size());
  for (const json& turn : latest["turns"]) EXPECT_EQ(turn["kind"], "ai");
  ExpectReceiptsFollow(latest);
  const json forgotten = Answer(server.Base() + "getMatch?token=" + bob.token + "&id=" + first);
  EXPECT_EQ(forgotten["turns"], json::array());
  EXPECT_EQ(forgotten["start"], nullptr);
  EXPECT_EQ(server.Terminate(), 0) << server.Output();
}

TEST(MatchHistoryTest, KeepingNoTurnsStillSendsTheReceipts) {
  TempDirectory data;
  MatchingServer server(data.Path(), {"--history-days", "0"});
  ASSERT_TRUE(server.Started()) << server.Output();
  const AuthenticationModel alice = Player(server.Base());
  auto bot = Bot(server, alice);
  ASSERT_TRUE(PlayToEnd(*bot)) << ::testing::PrintToString(bot->Lines());
  EXPECT_EQ(Receipts(*bot).size(), 2u);
  json history;
  for (int tries = 0; tries < 200 && (history.is_null() || history["matches"].empty()); ++tries) {
    std::this_thread::sleep_for(25ms);
    history = Answer(server.Base() + "getMatches?token=" + alice.token);
  }
  ASSERT_EQ(history["matches"].size(), 1u);
  EXPECT_EQ(history["matches"][0]["turns_kept"], false);
  EXPECT_EQ(server.Terminate(), 0) << server.Output();
}

}  // namespace
}  // namespace brindle::server::testing
