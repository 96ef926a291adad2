// Load generator for the match server: K concurrent matches of scripted bots on loopback, each
// bot a WebSocket Socket.IO client that plays whole matches (aims at the device's 10 Hz rate,
// shoots, reports, confirms) and starts a new one when a match ends. The same generator runs
// against a minimal relay on the npm socket.io server (tests/peers/match_relay.js) in the same
// run, each server pinned with taskset to the cores of --cpu (default: core 1).
//
//   bench_match_load [--matches K[,K...]] [--seconds S] [--cpu LIST] [--server PATH] [--only NAME]
//                    [--threads T] [--rounds N] [--stalled N]
//                    [--max-output BYTES] [--compare-verify 1] [--trusting-cpu LIST]
//                    [--ai-workers N] [--compare-history 1]
//   bench_match_load --targets HOST:PORT[,HOST:PORT...] --store POSTGRESQL_URL
//                    [--matches K[,K...]] [--seconds S] [--threads T]
//
// The bots run on T threads (default 4), each with its own io_context, so that the generator
// is not what limits the figures; its own CPU use is printed beside the server's ("gen cpu",
// in cores) to show that it was not saturated.
//
// Prints, per server and K: matches finished per second, events per second (sent and received
// by the bots), event round-trip p50/p99 (a relayed aim or shot to its arrival at the opponent,
// and a report to the turn's verdict), the server's CPU use of its core, its CPU time per match
// (when matches end within the window), and its memory per match; then the ratios of the match
// server to the relay at each K, and of the most events per second each sustained at any K (its
// capacity on one core, once K is large enough to saturate it). With BRINDLE_LOAD_KINDS set it also
// prints the round-trips by kind (aim relays, shot relays, report-to-verdict). With --rounds N the
// whole sweep runs N times and the capacity ratio of every round is printed with their median:
// the machines are shared, and one round's ratio can be off by a third. With --stalled N the
// match server plays each K again beside N peers that never read their sockets (in matches of
// their own, aiming all the time), and the two runs' memory and round trips are compared;
// --max-output sets the server's limit of unsent output per connection. With --compare-verify 1
// the match server plays each K again believing the shooting device's report (--verify-shots
// 0), and the CPU and round trips of checking every shot are compared; --trusting-cpu gives
// that run other cores than --cpu, so that a server that checks on one match core and one
// worker core (--cpu 1,2 --ai-workers 1) can be held against one that trusts on one core
// (--trusting-cpu 1). --ai-workers sets the match server's AI workers (default: its own). With
// --compare-history 1 it plays each K again keeping no turns of the matches (--history-days 0),
// and the CPU, events, round trips and memory of keeping them are compared.
//
// With --targets the bots play against match servers already running (the nodes of a cluster)
// instead: bot i connects to target i mod n, so that with several nodes most pairs span two.
// No server is started and no relay runs; the bots' users are made in the PostgreSQL store the
// nodes share (--store), as the servers must know their tokens. Per K it prints the client-side
// figures only: matches finished per second, events per second, round-trip p50/p99, samples,
// errors (connections that failed, or that a server closed before their match ended) and the
// generator's CPU. HOST is a numeric address.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Boost 1.74's awaitable.hpp uses std::exchange without including <utility>.
#include <utility>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "server/store/postgres_store.h"
#include "server/store/sqlite_store.h"
#include "server/store/tokens.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using nlohmann::json;
using namespace std::chrono_literals;

extern char** environ;

namespace {

constexpr int kAimsPerTurn = 5;
constexpr auto kAimInterval = 100ms;  // the device's aim-data rate

// ---- a child process (the server under test), killed and reaped on destruction ----
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv) {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[0]);
    input_ = fds[1];
  }
  ~Child() {
    if (input_ >= 0) close(input_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
};

// CPU seconds (user + system) the process has used, and its resident memory in bytes.
double CpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(field);
    if (i == 15) break;
  }
  // Children (taskset execs in place, so there are none to add).
  return ticks / double(sysconf(_SC_CLK_TCK));
}

double RssBytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) * 1024;
  return 0;
}

