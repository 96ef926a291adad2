/*
 * Turns the command line and the environment into one ServerSettings. A single table drives it:
 * each row ties a flag and a variable to a function that checks a text value and stores it.
 * ParseSettings fills in the default directories, then applies the environment, then the
 * arguments, so a later source overwrites an earlier one, and the first bad value ends the parse
 * with an error and the usage text. Advertised addresses that nobody set stay empty until
 * WithAdvertisedAddresses derives them, which has to wait until the web port is bound.
 * SettingsUsage prints the same table, so a new row shows up in the help by itself.
 */
#include "server/settings.h"

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <cctype>
#include <charconv>
#include <limits>
#include <string_view>

#include "server/cluster/redis.h"

namespace brindle::server {
namespace {

// Reads the whole text as one number within [min, max] and touches `out` only on success, so a
// refused value leaves the old one. from_chars skips no blanks and takes no '+', so " 80" and
// "+80" are refused.
template <class Number>
bool ParseNumber(std::string_view text, Number min, Number max, Number& out) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Three kinds of bad input end here. For a uint16_t, "70000" does not fit and sets the error,
  // "80x" stops before the end of the text, and a plain "0" fails only where min is above it.
  if (error != std::errc() || end != text.data() + text.size() || value < min || value > max)
    return false;
  out = value;
  return true;
}

// An advertised base address: http or https, a host, no trailing slash (the client appends
// "/" and a name).
bool ParseBaseUrl(std::string_view text, std::string& out) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  const bool schemeOk = text.starts_with("http://") || text.starts_with("https://");
  if (!schemeOk || text.size() <= std::string_view("https://").size()) return false;
  out = std::string(text);
  return true;
}

// The host part of a URL for the bind address: IPv6 literals in brackets, and the wildcard
// addresses replaced by loopback, since nobody can connect to "0.0.0.0".
std::string UrlHost(const std::string& bindAddress) {
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(bindAddress, ec);
  // Not an IP literal, so it goes into the URL as it stands. The overload with an error code is
  // used above because the other one throws.
  if (ec) return bindAddress;
  if (address.is_unspecified()) return address.is_v6() ? "[::1]" : "127.0.0.1";
  return address.is_v6() ? "[" + bindAddress + "]" : bindAddress;
}

// One row of the option table. The views point at string literals, which live as long as the
// program, and `apply` is a plain function pointer, so its lambda can capture nothing and must
// write to the settings it is handed. It may store a value and still return false; ParseSettings
// then drops the whole settings object.
struct Option {
  std::string_view name;  // command line, "--name VALUE"
  std::string_view env;   // environment variable
  std::string_view help;
  // Applies a value; false when it is not valid for this option.
  bool (*apply)(ServerSettings&, std::string_view);
  bool secret = false;  // the value may hold a password: an error never repeats it
};

// Names the refused value unless it may hold a secret.
std::string Refusal(const Option& option, std::string_view name, std::string_view value) {
  return "invalid value of " + std::string(name) + (option.secret ? "" : ": " + std::string(value));
}

