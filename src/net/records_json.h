#pragma once
// The wire records as nlohmann JSON values, for code that embeds a record in a larger document
// or already holds a parsed one (the back-end). The rules are those of net/records.h.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "net/records.h"

namespace brindle {

template <class Record>
nlohmann::ordered_json ToJsonValue(const Record& record);

template <class Record>
std::optional<Record> FromJsonValue(const nlohmann::json& value, std::string* error = nullptr);

}  // namespace brindle