uint16_t FreePort() {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

bool WaitForPort(uint16_t port, std::chrono::seconds timeout) {
  const auto until = Clock::now() + timeout;
  while (Clock::now() < until) {
    asio::io_context io;
    tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    if (!ec) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

double OwnCpuSeconds() {
  return CpuSeconds(getpid());
}

// ---- the bots ----
// One per generator thread; only the counters are read by another thread while it runs.
struct Stats {
  std::atomic<uint64_t> sent = 0, received = 0, finished = 0;
  // Connections that failed, and ones closed before their match ended.
  std::atomic<uint64_t> errors = 0;
  std::vector<double> roundTrips;  // milliseconds
  std::vector<double> byKind[3];   // aim relays, shot relays, report-to-verdict
  const std::atomic<bool>* measuring = nullptr;
  bool Measuring() const { return measuring->load(std::memory_order_relaxed); }
};

class Bot;
using Directory = std::unordered_map<std::string, Bot*>;

class Bot : public std::enable_shared_from_this<Bot> {
 public:
  Bot(asio::io_context& io, tcp::endpoint target, std::string id, std::string token, Stats& stats,
      Directory& directory)
      : io_(io),
        target_(target),
        id_(std::move(id)),
        token_(std::move(token)),
        stats_(stats),
        directory_(directory),
        timer_(io) {
    directory_[id_] = this;
  }
  ~Bot() { directory_.erase(id_); }

  asio::io_context::executor_type Executor() { return io_.get_executor(); }

  void Connect() {
    ws_ = std::make_unique<websocket::stream<beast::tcp_stream>>(io_);
    writes_.clear();
    writing_ = false;
    ending_ = false;
    auto self = shared_from_this();
    beast::get_lowest_layer(*ws_).async_connect(target_, [self](beast::error_code ec) {
      if (ec) return self->Failed();
      beast::get_lowest_layer(*self->ws_).socket().set_option(tcp::no_delay(true), ec);
      self->ws_->async_handshake(self->target_.address().to_string(),
                                 "/socket.io/?EIO=4&transport=websocket",
                                 [self](beast::error_code ec2) {
                                   if (ec2) return self->Failed();
                                   self->Read();
                                 });
    });
  }

  // Sent and not yet seen at the opponent, who may run on another generator thread.
  std::mutex sentLock;
  std::deque<Clock::time_point> aims, shots;

 private:
  void Failed() {
    ++stats_.errors;
    Retry();
  }
  void Retry() {
    timer_.expires_after(200ms);
    timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->Connect();
    });
  }

  void Read() {
    ws_->async_read(buffer_,
                    [self = shared_from_this(), ws = ws_.get()](beast::error_code ec, size_t) {
                      if (ec) {
                        // Closed by the bot at the match's end (a new match starts from OnEnded),
                        // or else by the server or the network: that bot plays no more.
                        if (ws == self->ws_.get() && !self->ending_) ++self->stats_.errors;
                        return;
                      }
                      const std::string frame = beast::buffers_to_string(self->buffer_.data());
                      self->buffer_.consume(self->buffer_.size());
                      self->OnFrame(frame);
                      self->Read();
                    });
  }

  void Write(std::string frame) {
    writes_.push_back(std::move(frame));
    if (!writing_) WriteNext();
  }
  void WriteNext() {
    writing_ = true;
    ws_->async_write(asio::buffer(writes_.front()),
                     [self = shared_from_this(), ws = ws_.get()](beast::error_code ec, size_t) {
                       if (ws != self->ws_.get()) return;
                       self->writes_.pop_front();
                       if (ec || self->writes_.empty()) {
                         self->writing_ = false;
                         return;
                       }
                       self->WriteNext();
                     });
  }

  static std::string Frame(const char* event, const std::string* text = nullptr) {
    json packet = json::array({event});
    if (text) packet.push_back(*text);
    return "42" + packet.dump();
  }
  void Emit(const char* event, const std::string* text = nullptr) { EmitFrame(Frame(event, text)); }
  void EmitFrame(std::string frame) {
    Write(std::move(frame));
    ++stats_.sent;
  }

  void Sample(Clock::time_point since, int kind) {
    if (!stats_.Measuring()) return;
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - since).count();
    stats_.roundTrips.push_back(ms);
    stats_.byKind[kind].push_back(ms);
  }

  void OnFrame(const std::string& frame) {
    if (frame.empty()) return;
    if (frame[0] == '0') return Write("40");
    if (frame[0] == '2') return Write("3");
    if (frame.rfind("40", 0) == 0) {
      const std::string request = json{{"token", token_}, {"request_ai", false}}.dump();
      return Emit("request_game", &request);
    }
    if (frame.rfind("42[\"", 0) != 0) return;
    ++stats_.received;
    // Event names hold no escapes; only the events whose record the bot uses are parsed, so the
    // generator's own cost stays far below the server's.
    const size_t nameEnd = frame.find('"', 4);
    if (nameEnd == std::string::npos) return;
    const std::string event = frame.substr(4, nameEnd - 4);
    json record;
    if (event == "match_found" || event == "on_game_prepared" || event == "on_turn_success") {
      const json packet = json::parse(frame.substr(2), nullptr, false);
      if (!packet.is_array() || packet.size() < 2 || !packet[1].is_string()) return;
      record = json::parse(packet[1].get<std::string>(), nullptr, false);
      if (!record.is_object()) return;
    }
    OnEvent(event, record);
  }

  void OnEvent(const std::string& event, const json& record) {
    if (event == "match_found") {
      const std::string a = record["playerA"]["id"], b = record["playerB"]["id"];
      opponent_ = a == id_ ? b : a;
    } else if (event == "on_game_prepared") {
      SetPuks(record["game_info"]["puks"]);
      Emit("ready_to_start");
    } else if (event == "on_request_move_action") {
      aimsLeft_ = kAimsPerTurn;
      // A person starts aiming after a moment of their own: devices are not in step.
      ScheduleAim(std::chrono::milliseconds(std::uniform_int_distribution<int>(20, 400)(random_)));
    } else if (event == "on_other_player_aiming") {
      if (Bot* shooter = Opponent()) {
        std::lock_guard lock(shooter->sentLock);
        if (!shooter->aims.empty()) {
          Sample(shooter->aims.front(), 0);
          shooter->aims.pop_front();
        }
      }
    } else if (event == "on_other_player_action") {
      if (Bot* shooter = Opponent()) {
        std::lock_guard lock(shooter->sentLock);
        if (!shooter->shots.empty()) {
          Sample(shooter->shots.front(), 1);
          shooter->shots.pop_front();
        }
      }
      Report();
    } else if (event == "on_turn_success") {
      Sample(reported_, 2);
      SetPuks(record["result"]["puks"]);
      Emit("ready_for_next_turn");
    } else if (event == "on_game_ended") {
      if (stats_.Measuring()) ++stats_.finished;
      timer_.cancel();
      ending_ = true;
      beast::error_code ignored;
      beast::get_lowest_layer(*ws_).socket().close(ignored);
      std::lock_guard lock(sentLock);
      aims.clear();
      shots.clear();
      Retry();  // the next match
    }
  }

  Bot* Opponent() {
    auto it = directory_.find(opponent_);
    return it == directory_.end() ? nullptr : it->second;
  }

  // The board as the server last told it: the bot's reports carry it back, and its shots and
  // aims move its first puk, so both are written once per turn rather than at every event.
  void SetPuks(const json& puks) {
    std::string own;
    for (const json& puk : puks)
      if (puk["player_id"] == id_) {
        own = puk["id"];
        break;
      }
    const std::string aim = json{{"pukId", own}, {"angle", 90}, {"power", 2}}.dump();
    aimFrame_ = Frame("on_user_aiming", &aim);
    // A real shot, which the server plays to rest; the bot does not simulate, so its report
    // (the board unmoved) is overruled whenever the shot moved anything.
    const std::string shot = json{{"ai", false}, {"pukId", own}, {"X", "0.3"}, {"Y", "1.5"}}.dump();
    shotFrame_ = Frame("on_action_performed", &shot);
    json result = json::object();
    result["puks"] = puks;
    result["ballX"] = result["ballY"] = result["ballX_start"] = result["ballY_start"] = "0";
    result["isAwayGoal"] = result["isHomeGoal"] = result["isOwnGoal"] = false;
    const std::string text = result.dump();
    reportFrame_ = Frame("simulation_run_result", &text);
  }

  void ScheduleAim(std::chrono::milliseconds delay = kAimInterval) {
    timer_.expires_after(delay);
    timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec) return;
      {
        std::lock_guard lock(self->sentLock);
        self->aims.push_back(Clock::now());
      }
      self->EmitFrame(self->aimFrame_);
      if (--self->aimsLeft_ > 0) return self->ScheduleAim();
      {
        std::lock_guard lock(self->sentLock);
        self->shots.push_back(Clock::now());
      }
      self->EmitFrame(self->shotFrame_);
      self->Report();
    });
  }

  void Report() {
    reported_ = Clock::now();
    EmitFrame(reportFrame_);
  }

  asio::io_context& io_;
  tcp::endpoint target_;
  std::string id_, token_, opponent_;
  Stats& stats_;
  Directory& directory_;
  std::unique_ptr<websocket::stream<beast::tcp_stream>> ws_;
  beast::flat_buffer buffer_;
  std::deque<std::string> writes_;
  bool writing_ = false;
  bool ending_ = false;  // the bot closes the connection itself: its match ended
  asio::steady_timer timer_;
  std::string aimFrame_, shotFrame_, reportFrame_;
  int aimsLeft_ = 0;
  Clock::time_point reported_{};
  std::minstd_rand random_{std::hash<std::string>{}(id_)};
};

