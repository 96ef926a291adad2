#pragma once
// What the back-end keeps: users, match results and the matches' turns. The web API and the
// match server reach the store only through this interface, so another database (PostgreSQL,
// for several web nodes) is a new implementation, not a rewrite. Every operation is safe to call
// from any thread. A failure of the database itself throws StoreError (StoreUnavailable when it may
// pass).

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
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

// The database cannot take the call for now: another connection holds it (a backup, an
// operator's shell), its disk is full, an I/O failed, the connection to its server is lost.
// The call changed nothing, and the same call may succeed later.
class StoreUnavailable : public StoreError {
 public:
  using StoreError::StoreError;
};

struct User {
  std::string id;    // random, public: players and puks carry it on the wire
  std::string name;  // generated guest name
  int experience = 0;
  int level = 1;
  int avatarId = 0;
  int64_t createdAt = 0;  // seconds since the Unix epoch
  // Reports of shots by the user's devices that the server's own simulation overruled.
  int disagreeingReports = 0;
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
  int newExperience = 0;       // ignored for the AI
  int newLevel = 1;            // ignored for the AI
  int disagreeingReports = 0;  // this match's reports of the user's devices that were overruled
};

// The server's AI as the devices and the histories name it; a stored side without a user.
inline constexpr const char* kAiUserId = "brindle-ai";
inline constexpr std::string_view kAiPlayerName = "Brindle AI";

// Who left a match before its end, and so lost it.
enum class Forfeit { None, Home, Away };

// What a turn was: a person's shot (its vector), an AI shot (its target), or no shot at all.
enum class TurnKind { Vector, AiTarget, Passed };

// One turn of a match as the server decided it.
struct StoredTurn {
  int turn = 0;          // the match's turn number, from 1
  bool homeTurn = true;  // whose turn it was
  TurnKind kind = TurnKind::Passed;
  std::string pukId;  // empty when the turn passed
  // Number texts as they were relayed: the shot vector, or the point the AI aimed at.
  std::string x, y;
  std::string verdict;  // the positions record the devices were sent, as its JSON text
  int homeScore = 0;    // after the turn
  int awayScore = 0;
  std::string receipt;  // the turn's receipt (net/shot_receipt.h)
};

// The turns of a match that are kept, in order.
struct MatchTurns {
  // The bodies before the first of them, as a positions record's JSON text: the kick-off, or
  // where the match stood when this node took it over.
  std::string start;
  std::string physics;  // the physics version they were played with (net/shot_receipt.h)
  std::vector<StoredTurn> turns;
  // The start and the verdicts are in the stores' compact form already (compact_turns.h), as
  // the match server hands them over, not JSON texts. What a store reads back is JSON.
  bool compact = false;
};

struct MatchResult {
  MatchSide home;
  MatchSide away;
  int fieldId = 0;
  int64_t finishedAt = 0;  // seconds since the Unix epoch
  // The match's id, unique among all matches of all nodes: a result is stored once, however
  // often it is written (a node that took a match over may write it again). Empty: not kept.
  std::string matchId;
  Forfeit forfeit = Forfeit::None;
  std::optional<MatchTurns> turns = std::nullopt;  // its history; nothing: none is kept
};

// Where a match stands in the histories, newest first: by its end, then by when it was stored.
struct MatchPlace {
  int64_t finishedAt = 0;
  int64_t key = 0;  // the store's own number of the result, in the order they were stored
};

// A match as a history shows it.
struct MatchRecord {
  MatchResult result;  // its turns only from FindMatch, and only while they are kept
  MatchPlace place;
  std::string homeName;  // the players' names now; empty for the AI
  std::string awayName;
  bool turnsKept = false;
};

// A user's place among all, by level, then experience, then age (the older first).
struct RankedUser {
  int64_t rank = 0;  // 1 for the first
  User user;
};

// Where a token that a device presents stands. A sign-in gives the user a new current token and
// keeps the one it replaced in grace: that one still signs in until the new one is first used,
// or for kTokenGraceSeconds, whichever comes first. After that it is retired and refused.
enum class TokenStanding {
  Unknown,  // never issued here, or retired so long ago that it is forgotten
  Current,  // the user's newest token
  Grace,    // the token before it, whose successor has not been used yet
  Retired,  // replaced, and its successor used or its grace over: a replay
};

struct TokenUse {
  TokenStanding standing = TokenStanding::Unknown;
  std::optional<User> user;   // the user it signs in: set for Current and Grace only
  std::string retiredUserId;  // for Retired: whose token it was (ids are public, for the log)
};

