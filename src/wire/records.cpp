#include "wire/records.h"

#include <array>
#include <charconv>
#include <cmath>
#include <concepts>
#include <limits>
#include <nlohmann/json.hpp>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/json/float_chars.h"
#include "platform/json/json_scanner.h"
#include "platform/json/json_writer.h"
#include "platform/log.h"
#include "platform/math.h"
#include "wire/number_text.h"
#include "wire/records_json.h"

namespace brindle {

// --- Conversion operations ---

RequestGameModel::RequestGameModel(std::string userToken, bool requestAi)
    : token(std::move(userToken)), request_ai(requestAi) {
  LogInfo("Requesting game with token: ");
}

PukModel::PukModel(const PukSnapshot& puk)
    : is_in_goal(puk.isInGoal),
      was_in_goal(puk.wasInGoal),
      id(puk.pukId),
      player_id(puk.ownerUserId),
      x(FormatNumberText(puk.position.x)),
      y(FormatNumberText(puk.position.y)),
      start_x(FormatNumberText(puk.startPosition.x)),
      start_y(FormatNumberText(puk.startPosition.y)) {
  const glm::vec3 euler = EulerFromQuat(puk.rotation);
  xRot = FormatNumberText(euler.x);
  yRot = FormatNumberText(euler.y);
  zRot = FormatNumberText(euler.z);
}

namespace {

std::optional<glm::vec3> PlanePoint(std::string_view first, std::string_view second) {
  const std::optional<float> a = ParseNumberText(first);
  const std::optional<float> b = ParseNumberText(second);
  if (!a || !b) return std::nullopt;
  return glm::vec3(*a, *b, 0.0f);
}

}  // namespace

std::optional<glm::vec3> PukModel::GetPukPosition() const {
  return PlanePoint(x, y);
}

std::optional<glm::quat> PukModel::GetPukRotation() const {
  const std::optional<float> a = ParseNumberText(xRot);
  const std::optional<float> b = ParseNumberText(yRot);
  const std::optional<float> c = ParseNumberText(zRot);
  if (!a || !b || !c) return std::nullopt;
  return QuatFromEuler({*a, *b, *c});
}

std::optional<glm::vec3> GameInfoBall::GetBallPosition() const {
  return PlanePoint(x, y);
}

std::optional<glm::vec3> GamePositionsModel::GetBallPosition() const {
  return PlanePoint(ballX, ballY);
}

PlayerActionModel::PlayerActionModel(std::string shootingPukId, glm::vec2 shot)
    : pukId(std::move(shootingPukId)), X(FormatNumberText(shot.x)), Y(FormatNumberText(shot.y)) {}

std::optional<glm::vec2> PlayerActionModel::GetShotVector() const {
  const std::optional<glm::vec3> point = PlanePoint(X, Y);
  if (!point) return std::nullopt;
  return glm::vec2(point->x, point->y);
}

// --- Field lists: the one place that names each record's keys, in written order ---

namespace {

// One field of a record: its key and the member that holds it. An extension field is one the
// servers of old neither write nor read: it is written only when set, so that the records they
// exchange stay byte for byte as they were.
template <class Record, class T>
struct Field {
  constexpr Field(const char* key, T Record::*field, bool extension = false)
      : name(key), member(field), omittedUnset(extension) {}
  const char* name;
  T Record::*member;
  bool omittedUnset;
};

// Extensions are flags and texts: unset is false or empty.
template <class Record, class T>
constexpr Field<Record, T> Extension(const char* key, T Record::*field) {
  return Field<Record, T>(key, field, true);
}
bool IsSet(bool value) {
  return value;
}
bool IsSet(const std::string& value) {
  return !value.empty();
}

// Fields<Record>::List(): a tuple of the record's Field entries, in field order.
template <class Record>
struct Fields;

template <class T>
concept Described = requires {
  Fields<T>::List();
};

// Calls f(key, field) for each field of `record` in field order; `record` may be const.
template <class R, class F>
void EachField(R& record, F&& f) {
  static constexpr auto list = Fields<std::remove_const_t<R>>::List();
  std::apply([&](const auto&... field) { (f(field.name, record.*field.member), ...); }, list);
}

// Calls f(index, key, field) for each field of `record` that is written, in field order: all but
// the extension fields left at their initial value. `index` counts every field.
template <class R, class F>
void EachWrittenField(const R& record, F&& f) {
  static constexpr auto list = Fields<R>::List();
  [&]<std::size_t... i>(std::index_sequence<i...>) {
    auto visit = [&](std::size_t index, const auto& field) {
      const auto& value = record.*field.member;
      bool written = true;
      if constexpr (requires { IsSet(value); }) written = !field.omittedUnset || IsSet(value);
      if (written) f(index, field.name, value);
    };
    (visit(i, std::get<i>(list)), ...);
  }
  (std::make_index_sequence<std::tuple_size_v<decltype(list)>>{});
}

// The keys of a record, in field order.
template <Described Record>
constexpr auto FieldNames() {
  return std::apply(
      [](const auto&... field) {
        return std::array<std::string_view, sizeof...(field)>{field.name...};
      },
      Fields<Record>::List());
}

// Opens the definition of Fields<Type>::List(), whose body returns the tuple; R names Type.
#define BRINDLE_FIELDS(Type)      \
  template <>                     \
  struct Fields<Type> {           \
    using R = Type;               \
    static constexpr auto List(); \
  };                              \
  constexpr auto Fields<Type>::List()

// One field a line, which clang-format would pack.
// clang-format off
BRINDLE_FIELDS(UserModel) {
  return std::tuple{
      Field("UserToken", &R::UserToken),
      Field("SelectedAvatar", &R::SelectedAvatar),
      Field("UserId", &R::UserId),
  };
}
BRINDLE_FIELDS(ConfigModel) {
  return std::tuple{
      Field("socketPort", &R::socketPort),
      Field("socketUrl", &R::socketUrl),
      Field("avatarUrl", &R::avatarUrl),
      Field("defaultAvatar", &R::defaultAvatar),
      Field("fieldUrl", &R::fieldUrl),
  };
}
BRINDLE_FIELDS(TeamModel) {
  return std::tuple{
      Field("exp", &R::exp),
      Field("lvl", &R::lvl),
  };
}
BRINDLE_FIELDS(AuthenticationModel) {
  return std::tuple{
      Field("name", &R::name),
      Field("token", &R::token),
      Field("id", &R::id),
      Field("team", &R::team),
  };
}
BRINDLE_FIELDS(AvatarListing) {
  return std::tuple{
      Field("name", &R::name),
      Field("id", &R::id),
  };
}
BRINDLE_FIELDS(GetAvatarsModel) {
  return std::tuple{
      Field("avatars", &R::avatars),
  };
}
BRINDLE_FIELDS(RequestGameModel) {
  return std::tuple{
      Field("token", &R::token),
      Field("request_ai", &R::request_ai),
  };
}
BRINDLE_FIELDS(TeamInfo) {
  return std::tuple{
      Field("id", &R::id),
      Field("user_id", &R::user_id),
      Field("country", &R::country),
      Field("avatar_id", &R::avatar_id),
      Field("formation_template", &R::formation_template),
  };
}
BRINDLE_FIELDS(PlayerFoundInfo) {
  return std::tuple{
      Field("lvl", &R::lvl),
      Field("id", &R::id),
      Field("name", &R::name),
      Field("original_id", &R::original_id),
      Field("avatar_id", &R::avatar_id),
      Field("team", &R::team),
      Extension("is_ai", &R::is_ai),
  };
}
BRINDLE_FIELDS(InitialGameInfo) {
  return std::tuple{
      Field("field_id", &R::field_id),
      Field("venue_id", &R::venue_id),
  };
}
BRINDLE_FIELDS(MatchFoundModel) {
  return std::tuple{
      Field("playerA", &R::playerA),
      Field("playerB", &R::playerB),
      Field("game_info", &R::game_info),
      Field("TestMatch", &R::TestMatch),
  };
}
BRINDLE_FIELDS(PukModel) {
  return std::tuple{
      Field("is_in_goal", &R::is_in_goal),
      Field("was_in_goal", &R::was_in_goal),
      Field("id", &R::id),
      Field("player_id", &R::player_id),
      Field("x", &R::x),
      Field("y", &R::y),
      Field("xRot", &R::xRot),
      Field("yRot", &R::yRot),
      Field("zRot", &R::zRot),
      Field("start_x", &R::start_x),
      Field("start_y", &R::start_y),
      Field("TestPuk", &R::TestPuk),
  };
}
BRINDLE_FIELDS(GameInfoBall) {
  return std::tuple{
      Field("x", &R::x),
      Field("y", &R::y),
  };
}
BRINDLE_FIELDS(GamePositionsModel) {
  return std::tuple{
      Field("puks", &R::puks),
      Field("ballX", &R::ballX),
      Field("ballY", &R::ballY),
      Field("goalMade", &R::goalMade),
      Field("goalBy", &R::goalBy),
      Field("foulGoal", &R::foulGoal),
  };
}
BRINDLE_FIELDS(GameInfoModel) {
  return std::tuple{
      Field("current_turn", &R::current_turn),
      Field("positions", &R::positions),
      Field("puks", &R::puks),
      Field("home_score", &R::home_score),
      Field("away_score", &R::away_score),
      Field("game_state", &R::game_state),
      Field("home_is_winner", &R::home_is_winner),
      Field("away_is_winner", &R::away_is_winner),
      Field("is_draw", &R::is_draw),
      Field("ball", &R::ball),
  };
}
BRINDLE_FIELDS(LevelInfoModel) {
  return std::tuple{
      Field("venue_id", &R::venue_id),
      Field("venue_name", &R::venue_name),
  };
}
BRINDLE_FIELDS(PlayerModel) {
  return std::tuple{
      Field("id", &R::id),
      Field("name", &R::name),
      Field("lvl", &R::lvl),
      Field("exp", &R::exp),
      Extension("is_ai", &R::is_ai),
  };
}
BRINDLE_FIELDS(OnGamePreparedModel) {
  return std::tuple{
      Field("game_info", &R::game_info),
      Field("level_info", &R::level_info),
      Field("is_playing_home", &R::is_playing_home),
      Field("home_team", &R::home_team),
      Field("away_team", &R::away_team),
  };
}
BRINDLE_FIELDS(TurnStartModel) {
  return std::tuple{
      Field("turn_timout", &R::turn_timout),
  };
}
BRINDLE_FIELDS(AimDataModel) {
  return std::tuple{
      Field("pukId", &R::pukId),
      Field("angle", &R::angle),
      Field("power", &R::power),
  };
}
BRINDLE_FIELDS(PlayerActionModel) {
  return std::tuple{
      Field("ai", &R::ai),
      Field("pukId", &R::pukId),
      Field("X", &R::X),
      Field("Y", &R::Y),
  };
}
BRINDLE_FIELDS(SimulationResultModel) {
  return std::tuple{
      Field("puks", &R::puks),
      Field("ballX", &R::ballX),
      Field("ballY", &R::ballY),
      Field("ballX_start", &R::ballX_start),
      Field("ballY_start", &R::ballY_start),
      Field("isAwayGoal", &R::isAwayGoal),
      Field("isHomeGoal", &R::isHomeGoal),
      Field("isOwnGoal", &R::isOwnGoal),
  };
}
BRINDLE_FIELDS(TurnResultsModel) {
  return std::tuple{
      Field("ts", &R::ts),
      Field("result", &R::result),
      Field("game_info", &R::game_info),
      Extension("receipt", &R::receipt),
  };
}
BRINDLE_FIELDS(GameEndInfo) {
  return std::tuple{
      Field("home_score", &R::home_score),
      Field("away_score", &R::away_score),
      Field("home_old_exp", &R::home_old_exp),
      Field("home_new_exp", &R::home_new_exp),
      Field("home_old_lvl", &R::home_old_lvl),
      Field("home_new_lvl", &R::home_new_lvl),
      Field("away_old_exp", &R::away_old_exp),
      Field("away_new_exp", &R::away_new_exp),
      Field("away_old_lvl", &R::away_old_lvl),
      Field("away_new_lvl", &R::away_new_lvl),
      Field("game_state", &R::game_state),
      Field("home_is_winner", &R::home_is_winner),
      Field("away_is_winner", &R::away_is_winner),
      Field("is_draw", &R::is_draw),
  };
}
BRINDLE_FIELDS(OnGameEnded) {
  return std::tuple{
      Field("game_info", &R::game_info),
  };
}

BRINDLE_FIELDS(MatchOpponentModel) {
  return std::tuple{
      Field("id", &R::id),
      Field("name", &R::name),
      Field("is_ai", &R::is_ai),
  };
}
BRINDLE_FIELDS(OwnScoreModel) {
  return std::tuple{
      Field("own", &R::own),
      Field("opponent", &R::opponent),
  };
}
BRINDLE_FIELDS(MatchListingModel) {
  return std::tuple{
      Field("id", &R::id),
      Field("finished_at", &R::finished_at),
      Field("field_id", &R::field_id),
      Field("side", &R::side),
      Field("opponent", &R::opponent),
      Field("score", &R::score),
      Field("result", &R::result),
      Field("forfeit", &R::forfeit),
      Field("turns_kept", &R::turns_kept),
  };
}
BRINDLE_FIELDS(GetMatchesModel) {
  return std::tuple{
      Field("matches", &R::matches),
      Field("next", &R::next),
  };
}
BRINDLE_FIELDS(MatchPlayerModel) {
  return std::tuple{
      Field("id", &R::id),
      Field("name", &R::name),
      Field("is_ai", &R::is_ai),
      Field("score", &R::score),
  };
}
BRINDLE_FIELDS(TurnScoreModel) {
  return std::tuple{
      Field("home", &R::home),
      Field("away", &R::away),
  };
}
BRINDLE_FIELDS(StoredTurnModel) {
  return std::tuple{
      Field("turn", &R::turn),
      Field("side", &R::side),
      Field("kind", &R::kind),
      Field("puk_id", &R::puk_id),
      Field("x", &R::x),
      Field("y", &R::y),
      Field("verdict", &R::verdict),
      Field("score", &R::score),
      Field("receipt", &R::receipt),
  };
}
BRINDLE_FIELDS(GetMatchModel) {
  return std::tuple{
      Field("id", &R::id),
      Field("finished_at", &R::finished_at),
      Field("field_id", &R::field_id),
      Field("forfeit", &R::forfeit),
      Field("home", &R::home),
      Field("away", &R::away),
      Field("physics", &R::physics),
      Field("start", &R::start),
      Field("turns", &R::turns),
  };
}
BRINDLE_FIELDS(RankedPlayerModel) {
  return std::tuple{
      Field("rank", &R::rank),
      Field("id", &R::id),
      Field("name", &R::name),
      Field("avatar_id", &R::avatar_id),
      Field("level", &R::level),
      Field("experience", &R::experience),
  };
}
BRINDLE_FIELDS(GetLeaderboardModel) {
  return std::tuple{
      Field("players", &R::players),
      Field("me", &R::me),
  };
}
// clang-format on

#undef BRINDLE_FIELDS

}  // namespace

// --- Writing ---

namespace {

// A float field as the shortest decimal that reads back as the same float (0.1f is written
// 0.1, not 0.100000001490116).
double ShortestDecimal(float value) {
  char buffer[32];
  const auto written = ShortestFloatToChars(buffer, buffer + sizeof buffer, value);
  double shortest = value;
  FloatFromChars(buffer, written.ptr, shortest);
  // The shortest decimal of the largest float (3.4028235e38) lies beyond it, where reading
  // rejects it as out of float range; that one is written exactly so that it reads back.
  if (std::abs(shortest) > std::numeric_limits<float>::max()) return value;
  return shortest;
}

nlohmann::ordered_json WriteValue(const std::string& value) {
  return value;
}
nlohmann::ordered_json WriteValue(int value) {
  return value;
}
nlohmann::ordered_json WriteValue(bool value) {
  return value;
}
// JSON has no NaN or infinity; such an aim value is written as 0.
double FloatAsWritten(float value) {
  return std::isfinite(value) ? ShortestDecimal(value) : 0.0;
}

nlohmann::ordered_json WriteValue(float value) {
  return FloatAsWritten(value);
}
template <Described Record>
nlohmann::ordered_json WriteValue(const Record& record);
template <class T>
nlohmann::ordered_json WriteValue(const std::vector<T>& list) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const T& item : list) array.push_back(WriteValue(item));
  return array;
}