// A peer that stops reading its socket once its match is prepared, with a receive buffer of
// 4 KiB, while it keeps writing: a pong every 10 s, so the server never finds it gone, and its
// puk's aim at 30 Hz, which the server relays to the opponent (another such peer) whenever it
// is the shooter. The server's output to it piles up wherever the kernel stops taking it.
class Staller : public std::enable_shared_from_this<Staller> {
 public:
  Staller(asio::io_context& io, uint16_t port, std::string id, std::string token,
          std::atomic<int>& prepared, std::atomic<int>& dropped)
      : io_(io),
        port_(port),
        id_(std::move(id)),
        token_(std::move(token)),
        prepared_(prepared),
        dropped_(dropped),
        aimTimer_(io),
        pongTimer_(io) {}

  void Connect() {
    ws_ = std::make_unique<websocket::stream<beast::tcp_stream>>(io_);
    tcp::socket& socket = beast::get_lowest_layer(*ws_).socket();
    beast::error_code ec;
    socket.open(tcp::v4(), ec);
    socket.set_option(asio::socket_base::receive_buffer_size(4096), ec);
    auto self = shared_from_this();
    beast::get_lowest_layer(*ws_).async_connect(
        tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), [self](beast::error_code ec2) {
          if (ec2) return;
          self->ws_->async_handshake("127.0.0.1", "/socket.io/?EIO=4&transport=websocket",
                                     [self](beast::error_code ec3) {
                                       if (!ec3) self->Read();
                                     });
        });
  }

 private:
  void Read() {
    ws_->async_read(buffer_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return;
      const std::string frame = beast::buffers_to_string(self->buffer_.data());
      self->buffer_.consume(self->buffer_.size());
      if (!self->OnFrame(frame)) self->Read();
    });
  }

  // True once the match is prepared: from then on nothing more is read.
  bool OnFrame(const std::string& frame) {
    if (frame.empty()) return false;
    if (frame[0] == '0') Write("40");
    if (frame[0] == '2') Write("3");
    if (frame.rfind("40", 0) == 0)
      Write("42" +
            json::array({"request_game", json{{"token", token_}, {"request_ai", false}}.dump()})
                .dump());
    if (frame.rfind("42[\"on_game_prepared\"", 0) != 0) return false;
    const json packet = json::parse(frame.substr(2), nullptr, false);
    if (!packet.is_array() || packet.size() < 2 || !packet[1].is_string()) return false;
    const json record = json::parse(packet[1].get<std::string>(), nullptr, false);
    std::string own;
    for (const json& puk : record["game_info"]["puks"])
      if (puk["player_id"] == id_) own = puk["id"];
    aimFrame_ = "42" + json::array({"on_user_aiming",
                                    json{{"pukId", own}, {"angle", 90}, {"power", 2}}.dump()})
                           .dump();
    Write("42[\"ready_to_start\"]");
    ++prepared_;
    Aim();
    Pong();
    return true;
  }

  void Aim() {
    aimTimer_.expires_after(33ms);
    aimTimer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec) return;
      self->Write(self->aimFrame_);
      self->Aim();
    });
  }
  void Pong() {
    pongTimer_.expires_after(10s);
    pongTimer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec) return;
      self->Write("3");
      self->Pong();
    });
  }

  // A frame the kernel cannot take yet is dropped rather than queued: this peer's own writes
  // are not what is measured.
  void Write(std::string frame) {
    if (writing_) return;
    writing_ = true;
    pending_ = std::move(frame);
    ws_->async_write(asio::buffer(pending_),
                     [self = shared_from_this()](beast::error_code ec, size_t) {
                       self->writing_ = false;
                       if (!ec || self->gone_) return;
                       // The server closed the connection: it gave up on this peer.
                       self->gone_ = true;
                       ++self->dropped_;
                       self->aimTimer_.cancel();
                       self->pongTimer_.cancel();
                     });
  }

  asio::io_context& io_;
  uint16_t port_;
  std::string id_, token_;
  std::atomic<int>& prepared_;
  std::atomic<int>& dropped_;
  std::unique_ptr<websocket::stream<beast::tcp_stream>> ws_;
  beast::flat_buffer buffer_;
  asio::steady_timer aimTimer_, pongTimer_;
  std::string aimFrame_, pending_;
  bool writing_ = false;
  bool gone_ = false;
};

