// The wire records: keys, key order, every key written, lenient reading of unknown and missing
// keys, strict reading of types, and the conversions to positions, rotations and shots.

#include "wire/records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <glm/gtc/quaternion.hpp>
#include <limits>

#include "platform/log.h"
#include "platform/math.h"
#include "record_paths.h"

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
  EXPECT_EQ(ToJson(GetAvatarsModel{{{"owl.png", 3}}}),
            R"({"avatars":[{"name":"owl.png","id":3}]})");
  EXPECT_EQ(ToJson(RequestGameModel{}), R"({"token":"","request_ai":false})");
  EXPECT_EQ(ToJson(MatchFoundModel{}),
            R"({"playerA":{"lvl":0,"id":"","name":"","original_id":0,"avatar_id":0,)"
            R"("team":{"id":0,"user_id":0,"country":"","avatar_id":0,"formation_template":0}},)"
            R"("playerB":{"lvl":0,"id":"","name":"","original_id":0,"avatar_id":0,)"
            R"("team":{"id":0,"user_id":0,"country":"","avatar_id":0,"formation_template":0}},)"
            R"("game_info":{"field_id":0,"venue_id":0},"TestMatch":false})");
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
  EXPECT_EQ(ToJson(AimDataModel{}), R"({"pukId":"","angle":0.0,"power":0.0})");
  EXPECT_EQ(ToJson(PukModel{}),
            R"({"is_in_goal":false,"was_in_goal":false,"id":"","player_id":"","x":"","y":"",)"
            R"("xRot":"","yRot":"","zRot":"","start_x":"","start_y":"","TestPuk":false})");
  EXPECT_EQ(ToJson(SimulationResultModel{}),
            R"({"puks":[],"ballX":"","ballY":"","ballX_start":"","ballY_start":"",)"
            R"("isAwayGoal":false,"isHomeGoal":false,"isOwnGoal":false})");
  EXPECT_EQ(ToJson(TurnResultsModel{}),
            R"({"ts":0,"result":)" + emptyPositions + R"(,"game_info":)" + emptyGameInfo + "}");
  EXPECT_EQ(ToJson(OnGameEnded{}),
            R"({"game_info":{"home_score":0,"away_score":0,"home_old_exp":0,"home_new_exp":0,)"
            R"("home_old_lvl":0,"home_new_lvl":0,"away_old_exp":0,"away_new_exp":0,)"
            R"("away_old_lvl":0,"away_new_lvl":0,"game_state":"","home_is_winner":false,)"
            R"("away_is_winner":false,"is_draw":false}})");
}

TEST(RecordsTest, ShotWritesItsVectorAsNumberText) {
  EXPECT_EQ(ToJson(PlayerActionModel("puk-1", {0.1f, -2.5f})),
            R"({"ai":false,"pukId":"puk-1","X":"0.1","Y":"-2.5"})");
  const PlayerActionModel shot("p", {0.1f, -2.5f});
  EXPECT_EQ(shot.GetShotVector(), glm::vec2(0.1f, -2.5f));
}

TEST(RecordsTest, AimFloatsAreWrittenShortest) {
  EXPECT_EQ(ToJson(AimDataModel("p", 0.1f, 12.75f)), R"({"pukId":"p","angle":0.1,"power":12.75})");
  const auto aim = FromJson<AimDataModel>(R"({"pukId":"p","angle":359.5,"power":3})");
  ASSERT_TRUE(aim);
  EXPECT_EQ(aim->angle, 359.5f);
  EXPECT_EQ(aim->power, 3.0f);
}

TEST(RecordsTest, PukFromALivePukUsesNumberTextAndThePlatformEuler) {
  PukSnapshot puk;
  puk.pukId = "home-2";
  puk.ownerUserId = "u-17";
  puk.position = {1.2345678f, -0.00001f, 0.0f};
  puk.startPosition = {-3.0f, 0.5f, 0.0f};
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
  EXPECT_NEAR(std::abs(glm::dot(*back, puk.rotation)), 1.0f, 1e-6f);
}

