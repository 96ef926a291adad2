/*
 * Makes the random credentials and names of users and turns them into the forms that are sent or
 * stored. Tokens, user ids and guest names all draw their randomness from one kernel-backed fill
 * routine, so a failure there throws instead of yielding a guessable value. Tokens and ids are hex
 * text, and hashing works on that text.
 */
#include "server/store/tokens.h"

#include <openssl/sha.h>
#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

namespace brindle::server {
namespace {

constexpr size_t kTokenBytes = 32;
constexpr size_t kUserIdBytes = 16;

// `bytes` must not exceed 64, the size of the stack buffer; the text is twice as long as `bytes`.
std::string RandomHex(size_t bytes) {
  std::array<uint8_t, 64> buffer{};
  SecureRandomBytes(std::span(buffer).first(bytes));
  return ToHex(std::span(buffer).first(bytes));
}

// `bound` must not be zero. For 900 the limit is 4294966500, a multiple of 900, so the 795 values
// just below UINT32_MAX and UINT32_MAX itself are drawn again instead of favouring small
// remainders.
uint32_t RandomBelow(uint32_t bound) {
  // Rejection sampling keeps every value equally likely.
  const uint32_t limit = UINT32_MAX - UINT32_MAX % bound;
  for (;;) {
    std::array<uint8_t, 4> bytes{};
    SecureRandomBytes(bytes);
    const uint32_t value = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
                           uint32_t(bytes[3]) << 24;
    if (value < limit) return value % bound;
  }
}

}  // namespace

void SecureRandomBytes(std::span<uint8_t> out) {
  size_t filled = 0;
  while (filled < out.size()) {
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // continues from `filled` until the span is full.
    const ssize_t got = getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("getrandom failed: no secure random source");
    }
    filled += size_t(got);
  }
}

std::string ToHex(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(bytes.size() * 2, '0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  return text;
}

std::string NewToken() {
  return RandomHex(kTokenBytes);
}

bool IsWellFormedToken(std::string_view token) {
  if (token.size() != kTokenBytes * 2) return false;
  for (char c : token)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Hashes the 64 characters, not the 32 bytes they spell. Hashing the decoded bytes instead would
// make every stored hash unmatchable.
TokenHash HashToken(std::string_view token) {
  TokenHash hash{};
  SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), hash.data());
  return hash;
}

std::string NewUserId() {
  return RandomHex(kUserIdBytes);
}

std::string NewGuestName() {
  static constexpr std::string_view kAdjectives[] = {
      "Brisk", "Bold", "Calm",  "Clever", "Daring", "Eager",  "Fleet", "Gentle",
      "Happy", "Keen", "Lucky", "Mellow", "Nimble", "Plucky", "Quick", "Sly"};
  static constexpr std::string_view kAnimals[] = {
      "Badger", "Crane", "Falcon", "Fox",   "Hare",  "Heron", "Lynx",  "Marten",
      "Otter",  "Owl",   "Puffin", "Raven", "Robin", "Stoat", "Swift", "Wren"};
  std::string name(kAdjectives[RandomBelow(std::size(kAdjectives))]);
  name += ' ';
  name += kAnimals[RandomBelow(std::size(kAnimals))];
  name += ' ';
  // Gives 100 to 999, always three digits. With 16 adjectives and 16 animals that makes 230400
  // names, so two users can share one.
  name += std::to_string(100 + RandomBelow(900));
  return name;
}

}  // namespace brindle::server
