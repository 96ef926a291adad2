#pragma once
// Where a message between two nodes spends its time, for the cluster benchmark: the sender
// stamps each message with the time it was published (the machine's monotonic clock, which
// every process on it shares), and the receiver times the hops to its own handling of it. Each
// hop keeps a histogram of what it took; Report() logs their p50/p99 and starts them anew.
//
//   wait      the publish's wait on the sender for its write to Redis to start
//   redis     publish to the receiver's read of it: the sender's socket, Redis, the receiver's
//             socket and the turns of the receiver's loop before its read handler ran
//   queue     the read to the message's handler: the messages read before it, handled first
//   handle    the handler itself: parsing, the match's turn, the packets it sends
//   lag       how late a timer due every millisecond fires: the busyness of the node's thread

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brindle::server {

class HopTrace {
 public:
  enum Hop { kWait, kRedis, kQueue, kHandle, kLag, kHops };
  using Clock = std::chrono::steady_clock;

  void Add(Hop hop, Clock::duration took);
  // "wait p50/p99 us ..." for every hop since the last report, and the writes' commands.
  std::string Report();
  void AddWrite(size_t commands) {
    writes_ += 1;
    written_ += commands;
  }

  // The message with its publish time in front; Unstamp takes it off again (nothing when the
  // message carries none).
  static std::string Stamp(std::string message, Clock::time_point now);
  static std::optional<Clock::time_point> Unstamp(std::string& message);

 private:
  // Buckets of a quarter octave of microseconds, up to about a second.
  static constexpr size_t kBuckets = 84;
  struct Histogram {
    std::array<uint64_t, kBuckets> counts{};
    uint64_t total = 0;
  };
  static double Percentile(const Histogram& histogram, double fraction);
  std::array<Histogram, kHops> hops_;
  uint64_t writes_ = 0, written_ = 0;
};

}  // namespace brindle::server
