// Round trips of one event ("echo" with one JSON string argument, answered by the server with
// the same) against the stock npm socket.io server on loopback: our client, then the npm
// socket.io-client doing the same in a node process, against the same server in the same run.
//
// Figures per client: p50 and p99 latency of one round trip with one event in flight, round
// trips per second that way, and events per second with a window of events in flight. The last
// lines print our figures as ratios to the JavaScript client's.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "node_peer.h"
#include "platform/socketio/client.h"

namespace brindle {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 5000;
constexpr int kWarmup = 500;
constexpr int kWindowEvents = 20000;
constexpr int kWindow = 64;
// An aim report as the game sends it many times a second.
constexpr std::string_view kPayload =
    R"({"puk_id":"home-2","aim_vector_x":"0.7071","aim_vector_y":"-0.7071","power":"0.35"})";

struct Figures {
  double p50us = 0;
  double p99us = 0;
  double roundTripsPerSecond = 0;
  double windowEventsPerSecond = 0;
};
std::optional<Figures> ours;
std::optional<Figures> javascript;

testing::SioServerPeer& Server() {
  static testing::SioServerPeer server;
  return server;
}

Figures Summarise(std::vector<double> latenciesUs, double windowSeconds) {
  Figures figures;
  std::sort(latenciesUs.begin(), latenciesUs.end());
  const size_t n = latenciesUs.size();
  figures.p50us = latenciesUs[n / 2];
  figures.p99us = latenciesUs[std::min(n - 1, (n * 99 + 99) / 100 - 1)];
  double total = 0;
  for (double us : latenciesUs) total += us;
  figures.roundTripsPerSecond = static_cast<double>(n) / (total / 1e6);
  figures.windowEventsPerSecond = kWindowEvents / windowSeconds;
  return figures;
}

void Report(benchmark::State& state, const Figures& figures) {
  state.counters["p50_us"] = figures.p50us;
  state.counters["p99_us"] = figures.p99us;
  state.counters["round_trips_per_s"] = figures.roundTripsPerSecond;
  state.counters["window_events_per_s"] = figures.windowEventsPerSecond;
}

// Polls until `done`, failing the benchmark if the server stops answering.
bool PollUntil(SocketIoClient& client, const int& counter, int target) {
  const auto deadline = Clock::now() + 30s;
  while (counter < target) {
    if (Clock::now() > deadline) return false;
    client.PollFor(100ms);
  }
  return true;
}

void BM_OurClientRoundTrip(benchmark::State& state) {
  if (!Server().Running()) return state.SkipWithError("the npm socket.io server did not start");
  SocketIoOptions options;
  options.reconnection = false;
  SocketIoClient client(Server().Url(), options);
  int echoes = 0;
  client.On("echo", [&](const SocketIoEvent&) { ++echoes; });

  for (int i = 0; i < kWarmup; ++i) {
    client.Emit("echo", kPayload);
    if (!PollUntil(client, echoes, i + 1)) return state.SkipWithError("no echo");
  }

  std::vector<double> latenciesUs;
  latenciesUs.reserve(kRounds);
  for (auto _ : state) {
    const int target = echoes + 1;
    const auto start = Clock::now();
    client.Emit("echo", kPayload);
    if (!PollUntil(client, echoes, target)) return state.SkipWithError("no echo");
    const std::chrono::duration<double> took = Clock::now() - start;
    state.SetIterationTime(took.count());
    latenciesUs.push_back(took.count() * 1e6);
  }

  // A window of events in flight: each echo lets the next event go.
  int sent = 0;
  int received = 0;
  client.Off("echo");
  client.On("echo", [&](const SocketIoEvent&) {
    ++received;
    if (sent < kWindowEvents) {
      ++sent;
      client.Emit("echo", kPayload);
    }
  });
  const auto windowStart = Clock::now();
  for (; sent < kWindow; ++sent) client.Emit("echo", kPayload);
  if (!PollUntil(client, received, kWindowEvents)) return state.SkipWithError("no echo");
  const std::chrono::duration<double> windowSeconds = Clock::now() - windowStart;

  ours = Summarise(std::move(latenciesUs), windowSeconds.count());
  Report(state, *ours);
}
BENCHMARK(BM_OurClientRoundTrip)
    ->Iterations(kRounds)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

void BM_JavaScriptClientRoundTrip(benchmark::State& state) {
  if (!Server().Running()) return state.SkipWithError("the npm socket.io server did not start");
  std::optional<std::string> line;
  for (auto _ : state) {
    testing::NodeProcess js(
        testing::SourceRoot() + "/bench/socketio/js_roundtrip.js",
        {"http://127.0.0.1:" + std::to_string(Server().Port()), "/socket.io/",
         std::to_string(kRounds), std::to_string(kWarmup), std::to_string(kWindowEvents),
         std::to_string(kWindow), std::string(kPayload)});
    line = js.WaitForLine("result ", 120s);
  }
  if (!line) return state.SkipWithError("the socket.io-client run gave no result");
  const auto result = nlohmann::json::parse(line->substr(7));
  std::vector<double> latenciesUs;
  for (const auto& ns : result["latencies_ns"]) latenciesUs.push_back(ns.get<double>() / 1e3);
  double total = 0;
  for (double us : latenciesUs) total += us;
  javascript = Summarise(std::move(latenciesUs), result["window_seconds"].get<double>());
  state.SetIterationTime(total / 1e6 / kRounds);  // the mean round trip, as for our client
  Report(state, *javascript);
}
BENCHMARK(BM_JavaScriptClientRoundTrip)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace brindle

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  using brindle::javascript;
  using brindle::ours;
  if (ours && javascript) {
    std::printf("ours / socket.io-client: p50 latency %.2f, p99 latency %.2f (below 1 is faster)\n",
                ours->p50us / javascript->p50us, ours->p99us / javascript->p99us);
    std::printf(
        "ours / socket.io-client: round trips per second %.2f, window events per second "
        "%.2f (above 1 is faster)\n",
        ours->roundTripsPerSecond / javascript->roundTripsPerSecond,
        ours->windowEventsPerSecond / javascript->windowEventsPerSecond);
  }
  return 0;
}
