/*
 * Answers three read-only requests with JSON: a page of one player's matches, one match with its
 * turns, and a leaderboard. Each handler reads the request's fields, checks its own parameters,
 * and only then lets AskerOf use the token, so a malformed parameter is refused before the store
 * is touched. The records that come back are turned into ordered JSON values by small helpers, and
 * Text writes the finished value out as the body. A refusal at any step is returned at once as the
 * answer.
 */
#include "server/web/history_api.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "server/store/tokens.h"

namespace brindle::server {
namespace {

using Value = nlohmann::ordered_json;

constexpr size_t kLongestMatchId = 64;

// A page's place as the answer gives it and the next request sends it: "FINISHED.KEY".
std::string PlaceText(const MatchPlace& place) {
  // A match finished at 1700 with key 42 gives "1700.42", which ParsePlace takes apart again; the
  // two must change together.
  return std::to_string(place.finishedAt) + "." + std::to_string(place.key);
}

std::optional<MatchPlace> ParsePlace(std::string_view text) {
  // Only the first dot splits, so any later one stays in the key's text. Without a dot there is no
  // place at all.
  const size_t dot = text.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::optional<int64_t> finished = ParseWholeNumber(text.substr(0, dot));
  const std::optional<int64_t> key = ParseWholeNumber(text.substr(dot + 1));
  if (!finished || !key) return std::nullopt;
  return MatchPlace{*finished, *key};
}

// Match ids are made of letters, digits, '-' and '_'.
bool IsMatchId(std::string_view id) {
  // The empty test is needed because all_of is true of an empty range. An id of 64 characters
  // passes, one of 65 does not.
  return !id.empty() && id.size() <= kLongestMatchId &&
         std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                  c == '-' || c == '_';
         });
}

Value TextOrNull(const std::string& text) {
  return text.empty() ? Value() : Value(text);
}

// A stored record's JSON text as a value of the answer; null if it does not read.
Value Embedded(const std::string& text) {
  // With exceptions off, a failed parse gives a discarded value, which would not be written out as
  // valid JSON; hence the swap for null.
  Value value = Value::parse(text, nullptr, /*allow_exceptions=*/false);
  return value.is_discarded() ? Value() : value;
}

Value Player(const MatchSide& side, const std::string& name) {
  // An empty user id marks the AI's side. Its id and name then come from the constants, and the
  // name passed in is ignored.
  const bool ai = side.userId.empty();
  return {{"id", ai ? std::string(kAiUserId) : side.userId},
          {"name", ai ? std::string(kAiPlayerName) : name},
          {"is_ai", ai}};
}

const char* ForfeitName(Forfeit forfeit) {
  return forfeit == Forfeit::Home ? "home" : "away";
}

const char* KindName(TurnKind kind) {
  switch (kind) {
    case TurnKind::Vector:
      return "shot";
    case TurnKind::AiTarget:
      return "ai";
    case TurnKind::Passed:
      break;
  }
  return "pass";
}

// A match of `userId`'s history, from that player's side.
Value HistoryEntry(const MatchRecord& record, std::string_view userId) {
  const MatchResult& r = record.result;
  // A user on neither side would be taken for the away player, so the record must be one of that
  // user's matches.
  const bool home = r.home.userId == userId;
  const MatchSide& own = home ? r.home : r.away;
  const MatchSide& other = home ? r.away : r.home;
  const Forfeit ownForfeit = home ? Forfeit::Home : Forfeit::Away;
  // A forfeit decides before the score does: a player who leads 3 to 1 but forfeited has a loss.
  // Scores count only when nobody forfeited.
  const char* result = r.forfeit != Forfeit::None ? (r.forfeit == ownForfeit ? "loss" : "win")
                       : own.score > other.score  ? "win"
                       : own.score < other.score  ? "loss"
                                                  : "draw";
  return {{"id", TextOrNull(r.matchId)},
          {"finished_at", r.finishedAt},
          {"field_id", r.fieldId},
          {"side", home ? "home" : "away"},
          {"opponent", Player(other, home ? record.awayName : record.homeName)},
          {"score", {{"own", own.score}, {"opponent", other.score}}},
          {"result", result},
          {"forfeit", r.forfeit != Forfeit::None},
          {"turns_kept", record.turnsKept}};
}

Value TurnEntry(const StoredTurn& turn) {
  // A passed turn keeps the same keys as a shot, with null for the puk and the coordinates, so
  // entries have one shape.
  const bool passed = turn.kind == TurnKind::Passed;
  return {{"turn", turn.turn},
          {"side", turn.homeTurn ? "home" : "away"},
          {"kind", KindName(turn.kind)},
          {"puk_id", passed ? Value() : Value(turn.pukId)},
          {"x", passed ? Value() : Value(turn.x)},
          {"y", passed ? Value() : Value(turn.y)},
          {"verdict", Embedded(turn.verdict)},
          {"score", {{"home", turn.homeScore}, {"away", turn.awayScore}}},
          {"receipt", turn.receipt}};
}

Value RankEntry(const RankedUser& ranked) {
  const User& user = ranked.user;
  return {{"rank", ranked.rank},        {"id", user.id},       {"name", user.name},
          {"avatar_id", user.avatarId}, {"level", user.level}, {"experience", user.experience}};
}

std::string Text(const Value& answer) {
  // Compact output, without indentation. Bytes that are not UTF-8 are replaced, where the
  // library's default handler would throw.
  return answer.dump(-1, ' ', false, Value::error_handler_t::replace);
}

