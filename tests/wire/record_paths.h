#pragma once
// The document path of the wire records, as FromJson and ToJson worked before they read and
// wrote the text directly (FromJsonDocument, and the writer below): the reference that the
// direct paths must match for every input.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "wire/records_json.h"

namespace brindle {

template <class Record>
std::string ToJsonDocument(const Record& record) {
  return ToJsonValue(record).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// True when the direct and the document path agree on `text`: both fail with the same error, or
// both give a record that the direct and the document writer write alike.
template <class Record>
bool PathsAgree(std::string_view text) {
  std::string directError;
  std::string documentError;
  const std::optional<Record> direct = FromJson<Record>(text, &directError);
  const std::optional<Record> document = FromJsonDocument<Record>(text, &documentError);
  if (direct.has_value() != document.has_value()) return false;
  if (!direct) return directError == documentError;
  const std::string written = ToJson(*direct);
  return written == ToJsonDocument(*direct) && written == ToJson(*document);
}

}  // namespace brindle
