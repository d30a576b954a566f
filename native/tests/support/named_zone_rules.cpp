#include "support/named_zone.h"

#include <stdexcept>
#include <string>

namespace velmora::test {
namespace {

using namespace std::chrono_literals;
using timeutil::ClockChange;
using timeutil::DaylightTime;
using timeutil::YearRules;

/// Rules that hold every year: a standard offset and, if given, daylight-saving time.
timeutil::ZonePtr steady(std::string_view name, std::chrono::seconds standard,
                         std::optional<DaylightTime> daylight = {}) {
    const YearRules rules{standard, daylight};
    return timeutil::rule_zone(std::string(name), [rules](int) { return rules; });
}

} // namespace

timeutil::ZonePtr named_zone(std::string_view name) {
    if (name == "UTC") {
        return steady(name, 0s);
    }
    if (name == "Etc/GMT-2") {
        return steady(name, 2h);
    }
    if (name == "Asia/Kathmandu") {
        return steady(name, 5h + 45min);
    }
    if (name == "Europe/Paris") { // last Sunday of March 02:00 to last Sunday of October 03:00
        return steady(name, 1h, DaylightTime{2h, ClockChange{3, 5, 0, 2h}, ClockChange{10, 5, 0, 3h}});
    }
    if (name == "America/New_York") { // second Sunday of March 02:00 to first Sunday of November 02:00
        return steady(name, -5h, DaylightTime{-4h, ClockChange{3, 2, 0, 2h}, ClockChange{11, 1, 0, 2h}});
    }
    if (name == "America/Havana") { // second Sunday of March 00:00 to first Sunday of November 01:00
        return steady(name, -5h, DaylightTime{-4h, ClockChange{3, 2, 0, 0h}, ClockChange{11, 1, 0, 1h}});
    }
    if (name == "America/Santiago") { // first Saturday of September 24:00 to first Saturday of April 24:00
        return steady(name, -4h, DaylightTime{-3h, ClockChange{9, 1, 6, 24h}, ClockChange{4, 1, 6, 24h}});
    }
    if (name == "Asia/Beirut") { // last Sunday of March 00:00 to last Sunday of October 00:00
        return steady(name, 2h, DaylightTime{3h, ClockChange{3, 5, 0, 0h}, ClockChange{10, 5, 0, 0h}});
    }
    if (name == "Pacific/Auckland") { // last Sunday of September 02:00 to first Sunday of April 03:00
        return steady(name, 12h, DaylightTime{13h, ClockChange{9, 5, 0, 2h}, ClockChange{4, 1, 0, 3h}});
    }
    throw std::invalid_argument("no rules for the zone " + std::string(name));
}

} // namespace velmora::test