// The user of the request's token, or the refusal; `fields` must hold a form.
struct Asker {
  std::optional<User> user;
  std::optional<HttpResponse> refusal;
};
// Ends in one of three ways: a refusal, a user, or neither when no token came and none was
// refused. Callers test the refusal first; those passing `required` as true then read the user
// untested, relying on ReadToken to refuse a missing token.
Asker AskerOf(Store& store, const Form& form, bool required, std::string_view route,
              unsigned version) {
  const TokenField token = ReadToken(form, required, version);
  if (token.refusal) return {std::nullopt, token.refusal};
  if (!token.token) return {};
  // The store is handed the token's hash, not the token itself.
  TokenUse use = store.UseToken(HashToken(*token.token), Now());
  if (std::optional<HttpResponse> refused = RefusedUse(use, route, version))
    return {std::nullopt, std::move(refused)};
  return {std::move(use.user), std::nullopt};
}

}  // namespace

HttpResponse HistoryApi::Matches(const HttpRequest& request, std::string_view query) const {
  const unsigned version = request.version();
  const Fields fields = RequestFields(request, query);
  if (!fields.form) return *fields.refusal;
  int limit = kDefaultPage;
  // Without the field the default page size stays. Values outside the range, such as 0 or 51, are
  // refused, not clamped.
  if (const std::optional<std::string_view> text = fields.form->Get("limit")) {
    const std::optional<int> asked = ParseId(*text);
    if (!asked || *asked < 1 || *asked > kLongestPage)
      return Refuse(http::status::bad_request, "limit must be a number from 1 to 50", version);
    limit = *asked;
  }
  // Left empty, it asks for the first page.
  std::optional<MatchPlace> before;
  if (const std::optional<std::string_view> text = fields.form->Get("before")) {
    before = ParsePlace(*text);
    if (!before) return Refuse(http::status::bad_request, "malformed before", version);
  }
  const Asker asker = AskerOf(store_, *fields.form, true, "getMatches", version);
  if (asker.refusal) return *asker.refusal;

  const std::vector<MatchRecord> records = store_.MatchHistory(asker.user->id, before, limit);
  Value matches = Value::array();
  for (const MatchRecord& record : records) matches.push_back(HistoryEntry(record, asker.user->id));
  // With a limit of 20 and exactly 20 matches left, the page still carries "next", and the page
  // after it is empty and carries none. The limit is at least 1, so back() is not called on an
  // empty list.
  Value answer = {{"matches", std::move(matches)}};
  // A full page may have more behind it.
  if (int(records.size()) == limit) answer["next"] = PlaceText(records.back().place);
  return Json(Text(answer), version);
}

HttpResponse HistoryApi::Match(const HttpRequest& request, std::string_view query) const {
  const unsigned version = request.version();
  const Fields fields = RequestFields(request, query);
  if (!fields.form) return *fields.refusal;
  const std::optional<std::string_view> id = fields.form->Get("id");
  if (!id) return Refuse(http::status::bad_request, "missing id", version);
  if (!IsMatchId(*id)) return Refuse(http::status::bad_request, "malformed match id", version);
  const Asker asker = AskerOf(store_, *fields.form, true, "getMatch", version);
  if (asker.refusal) return *asker.refusal;

  const std::optional<MatchRecord> record = store_.FindMatch(*id);
  const std::string& me = asker.user->id;
  // Another player's match is answered as one that does not exist, so ids tell nothing.
  if (!record || (record->result.home.userId != me && record->result.away.userId != me))
    return Refuse(http::status::not_found, "unknown match", version);
  const MatchResult& r = record->result;
  Value home = Player(r.home, record->homeName);
  home["score"] = r.home.score;
  Value away = Player(r.away, record->awayName);
  away["score"] = r.away.score;
  Value turns = Value::array();
  // A match without kept turns still answers: "turns" is an empty array, and "physics" and "start"
  // are null.
  if (r.turns)
    for (const StoredTurn& turn : r.turns->turns) turns.push_back(TurnEntry(turn));
  const Value answer = {
      {"id", r.matchId},
      {"finished_at", r.finishedAt},
      {"field_id", r.fieldId},
      {"forfeit", r.forfeit == Forfeit::None ? Value() : Value(ForfeitName(r.forfeit))},
      {"home", std::move(home)},
      {"away", std::move(away)},
      {"physics", r.turns ? Value(r.turns->physics) : Value()},
      {"start", r.turns ? Embedded(r.turns->start) : Value()},
      {"turns", std::move(turns)}};
  return Json(Text(answer), version);
}

HttpResponse HistoryApi::Leaderboard(const HttpRequest& request, std::string_view query) const {
  const unsigned version = request.version();
  const Fields fields = RequestFields(request, query);
  if (!fields.form) return *fields.refusal;
  const Asker asker = AskerOf(store_, *fields.form, false, "getLeaderboard", version);
  if (asker.refusal) return *asker.refusal;

  Value players = Value::array();
  for (const RankedUser& ranked : store_.Leaders(kLeaders)) players.push_back(RankEntry(ranked));
  Value answer = {{"players", std::move(players)}};
  // The asker's rank is looked up separately, so it does not depend on being among the leaders
  // listed. "me" is left out when there is no token or the store gives no rank.
  if (asker.user)
    if (const std::optional<RankedUser> me = store_.RankOf(asker.user->id))
      answer["me"] = RankEntry(*me);
  return Json(Text(answer), version);
}

}  // namespace brindle::server