template <Described Record>
nlohmann::ordered_json WriteValue(const Record& record) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  auto& members = object.get_ref<nlohmann::ordered_json::object_t&>();
  // The keys of a record are distinct, so they are appended without the duplicate search of
  // ordered_map::emplace.
  auto write = [&members](std::size_t, const char* key, const auto& value) {
    members.Container::emplace_back(key, WriteValue(value));
  };
  EachWrittenField(record, write);
  return object;
}

}  // namespace

template <class Record>
nlohmann::ordered_json ToJsonValue(const Record& record) {
  return WriteValue(record);
}

namespace {

// Writes a record straight to text, the same bytes as ToJsonValue(record) dumped compactly
// with invalid UTF-8 replaced, without building the document. Nested, it writes that text as it
// reads inside a JSON string (escaped once more), as a record travels as an event's argument.
template <bool kNested>
class TextWriter {
 public:
  explicit TextWriter(JsonAppender& out) : out_(out) {}

  void Write(const std::string& value) {
    if constexpr (kNested) {
      out_.NestedString(value);
    } else {
      out_.String(value);
    }
  }
  void Write(int value) { out_.Number(value); }
  void Write(bool value) { out_.Put(value ? "true" : "false"); }
  void Write(float value) { out_.Number(FloatAsWritten(value)); }
  template <class T>
  void Write(const std::vector<T>& list) {
    out_.Put('[');
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i != 0) out_.Put(',');
      Write(list[i]);
    }
    out_.Put(']');
  }
  template <Described Record>
  void Write(const Record& record) {
    const std::vector<std::string>& keys = QuotedKeys<Record>();
    out_.Put('{');
    bool first = true;
    auto write = [&](std::size_t index, const char*, const auto& value) {
      if (!first) out_.Put(',');
      first = false;
      out_.Put(keys[index]);
      Write(value);
    };
    EachWrittenField(record, write);
    out_.Put('}');
  }

 private:
  // Each key of the record quoted and followed by its colon, made once. Keys are plain
  // identifiers: quoted, they need no escapes.
  template <Described Record>
  static const std::vector<std::string>& QuotedKeys() {
    static const std::vector<std::string> keys = [] {
      constexpr std::string_view quote = kNested ? "\\\"" : "\"";
      std::vector<std::string> list;
      for (std::string_view name : FieldNames<Record>())
        list.push_back(std::string(quote) + std::string(name) + std::string(quote) + ':');
      return list;
    }();
    return keys;
  }

  JsonAppender& out_;
};

}  // namespace

