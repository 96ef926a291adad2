// Parse and write of the largest wire records, each with 10 puks, against nlohmann's bare
// parse of the same text. Read and Write are the direct text paths of FromJson and ToJson;
// ReadDocument and WriteDocument go through a nlohmann document (FromJsonDocument, ToJsonValue),
// as FromJson and ToJson once did; Escape writes the record's text as the string argument of
// an event, EscapeDocument has nlohmann's serializer do it, WriteThenEscape and WriteEscaped
// write a record as that argument in two passes and in one, Unescape and UnescapeDocument
// read it back. Prints, after the table, each one's
// time as a ratio to that baseline (goal: reading a record costs at most 2x the bare parse).
// Under load, run it with --benchmark_repetitions=5: the ratios then use the medians.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/json/json_scanner.h"
#include "platform/json/json_writer.h"
#include "platform/math.h"
#include "wire/records.h"
#include "wire/records_json.h"

namespace brindle {
namespace {

constexpr int kPuks = 10;

std::vector<PukModel> TenPuks() {
  std::vector<PukModel> puks;
  for (int i = 0; i < kPuks; ++i) {
    PukSnapshot puk;
    puk.pukId = "puk-" + std::to_string(i);
    puk.ownerUserId = i < kPuks / 2 ? "5f0c1a2b3c4d5e6f70819203" : "5f0c1a2b3c4d5e6f70819204";
    puk.position = {-2.35f + 0.517f * i, 4.125f - 0.93f * i, 0};
    puk.startPosition = {-2.3f + 0.5f * i, 4.1f - 0.9f * i, 0};
    puk.rotation = QuatFromEuler({0.0f, 0.0f, 37.3f * i});
    puks.emplace_back(puk);
  }
  return puks;
}

OnGamePreparedModel GamePrepared() {
  OnGamePreparedModel record;
  record.game_info.current_turn = "5f0c1a2b3c4d5e6f70819203";
  record.game_info.puks = TenPuks();
  record.game_info.home_score = "0";
  record.game_info.away_score = "0";
  record.game_info.game_state = "prepared";
  record.game_info.ball = {"0", "0.85"};
  record.level_info = {"2", "Harbour"};
  record.is_playing_home = true;
  record.home_team = {"5f0c1a2b3c4d5e6f70819203", "guest-1", "3", "1200"};
  record.away_team = {"5f0c1a2b3c4d5e6f70819204", "guest-2", "2", "640"};
  return record;
}

TurnResultsModel TurnResults() {
  TurnResultsModel record;
  record.ts = 1712345678;
  record.result.puks = TenPuks();
  record.result.ballX = "1.234568";
  record.result.ballY = "-3.5";
  record.result.goalBy = "";
  record.game_info.puks = TenPuks();
  record.game_info.home_score = "1";
  record.game_info.away_score = "2";
  record.game_info.ball = {"1.234568", "-3.5"};
  return record;
}

SimulationResultModel SimulationResult() {
  SimulationResultModel record;
  record.puks = TenPuks();
  record.ballX = "1.234568";
  record.ballY = "-3.5";
  record.ballX_start = "0";
  record.ballY_start = "0.85";
  return record;
}

template <class Record>
void BareParse(benchmark::State& state, Record record) {
  const std::string text = ToJson(record);
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

template <class Record>
void Read(benchmark::State& state, Record record) {
  const std::string text = ToJson(record);
  for (auto _ : state) benchmark::DoNotOptimize(FromJson<Record>(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The same text with its keys sorted, as a writer on std::map-ordered JSON objects sends it.
template <class Record>
void ReadSortedKeys(benchmark::State& state, Record record) {
  const std::string text = nlohmann::json::parse(ToJson(record)).dump();
  for (auto _ : state) benchmark::DoNotOptimize(FromJson<Record>(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

template <class Record>
void Write(benchmark::State& state, Record record) {
  for (auto _ : state) benchmark::DoNotOptimize(ToJson(record));
}

template <class Record>
void ReadDocument(benchmark::State& state, Record record) {
  const std::string text = ToJson(record);
  for (auto _ : state) benchmark::DoNotOptimize(FromJsonDocument<Record>(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

template <class Record>
void WriteDocument(benchmark::State& state, Record record) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        ToJsonValue(record).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  }
}

// The record's text as the argument of an event: escaped into a JSON string, by our writer and
// by nlohmann's serializer.
template <class Record>
void Escape(benchmark::State& state, Record record) {
  const std::string text = ToJson(record);
  for (auto _ : state) {
    std::string out;
    AppendJsonString(out, text);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The record written as an event's argument: its text and then that text escaped, and both in
// one pass, as the match server sends it.
template <class Record>
void WriteThenEscape(benchmark::State& state, Record record) {
  for (auto _ : state) {
    std::string out;
    AppendJsonString(out, ToJson(record));
    benchmark::DoNotOptimize(out);
  }
}

template <class Record>
void WriteEscaped(benchmark::State& state, Record record) {
  for (auto _ : state) {
    std::string out;
    AppendJsonAsString(out, record);
    benchmark::DoNotOptimize(out);
  }
}

// The record's text as it stands inside an event.
template <class Record>
std::string EventArgument(const Record& record) {
  std::string argument;
  AppendJsonString(argument, ToJson(record));
  return argument;
}

// And read back from that string, as the match server reads an event's argument.
template <class Record>
void Unescape(benchmark::State& state, Record record) {
  const std::string argument = EventArgument(record);
  for (auto _ : state) {
    JsonScanner scanner(argument);
    std::string text;
    benchmark::DoNotOptimize(scanner.ReadString(text));
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * argument.size()));
}

template <class Record>
void UnescapeDocument(benchmark::State& state, Record record) {
  const std::string argument = EventArgument(record);
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(argument));
}

template <class Record>
void EscapeDocument(benchmark::State& state, Record record) {
  const nlohmann::json text = ToJson(record);
  for (auto _ : state) {
    benchmark::DoNotOptimize(text.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
}

#define BRINDLE_RECORD_BENCHES(Name, Make)                                         \
  BENCHMARK_CAPTURE(BareParse, Name, Make())->Unit(benchmark::kMicrosecond);       \
  BENCHMARK_CAPTURE(Read, Name, Make())->Unit(benchmark::kMicrosecond);            \
  BENCHMARK_CAPTURE(ReadSortedKeys, Name, Make())->Unit(benchmark::kMicrosecond);  \
  BENCHMARK_CAPTURE(Write, Name, Make())->Unit(benchmark::kMicrosecond);           \
  BENCHMARK_CAPTURE(ReadDocument, Name, Make())->Unit(benchmark::kMicrosecond);    \
  BENCHMARK_CAPTURE(WriteDocument, Name, Make())->Unit(benchmark::kMicrosecond);   \
  BENCHMARK_CAPTURE(Escape, Name, Make())->Unit(benchmark::kMicrosecond);          \
  BENCHMARK_CAPTURE(EscapeDocument, Name, Make())->Unit(benchmark::kMicrosecond);  \
  BENCHMARK_CAPTURE(WriteThenEscape, Name, Make())->Unit(benchmark::kMicrosecond); \
  BENCHMARK_CAPTURE(WriteEscaped, Name, Make())->Unit(benchmark::kMicrosecond);    \
  BENCHMARK_CAPTURE(Unescape, Name, Make())->Unit(benchmark::kMicrosecond);        \
  BENCHMARK_CAPTURE(UnescapeDocument, Name, Make())->Unit(benchmark::kMicrosecond);

BRINDLE_RECORD_BENCHES(OnGamePreparedModel, GamePrepared)
BRINDLE_RECORD_BENCHES(TurnResultsModel, TurnResults)
BRINDLE_RECORD_BENCHES(SimulationResultModel, SimulationResult)

// Keeps every run's time per iteration, to print the ratios once all have run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // With --benchmark_repetitions the median is kept (it is reported after the repetitions).
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      times_[run.run_name.str()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatios() const {
    std::printf("\nratio to nlohmann's bare parse of the same text (1.0 = baseline)\n");
    for (const char* record :
         {"OnGamePreparedModel", "TurnResultsModel", "SimulationResultModel"}) {
      const auto base = times_.find(std::string("BareParse/") + record);
      if (base == times_.end()) continue;
      for (const char* what :
           {"Read", "ReadSortedKeys", "Write", "ReadDocument", "WriteDocument", "Escape",
            "EscapeDocument", "WriteThenEscape", "WriteEscaped", "Unescape", "UnescapeDocument"}) {
        const auto mapped = times_.find(std::string(what) + "/" + record);
        if (mapped == times_.end()) continue;
        std::printf("  %-22s %-16s %6.2f us  %5.2fx\n", record, what, mapped->second,
                    mapped->second / base->second);
      }
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace
}  // namespace brindle

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  brindle::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
