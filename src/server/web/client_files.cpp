#include "server/web/client_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "platform/log.h"
#include "server/art/art.h"
#include "server/web/gzip.h"

namespace brindle::server {
namespace {

constexpr std::string_view kIndex = "index.html";
constexpr size_t kMaxNameBytes = 128;
// Entries of the folder looked at, servable or not: the folder is the operator's, but a
// mistaken one (a home folder, say) must not stall the start.
constexpr size_t kMaxEntries = 4096;
constexpr std::string_view kFresh = "no-cache";
constexpr std::string_view kForever = "public, max-age=31536000, immutable";
constexpr std::string_view kText = "text/plain; charset=utf-8";

// Beast of Boost 1.74 takes its own string_view.
boost::beast::string_view View(std::string_view text) {
  return {text.data(), text.size()};
}

std::string_view TypeOf(std::string_view name) {
  struct Type {
    std::string_view extension, type;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript"},
      {".wasm", "application/wasm"},
      {".webmanifest", "application/manifest+json"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".css", "text/css"},
  };
  for (const Type& type : kTypes)
    if (name.ends_with(type.extension)) return type.type;
  return "application/octet-stream";
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// True when a part of the name between '.', '-' or '_' looks like a content hash (8 to 64
// lowercase hex digits, some of them letters and some digits): a new build then names the file
// anew, so the old name's bytes never change and a browser may keep them.
bool CarriesContentHash(std::string_view name) {
  const size_t extension = name.rfind('.');
  if (extension != std::string_view::npos) name = name.substr(0, extension);
  while (!name.empty()) {
    const size_t end = std::min(name.find_first_of(".-_"), name.size());
    const std::string_view part = name.substr(0, end);
    const bool hex = std::all_of(part.begin(), part.end(), IsHex);
    const bool digits = std::any_of(part.begin(), part.end(), [](char c) { return c <= '9'; });
    const bool letters = std::any_of(part.begin(), part.end(), [](char c) { return c >= 'a'; });
    if (part.size() >= 8 && part.size() <= 64 && hex && digits && letters) return true;
    name.remove_prefix(std::min(end + 1, name.size()));
  }
  return false;
}

// Names a URL carries as they are, which no shell or browser reads as a path or a hidden file.
bool IsServableName(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameBytes || name.front() == '.') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  });
}

// Closes the descriptor however the reading ends.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
};

// The whole of a regular file, not through a link; nothing (and a warning) when it is
// something else, over `maxBytes`, or cannot be read.
std::optional<std::string> ReadRegularFile(const std::filesystem::path& path, size_t maxBytes) {
  // O_NONBLOCK so that a FIFO put there does not hang the start before fstat tells it apart.
  const Descriptor file{open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)};
  struct stat status {};
  if (file.fd < 0 || fstat(file.fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    LogWarning("web: client file " + path.string() + " left out: not a readable regular file");
    return std::nullopt;
  }
  if (size_t(status.st_size) > maxBytes) {
    LogWarning("web: client file " + path.string() + " left out: larger than " +
               std::to_string(maxBytes) + " bytes");
    return std::nullopt;
  }
  std::string bytes(size_t(status.st_size), '\0');
  size_t got = 0;
  // One byte more than announced, to notice a file that grew while it was read.
  char probe = 0;
  while (true) {
    char* into = got < bytes.size() ? bytes.data() + got : &probe;
    const size_t room = got < bytes.size() ? bytes.size() - got : 1;
    const ssize_t read = ::read(file.fd, into, room);
    if (read < 0 && errno == EINTR) continue;
    if (read < 0 || (read > 0 && got >= bytes.size())) {
      LogWarning("web: client file " + path.string() + " left out: it could not be read whole");
      return std::nullopt;
    }
    if (read == 0) break;
    got += size_t(read);
  }
  bytes.resize(got);
  return bytes;
}

// True when the request's Accept-Encoding allows gzip: "gzip" (or "*" when gzip is not named)
// with a weight other than 0.
bool AcceptsGzip(const HttpRequest& request) {
  std::optional<bool> gzip, any;
  const auto [first, last] = request.equal_range(http::field::accept_encoding);
  for (auto header = first; header != last; ++header) {
    std::string_view list(header->value().data(), header->value().size());
    while (!list.empty()) {
      const size_t comma = list.find(',');
      std::string_view item = list.substr(0, comma);
      list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
      const size_t semicolon = item.find(';');
      std::string_view coding = item.substr(0, semicolon);
      std::string_view weight =
          semicolon == std::string_view::npos ? "" : item.substr(semicolon + 1);
      auto trim = [](std::string_view& text) {
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
          text.remove_prefix(1);
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
      };
      trim(coding);
      trim(weight);
      // "q=0", "q=0.", "q=0.000": refused; any other weight accepts.
      bool refused = false;
      if (weight.size() >= 3 && (weight[0] == 'q' || weight[0] == 'Q') && weight[1] == '=') {
        const std::string_view value = weight.substr(2);
        refused = value.front() == '0' && std::all_of(value.begin() + 1, value.end(),
                                                      [](char c) { return c == '.' || c == '0'; });
      }
      std::string lower(coding);
      std::transform(lower.begin(), lower.end(), lower.begin(),
                     [](unsigned char c) { return char(c | 0x20); });
      if (lower == "gzip" || lower == "x-gzip") gzip = !refused;
      if (lower == "*") any = !refused;
    }
  }
  return gzip.value_or(any.value_or(false));
}

