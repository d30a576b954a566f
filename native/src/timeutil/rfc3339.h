#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace velmora::timeutil {

using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

/// Parses an RFC 3339 date-time: full date, "T", "t" or a blank, time with an optional fraction of a second,
/// then "Z", "z" or a numeric offset "+hh:mm" / "-hh:mm". Yields the instant in UTC, or nothing.
[[nodiscard]] std::optional<Instant> parse_rfc3339(std::string_view text);

/// Whole minutes from `now` until `then`: seconds truncated toward zero, divided by 60 truncated toward zero,
/// and 0 when that is not above 0.
[[nodiscard]] std::int64_t whole_minutes_until(Instant then, Instant now);

} // namespace velmora::timeutil