// The order of the rows is the order of the help text and of the environment lookup. Each function
// checks its own value alone, since the other options may not have been read yet; a rule between
// two options belongs at the end of ParseSettings.
const Option kOptions[] = {
    {"bind", "BRINDLE_BIND", "address both servers listen on (default 127.0.0.1)",
     [](ServerSettings& s, std::string_view v) {
       boost::system::error_code ec;
       boost::asio::ip::make_address(std::string(v), ec);
       s.bindAddress = std::string(v);
       return !ec;
     }},
    {"web-port", "BRINDLE_WEB_PORT", "port of the web API (default 7000; 0 picks a free one)",
     [](ServerSettings& s, std::string_view v) {
       return ParseNumber<uint16_t>(v, 0, 65535, s.webPort);
     }},
    {"socket-port", "BRINDLE_SOCKET_PORT",
     "port of the match server (default 4003; 0 picks a free one)",
     [](ServerSettings& s, std::string_view v) {
       return ParseNumber<uint16_t>(v, 0, 65535, s.socketPort);
     }},
    {"data-dir", "BRINDLE_DATA_DIR",
     "directory of the store (default $XDG_DATA_HOME/brindle-server or "
     "~/.local/share/brindle-server)",
     [](ServerSettings& s, std::string_view v) {
       s.dataDirectory = std::filesystem::path(v);
       return !v.empty();
     }},
    {"store", "BRINDLE_STORE",
     "where users and results are kept: empty for the SQLite file in the data directory (the "
     "default), or a PostgreSQL URL such as postgresql://brindle@db.example.org/brindle, which "
     "several servers may share; give a password in a passfile, not here",
     [](ServerSettings& s, std::string_view v) {
       s.store = std::string(v);
       // An empty value is accepted because it selects the SQLite file. Of a URL only the scheme
       // is looked at, so a wrong host passes here.
       return v.empty() || IsPostgresUrl(v);
     },
     true},
    {"public-socket-port", "BRINDLE_PUBLIC_SOCKET_PORT",
     "advertised port of the match server, where a balancer stands in front of it (default: "
     "the port it listens on)",
     [](ServerSettings& s, std::string_view v) {
       return ParseNumber<uint16_t>(v, 0, 65535, s.publicSocketPort);
     }},
    {"node", "BRINDLE_NODE",
     "this server's name among several behind one balancer, which routes a polling session's "
     "requests by it (letters, digits and '-', at most 32; default: none)",
     [](ServerSettings& s, std::string_view v) {
       s.node = std::string(v);
       // all_of is true for an empty range, so an empty name passes and means none. The cast is
       // needed because isalnum is undefined for negative values, which a plain char can hold for
       // bytes above 127.
       return v.size() <= 32 && std::all_of(v.begin(), v.end(), [](char c) {
                return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
              });
     }},
    {"redis", "BRINDLE_REDIS",
     "Redis of a cluster's match nodes, as redis://HOST:PORT or unix:///PATH: the shared "
     "matchmaking queue and the messages between nodes; needs --node (default: none, the server "
     "pairs its own players)",
     [](ServerSettings& s, std::string_view v) {
       s.redis = std::string(v);
       return v.empty() || IsRedisUrl(v);
     }},
    {"hop-report", "BRINDLE_HOP_REPORT",
     "seconds between logs of where the messages between match nodes spend their time, for "
     "the cluster benchmark; every node of the cluster is set alike (default 0: none)",
     [](ServerSettings& s, std::string_view v) {
       return ParseNumber<int>(v, 0, 3600, s.hopReportSeconds);
     }},
    {"public-url", "BRINDLE_PUBLIC_URL",
     "advertised base address of the web API (default http://BIND:WEB_PORT/brindleapi)",
     [](ServerSettings& s, std::string_view v) { return ParseBaseUrl(v, s.publicUrl); }},
    {"avatar-url", "BRINDLE_AVATAR_URL",
     "advertised base address of the avatar images (default PUBLIC_URL/avatars)",
     [](ServerSettings& s, std::string_view v) { return ParseBaseUrl(v, s.avatarUrl); }},
    {"field-url", "BRINDLE_FIELD_URL",
     "advertised base address of the pitch images (default PUBLIC_URL/pitches)",
     [](ServerSettings& s, std::string_view v) { return ParseBaseUrl(v, s.fieldUrl); }},
    {"socket-url", "BRINDLE_SOCKET_URL",
     "advertised scheme and host of the match server, no port (default http://BIND)",
     [](ServerSettings& s, std::string_view v) { return ParseBaseUrl(v, s.socketUrl); }},
    {"web-client", "BRINDLE_WEB_CLIENT",
     "folder of the web client's files, served at /play/; empty for none (default: the "
     "installed PREFIX/share/brindle/web, else build/web/client of the tree that holds the "
     "program, when it holds an index.html)",
     [](ServerSettings& s, std::string_view v) {
       s.webClient = std::filesystem::path(v);
       return true;
     }},
    {"default-avatar", "BRINDLE_DEFAULT_AVATAR", "avatar id of new users (default 1)",
     [](ServerSettings& s, std::string_view v) {
       return ParseNumber<int>(v, 1, std::numeric_limits<int>::max(), s.defaultAvatar);
     }},
    {"threads", "BRINDLE_THREADS", "I/O threads (default 0: one per core)",
     [](ServerSettings& s, std::string_view v) {
       return ParseNumber<unsigned>(v, 0, 1024, s.threads);
     }},
    {"max-body", "BRINDLE_MAX_BODY", "largest accepted request body in bytes (default 8192)",
     [](ServerSettings& s, std::string_view v) {
       return ParseNumber<size_t>(v, 1, 1 << 20, s.maxBodyBytes);
     }},
    {"max-web-connections", "BRINDLE_MAX_WEB_CONNECTIONS",
     "open connections to the web API; one over this is answered 503 and closed (default 10000)",
     [](ServerSettings& s, std::string_view v) {
       return ParseNumber<size_t>(v, 1, 1000000, s.maxWebConnections);
     }},
    {"shutdown-grace", "BRINDLE_SHUTDOWN_GRACE",
     "seconds a stop gives requests in hand, and then queued match results, to finish (default "
     "10)",
     [](ServerSettings& s, std::string_view v) {
       // ParseNumber cannot write a duration, so the number goes through a local int and reaches
       // the field only once it is known to be good.
       int seconds = 0;
       if (!ParseNumber<int>(v, 0, 600, seconds)) return false;
       s.shutdownGrace = std::chrono::seconds(seconds);
       return true;
     }},
    {"history-days", "BRINDLE_HISTORY_DAYS",
     "days a match keeps its turns (shots, verdicts, receipts) after its end; 0 keeps none "
     "(default 30)",
     [](ServerSettings& s, std::string_view v) {
       return ParseNumber<int>(v, 0, 36500, s.historyDays);
     }},
    {"history-per-player", "BRINDLE_HISTORY_PER_PLAYER",
     "matches of each player whose turns are kept, the newest; 0 keeps none (default 1000)",
     [](ServerSettings& s, std::string_view v) {
       return ParseNumber<int>(v, 0, 1000000, s.historyPerPlayer);
     }},
    {"turn-time", "BRINDLE_TURN_TIME", "seconds allowed for a turn (default 20)",
     [](ServerSettings& s, std::string_view v) {
       return ParseNumber<int>(v, 1, 600, s.turnSeconds);
     }},
    {"ai-wait", "BRINDLE_AI_WAIT",
     "seconds a player waits for an opponent before playing the AI (default 8)",
     [](ServerSettings& s, std::string_view v) {
       return ParseNumber<int>(v, 0, 25, s.aiWaitSeconds);
     }},
    {"ai-candidates", "BRINDLE_AI_CANDIDATES", "shots the AI judges per turn (default 120)",
     [](ServerSettings& s, std::string_view v) {
       return ParseNumber<int>(v, 1, 5000, s.aiCandidates);
     }},
    {"ai-workers", "BRINDLE_AI_WORKERS",
     "threads that plan the AI's shots and play the server's own copies of the players' shots "
     "(default 0: one per core the server may run on)",
     [](ServerSettings& s, std::string_view v) {
       return ParseNumber<unsigned>(v, 0, 1024, s.aiWorkers);
     }},
    {"ai-pause", "BRINDLE_AI_PAUSE",
     "milliseconds the AI waits before it shoots (default 1200; less speeds up test matches)",
     [](ServerSettings& s, std::string_view v) {
       return ParseNumber<int>(v, 0, 10000, s.aiPauseMs);
     }},
    {"turn-limit", "BRINDLE_TURN_LIMIT",
     "turns after which a match ends when no side has won (default 40; fewer for short demos)",
     [](ServerSettings& s, std::string_view v) {
       return ParseNumber<int>(v, 1, 1000, s.turnLimit);
     }},
    {"max-output", "BRINDLE_MAX_OUTPUT",
     "bytes of unsent output a match server connection may hold before it is dropped "
     "(default 1048576)",
     [](ServerSettings& s, std::string_view v) {
       return ParseNumber<size_t>(v, 4096, size_t(1) << 30, s.maxOutputBytes);
     }},
    {"max-connections", "BRINDLE_MAX_CONNECTIONS",
     "open connections to the match server; more are closed at once (default 10000)",
     [](ServerSettings& s, std::string_view v) {
       return ParseNumber<size_t>(v, 1, 1000000, s.maxConnections);
     }},
    {"max-sessions", "BRINDLE_MAX_SESSIONS",
     "open Engine.IO sessions; a new one over this is answered 503 (default 10000)",
     [](ServerSettings& s, std::string_view v) {
       return ParseNumber<size_t>(v, 1, 1000000, s.maxSessions);
     }},
    {"rejoin-grace", "BRINDLE_REJOIN_GRACE",
     "seconds a player whose connection drops mid-match keeps the seat to rejoin (default 20; "
     "0: the match is lost at once)",
     [](ServerSettings& s, std::string_view v) {
       return ParseNumber<int>(v, 0, 600, s.rejoinGraceSeconds);
     }},
    {"verify-shots", "BRINDLE_VERIFY_SHOTS",
     "1: the server plays every shot itself and its result stands; 0: it believes the shooting "
     "device's report, to measure what the checking costs (default 1)",
     [](ServerSettings& s, std::string_view v) {
       return ParseNumber<int>(v, 0, 1, s.verifyShots);
     }},
    {"fault-event", "BRINDLE_FAULT_EVENT",
     "for tests: the match server's handler of this event, or its match deadline of this name "
     "(such as turn_deadline), throws (default: none)",
     [](ServerSettings& s, std::string_view v) {
       s.faultEvent = std::string(v);
       return !v.empty();
     }},
};

}  // namespace

