// Arbitrary bytes as a line of the held-results file, which the server reads back at start.
// The parser may not crash, and whatever it accepts must come back word for word when written
// out again, so a result held twice is held the same.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "server/store/queued_store.h"

using namespace brindle::server;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const std::optional<MatchResult> result = ParseHeldResult(line);
  if (!result) return 0;
  const std::string again = FormatHeldResult(*result);
  const std::optional<MatchResult> reread = ParseHeldResult(again);
  if (!reread || FormatHeldResult(*reread) != again) std::abort();
  return 0;
}
