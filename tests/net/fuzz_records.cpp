// Arbitrary bytes into every record parser that reads outside input (the client's incoming
// records, the stored profile, pasted positions, and the records the back-end receives) and into
// the number text parser. A record that parses must write a text that reads back the same, and
// for the busiest records the direct reader and writer must agree with the document path.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/number_text.h"
#include "net/records.h"
#include "record_paths.h"

namespace {

template <class Record>
void ParseAndRewrite(std::string_view text) {
  const std::optional<Record> record = brindle::FromJson<Record>(text);
  if (!record) return;
  const std::string written = brindle::ToJson(*record);
  const std::optional<Record> again = brindle::FromJson<Record>(written);
  if (!again || brindle::ToJson(*again) != written) std::abort();
}

template <class Record>
void CompareWithDocument(std::string_view text) {
  if (!brindle::PathsAgree<Record>(text)) __builtin_trap();
}

void CheckNumberText(std::string_view text) {
  const std::optional<float> value = brindle::ParseNumberText(text);
  if (!value) return;
  if (!std::isfinite(*value)) std::abort();
  const std::optional<float> again = brindle::ParseNumberText(brindle::FormatNumberText(*value));
  if (!again || std::abs(*again - *value) > std::abs(*value) * 1e-6f) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckNumberText(text);
  using namespace brindle;
  ParseAndRewrite<ConfigModel>(text);
  ParseAndRewrite<AuthenticationModel>(text);
  ParseAndRewrite<GetAvatarsModel>(text);
  ParseAndRewrite<MatchFoundModel>(text);
  ParseAndRewrite<OnGamePreparedModel>(text);
  ParseAndRewrite<TurnStartModel>(text);
  ParseAndRewrite<AimDataModel>(text);
  ParseAndRewrite<PlayerActionModel>(text);
  ParseAndRewrite<TurnResultsModel>(text);
  ParseAndRewrite<OnGameEnded>(text);
  ParseAndRewrite<UserModel>(text);
  ParseAndRewrite<GamePositionsModel>(text);
  ParseAndRewrite<RequestGameModel>(text);
  ParseAndRewrite<SimulationResultModel>(text);
  CompareWithDocument<SimulationResultModel>(text);
  CompareWithDocument<TurnResultsModel>(text);
  CompareWithDocument<AimDataModel>(text);
  CompareWithDocument<PlayerActionModel>(text);
  CompareWithDocument<RequestGameModel>(text);
  return 0;
}