std::filesystem::path DefaultDataDirectory(const std::function<const char*(const char*)>& getenv) {
  // A variable that is set but empty counts as unset; otherwise the path would become the relative
  // "brindle-server".
  if (const char* xdg = getenv("XDG_DATA_HOME"); xdg && *xdg)
    return std::filesystem::path(xdg) / "brindle-server";
  if (const char* home = getenv("HOME"); home && *home)
    return std::filesystem::path(home) / ".local/share/brindle-server";
  return "brindle-data";
}

std::filesystem::path DefaultWebClientDirectory() {
  namespace fs = std::filesystem;
  auto built = [](const fs::path& dir) {
    // With an error code an unreadable folder is simply false, where the overload without one
    // would throw.
    std::error_code ec;
    return fs::is_regular_file(dir / "index.html", ec);
  };
  std::error_code ec;
  // On Linux this link names the running program, wherever it was started from. For
  // /usr/bin/brindle-server, `program` is /usr/bin and the installed folder tried below is
  // /usr/share/brindle/web. Where the link cannot be read, the default is no web client.
  const fs::path program = fs::read_symlink("/proc/self/exe", ec).parent_path();
  if (ec) return {};
  if (fs::path installed = program.parent_path() / "share" / "brindle" / "web"; built(installed))
    return installed;
  // Climbs from the program's folder towards the root and takes the first match. A program in
  // /work/tree/build/server tries that folder, then /work/tree/build, and from /work/tree finds
  // /work/tree/build/web/client.
  for (fs::path dir = program; !dir.empty(); dir = dir.parent_path()) {
    if (fs::path client = dir / "build" / "web" / "client"; built(client)) return client;
    // The parent of the root is the root itself, so without this the loop would never end.
    if (dir == dir.root_path()) break;
  }
  return {};
}