TEST(RecordsTest, PositionsParseOrGiveNothing) {
  PukModel puk;
  puk.x = "3";
  puk.y = "-9";
  EXPECT_EQ(puk.GetPukPosition(), glm::vec3(3, -9, 0));
  puk.y = "";
  EXPECT_FALSE(puk.GetPukPosition());
  puk.y = "1.2.3";
  EXPECT_FALSE(puk.GetPukPosition());
  EXPECT_FALSE(puk.GetPukRotation());  // no rotation texts at all

  EXPECT_EQ((GameInfoBall{"1,000", "-1e1"}.GetBallPosition()), glm::vec3(1000, -10, 0));
  GamePositionsModel positions;
  positions.ballX = "0.25";
  positions.ballY = " 4 ";
  EXPECT_EQ(positions.GetBallPosition(), glm::vec3(0.25f, 4, 0));
  positions.ballY = "NaN";
  EXPECT_FALSE(positions.GetBallPosition());
  EXPECT_FALSE(PlayerActionModel{}.GetShotVector());
}

TEST(RecordsTest, ReadingIgnoresUnknownKeysAndKeepsInitialValuesForMissingOnes) {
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
    std::string error;
    EXPECT_FALSE(FromJson<TurnStartModel>(text, &error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
  EXPECT_FALSE(FromJson<PukModel>(R"({"x":1.5})"));                 // number texts are strings
  EXPECT_FALSE(FromJson<GameInfoModel>(R"({"puks":{}})"));          // list expected
  EXPECT_FALSE(FromJson<GameInfoModel>(R"({"puks":[{"id":1}]})"));  // inside a list
  EXPECT_FALSE(FromJson<AuthenticationModel>(R"({"team":[]})"));    // nested record expected
  EXPECT_FALSE(FromJson<AimDataModel>(R"({"angle":1e300})"));       // beyond float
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
  EXPECT_EQ(ToJson(*back), text);
  EXPECT_EQ(back->result.puks[2].zRot, "66");
}

// The direct reader against the document path on texts at the edges of JSON and of the field
// rules: both must accept the same texts and give the same records or the same error.
TEST(RecordsTest, DirectReaderAgreesWithTheDocument) {
  const std::string deepList = std::string(200, '[') + std::string(200, ']');
  const std::string shallowList = std::string(100, '[') + "{}" + std::string(100, ']');
  struct Case {
    std::string text;
    bool readsAsAim;  // FromJson<AimDataModel> gives a record
  };
  const Case cases[] = {
      // Duplicates: the last value counts, also a null or one of the wrong type before it.
      {R"({"a":"x","a":null})", true},
      {R"({"pukId":"x","pukId":null})", true},
      {R"({"pukId":1,"pukId":"y"})", true},
      {R"({"pukId":"y","pukId":1})", false},
      // Types and null.
      {"null", false},
      {"[]", false},
      {R"({"pukId":null,"angle":null})", true},
      {R"({"angle":"1"})", false},
      {R"({"angle":true})", false},
      {R"({"turn_timout":1.0,"puks":[]})", true},
      {R"({"turn_timout":-2147483648,"puks":[null]})", true},
      {R"({"turn_timout":2147483648})", true},
      {R"({"puks":[{"id":"p","x":"1"},{"TestPuk":true}]})", true},
      {R"({"puks":[{"id":"p"},[]]})", true},
      // Numbers.
      {R"({"angle":-0,"power":-0.0})", true},
      {R"({"angle":1e2,"power":1E-2})", true},
      {R"({"angle":18446744073709551615,"power":-9223372036854775808})", true},
      {R"({"angle":18446744073709551616,"turn_timout":-9223372036854775809})", true},
      {R"({"angle":3.4028234663852886e38})", true},
      {R"({"angle":3.4028235e38})", false},
      {R"({"angle":4.9e-324,"power":1e-400})", true},
      {R"({"a":1e400})", false},
      {R"({"a":01})", false},
      {R"({"a":1.})", false},
      {R"({"a":.5})", false},
      {R"({"a":-})", false},
      {R"({"a":1e+})", false},
      {R"({"a":+1})", false},
      // Strings, escapes and UTF-8.
      {R"({"pukId":"\u00e9\ud83d\ude00 \"\\\/\b\f\n\r\t"})", true},
      {R"({"p\u0075kId":"x","a\u0000":"\u0000"})", true},
      {R"({"pukId":"\ud83d"})", false},
      {R"({"pukId":"\ud83d\u0041"})", false},
      {R"({"pukId":"\ude00"})", false},
      {R"({"pukId":"\u12G4"})", false},
      {R"({"pukId":"\x"})", false},
      {"{\"pukId\":\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"}", true},
      {"{\"pukId\":\"\xff\"}", false},
      {"{\"a\":\"\xc0\xaf\"}", false},
      {"{\"a\":\"\xed\xa0\x80\"}", false},
      {"{\"a\":\"\xe2\x82\"}", false},
      {"{\"a\":\"\x01\"}", false},
      {"{\"\xf4\x90\x80\x80\":1}", false},
      // Nesting, structure, whitespace and what may follow the value.
      {R"({"deep":)" + deepList + "}", true},
      {R"({"deep":)" + shallowList + "}", true},
      {R"({"deep":)" + std::string(200, '[') + "}", false},
      {R"({"deep":{"a":[1,{"b":null}],"c":{}}})", true},
      {" \t\r\n{ \"pukId\" : \"x\" , \"angle\" : 2 } \n", true},
      {"\xef\xbb\xbf{}", true},
      {"\xef\xbb{}", false},
      {" \xef\xbb\xbf{}", false},
      {std::string("{}\0garbage", 10), true},
      {std::string("{\0}", 3), false},
      {"{} x", false},
      {"{}{}", false},
      {R"({"pukId":"x",})", false},
      {R"({"pukId" "x"})", false},
      {R"({"a":[1,]})", false},
      {R"({"a":tru})", false},
      {"{", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FromJson<AimDataModel>(c.text).has_value(), c.readsAsAim) << c.text;
    EXPECT_TRUE(PathsAgree<AimDataModel>(c.text)) << c.text;
    EXPECT_TRUE(PathsAgree<TurnStartModel>(c.text)) << c.text;
    EXPECT_TRUE(PathsAgree<GamePositionsModel>(c.text)) << c.text;
    EXPECT_TRUE(PathsAgree<TurnResultsModel>(c.text)) << c.text;
  }

  // The values behind some of those rows.
  EXPECT_EQ(FromJson<AimDataModel>(R"({"pukId":"x","pukId":null})")->pukId, "");
  EXPECT_EQ(FromJson<AimDataModel>(R"({"pukId":1,"pukId":"y"})")->pukId, "y");
  EXPECT_EQ(FromJson<AimDataModel>(R"({"p\u0075kId":"x"})")->pukId, "x");
  const auto zeros = FromJson<AimDataModel>(R"({"angle":-0,"power":-0.0})");
  EXPECT_FALSE(std::signbit(zeros->angle));  // an integer zero has no sign
  EXPECT_TRUE(std::signbit(zeros->power));
  std::string error;
  EXPECT_FALSE(FromJson<PukModel>(R"({"y":true,"x":1})", &error));
  EXPECT_EQ(error, R"(key "x" is not a string)");  // the first failing key in field order
}

// A record's text as an event's argument carries it: written as a string in one pass, and the
// document's text written as a string by nlohmann.
template <class Record>
std::string AsString(const Record& record) {
  std::string out = "[";  // appended, not written afresh
  AppendJsonAsString(out, record);
  return out.substr(1);
}
template <class Record>
std::string AsStringDocument(const Record& record) {
  return nlohmann::json(ToJsonDocument(record))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The direct writer against the document's dump, on the floats and texts it escapes or formats.
TEST(RecordsTest, DirectWriterAgreesWithTheDocument) {
  const float floats[] = {0.0f,
                          -0.0f,
                          0.1f,
                          3.0f,
                          1e20f,
                          -1.5e-7f,
                          std::numeric_limits<float>::max(),
                          std::numeric_limits<float>::denorm_min(),
                          std::numeric_limits<float>::quiet_NaN(),
                          -std::numeric_limits<float>::infinity()};
  const std::string texts[] = {
      "",         "puk-1",       "q\"b\\s/", "\b\f\n\r\t",    std::string("\x01\x1f\x7f\0", 4),
      "\xc3\xa9", "bad\xff\xfe", "\xe2\x82", "\xed\xa0\x80x",
  };
  for (const float value : floats) {
    const AimDataModel aim("p", value, -value);
    EXPECT_EQ(ToJson(aim), ToJsonDocument(aim)) << value;
    EXPECT_EQ(AsString(aim), AsStringDocument(aim)) << value;
  }
  TurnResultsModel results;  // nested records and lists
  for (const std::string& text : texts) {
    PlayerActionModel shot;
    shot.pukId = text;
    EXPECT_EQ(ToJson(shot), ToJsonDocument(shot)) << text;
    EXPECT_EQ(AsString(shot), AsStringDocument(shot)) << text;
    results.result.puks.emplace_back().player_id = text;
  }
  results.game_info.current_turn = "\"";
  EXPECT_EQ(AsString(results), AsStringDocument(results));
  EXPECT_EQ(ToJson(AimDataModel("\x01", 1e20f, -0.0f)),
            R"({"pukId":"\u0001","angle":1e+20,"power":-0.0})");

  // The largest float reads back, though its shortest decimal is beyond the float range.
  const float largest = std::numeric_limits<float>::max();
  const auto back = FromJson<AimDataModel>(ToJson(AimDataModel("p", largest, -largest)));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->angle, largest);
  EXPECT_EQ(back->power, -largest);
}

// "is_ai" is an extension the servers of old neither write nor read: written only when set, so
// that their records stay as they were, read when present, and false when absent.
TEST(RecordsTest, TheAiMarkIsWrittenOnlyWhenSetAndAbsentReadsAsFalse) {
  const std::string team =
      R"("team":{"id":0,"user_id":0,"country":"","avatar_id":0,"formation_template":0})";
  PlayerFoundInfo found;
  found.name = "Brindle AI";
  found.is_ai = true;
  EXPECT_EQ(ToJson(found),
            R"({"lvl":0,"id":"","name":"Brindle AI","original_id":0,"avatar_id":0,)" + team +
                R"(,"is_ai":true})");
  PlayerModel side;
  side.is_ai = true;
  EXPECT_EQ(ToJson(side), R"({"id":"","name":"","lvl":"","exp":"","is_ai":true})");
  OnGamePreparedModel prepared;
  prepared.away_team.is_ai = true;
  EXPECT_EQ(ToJson(prepared), ToJsonDocument(prepared));
  EXPECT_EQ(AsString(prepared), AsStringDocument(prepared));
  const auto back = FromJson<OnGamePreparedModel>(ToJson(prepared));
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->home_team.is_ai);
  EXPECT_TRUE(back->away_team.is_ai);

  struct Case {
    const char* text;
    std::optional<bool> ai;  // nothing: the record fails whole
  };
  for (const Case c :
       {Case{R"({"name":"Kit"})", false}, Case{R"({"is_ai":true})", true},
        Case{R"({"is_ai":false})", false}, Case{R"({"is_ai":null})", false},
        Case{R"({"is_ai":1})", std::nullopt}, Case{R"({"is_ai":"yes"})", std::nullopt}}) {
    SCOPED_TRACE(c.text);
    const std::optional<PlayerFoundInfo> player = FromJson<PlayerFoundInfo>(c.text);
    const std::optional<PlayerModel> model = FromJson<PlayerModel>(c.text);
    ASSERT_EQ(player.has_value(), c.ai.has_value());
    ASSERT_EQ(model.has_value(), c.ai.has_value());
    if (c.ai) {
      EXPECT_EQ(player->is_ai, *c.ai);
      EXPECT_EQ(model->is_ai, *c.ai);
    }
    EXPECT_TRUE(PathsAgree<PlayerFoundInfo>(c.text));
    EXPECT_TRUE(PathsAgree<PlayerModel>(c.text));
  }
}

