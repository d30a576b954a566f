#pragma once

#include "store/store.h"

#include <simdjson.h>

#include <expected>
#include <string>

namespace velmora {

/// Decodes a whole `Settings` record: an object with the nine fields matched by exact key (other members skipped
/// unread, a repeated key taking its last value), or an array of exactly the nine values in field order. Values are
/// taken unchanged. The failure is the reader's message: "missing field `plan`", "invalid type: ..., expected ...",
/// "invalid value: ..., expected i64", "invalid length ..., expected ...".
[[nodiscard]] std::expected<Settings, std::string> read_settings(simdjson::dom::element value);

/// Whether `settings` may be stored: every number finite, the amount, the rate and the two limits 0 or more, the
/// notification threshold from 1 to 100. The failure names the first refused field in field order and its value:
/// "invalid value: `notify_threshold_pct` is 150, expected a percentage from 1 to 100".
[[nodiscard]] std::expected<void, std::string> check_settings_values(const Settings& settings);

} // namespace velmora