bool IsPostgresUrl(std::string_view store) {
  return store.starts_with("postgresql://") || store.starts_with("postgres://");
}

SettingsResult ParseSettings(const std::vector<std::string>& arguments,
                             const std::function<const char*(const char*)>& getenv) {
  ServerSettings settings;
  settings.dataDirectory = DefaultDataDirectory(getenv);
  settings.webClient = DefaultWebClientDirectory();
  auto fail = [](std::string message) {
    return SettingsResult{std::nullopt, std::move(message) + "\n" + SettingsUsage(), false};
  };

  for (const Option& option : kOptions) {
    // The name is copied into a string because getenv needs a terminating zero, which a
    // string_view does not promise; the temporary lives until the call is over.
    const char* value = getenv(std::string(option.env).c_str());
    // Only an unset variable is skipped. One set to nothing is applied as an empty value:
    // BRINDLE_STORE= selects the default store, while BRINDLE_THREADS= is refused as no number. A
    // bad variable ends the parse even when an argument would have replaced it.
    if (value && !option.apply(settings, value)) return fail(Refusal(option, option.env, value));
  }
  for (size_t i = 0; i < arguments.size(); ++i) {
    std::string_view argument = arguments[i];
    if (argument == "--help" || argument == "-h") return {std::nullopt, SettingsUsage(), true};
    if (argument == "--conformance") {  // a switch, without a value
      // The switch has no row in the table, so "--conformance=1" misses this branch and is later
      // refused as an unknown option.
      settings.conformance = true;
      continue;
    }
    if (!argument.starts_with("--")) return fail("unexpected argument: " + arguments[i]);
    argument.remove_prefix(2);
    // Both "--name value" and "--name=value".
    std::string value;
    const size_t equals = argument.find('=');
    if (equals != std::string_view::npos) {
      value = std::string(argument.substr(equals + 1));
      argument = argument.substr(0, equals);
    } else if (i + 1 < arguments.size()) {
      // The next argument is consumed whatever it looks like, so a value may begin with dashes:
      // "--bind --help" tries "--help" as an address.
      value = arguments[++i];
    } else {
      return fail("missing value for --" + std::string(argument));
    }
    const Option* found = nullptr;
    for (const Option& option : kOptions)
      if (option.name == argument) found = &option;
    if (!found) return fail("unknown option: --" + std::string(argument));
    // A repeated option is applied again over the first: "--threads 2 --threads 4" leaves 4.
    if (!found->apply(settings, value))
      return fail(Refusal(*found, "--" + std::string(argument), value));
  }
  // Checked only after both sources are read, because one of the two may come from the environment
  // and the other from the command line.
  if (!settings.redis.empty() && settings.node.empty())
    return fail("--redis needs --node: the name of this node among the others");
  return {settings, "", false};
}