struct Figures {
  double matchesPerSecond = 0, eventsPerSecond = 0, p50 = 0, p99 = 0, cpu = 0, rssPerMatch = 0;
  double rss = 0;           // the server's resident memory at the end of the window
  int stallersDropped = 0;  // stalled peers the server closed
  double generatorCpu = 0;  // cores the generator itself used
  size_t samples = 0;
  uint64_t errors = 0;
};

double Percentile(std::vector<double>& values, double p) {
  if (values.empty()) return 0;
  const size_t index = std::min(values.size() - 1, size_t(p * double(values.size())));
  std::nth_element(values.begin(), values.begin() + long(index), values.end());
  return values[index];
}

// `server` is 0 when the servers run elsewhere (--targets): then only the bots' side is measured.
Figures Run(const std::vector<tcp::endpoint>& targets, pid_t server, int matches, int seconds,
            int threads, const std::vector<std::pair<std::string, std::string>>& players,
            int stalled) {
  const uint16_t port = targets.front().port();  // the stalled peers' server
  // Declared before the contexts: the bots leave the directory when the contexts let them go.
  std::atomic<bool> measuring = false;
  std::vector<Stats> stats(static_cast<size_t>(threads));
  for (Stats& each : stats) each.measuring = &measuring;
  Directory directory;  // filled before the threads start, only read while they run
  std::vector<std::unique_ptr<asio::io_context>> ios;
  for (int t = 0; t < threads; ++t) ios.push_back(std::make_unique<asio::io_context>(1));
  std::vector<std::shared_ptr<Bot>> bots;
  for (int i = 0; i < 2 * matches; ++i) {
    const size_t t = size_t(i % threads);
    bots.push_back(std::make_shared<Bot>(*ios[t], targets[size_t(i) % targets.size()],
                                         players[size_t(i)].first, players[size_t(i)].second,
                                         stats[t], directory));
  }
  // The stalled peers come first and pair with each other; the bots start once they are all in
  // their matches. Their players follow the bots' in the list.
  std::atomic<int> prepared = 0, dropped = 0;
  std::vector<std::shared_ptr<Staller>> stallers;
  for (int i = 0; i < stalled; ++i) {
    const auto& [id, token] = players[size_t(2 * matches + i)];
    stallers.push_back(std::make_shared<Staller>(*ios[0], port, id, token, prepared, dropped));
  }
  // Stagger the arrivals so the matches do not all turn at the same instant.
  asio::steady_timer start(*ios[0]);
  size_t next = 0;
  std::function<void()> launch = [&] {
    for (int n = 0; n < 20 && next < bots.size(); ++n, ++next) {
      auto bot = bots[next];
      asio::post(bot->Executor(), [bot] { bot->Connect(); });
    }
    if (next < bots.size()) {
      start.expires_after(10ms);
      start.async_wait([&](beast::error_code) { launch(); });
    }
  };
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;
  for (auto& io : ios) work.push_back(asio::make_work_guard(*io));
  std::vector<std::thread> runners;
  for (auto& io : ios) runners.emplace_back([&context = *io] { context.run(); });
  for (size_t i = 0; i < stallers.size(); ++i) {
    // One at a time, so that the queue pairs each with the next.
    asio::post(*ios[0], [staller = stallers[i]] { staller->Connect(); });
    std::this_thread::sleep_for(2ms);
  }
  for (int wait = 0; wait < 1000 && prepared < stalled; ++wait) std::this_thread::sleep_for(10ms);
  if (prepared < stalled)
    std::printf("  only %d of %d stalled peers joined a match\n", prepared.load(), stalled);
  asio::post(*ios[0], launch);

  auto counted = [&] {
    uint64_t total = 0;
    for (const Stats& each : stats) total += each.sent + each.received;
    return total;
  };
  std::this_thread::sleep_for(std::chrono::milliseconds(1500 + 10 * 2 * matches / 20));
  measuring = true;
  const uint64_t eventsBefore = counted();
  const double cpuBefore = server > 0 ? CpuSeconds(server) : 0, ownBefore = OwnCpuSeconds();
  const auto began = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  measuring = false;
  const double elapsed = std::chrono::duration<double>(Clock::now() - began).count();
  const uint64_t eventsAfter = counted();
  const double cpuAfter = server > 0 ? CpuSeconds(server) : 0, ownAfter = OwnCpuSeconds();
  for (auto& io : ios) io->stop();
  for (std::thread& runner : runners) runner.join();

  Stats all;
  for (Stats& each : stats) {
    all.finished += each.finished;
    all.errors += each.errors;
    all.roundTrips.insert(all.roundTrips.end(), each.roundTrips.begin(), each.roundTrips.end());
    for (int kind = 0; kind < 3; ++kind)
      all.byKind[kind].insert(all.byKind[kind].end(), each.byKind[kind].begin(),
                              each.byKind[kind].end());
  }
  Figures f;
  f.matchesPerSecond = double(all.finished) / 2 / elapsed;  // both bots count an end
  f.eventsPerSecond = double(eventsAfter - eventsBefore) / elapsed;
  f.samples = all.roundTrips.size();
  f.p50 = Percentile(all.roundTrips, 0.50);
  f.p99 = Percentile(all.roundTrips, 0.99);
  f.cpu = (cpuAfter - cpuBefore) / elapsed;
  f.generatorCpu = (ownAfter - ownBefore) / elapsed;
  f.errors = all.errors;
  if (std::getenv("BRINDLE_LOAD_KINDS"))
    for (auto& kind : all.byKind)
      std::printf("  kind: n %zu p50 %.2f p99 %.2f\n", kind.size(), Percentile(kind, 0.5),
                  Percentile(kind, 0.99));
  f.rss = server > 0 ? RssBytes(server) : 0;
  f.stallersDropped = dropped;
  f.rssPerMatch = f.rss / matches;
  return f;
}

