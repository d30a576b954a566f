#pragma once

#include <date/date.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmora::timeutil {

/// A time zone as the program reads it: the local wall-clock time of an instant, and the instant of a local time.
/// On Linux an IANA zone of the system's database; on Windows the rules of the zone set in Windows.
class TimeZone {
public:
    virtual ~TimeZone() = default;

    /// The local wall-clock time of `instant` in this zone.
    [[nodiscard]] virtual date::local_seconds to_local(date::sys_seconds instant) const = 0;

    /// The first instant at which this zone's clocks show `local`: the earlier one when they show it twice (set
    /// back), the instant they jump past it when they skip it.
    [[nodiscard]] virtual date::sys_seconds first_instant(date::local_seconds local) const = 0;

    /// The zone's name: its IANA name, or the name the system gives it.
    [[nodiscard]] virtual std::string name() const = 0;
};

using ZonePtr = std::shared_ptr<const TimeZone>;

/// A change of the clocks, as Windows and POSIX `TZ` rules write it: the `week`-th `weekday` of `month`, at the
/// local `time` in force before the change.
struct ClockChange {
    unsigned month = 1;          ///< 1 to 12
    unsigned week = 1;           ///< 1 to 4, or 5 for the last one of the month
    unsigned weekday = 0;        ///< 0 Sunday to 6 Saturday
    std::chrono::seconds time{}; ///< may pass 24:00 (the next day)
};

/// Daylight-saving time of one year: its offset from UTC and the changes that begin and end it.
struct DaylightTime {
    std::chrono::seconds offset{};
    ClockChange start;
    ClockChange end;
};

/// A zone's rules for one year: its standard offset from UTC (local = UTC + offset), and daylight-saving time if
/// the zone has it that year.
struct YearRules {
    std::chrono::seconds standard_offset{};
    std::optional<DaylightTime> daylight;
};

/// A zone following `rules`, asked for each year it is read in; the year is that of the instant at the standard
/// offset. The start of daylight time may fall after its end in the year (the southern hemisphere).
[[nodiscard]] ZonePtr rule_zone(std::string name, std::function<YearRules(int year)> rules);

} // namespace velmora::timeutil
