#pragma once
// User tokens and ids. A token is 256 bits from the operating system's secure random source
// (read a kilobyte at a time by each thread, every byte used once), sent as 64 lowercase hex
// digits; the store keeps only its SHA-256 hash, so a copy of the
// database does not let anyone sign in. Nothing here logs, and no caller may log a token.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace brindle::server {

using TokenHash = std::array<uint8_t, 32>;

// A sign-in replaces the user's token; the replaced one still signs in until its successor is
// first used, for at most this long (seconds), so an answer lost on its way costs no account.
inline constexpr int64_t kTokenGraceSeconds = 24 * 60 * 60;
// A retired token is remembered this long after its retirement (seconds), so that a replay of
// it is told from a token this server never issued; after that it is simply unknown.
inline constexpr int64_t kRetiredTokenMemorySeconds = 30 * 24 * 60 * 60;

// Fills `out` from getrandom(2). Throws std::runtime_error when the kernel cannot give secure
// random bytes; there is no weaker fallback.
void SecureRandomBytes(std::span<uint8_t> out);

std::string NewToken();
// 64 lowercase hex digits: the only form NewToken gives. Anything else is refused before it
// reaches the store.
bool IsWellFormedToken(std::string_view token);
TokenHash HashToken(std::string_view token);

// A public user id: 128 random bits as 32 lowercase hex digits.
std::string NewUserId();
// A friendly guest name such as "Brisk Otter 417".
std::string NewGuestName();

std::string ToHex(std::span<const uint8_t> bytes);

}  // namespace brindle::server