template <class Record>
std::string ToJson(const Record& record) {
  // Invalid UTF-8 in a text field (which no parsed record holds, but code may set) is replaced
  // rather than thrown.
  std::string text;
  text.reserve(256);
  {
    JsonAppender out(text);  // cuts `text` to what was written when it goes
    TextWriter<false>(out).Write(record);
  }
  return text;
}

template <class Record>
void AppendJsonAsString(std::string& out, const Record& record) {
  JsonAppender appender(out);
  appender.Put('"');
  TextWriter<true>(appender).Write(record);
  appender.Put('"');
}

// --- Reading ---

namespace {

// The number rules of both readers below: an int field takes an integer within int's range, a
// float field any number within float's range.
std::optional<int> IntField(std::uint64_t number) {
  if (number > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return std::nullopt;
  return static_cast<int>(number);
}
std::optional<int> IntField(std::int64_t number) {
  if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
    return std::nullopt;
  return static_cast<int>(number);
}
std::optional<float> FloatField(double number) {
  if (!(std::abs(number) <= std::numeric_limits<float>::max())) return std::nullopt;
  return static_cast<float>(number);
}

class Reader {
 public:
  explicit Reader(std::string* error) : error_(error) {}

  bool Read(const nlohmann::json& value, std::string& field, const char* key) {
    if (!value.is_string()) return Fail(key, "a string");
    field = value.get_ref<const std::string&>();
    return true;
  }
  bool Read(const nlohmann::json& value, int& field, const char* key) {
    if (!value.is_number_integer()) return Fail(key, "an integer");
    const auto number = value.is_number_unsigned() ? IntField(value.get<std::uint64_t>())
                                                   : IntField(value.get<std::int64_t>());
    if (!number) return Fail(key, "an int");
    field = *number;
    return true;
  }
  bool Read(const nlohmann::json& value, bool& field, const char* key) {
    if (!value.is_boolean()) return Fail(key, "true or false");
    field = value.get<bool>();
    return true;
  }
  bool Read(const nlohmann::json& value, float& field, const char* key) {
    if (!value.is_number()) return Fail(key, "a number");
    const auto number = FloatField(value.get<double>());
    if (!number) return Fail(key, "a float");
    field = *number;
    return true;
  }
  template <class T>
  bool Read(const nlohmann::json& value, std::vector<T>& field, const char* key) {
    if (!value.is_array()) return Fail(key, "an array");
    field.clear();
    field.reserve(value.size());
    for (const nlohmann::json& item : value) {
      if (!Read(item, field.emplace_back(), key)) return false;
    }
    return true;
  }
  template <Described Record>
  bool Read(const nlohmann::json& value, Record& record, const char* key) {
    if (!value.is_object()) return Fail(key, "an object");
    bool ok = true;
    auto read = [&](const char* name, auto& field) {
      if (!ok) return;
      const auto found = value.find(name);
      if (found == value.end() || found->is_null()) return;  // keeps the initial value
      ok = Read(*found, field, name);
    };
    EachField(record, read);
    return ok;
  }

 private:
  bool Fail(const char* key, const char* expected) {
    if (error_) *error_ = std::string("key \"") + key + "\" is not " + expected;
    return false;
  }

  std::string* error_;
};

}  // namespace

template <class Record>
std::optional<Record> FromJsonValue(const nlohmann::json& value, std::string* error) {
  Record record;
  if (!Reader(error).Read(value, record, "(record)")) return std::nullopt;
  return record;
}

template <class Record>
std::optional<Record> FromJsonDocument(std::string_view text, std::string* error) {
  const nlohmann::json document = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) {
    if (error) *error = "not JSON";
    return std::nullopt;
  }
  return FromJsonValue<Record>(document, error);
}

