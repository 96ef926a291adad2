#pragma once
// The web client's files, served at /play/ so a phone's browser needs nothing installed: the
// regular files directly inside one folder, read once at start. Only the names found then are
// served, so no request path ("..", escapes, backslashes, a link) reaches anything else;
// subfolders, links and names outside [A-Za-z0-9._-] are left out with a warning.
//
//   GET|HEAD /play/        index.html          GET|HEAD /play/NAME   the file NAME
//
// Each file is gzip-compressed the first time a browser that accepts gzip asks for it, and the
// compressed copy kept beside the file; a file gzip does not shrink is always sent as it is.
// ETags come from the file's bytes, so If-None-Match answers 304. index.html and every file
// whose name carries no content hash are "no-cache" (checked at each use, so a new build is
// seen); a hashed name is kept by the browser for a year. A new build is read at the next start.

#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "server/arrived_body.h"
#include "server/web/answers.h"

namespace brindle::server {

inline constexpr std::string_view kPlayPath = "/play/";

// What the folder may hold in memory: a file over `maxFileBytes` is refused, and so is every
// file past the `maxTotalBytes` or `maxFiles` of those before it (in name order).
struct ClientFileLimits {
  size_t maxFileBytes = size_t(32) << 20;
  size_t maxTotalBytes = size_t(96) << 20;
  size_t maxFiles = 256;
};

class ClientFiles {
 public:
  // An empty `folder`: no client. A folder that cannot be read: no client, and a warning.
  explicit ClientFiles(const std::filesystem::path& folder, ClientFileLimits limits = {});

  // True for a decoded request path this serves: "/play" and everything under kPlayPath.
  static bool Serves(std::string_view path);
  // The answer to a request whose decoded path Serves.
  HttpResponse Answer(const HttpRequest& request, std::string_view path) const;

  bool Built() const { return built_; }
  size_t Count() const { return files_.size(); }

 private:
  struct File {
    std::string bytes;
    std::string etag;
    std::string gzipEtag;      // of the gzip copy: a strong tag differs between encodings
    std::string_view type;     // the Content-Type
    std::string_view caching;  // the Cache-Control
    // Made by the first request that accepts gzip; empty when gzip would not shrink the file.
    mutable std::once_flag compressing;
    mutable std::string gzip;
  };

  void Read(const std::filesystem::path& folder, ClientFileLimits limits);
  static const File& Compressed(const File& file);

  std::map<std::string, File, std::less<>> files_;
  bool built_ = false;
};

}  // namespace brindle::server
