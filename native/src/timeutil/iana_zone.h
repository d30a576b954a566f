#pragma once

#include "timeutil/time_zone.h"

#include <date/tz.h>

#include <string_view>

namespace velmora::timeutil {

/// The zones of the IANA database (Linux: the system's zone folder). Not on Windows, which has no such database.

/// The zone of the database named `name`; null when there is none of that name.
[[nodiscard]] ZonePtr iana_zone(std::string_view name);

/// The zone named by a `TZ` value as the C library reads it (an optional leading ':' dropped; empty or "UTC" mean
/// UTC; a path into the zone folder is accepted); null when the value names no known zone.
[[nodiscard]] ZonePtr zone_from_tz_value(std::string_view tz_value);

} // namespace velmora::timeutil