// A device signs in with a token it holds, or with none.
struct SignInRequest {
  std::optional<TokenHash> presented;  // none: the device has no token yet
  TokenHash fresh{};                   // of the token the answer gives the device
  // Made when `presented` signs in no one (none, unknown or retired); its tokenHash is `fresh`.
  NewUser guest;
};

struct SignedIn {
  TokenUse presented;  // where the presented token stood; Unknown when there was none
  User user;           // the token's user, or the new guest
  bool newGuest = false;
};

// A sign-in's end: the user, or the failure that stored nothing for it.
struct SignInOutcome {
  std::optional<SignedIn> signedIn;
  std::exception_ptr failure;  // set when signedIn is not
};

class Store {
 public:
  virtual ~Store() = default;

  // Adds a user with level 1 and no experience.
  virtual User CreateUser(const NewUser& user) = 0;
  // The user whose current token has this hash. Only a read: not a use of the token.
  virtual std::optional<User> FindUserByToken(const TokenHash& token) = 0;
  virtual std::optional<User> FindUserById(std::string_view id) = 0;
  // A device uses a token (to play): its user when it is current or in grace. The first use of
  // a current token ends the grace of the one before it. `now`: seconds since the Unix epoch.
  virtual TokenUse UseToken(const TokenHash& token, int64_t now) = 0;
  // Signs in with a current or in-grace token: `fresh` becomes the user's current token and
  // `presented` (if current) goes into grace, in one step. A sign-in with the token in grace
  // retires the unused current one, so of several sign-ins with one token each gets the user
  // and only the newest answer's token stays valid.
  virtual TokenUse RotateToken(const TokenHash& presented, const TokenHash& fresh, int64_t now) = 0;
  // One sign-in in one step: a current or in-grace `presented` is rotated to `fresh` as
  // RotateToken does; otherwise the guest is created. Durable when it returns.
  virtual SignedIn SignIn(const SignInRequest& request, int64_t now);
  // Each of `requests` as SignIn in this order would, all in one commit where the database
  // allows it. An outcome is durable once this returns; when the commit fails, every outcome
  // is that failure and nothing of them is stored.
  virtual std::vector<SignInOutcome> SignInAll(std::span<const SignInRequest> requests,
                                               int64_t now);
  // SignIn without waiting for it: `done` is called once, from any thread, once the outcome is
  // durable or has failed. By default at once, on the caller's thread.
  virtual void SignInLater(SignInRequest request, int64_t now,
                           std::function<void(SignInOutcome)> done);
  // True when the database takes one writer at a time (SQLite): sign-ins are then best grouped
  // into one commit on one connection rather than run side by side.
  virtual bool OneWriterAtATime() const { return false; }
  // Sets the avatar of a current or in-grace token's user; a use of the token as UseToken.
  virtual TokenUse SetAvatar(const TokenHash& token, int avatarId, int64_t now) = 0;
  // Stores the result and the new progress of both human players in one transaction, and adds
  // each one's disagreeing reports to their count. A result of a match stored already changes
  // nothing.
  virtual void RecordMatchResult(const MatchResult& result) = 0;
  // The user's matches, newest first, at most `limit`.
  virtual std::vector<MatchResult> MatchResultsOf(std::string_view userId, int limit) = 0;
  // The user's matches without their turns, newest first, from just after `after` (none: from
  // the newest) on; at most `limit`.
  virtual std::vector<MatchRecord> MatchHistory(std::string_view userId,
                                                std::optional<MatchPlace> after, int limit) = 0;
  // The match of this id, with its turns while they are kept.
  virtual std::optional<MatchRecord> FindMatch(std::string_view matchId) = 0;
  // The first `limit` users in rank order.
  virtual std::vector<RankedUser> Leaders(int limit) = 0;
  // The user's rank.
  virtual std::optional<RankedUser> RankOf(std::string_view userId) = 0;
  // Forgets the turns of matches that ended before `endedBefore`, and of the matches of each of
  // `players` past that player's newest `perPlayer` that still have theirs; of at most `limit`
  // matches in all, the oldest first. How many matches lost their turns.
  virtual int ForgetTurns(int64_t endedBefore, std::span<const std::string> players, int perPlayer,
                          int limit) = 0;
  // From `deadline` on, a call that waits for a lock another connection holds gives up
  // (throws StoreUnavailable) instead of waiting out its own time-out, so that a process that
  // stops keeps to its grace. Takes effect for calls already waiting, too.
  virtual void GiveUpWaitingAt(std::chrono::steady_clock::time_point deadline) = 0;
};

// The rule of a sign-in, over a store's own steps: `rotate` the presented token (RotateToken),
// and `create` the guest when it signs in no one.
SignedIn SignInBy(const SignInRequest& request, const std::function<TokenUse()>& rotate,
                  const std::function<User()>& create);

}  // namespace brindle::server
