#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora::timeutil {

/// An instant in UTC, to the microsecond. The 64-bit count spans about 292,000 years either side of 1970, so every
/// date of the years 0000 to 9999 that the texts can write, and every difference of two of them, fits.
using Instant = std::chrono::sys_time<std::chrono::microseconds>;

/// Parses an RFC 3339 date-time: full date (years 0000 to 9999), "T", "t" or a blank, time with an optional
/// fraction of a second (digits beyond the sixth dropped), then "Z", "z" or a numeric offset "+hh:mm" / "-hh:mm".
/// Yields the instant in UTC, or nothing.
[[nodiscard]] std::optional<Instant> parse_rfc3339(std::string_view text);

/// Whole minutes from `now` until `then`: seconds truncated toward zero, divided by 60 truncated toward zero,
/// and 0 when that is not above 0. Defined for any two instants.
[[nodiscard]] std::int64_t whole_minutes_until(Instant then, Instant now);

} // namespace velmora::timeutil
