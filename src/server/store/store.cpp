/*
 * Supplies the default sign-in path of a store on top of the virtual RotateToken and CreateUser.
 * SignInBy holds the decision between the two, while SignInAll and SignInLater both go through the
 * virtual SignIn, so overriding that changes them too, and they turn its exceptions into outcomes.
 */
#include "server/store/store.h"

namespace brindle::server {

SignedIn SignInBy(const SignInRequest& request, const std::function<TokenUse()>& rotate,
                  const std::function<User()>& create) {
  SignedIn signedIn;
  // With no token presented the standing stays Unknown and the user unset, which leads to the
  // guest branch.
  if (request.presented) signedIn.presented = rotate();
  if (signedIn.presented.user) {
    signedIn.user = *signedIn.presented.user;
  } else {
    signedIn.user = create();
    signedIn.newGuest = true;
  }
  return signedIn;
}

SignedIn Store::SignIn(const SignInRequest& request, int64_t now) {
  return SignInBy(
      request, [&] { return RotateToken(*request.presented, request.fresh, now); },
      [&] { return CreateUser(request.guest); });
}

std::vector<SignInOutcome> Store::SignInAll(std::span<const SignInRequest> requests, int64_t now) {
  // Each is a commit of its own here: one that fails leaves the others as they are.
  std::vector<SignInOutcome> outcomes;
  outcomes.reserve(requests.size());
  for (const SignInRequest& request : requests) {
    try {
      outcomes.push_back({SignIn(request, now), nullptr});
    } catch (...) {
      outcomes.push_back({std::nullopt, std::current_exception()});
    }
  }
  return outcomes;
}

void Store::SignInLater(SignInRequest request, int64_t now,
                        std::function<void(SignInOutcome)> done) {
  SignInOutcome outcome;
  try {
    outcome.signedIn = SignIn(request, now);
  } catch (...) {
    outcome.failure = std::current_exception();
  }
  // Outside the try, so that an exception from `done` is not taken for a failed sign-in.
  done(std::move(outcome));
}

}  // namespace brindle::server
