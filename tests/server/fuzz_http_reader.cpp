// Arbitrary bytes as what a connection sends, cut into reads where the input says: the parser
// may not crash or throw, never holds more than its buffer, and a request it completes has a
// body within the limit. After a complete request it goes on with the next, as on a kept-alive
// connection.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "server/http_reader.h"

using namespace brindle::server;

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

constexpr RequestLimits kLimits{512, 1024};  // small, so the fuzzer reaches them

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte sets how many bytes each read brings (1 to 256).
  const size_t piece = size_t(data[0]) + 1;
  ++data, --size;
  RequestParser parser(kLimits);
  parser.Begin();
  size_t at = 0;
  for (;;) {
    const std::optional<ReadResult> result = parser.Parse();
    Require(parser.Held() <= RequestParser::kBufferBytes);
    if (result == ReadResult::Complete) {
      Require(parser.Request().body().size() <= kLimits.bodyBytes);
      parser.Begin();
      continue;
    }
    if (result) return 0;  // refused: the connection would close
    if (at == size) {
      parser.AtEnd();
      return 0;
    }
    const boost::asio::mutable_buffer room = parser.Prepare();
    Require(room.size() > 0);
    const size_t bytes = std::min({piece, room.size(), size - at});
    std::memcpy(room.data(), data + at, bytes);
    parser.Commit(bytes);
    at += bytes;
  }
}