namespace {

// Reads a record straight from its text in one pass, with the rules of Reader, while checking
// that the whole text is JSON. It gives up (Fallback) on every text it cannot read exactly as
// the document path does; the caller then reads that text through the document:
// - a value of the wrong type, so the failure and its message are those of Reader, which
//   checks the keys in field order, and a later duplicate of the key cannot change the result;
// - a declared key that comes twice in one object (the document keeps the last value);
// - a text that is not an object, a number beyond the range of double or below it, and unknown
//   values nested deeper than JsonScanner::kMaxSkipDepth.
class TextReader {
 public:
  explicit TextReader(std::string_view text) : scanner_(text) {}

  template <class Record>
  ScanResult ReadDocument(Record& record) {
    if (!scanner_.SkipByteOrderMark()) return ScanResult::NotJson;
    scanner_.SkipWhitespace();
    const ScanResult result = Read(record);
    if (result != ScanResult::Ok) return result;
    scanner_.SkipWhitespace();
    return scanner_.AtEnd() ? ScanResult::Ok : ScanResult::NotJson;
  }

 private:
  ScanResult Read(std::string& field) {
    if (scanner_.Peek() != '"') return ScanResult::Fallback;
    return scanner_.ReadString(field);
  }
  ScanResult Read(int& field) {
    ScannedNumber number;
    const ScanResult result = ReadNumber(number);
    if (result != ScanResult::Ok) return result;
    std::optional<int> value;
    if (number.kind == ScannedNumber::Kind::Unsigned) value = IntField(number.unsignedValue);
    if (number.kind == ScannedNumber::Kind::Signed) value = IntField(number.signedValue);
    if (!value) return ScanResult::Fallback;  // a float, or out of range: the document's error
    field = *value;
    return ScanResult::Ok;
  }
  ScanResult Read(bool& field) {
    const char next = scanner_.Peek();
    if (next != 't' && next != 'f') return ScanResult::Fallback;
    return scanner_.ReadBool(field);
  }
  ScanResult Read(float& field) {
    ScannedNumber number;
    const ScanResult result = ReadNumber(number);
    if (result != ScanResult::Ok) return result;
    const auto value = FloatField(number.AsDouble());
    if (!value) return ScanResult::Fallback;
    field = *value;
    return ScanResult::Ok;
  }
  template <class T>
  ScanResult Read(std::vector<T>& field) {
    if (!scanner_.Consume('[')) return ScanResult::Fallback;
    field.clear();
    scanner_.SkipWhitespace();
    if (scanner_.Consume(']')) return ScanResult::Ok;
    for (;;) {
      scanner_.SkipWhitespace();
      const ScanResult result = Read(field.emplace_back());
      if (result != ScanResult::Ok) return result;
      scanner_.SkipWhitespace();
      if (scanner_.Consume(']')) return ScanResult::Ok;
      if (!scanner_.Consume(',')) return ScanResult::NotJson;
    }
  }
  template <Described Record>
  ScanResult Read(Record& record) {
    static constexpr auto names = FieldNames<Record>();
    static constexpr auto readers = FieldReaders<Record>();
    if (names.size() > kMaxFields || !scanner_.Consume('{')) return ScanResult::Fallback;
    auto& follows = Follows<Record>();
    std::uint64_t seen = 0;  // one bit per declared field, in field order
    int previous = -1;       // the field read last
    scanner_.SkipWhitespace();
    if (scanner_.Consume('}')) return ScanResult::Ok;
    for (;;) {
      scanner_.SkipWhitespace();
      if (scanner_.Peek() != '"') return ScanResult::NotJson;
      std::string_view key;
      ScanResult result = scanner_.ReadKey(key);
      if (result != ScanResult::Ok) return result;
      scanner_.SkipWhitespace();
      if (!scanner_.Consume(':')) return ScanResult::NotJson;
      scanner_.SkipWhitespace();

      const int target = FieldIndex(names, key, follows[std::size_t(previous + 1)]);
      if (target < 0) {
        result = scanner_.SkipValue();
      } else {
        follows[std::size_t(previous + 1)] = static_cast<std::int8_t>(target);
        previous = target;
        const std::uint64_t bit = std::uint64_t{1} << target;
        if (seen & bit) {
          result = ScanResult::Fallback;
        } else if (scanner_.Peek() == 'n') {
          result = scanner_.ReadNull();  // keeps the initial value
        } else {
          result = readers[std::size_t(target)](*this, record);
        }
        seen |= bit;
      }
      if (result != ScanResult::Ok) return result;

      scanner_.SkipWhitespace();
      if (scanner_.Consume('}')) return ScanResult::Ok;
      if (!scanner_.Consume(',')) return ScanResult::NotJson;
    }
  }

