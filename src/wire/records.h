#pragma once
// The wire records: every piece of data that crosses the wire to the web API and the match
// server, and the stored user profile. Plain records with public fields; each field's name is
// its JSON key. The client and the reference back-end read and write them with this code.
//
// Writing (ToJson) gives one compact JSON object with every key, in the order of the fields
// below, also the unset ones (empty text, 0, false); only the extension keys, which the servers
// of old do not know (is_ai, receipt), are left out while unset. Reading (FromJson) ignores keys a
// record does not declare, keeps the initial value for declared keys that are missing or null, and
// fails as a whole when the text is not JSON or a declared key holds the wrong type. A nested
// record that is missing reads as an empty record, whose number texts then do not parse.
//
// Positions, rotations and shot vectors are number texts (net/number_text.h), kept here as the
// text that travelled; the conversion operations parse them and give nothing when a text does
// not parse, so the operation that asked can stop instead of using a made-up value.

#include <cstddef>
#include <glm/gtc/quaternion.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brindle {

// --- The stored user profile (preference key "user") ---

struct UserModel {
  UserModel() = default;
  // The user id stays empty, which means "none", until the first authentication.
  UserModel(std::string userToken, int selectedAvatar)
      : UserToken(std::move(userToken)), SelectedAvatar(selectedAvatar) {}

  std::string UserToken;   // from the last authentication; empty when none is known
  int SelectedAvatar = 0;  // an AvatarListing id; 0 when the user never chose one
  std::string UserId;      // empty until the first authentication
};

// --- Web API records ---

struct ConfigModel {
  int socketPort = 0;
  std::string socketUrl;  // scheme and host of the match server, no port, path or slash
  std::string avatarUrl;  // base address of the avatar images, no trailing slash
  int defaultAvatar = 0;  // the avatar of a player who never picked one
  std::string fieldUrl;   // base address of the pitch images, no trailing slash
};

struct TeamModel {
  int exp = 0;  // experience points; not used by the game
  int lvl = 0;  // the user's level
};

struct AuthenticationModel {
  std::string name;   // not used by the game
  std::string token;  // the user token to store and send later; never logged
  std::string id;     // the user's id
  TeamModel team;
};

struct AvatarListing {
  std::string name;  // the image name, the last element of its address
  int id = 0;
};

struct GetAvatarsModel {
  std::vector<AvatarListing> avatars;
};

// --- Match setup records ---

struct RequestGameModel {
  RequestGameModel() = default;
  // Writes "Requesting game with token: " to the log in every build, without the token.
  RequestGameModel(std::string userToken, bool requestAi);

  std::string token;
  bool request_ai = false;
};

struct TeamInfo {  // none of it is used by the game
  int id = 0;
  int user_id = 0;
  std::string country;
  int avatar_id = 0;
  int formation_template = 0;
};

struct PlayerFoundInfo {
  int lvl = 0;
  std::string id;
  std::string name;     // shown as the opponent's name
  int original_id = 0;  // not used by the game
  int avatar_id = 0;
  TeamInfo team;
  bool is_ai = false;  // extension: this player is the server's AI

  // True when `id` is the local user's stored id, compared exactly (case matters). A profile
  // with no user id yet (empty) owns no player.
  bool IsLocalUser(std::string_view localUserId) const {
    return !localUserId.empty() && id == localUserId;
  }
};

struct InitialGameInfo {
  int field_id = 0;  // the pitch image id
  int venue_id = 0;  // not used by the game
};

struct MatchFoundModel {
  PlayerFoundInfo playerA;
  PlayerFoundInfo playerB;
  InitialGameInfo game_info;
  bool TestMatch = false;  // set only by the offline test match
};

// One puk as the game sees it when it reports it; the match fills it from a live puk.
struct PukSnapshot {
  std::string pukId;
  std::string ownerUserId;
  glm::vec3 position{0};       // world units; the first two coordinates are the pitch plane
  glm::vec3 startPosition{0};  // where the puk stood when the last shot was taken
  glm::quat rotation{1, 0, 0, 0};
  bool isInGoal = false;
  bool wasInGoal = false;
};

