#pragma once
// The web API's histories and leaderboard, all GET, reads only. Fields come in the query (or a
// form body, as setavatar takes them); a token is a use of it, as for setavatar.
//   getMatches      token; limit (1 to 50, default 20); before (the "next" of the page before):
//                   the player's matches, newest first
//   getMatch        token; id: one of the player's matches with its kept turns. A match the
//                   player did not play is answered as one that does not exist.
//   getLeaderboard  token optional: the first 50 players by level, then experience, then age;
//                   with a token also the player's own rank ("me")

#include <string_view>

#include "server/arrived_body.h"
#include "server/store/store.h"
#include "server/web/answers.h"

namespace brindle::server {

class HistoryApi {
 public:
  static constexpr int kLongestPage = 50;
  static constexpr int kDefaultPage = 20;
  static constexpr int kLeaders = 50;

  explicit HistoryApi(Store& store) : store_(store) {}

  HttpResponse Matches(const HttpRequest& request, std::string_view query) const;
  HttpResponse Match(const HttpRequest& request, std::string_view query) const;
  HttpResponse Leaderboard(const HttpRequest& request, std::string_view query) const;

 private:
  Store& store_;
};

}  // namespace brindle::server
