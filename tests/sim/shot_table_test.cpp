// The web build's pitch against the native one: both shot tables (shot_table.cpp), the native
// program's and the WebAssembly one's under node, must agree on every line, and the table must
// have met every kind of contact and both goals, or agreeing would prove little.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace brindle {
namespace {

constexpr size_t kShots = 2000;
constexpr size_t kMaxOutputBytes = 16 << 20;  // the table is about 1 MB

struct TableRun {
  std::vector<std::string> lines;
  int status = -1;
};

TableRun RunTable(const std::string& command) {
  TableRun run;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return run;
  std::string out;
  std::array<char, 4096> buffer{};
  size_t read = 0;
  while (out.size() < kMaxOutputBytes &&
         (read = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0) {
    out.append(buffer.data(), read);
  }
  run.status = pclose(pipe.release());
  std::istringstream text(out);
  for (std::string line; std::getline(text, line);) run.lines.push_back(line);
  return run;
}

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

TEST(ShotTable, TheWebBuildAgreesWithTheNativeOneOnEveryShot) {
  const std::string native = Env("BRINDLE_SHOT_TABLE");
  const std::string web = Env("BRINDLE_WEB_SHOT_TABLE");
  ASSERT_FALSE(native.empty()) << "BRINDLE_SHOT_TABLE names no program";
  if (web.empty()) {
    GTEST_SKIP() << "emscripten is not installed (bash scripts/deps installs it): the web "
                    "build's shot table was not built, so it is not compared";
  }
  const TableRun ours = RunTable("'" + native + "' " + std::to_string(kShots));
  // Emscripten 3.1.6 loads the .wasm through fetch whenever there is one, which node has since
  // version 18 but not for file paths; without it the loader reads the file.
  const TableRun theirs = RunTable("'" + Env("BRINDLE_NODE") + "' --no-experimental-fetch '" + web +
                                   "' " + std::to_string(kShots));
  ASSERT_EQ(ours.status, 0);
  ASSERT_EQ(theirs.status, 0);
  ASSERT_EQ(ours.lines.size(), kShots);
  ASSERT_EQ(theirs.lines.size(), kShots);

  size_t differing = 0;
  for (size_t i = 0; i < kShots; ++i) {
    if (ours.lines[i] == theirs.lines[i]) continue;
    if (++differing <= 5) {
      ADD_FAILURE() << "shot " << i << " differs\n native: " << ours.lines[i]
                    << "\n    web: " << theirs.lines[i];
    }
  }
  EXPECT_EQ(differing, 0u) << "of " << kShots << " shots";

  // What the shots met: a table that never reached a goal or a post would compare little.
  for (const char* seen :
       {" goal HomeGoal ", " goal AwayGoal ", " Ball-Wall=", " Ball-Pole=", " Ball-Puk=",
        " Puk-Wall=", " Puk-Pole=", " Puk-Puk=", " power 6 ", " power 0.", " in-goal"}) {
    size_t count = 0;
    for (const std::string& line : ours.lines) count += line.find(seen) != std::string::npos;
    EXPECT_GT(count, 0u) << "no shot shows \"" << seen << "\"";
  }
  for (const std::string& line : ours.lines) {
    ASSERT_NE(line.find(" | ball "), std::string::npos) << "a shot without its board: " << line;
  }
}

}  // namespace
}  // namespace brindle
