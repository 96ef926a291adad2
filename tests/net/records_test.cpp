// The wire records: keys, key order, every key written, lenient reading of unknown and missing
// keys, strict reading of types, and the conversions to positions, rotations and shots.

#include "net/records.h"

#include <gtest/gtest.h>

#include <glm/gtc/quaternion.hpp>

#include "platform/log.h"
#include "platform/math.h"

namespace brindle {
namespace {

// A default record written whole: every key present, in order, with its empty value. The key
// names are the servers' contract, spelling mistakes included (turn_timout).
TEST(RecordsTest, DefaultRecordsWriteEveryKeyInOrder) {
  EXPECT_EQ(ToJson(UserModel{}), R"({"UserToken":"","SelectedAvatar":0,"UserId":""})");
  EXPECT_EQ(ToJson(ConfigModel{}),
            R"({"socketPort":0,"socketUrl":"","avatarUrl":"","defaultAvatar":0,"fieldUrl":""})");
  EXPECT_EQ(ToJson(AuthenticationModel{}),
            R"({"name":"","token":"","id":"","team":{"exp":0,"lvl":0}})");
  // One entry is given because an empty list would be written as [] and show nothing of the
  // entry's own keys. The braces are, from outside in, the model, its list and the single avatar.
  EXPECT_EQ(ToJson(GetAvatarsModel{{{"owl.png", 3}}}),
            R"({"avatars":[{"name":"owl.png","id":3}]})");
  EXPECT_EQ(ToJson(RequestGameModel{}), R"({"token":"","request_ai":false})");
  EXPECT_EQ(ToJson(MatchFoundModel{}),
            R"({"playerA":{"lvl":0,"id":"","name":"","original_id":0,"avatar_id":0,)"
            R"("team":{"id":0,"user_id":0,"country":"","avatar_id":0,"formation_template":0}},)"
            R"("playerB":{"lvl":0,"id":"","name":"","original_id":0,"avatar_id":0,)"
            R"("team":{"id":0,"user_id":0,"country":"","avatar_id":0,"formation_template":0}},)"
            R"("game_info":{"field_id":0,"venue_id":0},"TestMatch":false})");
  // These two texts are shared because the records nest: the positions stand inside the game info,
  // and the turn results hold both, so the positions appear twice there. A key added to the
  // positions record has to be added here once.
  const std::string emptyPositions =
      R"({"puks":[],"ballX":"","ballY":"","goalMade":false,"goalBy":"","foulGoal":false})";
  const std::string emptyGameInfo =
      R"({"current_turn":"","positions":)" + emptyPositions +
      R"(,"puks":[],"home_score":"","away_score":"","game_state":"","home_is_winner":false,)"
      R"("away_is_winner":false,"is_draw":false,"ball":{"x":"","y":""}})";
  EXPECT_EQ(ToJson(OnGamePreparedModel{}),
            R"({"game_info":)" + emptyGameInfo +
                R"(,"level_info":{"venue_id":"","venue_name":""},"is_playing_home":false,)"
                R"("home_team":{"id":"","name":"","lvl":"","exp":""},)"
                R"("away_team":{"id":"","name":"","lvl":"","exp":""}})");
  EXPECT_EQ(ToJson(TurnStartModel{}), R"({"turn_timout":0})");
  // A float field at zero is written 0.0 where an integer field is written 0, so these texts also
  // pin the numeric type of each field.
  EXPECT_EQ(ToJson(AimDataModel{}), R"({"pukId":"","angle":0.0,"power":0.0})");
  EXPECT_EQ(ToJson(PukModel{}),
            R"({"is_in_goal":false,"was_in_goal":false,"id":"","player_id":"","x":"","y":"",)"
            R"("xRot":"","yRot":"","zRot":"","start_x":"","start_y":"","TestPuk":false})");
  EXPECT_EQ(ToJson(SimulationResultModel{}),
            R"({"puks":[],"ballX":"","ballY":"","ballX_start":"","ballY_start":"",)"
            R"("isAwayGoal":false,"isHomeGoal":false,"isOwnGoal":false})");
  EXPECT_EQ(ToJson(TurnResultsModel{}),
            R"({"ts":0,"result":)" + emptyPositions + R"(,"game_info":)" + emptyGameInfo + "}");
  // Here the scores are numbers, while the game info used during a match holds them as text.
  EXPECT_EQ(ToJson(OnGameEnded{}),
            R"({"game_info":{"home_score":0,"away_score":0,"home_old_exp":0,"home_new_exp":0,)"
            R"("home_old_lvl":0,"home_new_lvl":0,"away_old_exp":0,"away_new_exp":0,)"
            R"("away_old_lvl":0,"away_new_lvl":0,"game_state":"","home_is_winner":false,)"
            R"("away_is_winner":false,"is_draw":false}})");
}

TEST(RecordsTest, ShotWritesItsVectorAsNumberText) {
  // The text is the shortest one that names the float. Widened to double first, 0.1f would come
  // out as 0.10000000149011612.
  EXPECT_EQ(ToJson(PlayerActionModel("puk-1", {0.1f, -2.5f})),
            R"({"ai":false,"pukId":"puk-1","X":"0.1","Y":"-2.5"})");
  // Exact equality is right here: the text "0.1" parses to the float nearest to it, which is the
  // same 0.1f that was written, so nothing is lost on the way through text.
  const PlayerActionModel shot("p", {0.1f, -2.5f});
  EXPECT_EQ(shot.GetShotVector(), glm::vec2(0.1f, -2.5f));
}

TEST(RecordsTest, AimFloatsAreWrittenShortest) {
  EXPECT_EQ(ToJson(AimDataModel("p", 0.1f, 12.75f)), R"({"pukId":"p","angle":0.1,"power":12.75})");
  // The power is a JSON integer on purpose. Strict reading of types still lets a whole number fill
  // a float field, so 3 reads as 3.0.
  const auto aim = FromJson<AimDataModel>(R"({"pukId":"p","angle":359.5,"power":3})");
  ASSERT_TRUE(aim);
  EXPECT_EQ(aim->angle, 359.5f);
  EXPECT_EQ(aim->power, 3.0f);
}

TEST(RecordsTest, PukFromALivePukUsesNumberTextAndThePlatformEuler) {
  PukSnapshot puk;
  puk.pukId = "home-2";
  puk.ownerUserId = "u-17";
  // Chosen for the number format: 1.2345678 is rounded to seven significant digits, "1.234568",
  // and -0.00001 takes the exponent form "-1E-05". The z coordinate has no key in the record.
  puk.position = {1.2345678f, -0.00001f, 0.0f};
  puk.startPosition = {-3.0f, 0.5f, 0.0f};
  // A turn of -90 degrees about x is written as "270".
  puk.rotation = AngleAxis(-90.0f, {1, 0, 0});
  puk.isInGoal = true;
  const PukModel model(puk);
  EXPECT_EQ(ToJson(model),
            R"({"is_in_goal":true,"was_in_goal":false,"id":"home-2","player_id":"u-17",)"
            R"("x":"1.234568","y":"-1E-05","xRot":"270","yRot":"0","zRot":"0",)"
            R"("start_x":"-3","start_y":"0.5","TestPuk":false})");

  // A puk placed from a record the game wrote stands as it stood.
  puk.rotation = QuatFromEuler({20.0f, 75.5f, 310.0f});
  const std::optional<glm::quat> back = PukModel(puk).GetPukRotation();
  ASSERT_TRUE(back);
  // A quaternion and its negative are the same rotation, so the dot product of two equal rotations
  // may be 1 or -1. The absolute value accepts both, and the tolerance covers the trip through
  // degrees and text.
  EXPECT_NEAR(std::abs(glm::dot(*back, puk.rotation)), 1.0f, 1e-6f);
}

TEST(RecordsTest, PositionsParseOrGiveNothing) {
  PukModel puk;
  puk.x = "3";
  puk.y = "-9";
  EXPECT_EQ(puk.GetPukPosition(), glm::vec3(3, -9, 0));
  // One unreadable coordinate voids the whole position, although x is still a valid "3".
  puk.y = "";
  EXPECT_FALSE(puk.GetPukPosition());
  // The whole text has to be a number. A parser that stopped at the first bad character would
  // accept this as 1.2.
  puk.y = "1.2.3";
  EXPECT_FALSE(puk.GetPukPosition());
  EXPECT_FALSE(puk.GetPukRotation());  // no rotation texts at all

  // Thousands separators and exponents are read: "1,000" gives 1000 and "-1e1" gives -10. The
  // extra parentheses are needed because the preprocessor would split the macro's arguments at the
  // comma between the braces.
  EXPECT_EQ((GameInfoBall{"1,000", "-1e1"}.GetBallPosition()), glm::vec3(1000, -10, 0));
  GamePositionsModel positions;
  positions.ballX = "0.25";
  positions.ballY = " 4 ";
  EXPECT_EQ(positions.GetBallPosition(), glm::vec3(0.25f, 4, 0));
  // Refused although many float parsers accept it, so a NaN can't get into a position by this
  // route.
  positions.ballY = "NaN";
  EXPECT_FALSE(positions.GetBallPosition());
  // A shot with no vector set gives nothing, which callers can tell apart from a shot of zero
  // length.
  EXPECT_FALSE(PlayerActionModel{}.GetShotVector());
}

TEST(RecordsTest, ReadingIgnoresUnknownKeysAndKeepsInitialValuesForMissingOnes) {
  // The unknown key holds a nested value, which has to be skipped whole for the later keys to be
  // read. A null for a bool counts like a missing key and leaves false.
  const auto puk = FromJson<PukModel>(
      R"({"id":"a1","bonus":{"deep":[1,2,3]},"x":"1","is_in_goal":true,"TestPuk":null})");
  ASSERT_TRUE(puk);
  EXPECT_EQ(puk->id, "a1");
  EXPECT_EQ(puk->x, "1");
  EXPECT_TRUE(puk->is_in_goal);
  EXPECT_EQ(puk->player_id, "");
  EXPECT_EQ(puk->y, "");
  EXPECT_FALSE(puk->was_in_goal);
  EXPECT_FALSE(puk->TestPuk);

  const auto results = FromJson<TurnResultsModel>(R"({"ts":5})");
  ASSERT_TRUE(results);
  EXPECT_TRUE(results->result.puks.empty());
  EXPECT_FALSE(results->result.GetBallPosition());  // a missing record has no position
}

TEST(RecordsTest, ScoresKeepTheirTypes) {
  const auto info = FromJson<GameInfoModel>(R"({"home_score":"007","away_score":"1"})");
  ASSERT_TRUE(info);
  // Held as text, the score keeps its leading zeros; a trip through an integer would give "7".
  EXPECT_EQ(info->home_score, "007");
  const auto ended = FromJson<OnGameEnded>(R"({"game_info":{"home_score":3,"away_score":1}})");
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->game_info.home_score, 3);
  EXPECT_FALSE(FromJson<OnGameEnded>(R"({"game_info":{"home_score":"3"}})"));
}

TEST(RecordsTest, TextsThatAreNotTheRecordFailWhole) {
  const char* const bad[] = {
      "",                                // not JSON
      "{\"turn_timout\":",               // cut off
      "[]",                              // not an object
      "15",                              //
      R"({"turn_timout":"15"})",         // number as text
      R"({"turn_timout":1.5})",          // not an integer
      R"({"turn_timout":3000000000})",   // beyond int
      R"({"turn_timout":-3000000000})",  //
      R"({"turn_timout":true})",         //
  };
  for (const char* text : bad) {
    // Declared inside the loop so that each text must set its own error; a message left from the
    // previous one would pass the check below.
    std::string error;
    EXPECT_FALSE(FromJson<TurnStartModel>(text, &error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
  EXPECT_FALSE(FromJson<PukModel>(R"({"x":1.5})"));                 // number texts are strings
  EXPECT_FALSE(FromJson<GameInfoModel>(R"({"puks":{}})"));          // list expected
  EXPECT_FALSE(FromJson<GameInfoModel>(R"({"puks":[{"id":1}]})"));  // inside a list
  EXPECT_FALSE(FromJson<AuthenticationModel>(R"({"team":[]})"));    // nested record expected
  EXPECT_FALSE(FromJson<AimDataModel>(R"({"angle":1e300})"));       // beyond float
  // An ordinary literal, unlike its neighbours, because a raw string would keep the backslash
  // escape as characters and never hold the byte 0xFF.
  EXPECT_FALSE(FromJson<ConfigModel>("{\"socketUrl\":\"\xff\"}"));  // invalid UTF-8
}

TEST(RecordsTest, FullRecordSurvivesARoundTrip) {
  TurnResultsModel turn;
  turn.ts = 1712;
  for (int i = 0; i < 3; ++i) {
    PukSnapshot puk;
    puk.pukId = "p" + std::to_string(i);
    puk.ownerUserId = i % 2 ? "home" : "away";
    puk.position = {0.5f * i, -1.25f * i, 0};
    puk.rotation = AngleAxis(33.0f * i, {0, 0, 1});
    turn.result.puks.emplace_back(puk);
  }
  turn.result.ballX = "1.5";
  turn.result.ballY = "-0.75";
  turn.result.goalMade = true;
  turn.result.goalBy = "home";
  turn.game_info.home_score = "1";
  turn.game_info.away_score = "0";
  turn.game_info.ball = {"2", "3"};
  const std::string text = ToJson(turn);
  const auto back = FromJson<TurnResultsModel>(text);
  ASSERT_TRUE(back);
  // Comparing the texts covers every field at once, since each key is written even when its value
  // is empty.
  EXPECT_EQ(ToJson(*back), text);
  // The last puk has i = 2, so it is turned 33 * 2 = 66 degrees about z. This fixed value shows
  // that the rotation really was written, which two equal texts alone would not.
  EXPECT_EQ(back->result.puks[2].zRot, "66");
}

TEST(RecordsTest, InvalidUtf8SetByCodeIsWrittenNotThrown) {
  ConfigModel config;
  config.socketUrl = "ws://\xff";
  // Only the absence of the raw byte is checked, not what is written in its place.
  EXPECT_EQ(ToJson(config).find("\xff"), std::string::npos);
}

TEST(RecordsTest, LocalUserIsTheExactStoredId) {
  PlayerFoundInfo player;
  player.id = "User-7";
  EXPECT_TRUE(player.IsLocalUser("User-7"));
  EXPECT_FALSE(player.IsLocalUser("user-7"));
  EXPECT_FALSE(player.IsLocalUser(""));
  // Two empty ids are equal as strings, so a plain comparison would claim this player.
  player.id = "";
  EXPECT_FALSE(player.IsLocalUser(""));  // a profile without an id owns no player
}

TEST(RecordsTest, GameRequestLogsWithoutTheToken) {
  // The capture has to exist before the request is built, or a line logged during construction
  // would be missed.
  LogCapture log;
  const RequestGameModel request("secret-token-123", true);
  EXPECT_EQ(ToJson(request), R"({"token":"secret-token-123","request_ai":true})");
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(log.Lines()[0].level, LogLevel::Info);
  // The whole line is compared, so a token appended after the colon would fail here, while the
  // JSON above still has to carry it.
  EXPECT_EQ(log.Lines()[0].text, "Requesting game with token: ");
}

}  // namespace
}  // namespace brindle
