#include "server/web/gzip.h"

#include <zlib.h>

#include <limits>
#include <stdexcept>

namespace brindle::server {
namespace {

// zlib's window bits for a gzip wrapper rather than a zlib one.
constexpr int kGzipWindow = 15 + 16;
constexpr int kMemoryLevel = 8;  // zlib's default

// Ends the stream however the compression ends.
struct Deflater {
  z_stream stream{};
  ~Deflater() { deflateEnd(&stream); }
};

}  // namespace

std::string Gzip(std::string_view bytes) {
  if (bytes.size() > std::numeric_limits<uInt>::max())
    throw std::runtime_error("gzip: the file is too large for one pass");
  Deflater deflater;
  z_stream& stream = deflater.stream;
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, kGzipWindow, kMemoryLevel,
                   Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("gzip: zlib cannot start");
  std::string out(deflateBound(&stream, uLong(bytes.size())), '\0');
  // zlib reads the input without changing it; its interface is older than const.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = uInt(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = uInt(out.size());
  // The bound holds the whole output, so one call finishes it.
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("gzip: zlib failed");
  out.resize(stream.total_out);
  return out;
}

}  // namespace brindle::server