struct PukModel {
  PukModel() = default;
  // Every number as number text; rotations as Euler degrees in [0, 360); TestPuk false.
  explicit PukModel(const PukSnapshot& puk);

  bool is_in_goal = false;
  bool was_in_goal = false;  // read only from the server's turn results; always sent false
  std::string id;
  std::string player_id;
  std::string x;  // number texts from here to start_y
  std::string y;
  std::string xRot;  // degrees about the first axis
  std::string yRot;  // degrees about the second axis
  std::string zRot;  // degrees about the axis normal to the pitch
  std::string start_x;
  std::string start_y;
  bool TestPuk = false;  // only puks of the offline test match

  std::optional<glm::vec3> GetPukPosition() const;  // (x, y, 0)
  std::optional<glm::quat> GetPukRotation() const;  // from xRot, yRot, zRot (platform/math.h)
};

struct GameInfoBall {
  std::string x;  // number text
  std::string y;  // number text

  std::optional<glm::vec3> GetBallPosition() const;  // (x, y, 0)
};

struct GamePositionsModel {
  std::vector<PukModel> puks;
  std::string ballX;  // number text
  std::string ballY;  // number text
  bool goalMade = false;
  std::string goalBy;  // not used by the game
  bool foulGoal = false;

  std::optional<glm::vec3> GetBallPosition() const;  // (ballX, ballY, 0)
};

struct GameInfoModel {
  std::string current_turn;  // not read by the game
  GamePositionsModel positions;
  std::vector<PukModel> puks;
  std::string home_score;  // shown exactly as written, no number parsing
  std::string away_score;
  std::string game_state;  // not used by the game
  bool home_is_winner = false;
  bool away_is_winner = false;
  bool is_draw = false;
  GameInfoBall ball;
};

struct LevelInfoModel {  // not used by the game
  std::string venue_id;
  std::string venue_name;
};

struct PlayerModel {  // only the name and is_ai are used by the game
  std::string id;
  std::string name;
  std::string lvl;
  std::string exp;
  bool is_ai = false;  // extension: this side is played by the server's AI
};

struct OnGamePreparedModel {
  GameInfoModel game_info;
  LevelInfoModel level_info;
  bool is_playing_home = false;
  PlayerModel home_team;
  PlayerModel away_team;
};

// --- Turn records ---

struct TurnStartModel {
  int turn_timout = 0;  // seconds allowed for the turn (the key is spelled so)
};

struct AimDataModel {
  AimDataModel() = default;
  AimDataModel(std::string aimingPukId, float aimAngle, float aimPower)
      : pukId(std::move(aimingPukId)), angle(aimAngle), power(aimPower) {}

  std::string pukId;
  float angle = 0.0f;  // degrees about the pitch normal, 0 to 360
  float power = 0.0f;  // the puk's power units
};

struct PlayerActionModel {
  PlayerActionModel() = default;
  // A shot the player aimed: the vector's components as number text, ai false.
  PlayerActionModel(std::string shootingPukId, glm::vec2 shot);

  bool ai = false;  // set by the server's AI only; passed on unchanged
  std::string pukId;
  std::string X;  // number text: shot vector, or the AI's target point when ai is true
  std::string Y;  // number text

  std::optional<glm::vec2> GetShotVector() const;  // (X, Y)
};

struct SimulationResultModel {
  std::vector<PukModel> puks;  // every puk of the match, in the match's puk order
  std::string ballX;           // number texts from here to ballY_start
  std::string ballY;
  std::string ballX_start;
  std::string ballY_start;
  bool isAwayGoal = false;
  bool isHomeGoal = false;
  bool isOwnGoal = false;
};

struct TurnResultsModel {
  int ts = 0;  // not used by the game
  GamePositionsModel result;
  GameInfoModel game_info;  // only the scores are used
  std::string receipt;      // extension: the turn's receipt (net/shot_receipt.h)
};

// --- End of match ---

