// Arbitrary bytes into every record parser that reads outside input (the client's incoming
// records, the stored profile, pasted positions, and the records the back-end receives) and into
// the number text parser. A record that parses must write a text that reads back the same, and
// for the busiest records the direct reader and writer must agree with the document path. The
// JSON string reader and writer under them must read and write strings as nlohmann does.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/json/json_scanner.h"
#include "platform/json/json_writer.h"
#include "record_paths.h"
#include "wire/number_text.h"
#include "wire/records.h"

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

// The bytes as a string value written, and the bytes as a JSON text that starts with a string.
void CheckJsonString(std::string_view text) {
  std::string written;
  brindle::AppendJsonString(written, text);
  if (written != nlohmann::json(std::string(text))
                     .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) {
    std::abort();
  }
  // Nested: the string written once more as a string, its outer quotes left to the document.
  std::string nested;
  brindle::AppendNestedJsonString(nested, text);
  const std::string twice = nlohmann::json(written).dump(-1, ' ', false);
  if (nested != std::string_view(twice).substr(1, twice.size() - 2)) std::abort();
  if (!text.starts_with('"')) return;
  brindle::JsonScanner scanner(text);
  std::string read;
  bool whole = scanner.ReadString(read) == brindle::ScanResult::Ok;
  scanner.SkipWhitespace();
  whole = whole && scanner.AtEnd();
  const auto general = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (whole != general.is_string()) std::abort();
  if (whole && general.get_ref<const std::string&>() != read) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckNumberText(text);
  CheckJsonString(text);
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
  ParseAndRewrite<GetMatchesModel>(text);
  ParseAndRewrite<GetMatchModel>(text);
  ParseAndRewrite<GetLeaderboardModel>(text);
  CompareWithDocument<SimulationResultModel>(text);
  CompareWithDocument<TurnResultsModel>(text);
  CompareWithDocument<AimDataModel>(text);
  CompareWithDocument<PlayerActionModel>(text);
  CompareWithDocument<RequestGameModel>(text);
  return 0;
}
