#pragma once
// A stored match's turns changed in brindle-server's SQLite file, as another program would
// change them: the replays must report the changed turn, never show it as agreeing.

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "device/back_end.h"
#include "wire/number_text.h"
#include "wire/records.h"

namespace brindle::testing {

// Sets the stored verdict of turn `turn` of the match `matchId` to `verdictJson`; true when
// exactly that one row changed.
inline bool SetStoredVerdict(const std::filesystem::path& file, const std::string& matchId,
                             int turn, const std::string& verdictJson) {
  sqlite3* db = nullptr;
  bool done = sqlite3_open(file.c_str(), &db) == SQLITE_OK;
  sqlite3_stmt* statement = nullptr;
  done = done && sqlite3_busy_timeout(db, 5000) == SQLITE_OK &&
         sqlite3_prepare_v2(db,
                            "UPDATE match_turns SET verdict = ?1 WHERE turn = ?2 AND match_key = "
                            "(SELECT key FROM match_results WHERE match_id = ?3)",
                            -1, &statement, nullptr) == SQLITE_OK &&
         sqlite3_bind_text(statement, 1, verdictJson.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
         sqlite3_bind_int(statement, 2, turn) == SQLITE_OK &&
         sqlite3_bind_text(statement, 3, matchId.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
         sqlite3_step(statement) == SQLITE_DONE && sqlite3_changes(db) == 1;
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return done;
}

// The newest match of the token's history with its turns, once the store's writer has stored
// it; nothing when it does not show within five seconds.
inline std::optional<GetMatchModel> NewestStoredMatch(const std::string& apiHost,
                                                      const std::string& token) {
  for (int tries = 0; tries < 100; ++tries) {
    const std::optional<std::string> page =
        WebAnswer(apiHost, HttpMethod::Get, "getMatches", HttpForm{{"token", token}});
    const auto matches = page ? FromJson<GetMatchesModel>(*page) : std::nullopt;
    if (matches && !matches->matches.empty()) {
      const std::optional<std::string> match =
          WebAnswer(apiHost, HttpMethod::Get, "getMatch",
                    HttpForm{{"token", token}, {"id", matches->matches[0].id}});
      return match ? FromJson<GetMatchModel>(*match) : std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

// A turn's verdict with one puk moved by a quarter unit along x.
struct ChangedVerdict {
  const StoredTurnModel* turn = nullptr;  // in the match it was chosen from
  size_t puk = 0;                         // which of its verdict's puks moved
  GamePositionsModel verdict;             // as changed
};

// The first turn of `kind` ("shot" or "ai") without a goal, with a puk the referee left where
// the shot put it, that puk moved; nothing when the match has no such turn.
inline std::optional<ChangedVerdict> ChangeAVerdict(const GetMatchModel& match,
                                                    const std::string& kind) {
  for (const StoredTurnModel& turn : match.turns) {
    if (turn.kind != kind || turn.verdict.goalMade || turn.verdict.foulGoal) continue;
    for (size_t i = 0; i < turn.verdict.puks.size(); ++i) {
      if (turn.verdict.puks[i].was_in_goal) continue;
      ChangedVerdict changed{&turn, i, turn.verdict};
      std::string& x = changed.verdict.puks[i].x;
      x = FormatNumberText(ParseNumberText(x).value_or(0) + 0.25f);
      return changed;
    }
  }
  return std::nullopt;
}

}  // namespace brindle::testing
