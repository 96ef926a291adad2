#pragma once
// Reads HTTP/1.1 requests off a connection, for both ports: the web API and the match server's
// polling transport. Beast's parser parses; this reader holds it to the bounds Beast leaves open:
//
// - Chunk extensions and the trailer of a chunked body share one budget, the header's limit.
//   Beast bounds only the header, and keeps an unfinished chunk line or trailer in the read
//   buffer for as long as the peer goes on sending it.
// - The bytes waiting to be parsed never pass that budget either, and the body grows with what
//   arrives of it (whatever its Content-Length says), so a connection's memory grows with the
//   body that arrived and with nothing else, and no trailer field comes near the 64 KiB
//   at which Beast's field list throws.
// - A request line that has ended too short to hold a version ("GET /x \r\n") is malformed at
//   once, where Beast would wait for the bytes of an "HTTP/1.1".
//
// How long a request may take is the caller's to bound (a deadline on the stream, or a sweep).

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/status.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "server/arrived_body.h"

namespace brindle::server {

struct RequestLimits {
  size_t headerBytes = 8 * 1024;  // the header; and again the chunk extensions with the trailer
  size_t bodyBytes = 8 * 1024;
};

// What reading one request came to.
enum class ReadResult {
  Complete,         // a whole request, in Request()
  Closed,           // the peer went away, or the read failed, timed out or was cancelled
  Malformed,        // not HTTP/1.x, or it ended half way
  HeaderTooLarge,   // the header passed its limit
  BodyTooLarge,     // the body passed its limit (announced or sent)
  FramingTooLarge,  // chunk extensions and trailer passed their budget
};

// How both ports answer a request refused before it was read whole: the status, and the reason
// in a few words. For every result but Complete and Closed.
struct Refusal {
  boost::beast::http::status status;
  std::string_view reason;
};
Refusal RefusalFor(ReadResult result);

// The reader's bookkeeping without the connection: bytes in, one request after another out.
class RequestParser {
 public:
  // The largest header limit: well below the 64 KiB field that Beast's field list refuses.
  static constexpr size_t kMaxHeaderBytes = 32 * 1024;
  static constexpr size_t kBufferBytes = 48 * 1024;  // held at once, parsed or not

  // `limits.headerBytes` is at most kMaxHeaderBytes.
  explicit RequestParser(RequestLimits limits);
  RequestParser(const RequestParser&) = delete;
  RequestParser& operator=(const RequestParser&) = delete;

  // Starts on the next request, with what is left over from the one before.
  void Begin();
  // Parses what is held; nothing while the request needs more bytes.
  std::optional<ReadResult> Parse();
  // Where the next bytes go, and how many came. Some room is left whenever Parse wants more.
  boost::asio::mutable_buffer Prepare() {
    return buffer_.prepare(boost::beast::read_size(buffer_, kBufferBytes));
  }
  void Commit(size_t bytes) { buffer_.commit(bytes); }
  // What the request comes to when the peer sends no more.
  ReadResult AtEnd() const;
  // Drops what is held.
  void Clear() { buffer_.clear(); }
  size_t Held() const { return buffer_.size(); }

  // The request read, or what arrived of it before a refusal.
  HttpRequest& Request() { return parser_->get(); }
  HttpRequest Release() { return parser_->release(); }

 private:
  // The parser waits for more: unless what it holds already shows the request is refused.
  std::optional<ReadResult> WhenIncomplete() const;
  void OnChunkHeader(std::uint64_t size, boost::beast::string_view extensions,
                     boost::beast::error_code& error);

  const RequestLimits limits_;
  boost::beast::flat_buffer buffer_{kBufferBytes};
  // The parser holds a reference to it, so it is declared before the parser.
  std::function<void(std::uint64_t, boost::beast::string_view, boost::beast::error_code&)>
      onChunkHeader_;
  std::optional<boost::beast::http::request_parser<ArrivedStringBody>> parser_;
  size_t consumed_ = 0;       // bytes of this request the parser has taken
  size_t framing_ = 0;        // bytes of this request's chunk extensions and trailer
  bool lastChunk_ = false;    // the step under way parses the last chunk and the trailer
  bool framingOver_ = false;  // the extensions passed the budget in the step under way
};

class RequestReader {
 public:
  // `stream` must outlive the reader.
  RequestReader(boost::beast::tcp_stream& stream, RequestLimits limits)
      : stream_(stream), parser_(limits) {}

  // Reads the next request, then calls `done(ReadResult)`; never from within this call. `done`
  // keeps whatever owns the reader alive. One read or drain at a time.
  template <class Done>
  void Read(Done done) {
    parser_.Begin();
    Continue(std::move(done));
  }

  HttpRequest& Request() { return parser_.Request(); }
  HttpRequest Release() { return parser_.Release(); }

  // After refusing a request that was not read to its end: stops sending, and reads and drops
  // what the peer still sends, up to 1 MiB, then calls `done()`. Closing at once would reset
  // the connection before the peer has read the answer. The caller bounds the time (a second).
  template <class Done>
  void Drain(Done done) {
    boost::beast::error_code ignored;
    stream_.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
    drainLeft_ = kDrainBytes;
    DrainSome(std::move(done));
  }

 private:
  static constexpr size_t kDrainBytes = 1 << 20;

  template <class Done>
  void Continue(Done done) {
    if (const std::optional<ReadResult> result = parser_.Parse()) return done(*result);
    stream_.async_read_some(parser_.Prepare(),
                            [this, done = std::move(done)](const boost::beast::error_code& error,
                                                           size_t bytes) mutable {
                              parser_.Commit(bytes);
                              if (error == boost::asio::error::eof) return done(parser_.AtEnd());
                              if (error) return done(ReadResult::Closed);
                              Continue(std::move(done));
                            });
  }

  template <class Done>
  void DrainSome(Done done) {
    parser_.Clear();
    stream_.async_read_some(parser_.Prepare(),
                            [this, done = std::move(done)](const boost::beast::error_code& error,
                                                           size_t bytes) mutable {
                              if (error || bytes >= drainLeft_) return done();
                              drainLeft_ -= bytes;
                              DrainSome(std::move(done));
                            });
  }

  boost::beast::tcp_stream& stream_;
  RequestParser parser_;
  size_t drainLeft_ = 0;
};

}  // namespace brindle::server