  // The reader of each field of a record, in field order, made at compile time from its field
  // list; with FieldNames, a key leads straight to its field.
  template <Described Record, std::size_t kIndex>
  static ScanResult ReadField(TextReader& reader, Record& record) {
    static constexpr auto member = std::get<kIndex>(Fields<Record>::List()).member;
    return reader.Read(record.*member);
  }
  template <Described Record, std::size_t... kIndex>
  static constexpr auto FieldReaders(std::index_sequence<kIndex...>) {
    using ReadFunction = ScanResult (*)(TextReader&, Record&);
    return std::array<ReadFunction, sizeof...(kIndex)>{&ReadField<Record, kIndex>...};
  }
  template <Described Record>
  static constexpr auto FieldReaders() {
    return FieldReaders<Record>(
        std::make_index_sequence<std::tuple_size_v<decltype(Fields<Record>::List())>>{});
  }

  // What the bit set of the fields seen and Follows hold; a larger record is read through the
  // document.
  static constexpr std::size_t kMaxFields = 64;
  using Order = std::array<std::int8_t, kMaxFields + 1>;

  // Senders write a record's keys in an order of their own (nlohmann, for one, sorts them),
  // the same for every record of a kind. Per field, the field whose key followed it last time
  // is tried first ([0]: the first key); the field order until then.
  template <Described Record>
  static Order& Follows() {
    static thread_local Order follows = [] {
      Order order{};
      for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::int8_t>(i);
      return order;
    }();
    return follows;
  }

