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

} // namespace velmora
