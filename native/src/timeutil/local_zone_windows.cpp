#include "timeutil/clock.h"

#include "platform/zone_rules.h"

namespace velmora::timeutil {
namespace {

ClockChange change_of(const platform::SystemClockChange& change) {
    return ClockChange{change.month, change.week, change.weekday, change.time};
}

/// The year's rules of the zone set in Windows; UTC for a year the system cannot describe.
YearRules system_rules(int year) {
    const auto zone = platform::system_zone_year(year);
    if (!zone) {
        return {};
    }
    YearRules rules;
    rules.standard_offset = zone->standard_offset;
    if (zone->daylight_start.month != 0) {
        rules.daylight =
            DaylightTime{zone->daylight_offset, change_of(zone->daylight_start), change_of(zone->standard_start)};
    }
    return rules;
}

} // namespace

ZonePtr local_zone() {
    // Read when asked: a change of the zone in the settings takes effect at the next call.
    return rule_zone(platform::system_zone_name(), system_rules);
}

} // namespace velmora::timeutil