// "receipt" is an extension of the verdict as "is_ai" is of the players: a text written only
// when set, read when present, empty when absent or null.
TEST(RecordsTest, TheVerdictsReceiptIsWrittenOnlyWhenSet) {
  TurnResultsModel verdict;
  verdict.ts = 3;
  const std::string without = ToJson(verdict);
  EXPECT_EQ(without.find("receipt"), std::string::npos);
  verdict.receipt = "0123456789abcdef";
  const std::string with = ToJson(verdict);
  EXPECT_EQ(with, without.substr(0, without.size() - 1) + R"(,"receipt":"0123456789abcdef"})");
  EXPECT_EQ(with, ToJsonDocument(verdict));
  EXPECT_EQ(AsString(verdict), AsStringDocument(verdict));
  const auto back = FromJson<TurnResultsModel>(with);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->receipt, verdict.receipt);

  struct Case {
    const char* text;
    std::optional<std::string> receipt;  // nothing: the record fails whole
  };
  for (const Case& c :
       {Case{R"({"ts":1})", ""}, Case{R"({"receipt":"ab"})", "ab"}, Case{R"({"receipt":null})", ""},
        Case{R"({"receipt":""})", ""}, Case{R"({"receipt":5})", std::nullopt}}) {
    SCOPED_TRACE(c.text);
    const std::optional<TurnResultsModel> read = FromJson<TurnResultsModel>(c.text);
    ASSERT_EQ(read.has_value(), c.receipt.has_value());
    if (read) {
      EXPECT_EQ(read->receipt, *c.receipt);
    }
    EXPECT_TRUE(PathsAgree<TurnResultsModel>(c.text));
  }
}

