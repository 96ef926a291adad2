// brindle-server: the game's reference back-end. Runs until SIGINT or SIGTERM, then finishes
// the requests in hand, closes the store and exits 0.

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "platform/assets.h"
#include "platform/log.h"
#include "server/server.h"
#include "server/settings.h"

int main(int argc, char** argv) {
  using namespace brindle;
  using namespace brindle::server;

  const SettingsResult parsed = ParseSettings(std::vector<std::string>(argv + 1, argv + argc),
                                              [](const char* name) { return std::getenv(name); });
  if (!parsed.settings) {
    std::fputs(parsed.message.c_str(), parsed.helpRequested ? stdout : stderr);
    return parsed.helpRequested ? 0 : 2;
  }

  try {
    // The signals are caught before any thread starts, so none of them is killed by one.
    boost::asio::io_context signals;
    boost::asio::signal_set stopSignals(signals, SIGINT, SIGTERM);
    std::signal(SIGPIPE, SIG_IGN);  // a peer that hangs up is an error code, not a death

    // So that an operator sees which data folder the lookup of platform/assets.h found.
    LogInfo("server: assets in " + AssetsDirectory().string());
    Server server(*parsed.settings);
    server.Start();
    stopSignals.async_wait([](const boost::system::error_code&, int signal) {
      LogInfo(signal == SIGINT ? "server: interrupted, stopping" : "server: stopping");
    });
    signals.run();
    server.Stop();
  } catch (const std::exception& failure) {
    LogError(std::string("server: cannot run: ") + failure.what());
    return 1;
  }
  return 0;
}
