#pragma once
// Every setting of brindle-server in one place: the web API, the match server (which joins this
// process later) and the store read them from here. Each setting comes from the command line,
// else from its environment variable, else from its default.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brindle::server {

struct ServerSettings {
  std::string bindAddress = "127.0.0.1";  // where both servers listen (IPv4 or IPv6 literal)
  uint16_t webPort = 7000;                // the web API; 0 picks a free port (tests)
  uint16_t socketPort = 4003;             // the match server, advertised by "getconfig"
  std::filesystem::path dataDirectory;    // holds the SQLite store and the held results
  // Empty: the SQLite file in the data directory. Else a PostgreSQL URL (IsPostgresUrl), which
  // may name a password and so is never logged.
  std::string store;
  // This server's name among several behind one balancer (letters, digits, '-'), which begins
  // its Engine.IO session ids ("NAME."). Empty: it is alone, and ids have no prefix.
  std::string node;
  // Redis, which the match nodes of a cluster share (redis://HOST:PORT or unix:///PATH): the
  // matchmaking queue and the messages between nodes. Empty: this server pairs its own players.
  // Needs `node`.
  std::string redis;
  int hopReportSeconds = 0;  // the cluster's hop timings logged this often (0: never)

  // Advertised addresses, without trailing slash. Empty: derived from the bound address, so
  // a server on a free port still advertises where it really is.
  std::string publicUrl;  // the web API's base, e.g. "http://127.0.0.1:7000/brindleapi"
  std::string avatarUrl;  // default publicUrl + "/avatars"
  std::string fieldUrl;   // default publicUrl + "/pitches"
  std::string socketUrl;  // scheme and host of the match server, default "http://" + bind host
  // The match server's advertised port, where it is reached through a balancer; 0: its own.
  uint16_t publicSocketPort = 0;

  // The web client's files, served at /play/; empty: none, and /play/ answers 404. Parsed
  // settings default to DefaultWebClientDirectory().
  std::filesystem::path webClient;

  int defaultAvatar = 1;  // the avatar id of a new user, and "getconfig"'s `defaultAvatar`
  unsigned threads = 0;   // I/O threads; 0: one per core

  size_t maxBodyBytes = 8 * 1024;           // larger request bodies get 413
  size_t maxWebConnections = 10000;         // open connections to the web API; more get 503
  std::chrono::seconds requestTimeout{30};  // a whole request must arrive within this
  // In-flight requests get this long to finish at a stop, and then the queued match results
  // as long again to be written; what the database still refuses is held for the next start.
  std::chrono::seconds shutdownGrace{10};
  // How long the matches keep their turns (their history): this many days after their end, and
  // only each player's newest this many matches. 0 in either: no turns are kept.
  int historyDays = 30;
  int historyPerPlayer = 1000;

  // The match server.
  bool conformance = false;  // serve the Socket.IO conformance behaviours (port 3000), no matches
  int turnSeconds = 20;      // time allowed for a turn
  int aiWaitSeconds = 8;     // a player alone in the queue this long plays the AI
  int aiCandidates = 120;    // shots the AI judges per turn (its strength)
  unsigned aiWorkers = 0;    // threads for the AI and for replaying shots; 0: one a usable core
  int aiPauseMs = 1200;      // the AI shoots no sooner than this after its turn opens
  int turnLimit = 40;        // a match ends after this many turns (if no side won before)
  // The match server's connections: one whose unsent output passes this many bytes (a peer
  // that does not read) is dropped; connections and sessions over their caps are refused.
  size_t maxOutputBytes = 1 << 20;
  size_t maxConnections = 10000;  // open TCP connections to the match server
  size_t maxSessions = 10000;     // open Engine.IO sessions
  // Seconds a player whose connection drops mid-match keeps the seat; 0: a forfeit at once.
  int rejoinGraceSeconds = 20;
  // The server plays every shot itself and overrules the devices' reports (1); with 0 it
  // believes the shooting device's report, to measure what the checking costs.
  int verifyShots = 1;
  // For tests only: an event of this name makes the match server's handler throw, to show that
  // a failing handler drops its connection and nothing else. Empty: off.
  std::string faultEvent;
};

// A libpq connection URI: "postgresql://..." or "postgres://...".
bool IsPostgresUrl(std::string_view store);

// Where the server keeps its data when nothing says otherwise: $XDG_DATA_HOME/brindle-server,
// else ~/.local/share/brindle-server, else ./brindle-data.
std::filesystem::path DefaultDataDirectory(const std::function<const char*(const char*)>& getenv);

// The web client a plain start serves: the installed one beside the program
// (PREFIX/share/brindle/web), else the one scripts/web-build leaves in build/web/client of the
// source tree that holds the program; empty when neither holds an index.html.
std::filesystem::path DefaultWebClientDirectory();

struct SettingsResult {
  std::optional<ServerSettings> settings;  // nothing when the arguments are wrong or --help
  std::string message;                     // the error, or the usage text for --help
  bool helpRequested = false;
};

// Command line over environment over defaults. `getenv` is the environment lookup (std::getenv
// in the program, a table in tests).
SettingsResult ParseSettings(const std::vector<std::string>& arguments,
                             const std::function<const char*(const char*)>& getenv);

// The advertised addresses with every empty one filled in from the bound port.
ServerSettings WithAdvertisedAddresses(ServerSettings settings, uint16_t boundWebPort);

// The usage text: every option with its environment variable and default.
std::string SettingsUsage();

}  // namespace brindle::server
