#pragma once
// Where a match stands at the start of a turn, as text: what another node needs to take the
// match over when the node that ran it is gone. The positions are kept to the bit, so the
// match goes on exactly as the devices last saw it.

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "server/match/rules.h"
#include "server/store/store.h"
#include "wire/records.h"

namespace brindle::server {

struct MatchSnapshot {
  struct SeatState {
    User user;  // as the match began, for the experience at its end
    bool aiShoots = false;
    int disagreements = 0;
  };
  std::string id;
  int fieldId = 1;
  std::array<SeatState, 2> seats;  // home, away
  Board board;
  MatchProgress progress;
  Side shooter = Side::Home;  // whose turn opens
  std::optional<TurnResultsModel> lastVerdict;
};

std::string SnapshotText(const MatchSnapshot& snapshot);
// Nothing when the text is not a whole snapshot.
std::optional<MatchSnapshot> ParseSnapshot(std::string_view text);

// A user as JSON, and back (nothing without an id): how nodes tell each other of players.
nlohmann::json UserJson(const User& user);
std::optional<User> ReadUser(const nlohmann::json& object);
// The string at `key` of a JSON object; empty when there is none, or it is not a string.
std::string JsonText(const nlohmann::json& object, const char* key);

}  // namespace brindle::server
