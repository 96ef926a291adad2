/*
 * Turns a match's state into one JSON object and back. SnapshotText writes what ParseSnapshot
 * reads, so their key names must change together. ParseSnapshot fills a fresh snapshot and returns
 * it only when the required values are there and fit their types; a few others fall back to a
 * default. UserJson and ReadUser do the same for one player, and the seats are stored through
 * them.
 */
#include "server/match/snapshot.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace brindle::server {
namespace {

using nlohmann::json;

// The number at `key` when it is one that `Number` holds: whole for an integer type, finite for
// a floating one, and in range (a conversion out of range would be undefined).
template <class Number>
bool Read(const json& object, const char* key, Number& out) {
  // On a value that is not an object find gives end(), so the read fails without throwing.
  const auto it = object.find(key);
  if (it == object.end()) return false;
  using Limits = std::numeric_limits<Number>;
  if constexpr (std::is_integral_v<Number>) {
    // The parser keeps a whole number without a minus sign as unsigned. It is compared as
    // uint64_t, so 3000000000 for a 32-bit int is refused, and a number above int64_t's range is
    // not wrapped to a negative one first.
    if (it->is_number_unsigned()) {
      const uint64_t value = it->get<uint64_t>();
      if (value > uint64_t(Limits::max())) return false;
      out = Number(value);
      return true;
    }
    // A number written as 3.0 is a floating one to the parser, so an integer field refuses it.
    if (!it->is_number_integer()) return false;
    const int64_t value = it->get<int64_t>();
    if (value < int64_t(Limits::lowest()) || value > int64_t(Limits::max())) return false;
    out = Number(value);
    return true;
  } else {
    if (!it->is_number()) return false;
    const double value = it->get<double>();
    // The range is tested while the value is still a double: 1e39 is finite here but beyond a
    // float's largest, about 3.4e38.
    if (!std::isfinite(value) || value < double(Limits::lowest()) || value > double(Limits::max()))
      return false;
    // A double that was widened from a float narrows back to the same float, which keeps positions
    // exact.
    out = Number(value);
    return true;
  }
}

}  // namespace