// The history answers as brindle-server writes them: a turn that passed and a forfeit that did not
// happen are nulls, which read as the empty initial values.
TEST(RecordsTest, TheHistoryAnswersReadAsTheWebApiWritesThem) {
  const auto page = FromJson<GetMatchesModel>(
      R"({"matches":[{"id":"1-ab","finished_at":1799060517,"field_id":2,"side":"home",)"
      R"("opponent":{"id":"brindle-ai","name":"Brindle AI","is_ai":true},)"
      R"("score":{"own":2,"opponent":1},"result":"win","forfeit":false,"turns_kept":true}],)"
      R"("next":"1799060517.4"})");
  ASSERT_TRUE(page);
  ASSERT_EQ(page->matches.size(), 1u);
  EXPECT_EQ(page->matches[0].id, "1-ab");
  EXPECT_EQ(page->matches[0].finished_at, 1799060517);
  EXPECT_TRUE(page->matches[0].opponent.is_ai);
  EXPECT_EQ(page->matches[0].score.own, 2);
  EXPECT_TRUE(page->matches[0].turns_kept);
  EXPECT_EQ(page->next, "1799060517.4");

  const auto match = FromJson<GetMatchModel>(
      R"({"id":"1-ab","finished_at":5,"field_id":2,"forfeit":null,)"
      R"("home":{"id":"u","name":"n","is_ai":false,"score":2},)"
      R"("away":{"id":"brindle-ai","name":"Brindle AI","is_ai":true,"score":1},)"
      R"("physics":"97eb2bab63a4391f","start":{"puks":[],"ballX":"0","ballY":"0"},"turns":[)"
      R"({"turn":1,"side":"home","kind":"pass","puk_id":null,"x":null,"y":null,)"
      R"("verdict":{"puks":[],"ballX":"0","ballY":"0","foulGoal":true},)"
      R"("score":{"home":0,"away":0},"receipt":"0123456789abcdef"},)"
      R"({"turn":2,"side":"away","kind":"ai","puk_id":"a1","x":"1.5","y":"-2",)"
      R"("verdict":null,"score":{"home":0,"away":1},"receipt":"fedcba9876543210"}]})");
  ASSERT_TRUE(match);
  EXPECT_EQ(match->forfeit, "");
  EXPECT_TRUE(match->away.is_ai);
  EXPECT_EQ(match->home.score, 2);
  EXPECT_EQ(match->start.ballX, "0");
  ASSERT_EQ(match->turns.size(), 2u);
  EXPECT_EQ(match->turns[0].puk_id, "");
  EXPECT_TRUE(match->turns[0].verdict.foulGoal);
  EXPECT_EQ(match->turns[1].x, "1.5");
  EXPECT_EQ(match->turns[1].score.away, 1);
  EXPECT_EQ(match->turns[1].receipt, "fedcba9876543210");
  // A verdict the server could not read back is null: an empty record, whose texts do not parse.
  EXPECT_FALSE(match->turns[1].verdict.GetBallPosition());

  // A wrong type fails the whole answer.
  EXPECT_FALSE(FromJson<GetMatchesModel>(R"({"matches":[{"id":"1-ab","turns_kept":3}]})"));
  EXPECT_FALSE(FromJson<GetMatchModel>(R"({"id":"1-ab","turns":[{"turn":"1"}]})"));
}

TEST(RecordsTest, InvalidUtf8SetByCodeIsWrittenNotThrown) {
  ConfigModel config;
  config.socketUrl = "ws://\xff";
  EXPECT_EQ(ToJson(config).find("\xff"), std::string::npos);
}

TEST(RecordsTest, LocalUserIsTheExactStoredId) {
  PlayerFoundInfo player;
  player.id = "User-7";
  EXPECT_TRUE(player.IsLocalUser("User-7"));
  EXPECT_FALSE(player.IsLocalUser("user-7"));
  EXPECT_FALSE(player.IsLocalUser(""));
  player.id = "";
  EXPECT_FALSE(player.IsLocalUser(""));  // a profile without an id owns no player
}

TEST(RecordsTest, GameRequestLogsWithoutTheToken) {
  LogCapture log;
  const RequestGameModel request("secret-token-123", true);
  EXPECT_EQ(ToJson(request), R"({"token":"secret-token-123","request_ai":true})");
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(log.Lines()[0].level, LogLevel::Info);
  EXPECT_EQ(log.Lines()[0].text, "Requesting game with token: ");
}

}  // namespace
}  // namespace brindle
