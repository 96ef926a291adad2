// Fuzzes what a device's "simulation_run_result" goes through on the server: the record parse,
// the report check against a kick-off board and the verdict. Nothing may crash, and a report
// the check accepts must put every body on the pitch.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "server/match/rules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brindle;
  using namespace brindle::server;
  static const RuleSettings rules;
  static const PitchBounds pitch;
  static const Board board = KickOffBoard(rules, "h", "a");
  const auto report =
      FromJson<SimulationResultModel>(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!report) return 0;
  const auto checked = CheckReport(board, *report, pitch);
  if (!checked) return 0;
  for (const PukState& puk : checked->board.puks)
    if (!pitch.Contains(puk.position)) std::abort();
  MatchProgress progress;
  progress.firstMove = size % 2 == 0;
  const Verdict verdict = Judge(board, progress, Side::Home, checked, rules, pitch, "h", "a");
  if (!pitch.Contains(verdict.board.ball)) std::abort();
  for (const PukState& puk : verdict.board.puks)
    if (!pitch.Contains(puk.position) || pitch.InGoalArea(puk.position)) std::abort();
  return 0;
}
