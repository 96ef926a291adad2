// Prints the state hash after 1,000 steps of the scripted shot, for the two-process check.
#include <cstdio>

#include "platform/log.h"
#include "scripted_shot.h"

int main() {
  brindle::SetLogSink([](brindle::LogLevel, std::string_view) {});
  auto sim = brindle::MakeScriptedShot();
  if (!sim) return 1;
  for (int i = 0; i < 1000; ++i) sim->Step();
  std::printf("%016llx\n", static_cast<unsigned long long>(sim->StateHash()));
  return 0;
}
