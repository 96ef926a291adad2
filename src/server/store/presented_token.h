#pragma once
// A token a device presents, as a store found it, and what that makes of the call: the rules of
// the token grace, the same for every database.

#include <cstdint>
#include <utility>

#include "server/store/store.h"

namespace brindle::server {

struct PresentedToken {
  TokenStanding standing = TokenStanding::Unknown;
  int64_t userKey = 0;      // the user row's internal number
  bool currentUsed = true;  // the user's current token has been used since it was issued
  User user;

  // A retired token whose grace ends at `graceUntil` (0: ended), presented at `now`.
  static PresentedToken Retired(int64_t graceUntil, int64_t now, int64_t userKey, bool currentUsed,
                                User user) {
    return {graceUntil > now ? TokenStanding::Grace : TokenStanding::Retired, userKey, currentUsed,
            std::move(user)};
  }

  bool Accepted() const {
    return standing == TokenStanding::Current || standing == TokenStanding::Grace;
  }
  // The first use of a current token, which ends its predecessor's grace.
  bool FirstUse() const { return standing == TokenStanding::Current && !currentUsed; }
  // The grace of the token a sign-in with this one replaces. The presented current token goes
  // into grace; a sign-in with the token in grace means the current one never arrived, so that
  // one is retired at once and the grace keeps its first deadline.
  int64_t ReplacedGraceUntil(int64_t now) const {
    return standing == TokenStanding::Current ? now + kTokenGraceSeconds : 0;
  }

  TokenUse Answer() const {
    TokenUse use{standing, std::nullopt, ""};
    if (Accepted()) use.user = user;
    if (standing == TokenStanding::Retired) use.retiredUserId = user.id;
    return use;
  }
};

}  // namespace brindle::server
