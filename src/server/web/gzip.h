#pragma once
// gzip (RFC 1952) through zlib, for the files the web port hands out compressed.

#include <string>
#include <string_view>

namespace brindle::server {

// `bytes` as one gzip member, at zlib's best level: each file is compressed once and sent many
// times, so size matters more than time. Throws std::runtime_error when zlib fails.
std::string Gzip(std::string_view bytes);

}  // namespace brindle::server