  // The index of the field `key` names, or -1; `expected` is tried first.
  static int FieldIndex(std::span<const std::string_view> names, std::string_view key,
                        int expected) {
    const int count = static_cast<int>(names.size());
    if (expected < count && names[std::size_t(expected)] == key) return expected;
    for (int i = 0; i < count; ++i)
      if (names[std::size_t(i)] == key) return i;
    return -1;
  }

  ScanResult ReadNumber(ScannedNumber& number) {
    const char next = scanner_.Peek();
    if (next != '-' && (next < '0' || next > '9')) return ScanResult::Fallback;
    return scanner_.ReadNumber(number);
  }

  JsonScanner scanner_;
};

}  // namespace

template <class Record>
std::optional<Record> FromJson(std::string_view text, std::string* error) {
  Record record;
  switch (TextReader(text).ReadDocument(record)) {
    case ScanResult::Ok:
      return record;
    case ScanResult::NotJson:
      if (error) *error = "not JSON";
      return std::nullopt;
    case ScanResult::Fallback:
      break;
  }
  return FromJsonDocument<Record>(text, error);
}

#define BRINDLE_RECORD(Type)                                                             \
  template nlohmann::ordered_json ToJsonValue<Type>(const Type&);                        \
  template std::string ToJson<Type>(const Type&);                                        \
  template void AppendJsonAsString<Type>(std::string&, const Type&);                     \
  template std::optional<Type> FromJsonValue<Type>(const nlohmann::json&, std::string*); \
  template std::optional<Type> FromJson<Type>(std::string_view, std::string*);           \
  template std::optional<Type> FromJsonDocument<Type>(std::string_view, std::string*);