HttpResponse NotFound(std::string_view why, unsigned version) {
  LogWarning("web: answered 404: " + std::string(why));
  return Respond(http::status::not_found, version, kText, std::string(why) + "\n", kNoStore);
}

// The tag of the gzip copy: a strong tag must differ between the encodings of one file.
std::string GzipTag(std::string_view etag) {
  return std::string(etag.substr(0, etag.size() - 1)) + "-gzip\"";
}

}  // namespace

ClientFiles::ClientFiles(const std::filesystem::path& folder, ClientFileLimits limits) {
  if (folder.empty()) {
    LogInfo("web: no web client folder; /play/ answers 404");
    return;
  }
  Read(folder, limits);
  if (built_)
    LogInfo("web: the web client at " + std::string(kPlayPath) + " from " + folder.string() + " (" +
            std::to_string(files_.size()) + " files)");
}

void ClientFiles::Read(const std::filesystem::path& folder, ClientFileLimits limits) {
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) {
    LogWarning("web: the web client folder " + folder.string() +
               " cannot be read; /play/ answers 404: " + error.message());
    return;
  }
  std::vector<std::string> names;
  size_t looked = 0;
  for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    if (error || ++looked > kMaxEntries) {
      LogWarning("web: the web client folder " + folder.string() + " was read only in part");
      break;
    }
    const std::string name = entries->path().filename().string();
    std::error_code kindError;
    const auto kind = entries->symlink_status(kindError).type();
    if (kind != std::filesystem::file_type::regular || !IsServableName(name)) {
      LogWarning("web: client file " + LogQuote(name) +
                 " left out: only regular files with plain names are served");
      continue;
    }
    names.push_back(name);
  }
  // In name order, so which files the limits leave out does not depend on the file system.
  std::sort(names.begin(), names.end());
  size_t total = 0;
  for (const std::string& name : names) {
    if (files_.size() >= limits.maxFiles) {
      LogWarning("web: client file " + name + " left out: more than " +
                 std::to_string(limits.maxFiles) + " files");
      continue;
    }
    std::optional<std::string> bytes = ReadRegularFile(folder / name, limits.maxFileBytes);
    if (!bytes) continue;
    if (bytes->size() > limits.maxTotalBytes - total) {
      LogWarning("web: client file " + name + " left out: the folder passes " +
                 std::to_string(limits.maxTotalBytes) + " bytes");
      continue;
    }
    total += bytes->size();
    File& file = files_[name];
    file.etag = EntityTag(*bytes);
    file.gzipEtag = GzipTag(file.etag);
    file.bytes = std::move(*bytes);
    file.type = TypeOf(name);
    file.caching = name != kIndex && CarriesContentHash(name) ? kForever : kFresh;
  }
  built_ = true;
}

bool ClientFiles::Serves(std::string_view path) {
  return path == kPlayPath.substr(0, kPlayPath.size() - 1) || path.starts_with(kPlayPath);
}

const ClientFiles::File& ClientFiles::Compressed(const File& file) {
  std::call_once(file.compressing, [&file] {
    std::string gzip = Gzip(file.bytes);
    if (gzip.size() < file.bytes.size()) file.gzip = std::move(gzip);
  });
  return file;
}

HttpResponse ClientFiles::Answer(const HttpRequest& request, std::string_view path) const {
  const unsigned version = request.version();
  const bool head = request.method() == http::verb::head;
  if (!head && request.method() != http::verb::get) return WrongMethod(version, "GET, HEAD");
  if (!path.starts_with(kPlayPath)) {
    // "/play": the page's relative addresses need the slash.
    HttpResponse moved = Respond(http::status::permanent_redirect, version, kText, "", kNoStore);
    moved.set(http::field::location, View(kPlayPath));
    return moved;
  }
  if (!built_) return NotFound("the web client is not built on this server", version);
  std::string_view name = path.substr(kPlayPath.size());
  if (name.empty()) name = kIndex;
  const auto found = files_.find(name);
  if (found == files_.end()) return NotFound("no such file of the web client", version);

  const File& file = found->second;
  const bool gzip = AcceptsGzip(request) && !Compressed(file).gzip.empty();
  const std::string& body = gzip ? file.gzip : file.bytes;
  // Either tag names these bytes, whichever encoding the browser kept; a 304 names the one it
  // sent, so the browser's copy keeps its own tag.
  std::string_view etag = gzip ? file.gzipEtag : file.etag;
  const std::string_view other = gzip ? file.etag : file.gzipEtag;
  bool cached = CacheHasIt(request, etag);
  if (!cached && CacheHasIt(request, other)) {
    cached = true;
    etag = other;
  }
  HttpResponse response = Respond(cached ? http::status::not_modified : http::status::ok, version,
                                  file.type, cached || head ? "" : body, file.caching);
  response.set(http::field::etag, View(etag));
  response.set(http::field::vary, "Accept-Encoding");
  if (gzip) response.set(http::field::content_encoding, "gzip");
  if (head && !cached) response.content_length(body.size());
  return response;
}

}  // namespace brindle::server
