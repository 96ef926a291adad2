// The client brindle as a process: what it says about its command line before any window or
// connection.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;  // the exit code; -1 when it did not exit by itself
  std::string out;
  std::string err;
};

std::string Slurp(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs brindle with `arguments` (already quoted for the shell) and `environment` before it.
Outcome Brindle(const std::string& arguments, const std::string& environment = "") {
  const fs::path dir = fs::temp_directory_path() / ("brindle-app-test-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string command = environment + " timeout 20 '" BRINDLE_CLIENT_PROGRAM "' " +
                              arguments + " >'" + (dir / "out").string() + "' 2>'" +
                              (dir / "err").string() + "' </dev/null";
  const int raw = std::system(command.c_str());
  Outcome run;
  if (raw != -1 && WIFEXITED(raw)) run.status = WEXITSTATUS(raw);
  run.out = Slurp(dir / "out");
  run.err = Slurp(dir / "err");
  fs::remove_all(dir);
  return run;
}

TEST(Brindle, AnApiHostThatIsNotAHostNameIsExplainedOnStandardError) {
  // Each refused on standard error with what was wrong and the form that is expected; nothing
  // says the setting was kept, as the program does not go on.
  for (const char* host : {"127.0.0.1:99999", "http://127.0.0.1:7000/", ":::", "a b", ""}) {
    SCOPED_TRACE(host);
    const std::string quoted = std::string("'") + host + "'";
    std::vector<Outcome> runs = {Brindle("--headless --api-host " + quoted)};
    // An empty variable is no setting at all.
    if (*host != '\0') runs.push_back(Brindle("--headless", "BRINDLE_API_HOST=" + quoted));
    for (const Outcome& run : runs) {
      EXPECT_EQ(run.status, 2);
      EXPECT_NE(run.err.find("the API host '" + std::string(host) + "' is not a host name"),
                std::string::npos)
          << run.err;
      EXPECT_NE(run.err.find("Expected HOST or HOST:PORT"), std::string::npos) << run.err;
      EXPECT_EQ(run.err.find("keeping"), std::string::npos) << run.err;
    }
  }
}

TEST(Brindle, HelpNamesTheOtherBuildAndHowToPlayIt) {
  const Outcome run = Brindle("--help");
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("--api-host HOST"), std::string::npos);
  EXPECT_NE(run.out.find("bash scripts/play"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("BRINDLE_DEV_BUILD"), std::string::npos) << run.out;
}

}  // namespace
