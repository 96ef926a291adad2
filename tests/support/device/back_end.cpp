#include "device/back_end.h"

#include <stdlib.h>

#include <regex>
#include <thread>

#include "platform/http/http_client.h"
#include "platform/preferences.h"
#include "platform/scene.h"

namespace brindle::testing {

BackEnd::BackEnd(const std::string& program, const std::vector<std::string>& settings,
                 const std::filesystem::path& dataDirectory) {
  if (dataDirectory.empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "brindle-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return;
    data_ = pattern;
    ownsData_ = true;
  } else {
    data_ = dataDirectory;
  }
  std::vector<std::string> words = {program, "--web-port", "0",           "--socket-port",
                                    "0",     "--data-dir", data_.string()};
  words.insert(words.end(), settings.begin(), settings.end());
  process_ = std::make_unique<ChildProcess>(std::move(words), true);
  const std::regex address(R"(web API at http://(127\.0\.0\.1:\d+)/brindleapi/)");
  const std::regex socket(R"(match server on port (\d+))");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::optional<std::string> line = process_->ReadLine(std::chrono::seconds(1));
    std::smatch found;
    if (line && std::regex_search(*line, found, socket)) socketPort_ = std::stoi(found[1]);
    if (line && std::regex_search(*line, found, address)) {
      apiHost_ = found[1];
      return;
    }
  }
}

std::vector<std::string> BackEnd::WaitForLines(std::string_view text, size_t count,
                                               std::chrono::milliseconds timeout) {
  auto holding = [&] {
    std::vector<std::string> found;
    for (const std::string& line : process_->Lines())
      if (line.find(text) != std::string::npos) found.push_back(line);
    return found;
  };
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (holding().size() < count && std::chrono::steady_clock::now() < deadline)
    process_->ReadLine(std::chrono::milliseconds(100));
  return holding();
}

BackEnd::~BackEnd() {
  process_.reset();
  std::error_code ignored;
  if (ownsData_) std::filesystem::remove_all(data_, ignored);
}

std::optional<std::string> WebAnswer(const std::string& apiHost, HttpMethod method,
                                     std::string_view route, HttpForm form) {
  using namespace std::chrono_literals;
  MemoryPreferences scratch;
  Scene scene(scratch);
  std::optional<std::string> answer;
  bool done = false;
  scene.Service<HttpClient>().Send(
      {method, "http://" + apiHost + "/brindleapi/" + std::string(route), std::move(form)},
      [&](const HttpResponse& response) {
        if (response.state == HttpState::Finished && response.status >= 200 &&
            response.status <= 299)
          answer = response.body;
        done = true;
      });
  for (int i = 0; i < 5000 && !done; ++i) {
    scene.Frame(1.0f / 60);
    std::this_thread::sleep_for(1ms);
  }
  return answer;
}

std::optional<AuthenticationModel> Authenticate(const std::string& apiHost,
                                                const std::string& token) {
  const std::optional<std::string> body =
      WebAnswer(apiHost, HttpMethod::Post, "authenticate", HttpForm{{"token", token}});
  return body ? FromJson<AuthenticationModel>(*body) : std::nullopt;
}

}  // namespace brindle::testing