ServerSettings WithAdvertisedAddresses(ServerSettings settings, uint16_t boundWebPort) {
  const std::string host = UrlHost(settings.bindAddress);
  if (settings.publicUrl.empty())
    settings.publicUrl = "http://" + host + ":" + std::to_string(boundWebPort) + "/brindleapi";
  // Must follow the step for publicUrl: the images hang under it, whether it was given or just
  // derived.
  if (settings.avatarUrl.empty()) settings.avatarUrl = settings.publicUrl + "/avatars";
  if (settings.fieldUrl.empty()) settings.fieldUrl = settings.publicUrl + "/pitches";
  if (settings.socketUrl.empty()) settings.socketUrl = "http://" + host;
  return settings;
}

std::string SettingsUsage() {
  std::string text =
      "usage: brindle-server [--option VALUE]...\n"
      "Each option can also be set by its environment variable; the command line wins.\n";
  for (const Option& option : kOptions) {
    text += "  --" + std::string(option.name);
    // Pads names to a column of 16: "bind" gets 12 spaces. A longer name such as
    // "max-web-connections", with 19 characters, gets one, and the test also keeps the unsigned
    // subtraction from wrapping round.
    text.append(option.name.size() < 16 ? 16 - option.name.size() : 1, ' ');
    text += std::string(option.env) + "\n      " + std::string(option.help) + "\n";
  }
  text +=
      "  --conformance   (switch)\n      serve the Socket.IO conformance behaviours on port 3000 "
      "instead of matches\n";
  return text;
}

}  // namespace brindle::server
