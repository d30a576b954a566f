/*
 * Small helpers over the date library that turn instants into local calendar days and back, and
 * write them as text.
 */
#include "timeutil/clock.h"

namespace velmora::timeutil {

TimeContext TimeContext::system() {
    return TimeContext{[] { return std::chrono::system_clock::now(); }, local_zone()};
}

std::string format_utc_timestamp(std::chrono::system_clock::time_point instant) {
    // Flooring to milliseconds makes %S print seconds with exactly three fractional digits, so
    // 12:34:56.789999 becomes 12:34:56.789.
    const auto millis = std::chrono::floor<std::chrono::milliseconds>(instant);
    return date::format("%Y-%m-%dT%H:%M:%S", millis) + "Z";
}

std::string format_day_key(date::year_month_day day) {
    return date::format("%Y-%m-%d", day);
}

date::year_month_day local_today(std::chrono::system_clock::time_point instant, const TimeZone& zone) {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(instant);
    const auto local = zone.to_local(seconds);
    // Flooring, unlike truncation, keeps local times before 1970 on their own calendar day.
    return date::year_month_day{std::chrono::floor<date::days>(local)};
}

date::year_month_day local_today(const TimeContext& time) {
    return local_today(time.now(), *time.zone);
}

std::chrono::system_clock::time_point local_midnight(date::year_month_day day, const TimeZone& zone) {
    return std::chrono::system_clock::time_point{zone.first_instant(date::local_seconds{date::local_days{day}})};
}

date::year_month_day add_days(date::year_month_day day, int count) {
    return date::year_month_day{date::sys_days{day} + date::days{count}};
}

} // namespace velmora::timeutil
