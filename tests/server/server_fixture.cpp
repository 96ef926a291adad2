/*
 * Gives the server tests an HTTP client, a raw TCP client and scratch directories. Fetch() runs
 * one libcurl transfer, whose callbacks fill the Reply it returns, while SendRaw() sends bytes
 * exactly as given to a loopback port, malformed requests included. Network failures are not
 * thrown: Fetch() leaves the status unset by the transfer, and SendRaw() returns nullopt.
 */
#include "server_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <random>

namespace brindle::server::testing {
namespace {

// libcurl may deliver a body in several pieces, hence the append; returning less than the size
// given would abort the transfer.
size_t CollectBody(char* data, size_t size, size_t count, void* reply) {
  static_cast<Reply*>(reply)->body.append(data, size * count);
  return size * count;
}

// Called once for each header line. "Content-Type: text/html\r\n" is stored as "content-type" with
// "text/html"; a status line without a colon is skipped, and a repeated name keeps its last value.
size_t CollectHeader(char* data, size_t size, size_t count, void* reply) {
  std::string line(data, size * count);
  const size_t colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    // For a blank value nothing is found, and npos + 1 wraps to 0, so the whole string is erased.
    value.erase(value.find_last_not_of(" \t\r\n") + 1);
    static_cast<Reply*>(reply)->headers[name] = value;
  }
  return size * count;
}

struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
  ~CurlGlobal() { curl_global_cleanup(); }
};

}  // namespace

Reply Fetch(const Request& request) {
  // Set up once, before the first handle is made, and cleaned up at program exit.
  static CurlGlobal global;
  Reply reply;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  curl_slist* headers = nullptr;
  // No "Expect: 100-continue" pause before large bodies.
  headers = curl_slist_append(headers, "Expect:");
  for (const std::string& header : request.headers)
    headers = curl_slist_append(headers, header.c_str());

  curl_easy_setopt(curl.get(), CURLOPT_URL, request.url.c_str());
  // Keeps "/../" in the URL, which libcurl would otherwise resolve before the server saw it.
  curl_easy_setopt(curl.get(), CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 10L);
  // Keeps libcurl from using signals for time-outs, which matters when several threads fetch at
  // once.
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, CollectBody);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, CollectHeader);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &reply);
  if (request.method == "POST" || !request.body.empty()) {
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, request.body.data());
    // The explicit size lets a body hold zero bytes. libcurl does not copy the body, so the
    // request must outlive the transfer.
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, long(request.body.size()));
  }
  // A GET with its form in the body, as the game sends "setavatar"; a HEAD waits for no body.
  if (request.method == "HEAD")
    curl_easy_setopt(curl.get(), CURLOPT_NOBODY, 1L);
  else if (request.method != "POST")
    curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, request.method.c_str());

  if (curl_easy_perform(curl.get()) == CURLE_OK)
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &reply.status);
  // libcurl does not copy the header list either, so it is freed only after the transfer.
  curl_slist_free_all(headers);
  return reply;
}

// Returns what arrived once the server closes the connection. The 10 s limit applies to each wait
// for data, so a connection left open and silent gives nullopt even if an answer came.
std::optional<std::string> SendRaw(uint16_t port, const std::string& bytes) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return std::nullopt;
  timeval timeout{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::optional<std::string> received;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size())) {
    std::string answer;
    char buffer[4096];
    ssize_t got;
    while ((got = recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, size_t(got));
    // A reset counts as closing too: a server that closes with input still unread may send one
    // instead of an orderly end.
    if (got == 0 || errno == ECONNRESET) received = std::move(answer);  // the server closed
  }
  close(fd);
  return received;
}

TempDirectory::TempDirectory() {
  std::random_device seed;
  path_ = std::filesystem::temp_directory_path() /
          ("brindle-server-test-" + std::to_string(seed()) + std::to_string(seed()));
  std::filesystem::create_directories(path_);
}

TempDirectory::~TempDirectory() {
  // With an error code, remove_all reports failure without throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace brindle::server::testing