BRINDLE_RECORD(UserModel)
BRINDLE_RECORD(ConfigModel)
BRINDLE_RECORD(TeamModel)
BRINDLE_RECORD(AuthenticationModel)
BRINDLE_RECORD(AvatarListing)
BRINDLE_RECORD(GetAvatarsModel)
BRINDLE_RECORD(RequestGameModel)
BRINDLE_RECORD(TeamInfo)
BRINDLE_RECORD(PlayerFoundInfo)
BRINDLE_RECORD(InitialGameInfo)
BRINDLE_RECORD(MatchFoundModel)
BRINDLE_RECORD(PukModel)
BRINDLE_RECORD(GameInfoBall)
BRINDLE_RECORD(GamePositionsModel)
BRINDLE_RECORD(GameInfoModel)
BRINDLE_RECORD(LevelInfoModel)
BRINDLE_RECORD(PlayerModel)
BRINDLE_RECORD(OnGamePreparedModel)
BRINDLE_RECORD(TurnStartModel)
BRINDLE_RECORD(AimDataModel)
BRINDLE_RECORD(PlayerActionModel)
BRINDLE_RECORD(SimulationResultModel)
BRINDLE_RECORD(TurnResultsModel)
BRINDLE_RECORD(GameEndInfo)
BRINDLE_RECORD(OnGameEnded)
BRINDLE_RECORD(MatchOpponentModel)
BRINDLE_RECORD(OwnScoreModel)
BRINDLE_RECORD(MatchListingModel)
BRINDLE_RECORD(GetMatchesModel)
BRINDLE_RECORD(MatchPlayerModel)
BRINDLE_RECORD(TurnScoreModel)
BRINDLE_RECORD(StoredTurnModel)
BRINDLE_RECORD(GetMatchModel)
BRINDLE_RECORD(RankedPlayerModel)
BRINDLE_RECORD(GetLeaderboardModel)

#undef BRINDLE_RECORD

}  // namespace brindle