// The servers under test and what every measurement shares.
struct Bench {
  std::filesystem::path serverBinary, root, data;
  std::string cpus = "1";    // taskset's list: the server's cores
  std::string trustingCpus;  // the cores of the run that believes the reports; empty: `cpus`
  int seconds = 10, threads = 4;
  long maxOutput = 0;  // the server's --max-output, when set
  int aiWorkers = -1;  // the server's --ai-workers, when set
  const std::vector<std::pair<std::string, std::string>>& players;       // (user id, token)
  const std::vector<std::pair<std::string, std::string>>& relayPlayers;  // (user id, user id)

  // Starts one server on its core, plays K matches against it and prints its line.
  std::optional<Figures> Measure(bool ours, int k, int stalled = 0, bool verify = true,
                                 bool keepTurns = true) const {
    const std::string label = !ours       ? "relay"
                              : stalled   ? "brindle+" + std::to_string(stalled)
                              : !verify   ? "trusting"
                              : keepTurns ? "brindle"
                                          : "no-turns";
    const char* name = label.c_str();
    for (int attempt = 0; attempt < 2; ++attempt) {  // a free port can be taken meanwhile
      const uint16_t port = FreePort();
      std::vector<std::string> command = {"taskset", "-c",
                                          verify || trustingCpus.empty() ? cpus : trustingCpus};
      if (ours) {
        for (const std::string& a :
             {serverBinary.string(), std::string("--data-dir"), data.string(),
              std::string("--web-port"), std::string("0"), std::string("--socket-port"),
              std::to_string(port), std::string("--threads"), std::string("1"),
              // Bots play bots: a bot briefly alone waits (seconds) for the next one
              // rather than starting an AI match, whose planning would share the core.
              std::string("--ai-wait"), std::string("25")})
          command.push_back(a);
        if (maxOutput > 0) {
          command.push_back("--max-output");
          command.push_back(std::to_string(maxOutput));
        }
        if (aiWorkers >= 0) {
          command.push_back("--ai-workers");
          command.push_back(std::to_string(aiWorkers));
        }
        command.push_back("--verify-shots");
        command.push_back(verify ? "1" : "0");
        if (!keepTurns) {
          command.push_back("--history-days");
          command.push_back("0");
        }
      } else {
        for (const std::string& a :
             {std::string("node"), (root / "tests/peers/match_relay.js").string(),
              std::string("--port"), std::to_string(port)})
          command.push_back(a);
      }
      Child server(command);
      if (server.Pid() <= 0 || !WaitForPort(port, 20s)) {
        std::printf("%-8s %6d did not start\n", name, k);
        continue;
      }
      const Figures f =
          Run({tcp::endpoint(asio::ip::make_address("127.0.0.1"), port)}, server.Pid(), k, seconds,
              threads, ours ? players : relayPlayers, stalled);
      // CPU per match only once matches end within the window (a match lasts about 30 s).
      const double cpuPerMatch = f.matchesPerSecond > 0 ? 1000 * f.cpu / f.matchesPerSecond
                                                        : std::numeric_limits<double>::quiet_NaN();
      std::printf("%-8s %6d %10.2f %12.0f %9.2f %9.2f %7.0f%% %12.1f %12.0f %9zu %8.2f\n", name, k,
                  f.matchesPerSecond, f.eventsPerSecond, f.p50, f.p99, f.cpu * 100, cpuPerMatch,
                  f.rssPerMatch / 1024, f.samples, f.generatorCpu);
      std::fflush(stdout);
      return f;
    }
    return std::nullopt;
  }
};

