#include "server/http_reader.h"

#include <boost/beast/http/error.hpp>
#include <cassert>

namespace brindle::server {
namespace {

namespace http = boost::beast::http;

constexpr size_t kVersionBytes = 8;  // "HTTP/1.1"

// True when the request line has ended but too short to hold a version after its target, so
// that no byte still to come can make it valid. Beast reads a version only once eight bytes
// follow the target, wherever the line ends, and would wait for them.
bool EndedShortOfAVersion(std::string_view bytes) {
  const size_t end = bytes.find('\n');
  if (end == std::string_view::npos) return false;
  std::string_view line = bytes.substr(0, end);
  if (line.ends_with('\r')) line.remove_suffix(1);
  const size_t method = line.find(' ');
  const size_t target = method == std::string_view::npos ? method : line.find(' ', method + 1);
  return target == std::string_view::npos || line.size() - target - 1 < kVersionBytes;
}

}  // namespace

Refusal RefusalFor(ReadResult result) {
  switch (result) {
    case ReadResult::HeaderTooLarge:
      return {http::status::request_header_fields_too_large, "request header too large"};
    case ReadResult::BodyTooLarge:
      return {http::status::payload_too_large, "request body too large"};
    case ReadResult::FramingTooLarge:
      return {http::status::payload_too_large, "chunk extensions or trailer too large"};
    case ReadResult::Complete:
    case ReadResult::Closed:
    case ReadResult::Malformed:
      break;
  }
  return {http::status::bad_request, "malformed request"};
}

RequestParser::RequestParser(RequestLimits limits) : limits_(limits) {
  assert(limits.headerBytes <= kMaxHeaderBytes);
  onChunkHeader_ = [this](std::uint64_t size, boost::beast::string_view extensions,
                          boost::beast::error_code& error) {
    OnChunkHeader(size, extensions, error);
  };
}

void RequestParser::Begin() {
  parser_.emplace();
  // One step per put (the header, a chunk line, a piece of body, the last chunk with its
  // trailer), so that the bytes of each step are counted where they belong.
  parser_->eager(false);
  parser_->header_limit(std::uint32_t(limits_.headerBytes));
  parser_->body_limit(limits_.bodyBytes);
  parser_->on_chunk_header(onChunkHeader_);
  consumed_ = 0;
  framing_ = 0;
}

void RequestParser::OnChunkHeader(std::uint64_t size, boost::beast::string_view extensions,
                                  boost::beast::error_code& error) {
  // The last chunk's line is counted whole with the trailer, once its step is done.
  if (size == 0) {
    lastChunk_ = true;
    return;
  }
  framing_ += extensions.size();
  if (framing_ > limits_.headerBytes) {
    framingOver_ = true;
    error = http::error::bad_chunk_extension;  // stops the parser; the flag says why
  }
}

std::optional<ReadResult> RequestParser::Parse() {
  while (buffer_.size() != 0) {
    lastChunk_ = false;
    framingOver_ = false;
    boost::beast::error_code error;
    const size_t used = parser_->put(buffer_.data(), error);
    buffer_.consume(used);
    consumed_ += used;
    if (lastChunk_) framing_ += used;
    if (framingOver_ || framing_ > limits_.headerBytes) return ReadResult::FramingTooLarge;
    if (error == http::error::need_more) return WhenIncomplete();
    if (error == http::error::header_limit) return ReadResult::HeaderTooLarge;
    if (error == http::error::body_limit) return ReadResult::BodyTooLarge;
    if (error) return ReadResult::Malformed;
    if (parser_->is_done()) return ReadResult::Complete;
    if (used == 0) return WhenIncomplete();  // nothing taken and nothing wrong
  }
  return std::nullopt;
}

std::optional<ReadResult> RequestParser::WhenIncomplete() const {
  const std::string_view held(static_cast<const char*>(buffer_.data().data()), buffer_.size());
  if (!parser_->is_header_done()) {
    // Beast bounds the header itself; its request line, once taken, is consumed.
    if (consumed_ == 0 && EndedShortOfAVersion(held)) return ReadResult::Malformed;
    if (held.size() >= kBufferBytes) return ReadResult::HeaderTooLarge;  // never, with Beast's
    return std::nullopt;
  }
  // Inside a chunked body only an unfinished chunk line or trailer is ever held back.
  if (held.size() >= limits_.headerBytes - framing_) return ReadResult::FramingTooLarge;
  return std::nullopt;
}

ReadResult RequestParser::AtEnd() const {
  return consumed_ == 0 && buffer_.size() == 0 ? ReadResult::Closed : ReadResult::Malformed;
}

}  // namespace brindle::server
