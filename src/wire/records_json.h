#pragma once
// The wire records as nlohmann JSON values, for code that embeds a record in a larger document
// or already holds a parsed one (the back-end). The rules are those of net/records.h.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "wire/records.h"

namespace brindle {

template <class Record>
nlohmann::ordered_json ToJsonValue(const Record& record);

template <class Record>
std::optional<Record> FromJsonValue(const nlohmann::json& value, std::string* error = nullptr);

// A text read through a parsed document: what FromJson falls back to for the texts its one-pass
// reader cannot read exactly, and the reference that reader is tested against.
template <class Record>
std::optional<Record> FromJsonDocument(std::string_view text, std::string* error = nullptr);

}  // namespace brindle
