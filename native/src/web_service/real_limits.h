#pragma once

#include "timeutil/rfc3339.h"

#include <simdjson.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace velmora::json {
class Writer;
}

namespace velmora::web_service {

/// One utilisation window of the web service's usage answer.
struct LimitWindow {
    double percent = 0.0;               ///< share of the window's limit used, in percent, as the service gave it
    std::int64_t resets_in_minutes = 0; ///< whole minutes until the window resets, never below 0
};

/// The answer of `get_real_limits`.
struct RealLimits {
    bool available = false; ///< true when the service answered 2xx with a JSON body
    std::string error;      ///< empty when `available`; the failure's message otherwise
    LimitWindow session;    ///< the rolling 5-hour window
    LimitWindow week_all;   ///< the 7-day window over all models
    LimitWindow week_code;  ///< the 7-day window of the OAuth applications
};

/// The window named `member` of the usage answer `answer`, read against `now` (UTC). Zeros for every
/// member that is missing or of another shape; never fails.
[[nodiscard]] LimitWindow parse_limit_window(simdjson::dom::element answer, timeutil::Instant now,
                                             std::string_view member);

/// The three windows of the usage answer `answer`, all read against the same `now` (UTC); `available` true.
[[nodiscard]] RealLimits parse_usage_response(simdjson::dom::element answer, timeutil::Instant now);

/// The failure form: `available` false, `error` = `message`, three zero windows.
[[nodiscard]] RealLimits real_limits_error(std::string_view message);

/// Appends the member `key` with `window` as an object {percent, resets_in_minutes} to the object being written.
void serialize_limit_window(json::Writer& out, std::string_view key, const LimitWindow& window);

/// Appends `limits` as one JSON object: available, error, session, week_all, week_code.
void serialize_real_limits(json::Writer& out, const RealLimits& limits);

/// `limits` as compact JSON text, the answer of `get_real_limits`.
[[nodiscard]] std::string real_limits_json(const RealLimits& limits);

/// The usage request to the web service, given the session key (trimmed) and the organisation id: the answer read
/// by `parse_usage_response`, or the failure's message. Blocks the calling thread until the exchange ends. The
/// program makes it with the web-service client (`https_usage_request`); tests may put their own in its place.
using UsageRequest = std::function<std::expected<RealLimits, std::string>(std::string_view session_key,
                                                                          std::string_view organization_id)>;

} // namespace velmora::web_service
