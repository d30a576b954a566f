#include "platform/zone_rules.h"

#include "platform/win32_text.h"

#include <windows.h>

namespace velmora::platform {
namespace {

/// A transition date of the system: relative (year 0: the wDay-th wDayOfWeek of wMonth) or, rarely, absolute.
SystemClockChange clock_change(const SYSTEMTIME& date) {
    SystemClockChange change;
    change.month = date.wMonth;
    if (date.wMonth == 0) {
        return change;
    }
    if (date.wYear == 0) {
        change.week = date.wDay;
        change.weekday = date.wDayOfWeek;
    } else {
        // A fixed date of that year: its weekday, and which one of the month it is.
        SYSTEMTIME noon = date;
        noon.wHour = 12;
        FILETIME file{};
        SYSTEMTIME normalised{};
        if (SystemTimeToFileTime(&noon, &file) && FileTimeToSystemTime(&file, &normalised)) {
            change.weekday = normalised.wDayOfWeek;
        }
        change.week = (date.wDay - 1u) / 7u + 1u;
    }
    change.time =
        std::chrono::hours(date.wHour) + std::chrono::minutes(date.wMinute) + std::chrono::seconds(date.wSecond);
    return change;
}

} // namespace

std::optional<SystemZoneYear> system_zone_year(int year) {
    DYNAMIC_TIME_ZONE_INFORMATION dynamic{};
    if (GetDynamicTimeZoneInformation(&dynamic) == TIME_ZONE_ID_INVALID) {
        return std::nullopt;
    }
    TIME_ZONE_INFORMATION rules{};
    if (year < 1601 || year > 30827 || !GetTimeZoneInformationForYear(static_cast<USHORT>(year), &dynamic, &rules)) {
        return std::nullopt;
    }
    // The system counts minutes to add to local time to get UTC.
    SystemZoneYear zone;
    zone.standard_offset = std::chrono::minutes(-(rules.Bias + rules.StandardBias));
    zone.daylight_offset = std::chrono::minutes(-(rules.Bias + rules.DaylightBias));
    if (rules.DaylightDate.wMonth != 0 && rules.StandardDate.wMonth != 0 && rules.DaylightBias != rules.StandardBias) {
        zone.daylight_start = clock_change(rules.DaylightDate);
        zone.standard_start = clock_change(rules.StandardDate);
    }
    return zone;
}

std::string system_zone_name() {
    DYNAMIC_TIME_ZONE_INFORMATION dynamic{};
    if (GetDynamicTimeZoneInformation(&dynamic) == TIME_ZONE_ID_INVALID) {
        return {};
    }
    return narrow(dynamic.TimeZoneKeyName[0] != L'\0' ? dynamic.TimeZoneKeyName : dynamic.StandardName);
}

} // namespace velmora::platform