std::string JsonText(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

json UserJson(const User& user) {
  return {{"id", user.id},
          {"name", user.name},
          {"experience", user.experience},
          {"level", user.level},
          {"avatarId", user.avatarId},
          {"createdAt", user.createdAt},
          {"disagreeingReports", user.disagreeingReports}};
}

std::optional<User> ReadUser(const json& object) {
  if (!object.is_object() || JsonText(object, "id").empty()) return std::nullopt;
  User user;
  user.id = JsonText(object, "id");
  user.name = JsonText(object, "name");
  // The results are ignored from here on: a failed Read leaves its target alone, so a missing or
  // unfit number keeps the default of User. Only the id is required.
  Read(object, "experience", user.experience);
  Read(object, "level", user.level);
  Read(object, "avatarId", user.avatarId);
  Read(object, "createdAt", user.createdAt);
  Read(object, "disagreeingReports", user.disagreeingReports);
  return user;
}

std::string SnapshotText(const MatchSnapshot& snapshot) {
  json seats = json::array();
  for (const MatchSnapshot::SeatState& seat : snapshot.seats)
    seats.push_back({{"user", UserJson(seat.user)},
                     {"aiShoots", seat.aiShoots},
                     {"disagreements", seat.disagreements}});
  json puks = json::array();
  // Floats widen to doubles exactly, and doubles are written with every digit they need.
  for (const PukState& puk : snapshot.board.puks)
    puks.push_back({{"id", puk.id},
                    {"owner", puk.owner},
                    {"home", puk.side == Side::Home},
                    {"x", puk.position.x},
                    {"y", puk.position.y},
                    {"rx", puk.rotation.x},
                    {"ry", puk.rotation.y},
                    {"rz", puk.rotation.z}});
  json text = {{"id", snapshot.id},
               {"fieldId", snapshot.fieldId},
               {"seats", seats},
               {"puks", puks},
               {"ballX", snapshot.board.ball.x},
               {"ballY", snapshot.board.ball.y},
               {"home", snapshot.progress.score.home},
               {"away", snapshot.progress.score.away},
               {"firstMove", snapshot.progress.firstMove},
               {"turns", snapshot.progress.turns},
               {"homeShoots", snapshot.shooter == Side::Home}};
  // The key is left out when there is no verdict. The reader expects a string here and passes it
  // to FromJson.
  if (snapshot.lastVerdict) text["lastVerdict"] = ToJson(*snapshot.lastVerdict);
  return text.dump();
}

// The try covers the whole body because value() throws when a key is there with another type,
// while Read and JsonText just report failure or give an empty string.
std::optional<MatchSnapshot> ParseSnapshot(std::string_view text) try {
  // With exceptions turned off, broken text gives a discarded value, which is not an object and so
  // ends at the next test.
  const json object = json::parse(text, nullptr, false);
  if (!object.is_object()) return std::nullopt;
  MatchSnapshot snapshot;
  snapshot.id = JsonText(object, "id");
  const auto seats = object.find("seats");
  const auto puks = object.find("puks");
  // The order matters: each end() test stands before the use of its iterator. Exactly two seats
  // are needed because the loop below indexes 0 and 1; an empty puks array passes.
  if (snapshot.id.empty() || seats == object.end() || !seats->is_array() || seats->size() != 2 ||
      puks == object.end() || !puks->is_array() || !Read(object, "fieldId", snapshot.fieldId) ||
      !Read(object, "ballX", snapshot.board.ball.x) ||
      !Read(object, "ballY", snapshot.board.ball.y) ||
      !Read(object, "home", snapshot.progress.score.home) ||
      !Read(object, "away", snapshot.progress.score.away) ||
      !Read(object, "turns", snapshot.progress.turns))
    return std::nullopt;
  for (size_t i = 0; i < 2; ++i) {
    const json& seat = (*seats)[i];
    // A missing user becomes null, which ReadUser refuses.
    std::optional<User> user =
        seat.is_object() ? ReadUser(seat.value("user", json())) : std::nullopt;
    if (!user) return std::nullopt;
    snapshot.seats[i].user = std::move(*user);
    snapshot.seats[i].aiShoots = seat.value("aiShoots", false);
    Read(seat, "disagreements", snapshot.seats[i].disagreements);
  }
  for (const json& puk : *puks) {
    PukState state;
    // An entry that is not an object gets an empty id and is refused by the next test, before
    // value() is called on it.
    state.id = puk.is_object() ? JsonText(puk, "id") : "";
    if (state.id.empty() || !Read(puk, "x", state.position.x) ||
        !Read(puk, "y", state.position.y) || !Read(puk, "rx", state.rotation.x) ||
        !Read(puk, "ry", state.rotation.y) || !Read(puk, "rz", state.rotation.z))
      return std::nullopt;
    state.owner = JsonText(puk, "owner");
    state.side = puk.value("home", true) ? Side::Home : Side::Away;
    snapshot.board.puks.push_back(std::move(state));
  }
  snapshot.progress.firstMove = object.value("firstMove", false);
  snapshot.shooter = object.value("homeShoots", true) ? Side::Home : Side::Away;
  // A missing, empty or non-string verdict leaves the field unset, but text that FromJson cannot
  // read rejects the whole snapshot.
  if (const std::string verdict = JsonText(object, "lastVerdict"); !verdict.empty()) {
    snapshot.lastVerdict = FromJson<TurnResultsModel>(verdict);
    if (!snapshot.lastVerdict) return std::nullopt;
  }
  return snapshot;
} catch (const json::exception&) {
  return std::nullopt;  // a value of the wrong type
}

}  // namespace brindle::server