struct GameEndInfo {
  int home_score = 0;
  int away_score = 0;
  int home_old_exp = 0;
  int home_new_exp = 0;
  int home_old_lvl = 0;
  int home_new_lvl = 0;
  int away_old_exp = 0;
  int away_new_exp = 0;
  int away_old_lvl = 0;
  int away_new_lvl = 0;
  std::string game_state;  // not used by the game
  bool home_is_winner = false;
  bool away_is_winner = false;
  bool is_draw = false;
};

struct OnGameEnded {
  GameEndInfo game_info;
};

// --- Match histories (the web API's getMatches and getMatch) ---

// The most matches one page of getMatches lists, and the most turns a match keeps (the server's
// longest turn limit); an answer over either is not one the web API gives.
inline constexpr size_t kMaxListedMatches = 50;
inline constexpr size_t kMaxStoredTurns = 1000;

struct MatchOpponentModel {
  std::string id;
  std::string name;
  bool is_ai = false;
};

struct OwnScoreModel {
  int own = 0;
  int opponent = 0;
};

struct MatchListingModel {  // one match of the player's history, from the player's side
  std::string id;
  int finished_at = 0;  // seconds since the Unix epoch
  int field_id = 0;
  std::string side;  // "home" or "away"
  MatchOpponentModel opponent;
  OwnScoreModel score;
  std::string result;  // "win", "loss" or "draw"
  bool forfeit = false;
  bool turns_kept = false;  // whether its turns are still kept
};

struct GetMatchesModel {
  std::vector<MatchListingModel> matches;  // newest first
  std::string next;  // sent back as "before" for the page after this one; empty after the last
};

struct MatchPlayerModel {
  std::string id;
  std::string name;
  bool is_ai = false;
  int score = 0;
};

struct TurnScoreModel {
  int home = 0;
  int away = 0;
};

struct StoredTurnModel {
  int turn = 0;                // from 1
  std::string side;            // whose turn: "home" or "away"
  std::string kind;            // "shot" (x, y: the shot vector), "ai" (the AI's target) or "pass"
  std::string puk_id;          // empty for a turn that passed
  std::string x;               // number text
  std::string y;               // number text
  GamePositionsModel verdict;  // the positions record the devices were sent
  TurnScoreModel score;        // after the turn
  std::string receipt;         // the turn's receipt (wire/shot_receipt.h)
};

struct GetMatchModel {
  std::string id;
  int finished_at = 0;
  int field_id = 0;
  std::string forfeit;  // "home" or "away": who left; empty when no one did
  MatchPlayerModel home;
  MatchPlayerModel away;
  std::string physics;       // the physics version of the turns' receipts; empty with no turns
  GamePositionsModel start;  // the bodies before the first kept turn
  std::vector<StoredTurnModel> turns;
};

// --- The leaderboard (the web API's getLeaderboard) ---

// The most players the leaderboard lists; an answer with more is not one the web API gives.
inline constexpr size_t kMaxLeaders = 50;

struct RankedPlayerModel {
  int rank = 0;  // from 1
  std::string id;
  std::string name;
  int avatar_id = 0;
  int level = 0;
  int experience = 0;
};

struct GetLeaderboardModel {
  std::vector<RankedPlayerModel> players;  // the top ones, best first
  // The asking player, with their rank; rank 0 when the request carried no token for anyone.
  RankedPlayerModel me;
};

// --- JSON text ---

// Compact JSON text with every key in field order. Defined for every record above.
template <class Record>
std::string ToJson(const Record& record);
// The same text written as a JSON string, as AppendJsonString(out, ToJson(record)) writes it, in
// one pass: the form in which a record travels as an event's argument.
template <class Record>
void AppendJsonAsString(std::string& out, const Record& record);

// The record read from `text`, or nothing when the text is not a JSON object of this record
// (then `error`, when given, says why, without quoting the text). Defined for every record above.
template <class Record>
std::optional<Record> FromJson(std::string_view text, std::string* error = nullptr);

}  // namespace brindle
