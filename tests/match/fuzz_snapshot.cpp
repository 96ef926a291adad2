// Arbitrary bytes as a match snapshot read from Redis, where a node takes a match over from.
// The parser may not crash, and whatever it accepts must come back the same when written out
// again and read once more.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "server/match/snapshot.h"

using namespace brindle::server;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<MatchSnapshot> snapshot = ParseSnapshot(text);
  if (!snapshot) return 0;
  const std::string again = SnapshotText(*snapshot);
  const std::optional<MatchSnapshot> reread = ParseSnapshot(again);
  if (!reread || SnapshotText(*reread) != again) std::abort();
  return 0;
}
