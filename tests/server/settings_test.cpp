// Settings: command line over environment over defaults, and refusal of values that cannot work.

#include "server/settings.h"

#include <gtest/gtest.h>

#include <map>

namespace brindle::server {
namespace {

// Feeds ParseSettings argument lists together with a map that stands in for the process
// environment, so no result depends on the machine running the tests. The first test checks which
// source wins for a setting, then passes the parsed settings and a port to WithAdvertisedAddresses
// to check the addresses built from them. The second checks the other outcomes: a refusal leaves
// the settings empty and explains itself in the message, and a request for help raises a flag of
// its own. The tests share no state and can run in any order.
SettingsResult Parse(std::vector<std::string> arguments, std::map<std::string, std::string> env) {
  return ParseSettings(arguments, [&env](const char* name) -> const char* {
    // A lookup with operator[] would insert an empty string for a missing name, and an unset
    // variable would then look like one set to nothing.
    const auto found = env.find(name);
    // The pointer refers to a string inside the map, which is Parse's own copy, so it is valid
    // only until Parse returns.
    return found == env.end() ? nullptr : found->second.c_str();
  });
}

TEST(SettingsTest, CommandLineOverEnvironmentOverDefaults) {
  // HOME is given because the default data directory expected below lies under it.
  const SettingsResult defaults = Parse({}, {{"HOME", "/home/u"}});
  ASSERT_TRUE(defaults.settings);
  EXPECT_EQ(defaults.settings->bindAddress, "127.0.0.1");
  EXPECT_EQ(defaults.settings->webPort, 7000);
  EXPECT_EQ(defaults.settings->socketPort, 4003);
  EXPECT_EQ(defaults.settings->dataDirectory, "/home/u/.local/share/brindle-server");
  EXPECT_EQ(defaults.settings->maxOutputBytes, size_t(1) << 20);
  EXPECT_EQ(defaults.settings->maxConnections, 10000u);
  EXPECT_EQ(defaults.settings->maxWebConnections, 10000u);
  EXPECT_EQ(defaults.settings->maxSessions, 10000u);
  EXPECT_EQ(defaults.settings->verifyShots, 1);
  EXPECT_EQ(defaults.settings->store, "");  // the SQLite file in the data directory
  EXPECT_EQ(defaults.settings->historyDays, 30);
  EXPECT_EQ(defaults.settings->historyPerPlayer, 1000);

  // Both spellings, "--name value" and "--name=value", are mixed on purpose. Web port, output
  // limit and history days are set in both sources with different values, so each shows which one
  // wins: 7100 over 7200, 65536 over 8192, 0 over 7.
  const SettingsResult mixed = Parse(
      {"--web-port", "7100", "--public-url=https://play.example.org/brindleapi/", "--max-output",
       "65536", "--max-sessions=50", "--max-web-connections", "40", "--history-days", "0"},
      {{"BRINDLE_WEB_PORT", "7200"},
       {"BRINDLE_SOCKET_PORT", "4100"},
       {"BRINDLE_DATA_DIR", "/srv/brindle"},
       {"BRINDLE_MAX_OUTPUT", "8192"},
       {"BRINDLE_MAX_CONNECTIONS", "300"},
       {"BRINDLE_VERIFY_SHOTS", "0"},
       {"BRINDLE_STORE", "postgresql://brindle@db.example.org/brindle"},
       {"BRINDLE_NODE", "n2"},
       {"BRINDLE_PUBLIC_SOCKET_PORT", "4003"},
       {"BRINDLE_HISTORY_DAYS", "7"},
       {"BRINDLE_HISTORY_PER_PLAYER", "25"}});
  ASSERT_TRUE(mixed.settings) << mixed.message;
  EXPECT_EQ(mixed.settings->webPort, 7100);
  EXPECT_EQ(mixed.settings->socketPort, 4100);
  EXPECT_EQ(mixed.settings->dataDirectory, "/srv/brindle");
  EXPECT_EQ(mixed.settings->maxOutputBytes, 65536u);
  EXPECT_EQ(mixed.settings->maxConnections, 300u);
  EXPECT_EQ(mixed.settings->maxWebConnections, 40u);
  EXPECT_EQ(mixed.settings->maxSessions, 50u);
  EXPECT_EQ(mixed.settings->verifyShots, 0);
  EXPECT_EQ(mixed.settings->store, "postgresql://brindle@db.example.org/brindle");
  EXPECT_EQ(mixed.settings->node, "n2");
  // Differs from the 4100 of socketPort: the two ports are set separately.
  EXPECT_EQ(mixed.settings->publicSocketPort, 4003);
  // A zero on the command line counts as a given value; taken for "not set", it would let the
  // environment's 7 through.
  EXPECT_EQ(mixed.settings->historyDays, 0);
  EXPECT_EQ(mixed.settings->historyPerPlayer, 25);

  // Advertised addresses: derived where not set, never with a trailing slash.
  const ServerSettings advertised = WithAdvertisedAddresses(*mixed.settings, 7100);
  // The address was given with a slash at its end and loses it here, so the paths below join with
  // a single one. The port passed in, 7100, does not appear because the public address was set.
  EXPECT_EQ(advertised.publicUrl, "https://play.example.org/brindleapi");
  EXPECT_EQ(advertised.avatarUrl, "https://play.example.org/brindleapi/avatars");
  EXPECT_EQ(advertised.fieldUrl, "https://play.example.org/brindleapi/pitches");
  EXPECT_EQ(advertised.socketUrl, "http://127.0.0.1");
  const ServerSettings v6 = WithAdvertisedAddresses(*Parse({"--bind", "::1"}, {}).settings, 7001);
  // With no public address set, it is built from the bind address and the port passed in, 7001
  // rather than the default 7000. The brackets keep the colons of an IPv6 address apart from the
  // one before the port.
  EXPECT_EQ(v6.publicUrl, "http://[::1]:7001/brindleapi");
}

TEST(SettingsTest, ValuesThatCannotWorkAreRefused) {
  const std::vector<std::vector<std::string>> wrong = {
      {"--web-port", "70000"},
      {"--web-port", "-1"},
      {"--web-port", "80x"},
      {"--bind", "localhost:7"},
      {"--public-url", "ftp://x"},
      {"--socket-url", "example.org"},
      {"--threads", "many"},
      {"--max-body", "0"},
      {"--max-output", "100"},  // under the least allowed, 4096
      {"--max-connections", "0"},
      {"--max-web-connections", "0"},
      {"--max-sessions", "-5"},
      {"--verify-shots", "2"},
      {"--history-days", "-1"},
      {"--history-days", "36501"},  // a hundred years and a day
      {"--history-per-player", "many"},
      {"--node", "n1.x"},  // the dot ends the prefix
      {"--node", std::string(33, 'n')},
      {"--redis", "http://127.0.0.1:6379"},
      {"--redis", "redis://127.0.0.1:6379"},  // without --node
      {"--nope", "1"},
      {"--web-port"},
      {"stray"},
  };
  for (const auto& arguments : wrong) {
    // The environment is empty, as in the "::1" case above that parses, so a missing HOME is not
    // what causes these refusals.
    const SettingsResult result = Parse(arguments, {});
    EXPECT_FALSE(result.settings) << arguments[0];
    EXPECT_FALSE(result.helpRequested);
  }
  // Values from the environment are checked too: a bad one is refused, not replaced by the
  // default.
  EXPECT_FALSE(Parse({}, {{"BRINDLE_WEB_PORT", "seven"}}).settings);
  // A store that is not PostgreSQL's is refused, and the refusal never repeats the value, which
  // may hold a password.
  for (const SettingsResult& store :
       {Parse({"--store", "mysql://root:hunter2@db/brindle"}, {}),
        Parse({}, {{"BRINDLE_STORE", "mysql://root:hunter2@db/brindle"}})}) {
    EXPECT_FALSE(store.settings);
    EXPECT_EQ(store.message.find("hunter2"), std::string::npos) << store.message;
  }
  const SettingsResult help = Parse({"--help"}, {});
  EXPECT_TRUE(help.helpRequested);
  EXPECT_NE(help.message.find("BRINDLE_DATA_DIR"), std::string::npos);
}

}  // namespace
}  // namespace brindle::server
