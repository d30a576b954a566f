#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace velmora::platform {

/// The time zone set in Windows, as the system describes it for one year. Windows only.

/// A change of the clocks: the `week`-th (5: the last) `weekday` (0 Sunday) of `month`, at the local `time` in force
/// before the change.
struct SystemClockChange {
    unsigned month = 0; ///< 0: no change
    unsigned week = 1;
    unsigned weekday = 0;
    std::chrono::seconds time{};
};

struct SystemZoneYear {
    std::chrono::minutes standard_offset{}; ///< local = UTC + offset
    std::chrono::minutes daylight_offset{};
    SystemClockChange daylight_start; ///< month 0 when the zone keeps no daylight-saving time that year
    SystemClockChange standard_start;
};

/// The rules of the zone set in Windows for `year` (the dynamic rules when the zone has them); none when the system
/// cannot tell.
[[nodiscard]] std::optional<SystemZoneYear> system_zone_year(int year);

/// The name of the zone set in Windows (its key, "W. Europe Standard Time"); empty when unknown.
[[nodiscard]] std::string system_zone_name();

} // namespace velmora::platform
