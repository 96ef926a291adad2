#include "server/store/tokens.h"

#include <openssl/sha.h>
#include <pthread.h>
#include <sys/random.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace brindle::server {
namespace {

constexpr size_t kTokenBytes = 32;
constexpr size_t kUserIdBytes = 16;

// Forks so far: a child must not hand out the bytes its parent's pools hold as well.
std::atomic<unsigned> forks{0};

// Bytes read from the kernel's secure source a kilobyte at a time, for one thread: a sign-in
// takes about 60 (token, id, name), and one read serves many where a read each cost a system
// call each. Every byte is handed out once and wiped from the pool as it goes.
class RandomPool {
 public:
  RandomPool() {
    static const bool watching = pthread_atfork(nullptr, nullptr, [] { ++forks; }) == 0;
    if (!watching) throw std::runtime_error("random pool: cannot watch for forks");
  }
  ~RandomPool() { std::memset(bytes_.data(), 0, bytes_.size()); }

  void Take(std::span<uint8_t> out) {
    if (out.size() > bytes_.size()) return SecureRandomBytes(out);
    if (generation_ != forks.load()) {
      generation_ = forks.load();
      used_ = bytes_.size();
    }
    if (bytes_.size() - used_ < out.size()) {
      SecureRandomBytes(bytes_);
      used_ = 0;
    }
    const std::span<uint8_t> taken = std::span(bytes_).subspan(used_, out.size());
    std::copy(taken.begin(), taken.end(), out.begin());
    std::fill(taken.begin(), taken.end(), uint8_t{0});
    used_ += out.size();
  }

 private:
  std::array<uint8_t, 1024> bytes_{};
  size_t used_ = bytes_.size();  // empty until first used
  unsigned generation_ = 0;
};

void PooledRandomBytes(std::span<uint8_t> out) {
  thread_local RandomPool pool;
  pool.Take(out);
}

std::string RandomHex(size_t bytes) {
  std::array<uint8_t, 64> buffer{};
  PooledRandomBytes(std::span(buffer).first(bytes));
  return ToHex(std::span(buffer).first(bytes));
}

uint32_t RandomBelow(uint32_t bound) {
  // Rejection sampling keeps every value equally likely.
  const uint32_t limit = UINT32_MAX - UINT32_MAX % bound;
  for (;;) {
    std::array<uint8_t, 4> bytes{};
    PooledRandomBytes(bytes);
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
