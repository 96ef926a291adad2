/*
 * Sorts measured durations into one histogram per hop and puts publish times on messages. Add
 * counts a duration in a logarithmic bucket; Report reads percentiles back from the buckets and
 * zeroes them, so a report covers only the time since the one before. Stamp and Unstamp touch none
 * of these counts.
 */
#include "server/cluster/hop_trace.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace brindle::server {
namespace {

constexpr char kStampMark = '~';  // no JSON message begins with it
// Indexed by Hop, so the order must match the enum's.
constexpr const char* kHopNames[] = {"wait", "redis", "queue", "handle", "lag"};

}  // namespace

void HopTrace::Add(Hop hop, Clock::duration took) {
  const double us = std::chrono::duration<double, std::micro>(took).count();
  // Bucket 0 holds what took under 1 us, then each doubling gets four buckets: 100 us gives 1 + 4
  // * 6.64 = 27.6, so bucket 27, whose upper edge is 2^(27/4), about 108 us.
  const double index = us < 1 ? 0 : 1 + 4 * std::log2(us);
  Histogram& histogram = hops_[hop];
  histogram.counts[std::min<size_t>(static_cast<size_t>(index), kBuckets - 1)] += 1;
  histogram.total += 1;
}

double HopTrace::Percentile(const Histogram& histogram, double fraction) {
  if (histogram.total == 0) return 0;
  // Counted from 1 and rounded up: of 10 samples, 0.5 asks for the 5th and 0.99 for the 10th.
  const auto rank = static_cast<uint64_t>(std::ceil(fraction * histogram.total));
  uint64_t seen = 0;
  for (size_t i = 0; i < kBuckets; ++i) {
    seen += histogram.counts[i];
    // The bucket's upper edge: a percentile is never reported below what it was.
    if (seen >= rank) return std::exp2(static_cast<double>(i) / 4);
  }
  return std::exp2(static_cast<double>(kBuckets) / 4);
}

std::string HopTrace::Report() {
  std::string line;
  char part[96];
  for (size_t hop = 0; hop < kHops; ++hop) {
    std::snprintf(part, sizeof part, "%s%s %.0f/%.0f us (n %llu)", line.empty() ? "" : ", ",
                  kHopNames[hop], Percentile(hops_[hop], 0.5), Percentile(hops_[hop], 0.99),
                  static_cast<unsigned long long>(hops_[hop].total));
    line += part;
    hops_[hop] = {};
  }
  std::snprintf(part, sizeof part, "; %.1f commands a write",
                writes_ ? static_cast<double>(written_) / writes_ : 0.0);
  line += part;
  writes_ = written_ = 0;
  return line;
}

std::string HopTrace::Stamp(std::string message, Clock::time_point now) {
  return kStampMark + std::to_string(now.time_since_epoch().count()) + ' ' + message;
}

std::optional<HopTrace::Clock::time_point> HopTrace::Unstamp(std::string& message) {
  if (message.empty() || message[0] != kStampMark) return std::nullopt;
  const size_t space = message.find(' ');
  if (space == std::string::npos) return std::nullopt;
  Clock::rep ticks = 0;
  const auto [end, ec] = std::from_chars(message.data() + 1, message.data() + space, ticks);
  // The digits must reach right up to the space; otherwise the message is left as it came, mark
  // included.
  if (ec != std::errc() || end != message.data() + space) return std::nullopt;
  message.erase(0, space + 1);
  return Clock::time_point(Clock::duration(ticks));
}

}  // namespace brindle::server