// Prints the match server's figures as ratios to the relay's at each K, and the ratio of the most
// events per second each sustained at any K (its capacity on one core, once K saturates it);
// returns that ratio, or 0 when either server was not measured.
double PrintRatios(const std::map<int, std::pair<Figures, Figures>>& results) {
  double relayMost = 0, oursMost = 0;
  for (const auto& [k, pair] : results) {
    const auto& [relay, ours] = pair;
    relayMost = std::max(relayMost, relay.eventsPerSecond);
    oursMost = std::max(oursMost, ours.eventsPerSecond);
    if (relay.eventsPerSecond <= 0 || ours.eventsPerSecond <= 0) continue;
    std::printf("K=%d: events/s %.2fx the relay's, p99 %.2fx, CPU per event %.2fx\n", k,
                ours.eventsPerSecond / relay.eventsPerSecond, ours.p99 / relay.p99,
                (ours.cpu / ours.eventsPerSecond) / (relay.cpu / relay.eventsPerSecond));
  }
  if (relayMost <= 0 || oursMost <= 0) return 0;
  std::printf("capacity (most events/s at any K): relay %.0f, brindle %.0f: %.2fx\n", relayMost,
              oursMost, oursMost / relayMost);
  return oursMost / relayMost;
}

// "HOST:PORT,HOST:PORT,...", numeric hosts.
std::vector<tcp::endpoint> ParseTargets(const std::string& text) {
  std::vector<tcp::endpoint> out;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) {
    const size_t colon = item.rfind(':');
    if (colon == std::string::npos) throw std::invalid_argument("not HOST:PORT: " + item);
    out.emplace_back(asio::ip::make_address(item.substr(0, colon)),
                     uint16_t(std::stoi(item.substr(colon + 1))));
  }
  return out;
}

