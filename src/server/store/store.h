#pragma once
// What the back-end keeps: users and match results. The web API and the match server reach the
// store only through this interface, so another database (PostgreSQL, for several web nodes)
// is a new implementation, not a rewrite. Every operation is safe to call from any thread.
// A failure of the database itself (disk full, corrupt file) throws StoreError.

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "server/store/tokens.h"

namespace brindle::server {

class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct User {
  std::string id;    // random, public: players and puks carry it on the wire
  std::string name;  // generated guest name
  int experience = 0;
  int level = 1;
  int avatarId = 0;
  int64_t createdAt = 0;  // seconds since the Unix epoch
};

struct NewUser {
  std::string id;
  std::string name;
  TokenHash tokenHash;  // of the user's first token
  int avatarId = 0;
  int64_t createdAt = 0;
};

// One side of a finished match, with the progress the match server computed for it.
struct MatchSide {
  std::string userId;  // empty for the server's AI
  int score = 0;
  int newExperience = 0;  // ignored for the AI
  int newLevel = 1;       // ignored for the AI
};

struct MatchResult {
  MatchSide home;
  MatchSide away;
  int fieldId = 0;
  int64_t finishedAt = 0;  // seconds since the Unix epoch
};

class Store {
 public:
  virtual ~Store() = default;

  // Adds a user with level 1 and no experience.
  virtual User CreateUser(const NewUser& user) = 0;
  // The user whose current token has this hash.
  virtual std::optional<User> FindUserByToken(const TokenHash& token) = 0;
  virtual std::optional<User> FindUserById(std::string_view id) = 0;
  // Replaces the user's current token in one step, so of two requests with the same token
  // only one succeeds; the old token is unknown afterwards. Nothing when `current` is unknown.
  virtual std::optional<User> RotateToken(const TokenHash& current, const TokenHash& fresh) = 0;
  // False when the token is unknown.
  virtual bool SetAvatar(const TokenHash& token, int avatarId) = 0;
  // Stores the result and the new progress of both human players in one transaction.
  virtual void RecordMatchResult(const MatchResult& result) = 0;
  // The user's matches, newest first, at most `limit`.
  virtual std::vector<MatchResult> MatchResultsOf(std::string_view userId, int limit) = 0;
};

}  // namespace brindle::server