// The bots' users, each with a token, made in `store` on `threads` threads: a PostgreSQL store
// takes a round trip (and a commit) per user.
std::vector<std::pair<std::string, std::string>> MakePlayers(brindle::server::Store& store,
                                                             int count, int threads) {
  std::vector<std::pair<std::string, std::string>> players(static_cast<size_t>(count));
  std::vector<std::thread> makers;
  for (int t = 0; t < threads; ++t)
    makers.emplace_back([&, t] {
      for (int i = t; i < count; i += threads) {
        const std::string token = brindle::server::NewToken();
        const auto user = store.CreateUser(
            {brindle::server::NewUserId(), "Bot", brindle::server::HashToken(token), 1, 0});
        players[size_t(i)] = {user.id, token};
      }
    });
  for (std::thread& maker : makers) maker.join();
  return players;
}

std::vector<int> ParseList(const std::string& text) {
  std::vector<int> out;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) out.push_back(std::stoi(item));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> counts = {100, 1000};
  int seconds = 10;
  std::string cpus = "1", trustingCpus;
  int aiWorkers = -1;
  int threads = 4;
  int rounds = 1;
  int stalled = 0;
  long maxOutput = 0;
  bool compareVerify = false;
  bool compareHistory = false;
  std::string only;
  std::vector<tcp::endpoint> targets;
  std::string storeUrl;
  std::filesystem::path self = std::filesystem::canonical("/proc/self/exe");
  std::filesystem::path serverBinary = self.parent_path() / "../../src/server/brindle-server";
  std::filesystem::path root =
      std::getenv("BRINDLE_ROOT") ? std::getenv("BRINDLE_ROOT") : BRINDLE_SOURCE_DIR;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--matches") counts = ParseList(value);
    if (flag == "--seconds") seconds = std::stoi(value);
    if (flag == "--cpu") cpus = value;
    if (flag == "--trusting-cpu") trustingCpus = value;
    if (flag == "--ai-workers") aiWorkers = std::max(0, std::stoi(value));
    if (flag == "--server") serverBinary = value;
    if (flag == "--only") only = value;
    if (flag == "--threads") threads = std::max(1, std::stoi(value));
    if (flag == "--rounds") rounds = std::max(1, std::stoi(value));
    if (flag == "--stalled") stalled = std::max(0, std::stoi(value));
    if (flag == "--max-output") maxOutput = std::stol(value);
    if (flag == "--compare-verify") compareVerify = value == "1";
    if (flag == "--compare-history") compareHistory = value == "1";
    if (flag == "--targets") targets = ParseTargets(value);
    if (flag == "--store") storeUrl = value;
  }
  signal(SIGPIPE, SIG_IGN);

  const int most = *std::max_element(counts.begin(), counts.end());
  if (!targets.empty()) {
    if (storeUrl.empty()) {
      std::fprintf(stderr, "bench_match_load: --targets needs --store, the servers' PostgreSQL\n");
      return 2;
    }
    std::vector<std::pair<std::string, std::string>> players;
    {
      brindle::server::PostgresStore store(storeUrl, size_t(threads));
      players = MakePlayers(store, 2 * most, threads);
    }
    std::printf("%-8s %6s %10s %12s %9s %9s %9s %7s %8s\n", "targets", "K", "matches/s", "events/s",
                "p50 ms", "p99 ms", "samples", "errors", "gen cpu");
    std::fflush(stdout);  // the header says that the users are made: the bots start now
    for (int k : counts) {
      const Figures f = Run(targets, 0, k, seconds, threads, players, 0);
      std::printf("%-8zu %6d %10.2f %12.0f %9.2f %9.2f %9zu %7llu %8.2f\n", targets.size(), k,
                  f.matchesPerSecond, f.eventsPerSecond, f.p50, f.p99, f.samples,
                  static_cast<unsigned long long>(f.errors), f.generatorCpu);
      std::fflush(stdout);
    }
    return 0;
  }
  const auto data = std::filesystem::temp_directory_path() /
                    ("brindle-load-" + brindle::server::NewUserId().substr(0, 8));
  std::filesystem::create_directories(data);
  std::vector<std::pair<std::string, std::string>> players;  // (user id, token)
  {
    brindle::server::SqliteStore store(data / "brindle.sqlite3");
    players = MakePlayers(store, 2 * most + stalled, 1);
  }
  // The relay takes the token as the player's id.
  std::vector<std::pair<std::string, std::string>> relayPlayers;
  for (const auto& [id, token] : players) relayPlayers.emplace_back(id, id);

  std::printf("%-8s %6s %10s %12s %9s %9s %8s %12s %12s %9s %8s\n", "server", "K", "matches/s",
              "events/s", "p50 ms", "p99 ms", "cpu", "cpu ms/match", "KiB/match", "samples",
              "gen cpu");
  const Bench bench{serverBinary, root,      data,      cpus,    trustingCpus, seconds,
                    threads,      maxOutput, aiWorkers, players, relayPlayers};
  std::vector<double> capacityRatios;  // one per round that measured both servers
  for (int round = 1; round <= rounds; ++round) {
    if (rounds > 1) std::printf("round %d of %d\n", round, rounds);
    std::map<int, std::pair<Figures, Figures>> results;
    for (int k : counts)
      for (const bool ours : {false, true})
        if (only.empty() || only == (ours ? "brindle" : "relay"))
          if (auto f = bench.Measure(ours, k)) (ours ? results[k].second : results[k].first) = *f;
    if (const double ratio = PrintRatios(results); ratio > 0) capacityRatios.push_back(ratio);
    if (compareVerify && only != "relay") {
      // The same matches with the server believing the shooting device's report instead of
      // playing every shot itself: what the checking costs.
      for (int k : counts) {
        const auto trusting = bench.Measure(true, k, 0, false);
        const auto it = results.find(k);
        if (!trusting || it == results.end() || it->second.second.cpu <= 0) continue;
        const Figures& verified = it->second.second;
        const double perMatch = verified.matchesPerSecond > 0 && trusting->matchesPerSecond > 0
                                    ? 1000 * (verified.cpu / verified.matchesPerSecond -
                                              trusting->cpu / trusting->matchesPerSecond)
                                    : std::numeric_limits<double>::quiet_NaN();
        std::printf(
            "K=%d verifying against trusting: events/s %.2fx, CPU %.2fx, CPU per event %.2fx, "
            "p99 %.2fx (%.2f against %.2f ms), %.1f ms more CPU per match\n",
            k, verified.eventsPerSecond / trusting->eventsPerSecond, verified.cpu / trusting->cpu,
            (verified.cpu / verified.eventsPerSecond) / (trusting->cpu / trusting->eventsPerSecond),
            verified.p99 / trusting->p99, verified.p99, trusting->p99, perMatch);
      }
    }
    if (compareHistory && only != "relay") {
      // The same matches with no turns kept: what recording them, holding them until the end
      // and writing them with the result costs the match server.
      for (int k : counts) {
        const auto without = bench.Measure(true, k, 0, true, false);
        const auto it = results.find(k);
        if (!without || it == results.end() || it->second.second.cpu <= 0) continue;
        const Figures& with = it->second.second;
        std::printf(
            "K=%d keeping the turns against keeping none: CPU %.2fx, CPU per event %.2fx, "
            "events/s %.2fx, p99 %.2fx (%.2f against %.2f ms), memory per match %.2fx "
            "(%.0f against %.0f KiB)\n",
            k, with.cpu / without->cpu,
            (with.cpu / with.eventsPerSecond) / (without->cpu / without->eventsPerSecond),
            with.eventsPerSecond / without->eventsPerSecond, with.p99 / without->p99, with.p99,
            without->p99, with.rssPerMatch / without->rssPerMatch, with.rssPerMatch / 1024,
            without->rssPerMatch / 1024);
      }
    }
    if (stalled > 0 && only != "relay") {
      // The same matches again, beside the stalled peers: the server's memory, and what they
      // cost the players who do read.
      for (int k : counts) {
        const auto with = bench.Measure(true, k, stalled);
        const auto it = results.find(k);
        if (!with || it == results.end() || it->second.second.p99 <= 0) continue;
        const Figures& without = it->second.second;
        std::printf(
            "K=%d beside %d stalled peers: p99 %.2fx, p50 %.2fx, events/s %.2fx; server "
            "memory %.1f MiB against %.1f MiB (%.1f KiB more per stalled peer); %d stalled peers "
            "closed by the server\n",
            k, stalled, with->p99 / without.p99, with->p50 / without.p50,
            with->eventsPerSecond / without.eventsPerSecond, with->rss / 1048576,
            without.rss / 1048576, (with->rss - without.rss) / 1024 / stalled,
            with->stallersDropped);
      }
    }
  }
  if (capacityRatios.size() > 1) {
    std::sort(capacityRatios.begin(), capacityRatios.end());
    const size_t n = capacityRatios.size();
    const double median =
        n % 2 ? capacityRatios[n / 2] : (capacityRatios[n / 2 - 1] + capacityRatios[n / 2]) / 2;
    std::printf("capacity over %zu rounds: median %.2fx, from %.2fx to %.2fx\n", n, median,
                capacityRatios.front(), capacityRatios.back());
  }
  std::error_code ignored;
  std::filesystem::remove_all(data, ignored);
  return 0;
}
